// Icons of the settings window: the account kinds in their makers' colours, and the line icons of
// the tab row.
import { useId, type ReactNode } from "react";
import type { ProviderKind } from "../shell/records";

export function KindIcon({ kind, size = 20 }: { kind: ProviderKind | string; size?: number }) {
  const gradient = useId();
  switch (kind) {
    case "icloud":
      return (
        <svg className="kind-icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
          <defs>
            <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
              <stop offset="0" stopColor="#5fc2ff" />
              <stop offset="1" stopColor="#1677f2" />
            </linearGradient>
          </defs>
          <path
            fill={`url(#${gradient})`}
            d="M7 19a5 5 0 01-.6-9.96A6.5 6.5 0 0118.9 10.1 4.5 4.5 0 0118 19z"
          />
        </svg>
      );
    case "gmail":
      return (
        <svg className="kind-icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
          <path fill="#4285F4" d="M2 7.5V18a1.5 1.5 0 001.5 1.5H6V10z" />
          <path fill="#34A853" d="M18 19.5h2.5A1.5 1.5 0 0022 18V7.5L18 10z" />
          <path fill="#EA4335" d="M6 10V6l6 4.5L18 6v4l-6 4.5z" />
          <path fill="#FBBC04" d="M18 6v4l4-2.5V6.2a1.5 1.5 0 00-2.4-1.2z" />
          <path fill="#C5221F" d="M2 6.2v1.3L6 10V6L4.4 5A1.5 1.5 0 002 6.2z" />
        </svg>
      );
    case "microsoft":
      return (
        <svg className="kind-icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
          <rect x="3" y="3" width="8.5" height="8.5" fill="#F25022" />
          <rect x="12.5" y="3" width="8.5" height="8.5" fill="#7FBA00" />
          <rect x="3" y="12.5" width="8.5" height="8.5" fill="#00A4EF" />
          <rect x="12.5" y="12.5" width="8.5" height="8.5" fill="#FFB900" />
        </svg>
      );
    default:
      return (
        <svg className="kind-icon" width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" fill="none"
          stroke="var(--accent-text)" strokeWidth="1.6" strokeLinecap="round">
          <rect x="3.5" y="4" width="17" height="7" rx="2" />
          <rect x="3.5" y="13" width="17" height="7" rx="2" />
          <circle cx="7.5" cy="7.5" r="0.9" fill="var(--accent-text)" />
          <circle cx="7.5" cy="16.5" r="0.9" fill="var(--accent-text)" />
          <path d="M11 7.5h6M11 16.5h6" />
        </svg>
      );
  }
}

function line(paths: ReactNode) {
  return function Icon({ size = 20 }: { size?: number }) {
    return (
      <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor"
        strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
        {paths}
      </svg>
    );
  };
}

export const TAB_ICONS: Record<string, ReturnType<typeof line>> = {
  accounts: line(<><circle cx="12" cy="8" r="4" /><path d="M4 21c1-4 4.5-6 8-6s7 2 8 6" /></>),
  appearance: line(<><circle cx="12" cy="12" r="8.5" /><path d="M12 3.5v17a8.5 8.5 0 000-17z" fill="currentColor" /></>),
  fonts: line(<><path d="M4 19l5-14 5 14M6 14h6" /><path d="M15 19v-5a3 3 0 016 0v5M15 16h6" /></>),
  signatures: line(<><path d="M3 17c3-6 5-9 6-8s-3 8-1 8 4-6 6-6-1 6 1 6 3-2 6-3" /><path d="M3 21h18" /></>),
  smart: line(<><path d="M3 13l3-8h12l3 8v6H3z" /><path d="M3 13h5l1 2h6l1-2h5" /><path d="M12 3v4" /></>),
  notifications: line(<><path d="M6 16V11a6 6 0 1112 0v5l2 2H4z" /><path d="M10 21h4" /></>),
  ai: line(<><path d="M12 3l1.8 4.7L18.5 9.5 13.8 11.3 12 16l-1.8-4.7L5.5 9.5l4.7-1.8z" /><path d="M18 15l.8 2.2L21 18l-2.2.8L18 21l-.8-2.2L15 18l2.2-.8z" /></>),
  updates: line(<><path d="M20 11a8 8 0 10-2.3 5.7" /><path d="M20 4v7h-7" /></>),
};

export const ChevronRight = line(<path d="M9 6l6 6-6 6" />);
export const CloseIcon = line(<path d="M6 6l12 12M18 6L6 18" />);
export const MinusIcon = line(<path d="M5 12h14" />);
export const PlusIcon = line(<path d="M12 5v14M5 12h14" />);

/** The program's own icon: the brand envelope on a rounded tile. */
export function AppIcon({ size = 84 }: { size?: number }) {
  const gradient = useId();
  return (
    <svg className="app-icon" width={size} height={size} viewBox="0 0 64 64" aria-hidden="true">
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
          <stop offset="0" stopColor="#3a9cff" />
          <stop offset="1" stopColor="#1668d8" />
        </linearGradient>
      </defs>
      <rect x="2" y="2" width="60" height="60" rx="14" fill={`url(#${gradient})`} />
      <rect x="13" y="19" width="38" height="27" rx="5" fill="none" stroke="#fff" strokeWidth="3" />
      <path d="M15 22l17 12 17-12" fill="none" stroke="#fff" strokeWidth="3" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
