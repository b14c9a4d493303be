// One address field of the composer (To, Cc or Bcc) with its suggestion list.
import { useEffect, useId, useRef, useState, type Ref } from "react";
import type { Contact } from "../shell/records";
import { currentToken, SUGGESTION_DELAY_MS, takeSuggestion, wantsLookup } from "./suggest";

export interface AddressFieldProps {
  label: string;
  id: string;
  value: string;
  onChange: (value: string) => void;
  suggest: (token: string, before: string) => Promise<Contact[]>;
  inputRef?: Ref<HTMLInputElement>;
}

export function AddressField({ label, id, value, onChange, suggest, inputRef }: AddressFieldProps) {
  const [list, setList] = useState<Contact[]>([]);
  const [chosen, setChosen] = useState(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // Only the answer to the latest lookup is shown; earlier ones arriving late are dropped.
  const lookup = useRef(0);
  const listId = useId();

  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const close = () => {
    lookup.current++;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setList([]);
  };

  const changed = (text: string) => {
    onChange(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      const { before, token } = currentToken(text);
      const mine = ++lookup.current;
      if (!wantsLookup(token)) {
        setList([]);
        return;
      }
      suggest(token, before).then(
        (found) => {
          if (mine !== lookup.current) return;
          setList(found);
          setChosen(0);
        },
        () => {
          if (mine === lookup.current) setList([]);
        },
      );
    }, SUGGESTION_DELAY_MS);
  };

  const take = (contact: Contact) => {
    close();
    onChange(takeSuggestion(value, contact));
  };

  const open = list.length > 0;
  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (!open || e.metaKey || e.ctrlKey || e.altKey) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const step = e.key === "ArrowDown" ? 1 : list.length - 1;
      setChosen((i) => (i + step) % list.length);
    } else if (e.key === "Enter" || e.key === "Tab") {
      e.preventDefault();
      take(list[Math.min(chosen, list.length - 1)]);
    } else if (e.key === "Escape") {
      // Closes the list only: nothing behind the field reacts to this Escape.
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  };

  return (
    <div className="address-field">
      <input
        ref={inputRef}
        id={id}
        aria-label={label}
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-activedescendant={open ? `${listId}-${chosen}` : undefined}
        autoComplete="off"
        spellCheck={false}
        value={value}
        onChange={(e) => changed(e.target.value)}
        onKeyDown={onKeyDown}
        onBlur={close}
      />
      {open && (
        <ul className="suggestions" id={listId} role="listbox" aria-label={`${label} suggestions`}>
          {list.map((c, i) => (
            <li
              key={`${c.email}-${i}`}
              id={`${listId}-${i}`}
              role="option"
              aria-selected={i === chosen}
              className={`suggestion${i === chosen ? " on" : ""}`}
              onMouseDown={(e) => {
                // Keeps the focus in the field, so leaving it does not close the list first.
                e.preventDefault();
                take(c);
              }}
              onMouseEnter={() => setChosen(i)}
            >
              <span className="suggestion-name">{c.name || c.email}</span>
              {c.name && <span className="suggestion-address">{c.email}</span>}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
