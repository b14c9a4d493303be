// The controls every settings tab is made of: rows with a title and a note, switches, segmented
// choices and menus.
import type { ReactNode } from "react";
import { api } from "../shell/api";
import { bestEffort } from "../shell/report";

export function Row({
  title,
  note,
  disabled = false,
  children,
  className = "",
}: {
  title?: ReactNode;
  note?: ReactNode;
  disabled?: boolean;
  children?: ReactNode;
  className?: string;
}) {
  return (
    <div className={`setting-row${disabled ? " disabled" : ""}${className ? ` ${className}` : ""}`}>
      <div className="setting-text">
        {title !== undefined && <div className="setting-title">{title}</div>}
        {note !== undefined && note !== null && <div className="note">{note}</div>}
      </div>
      {children !== undefined && <div className="setting-control">{children}</div>}
    </div>
  );
}

export function Switch({
  label,
  checked,
  onChange,
  disabled = false,
}: {
  label: string;
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
}) {
  return (
    <button
      type="button"
      role="switch"
      className="switch"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    />
  );
}

export function Segmented<T extends string | number>({
  label,
  options,
  value,
  onChange,
  disabled = false,
}: {
  label: string;
  options: readonly { value: T; label: ReactNode }[];
  value: T;
  onChange: (next: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="kind-tabs" role="radiogroup" aria-label={label}>
      {options.map((o) => (
        <button
          key={String(o.value)}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={o.value === value ? "on" : undefined}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

export function Check({
  label,
  checked,
  onChange,
  disabled = false,
  children,
}: {
  label: ReactNode;
  checked: boolean;
  onChange: (next: boolean) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <label className={`check${disabled ? " disabled" : ""}`}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
      <span>{label}</span>
      {children}
    </label>
  );
}

/** A link that opens a web page in the user's browser. */
export function WebLink({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a
      href={href}
      onClick={(e) => {
        e.preventDefault();
        void bestEffort(`Opening ${href}`, api.openUrl(href));
      }}
    >
      {children}
    </a>
  );
}

export function Muted({ children }: { children: ReactNode }) {
  return <span className="muted">{children}</span>;
}
