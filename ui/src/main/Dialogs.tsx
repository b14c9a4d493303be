// The main window's two modal dialogs: a message's raw source with a find bar, and a new folder.
import { Fragment, useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent, type ReactNode } from "react";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import { isChord, withHint } from "../shell/keys";
import type { Folder, MessageSummary } from "../shell/records";
import { logFailure } from "../shell/report";
import { findMatches, matchLabel, nameTaken } from "./actions";

function Backdrop({ onClose, children, busy = false }: { onClose: () => void; children: ReactNode; busy?: boolean }) {
  return (
    <div
      className="backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && !busy) onClose();
      }}
    >
      {children}
    </div>
  );
}

export function RawSourceDialog({ accountId, message, onClose }: { accountId: string; message: MessageSummary; onClose: () => void }) {
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // What the last press of Copy did, shown on the button for a moment.
  const [copied, setCopied] = useState<"Copied" | "Couldn't Copy" | null>(null);
  const [search, setSearch] = useState("");
  const [current, setCurrent] = useState(0);
  const box = useRef<HTMLInputElement>(null);
  const pre = useRef<HTMLPreElement>(null);

  useEffect(() => {
    let still = true;
    api.rawMessage(accountId, message.folderId, message.id).then(
      (source) => still && setText(typeof source === "string" ? source : ""),
      (e) => still && setError(errorText(e)),
    );
    return () => {
      still = false;
    };
  }, [accountId, message.folderId, message.id]);

  const matches = useMemo(() => (text ? findMatches(text, search) : []), [text, search]);
  useEffect(() => setCurrent(0), [matches]);
  const step = (by: number) => {
    if (matches.length === 0) return;
    setCurrent((c) => (c + by + matches.length) % matches.length);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isChord(e, "raw-source", "close")) {
        if (e.target === box.current && search) return;
        e.preventDefault();
        onClose();
      } else if (isChord(e, "raw-source", "find")) {
        e.preventDefault();
        box.current?.focus();
        box.current?.select();
      } else if (isChord(e, "raw-source", "find-next") || isChord(e, "raw-source", "find-previous")) {
        e.preventDefault();
        step(isChord(e, "raw-source", "find-previous") ? -1 : 1);
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  useLayoutEffect(() => {
    const mark = pre.current?.querySelector("mark.current");
    if (mark && typeof (mark as HTMLElement).scrollIntoView === "function") (mark as HTMLElement).scrollIntoView({ block: "center" });
  }, [current, matches]);

  const pieces = useMemo(() => {
    if (text === null) return null;
    if (matches.length === 0) return [text];
    const out: ReactNode[] = [];
    let at = 0;
    matches.forEach(({ start, end }, i) => {
      out.push(<Fragment key={`t${i}`}>{text.slice(at, start)}</Fragment>);
      out.push(
        <mark key={`m${i}`} className={i === current ? "current" : undefined}>
          {text.slice(start, end)}
        </mark>,
      );
      at = end;
    });
    out.push(<Fragment key="rest">{text.slice(at)}</Fragment>);
    return out;
  }, [text, matches, current]);

  return (
    <Backdrop onClose={onClose}>
      <div className="dialog raw-source" role="dialog" aria-modal="true" aria-label="Raw Message">
        <div className="dialog-head">
          <h2 className="dialog-title">{message.subject || "(No Subject)"}</h2>
          <button
            type="button"
            className="btn"
            disabled={text === null}
            onClick={() => {
              if (text === null) return;
              const show = (outcome: "Copied" | "Couldn't Copy") => {
                setCopied(outcome);
                setTimeout(() => setCopied(null), 1500);
              };
              (navigator.clipboard?.writeText(text) ?? Promise.reject("no clipboard")).then(
                () => show("Copied"),
                (error) => {
                  logFailure("Copying the raw message")(error);
                  show("Couldn't Copy");
                },
              );
            }}
          >
            {copied ?? "Copy"}
          </button>
          <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="find-bar">
          <input
            ref={box}
            type="search"
            placeholder="Find in Source"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                step(e.shiftKey ? -1 : 1);
              } else if (e.key === "Escape" && search) {
                e.preventDefault();
                setSearch("");
              }
            }}
          />
          <span className="find-count">{matchLabel(search, matches.length, current)}</span>
          <button type="button" className="icon-btn" title={withHint("Previous Match", "raw-source", "find-previous")} aria-label="Previous Match" disabled={matches.length === 0} onClick={() => step(-1)}>
            ↑
          </button>
          <button type="button" className="icon-btn" title={withHint("Next Match", "raw-source", "find-next")} aria-label="Next Match" disabled={matches.length === 0} onClick={() => step(1)}>
            ↓
          </button>
        </div>
        {error !== null ? (
          <div className="error">{error}</div>
        ) : pieces === null ? (
          <div className="reader-empty">Loading…</div>
        ) : (
          <pre ref={pre} className="raw-text selectable">
            {pieces}
          </pre>
        )}
      </div>
    </Backdrop>
  );
}

export function NewFolderDialog({
  folders,
  moveCount,
  onCreate,
  onClose,
}: {
  folders: readonly Folder[];
  moveCount: number;
  /** Creates the folder (and moves the messages); rejects with the error text to show. */
  onCreate: (name: string, parentId: string | null) => Promise<void>;
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const [parent, setParent] = useState<string>("");
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  const locations = folders.filter((f) => f.role === null);
  const parentId = parent || null;
  const trimmed = name.trim();
  const taken = nameTaken(folders, parentId, trimmed) ? trimmed : null;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && !creating) {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (!trimmed || taken || creating) return;
    setCreating(true);
    setError(null);
    onCreate(trimmed, parentId).then(
      () => onClose(),
      (failure) => {
        setError(errorText(failure));
        setCreating(false);
      },
    );
  };

  return (
    <Backdrop onClose={onClose} busy={creating}>
      <div className="dialog new-folder" role="dialog" aria-modal="true" aria-label="New Folder">
        <div className="dialog-head">
          <h2 className="dialog-title">New Folder</h2>
          <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={onClose}>
            ✕
          </button>
        </div>
        <form onSubmit={submit}>
          <label className="field">
            <span>Name</span>
            <input
              ref={input}
              value={name}
              placeholder="Receipts"
              autoComplete="off"
              spellCheck={false}
              autoCorrect="off"
              autoCapitalize="off"
              onChange={(e) => setName(e.target.value)}
            />
          </label>
          {locations.length > 0 && (
            <label className="field">
              <span>Location</span>
              <select value={parent} onChange={(e) => setParent(e.target.value)}>
                <option value="">Top level</option>
                {locations.map((f) => (
                  <option key={f.id} value={f.id}>
                    {"\u00a0\u00a0\u00a0".repeat(f.depth) + f.name}
                  </option>
                ))}
              </select>
            </label>
          )}
          {taken !== null && <div className="error">{`A folder named “${taken}” is already there.`}</div>}
          {error !== null && <div className="error">{error}</div>}
          {moveCount > 0 && (
            <p className="note">{`The ${moveCount} ${moveCount === 1 ? "message" : "messages"} will move into the new folder.`}</p>
          )}
          <div className="dialog-buttons">
            <button type="button" className="btn" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="btn send" disabled={!trimmed || taken !== null || creating}>
              {creating ? "Creating…" : moveCount > 0 ? "Create and Move" : "Create"}
            </button>
          </div>
        </form>
      </div>
    </Backdrop>
  );
}
