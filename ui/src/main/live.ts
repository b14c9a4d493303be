// What the main window's answers, timers and key handlers read: the values of its last render. They
// arrive at any time, so they read these rather than what was drawn when they were set up.
import type { InterfaceSettings } from "../settings/settings";
import type { AccountConfig, Folder, MessageDetail } from "../shell/records";
import type { EffectiveTheme } from "../shell/theme";
import type { View } from "./pages";
import type { Row } from "./threads";

export type KeyOf = (m: { folderId: string; id: string }) => string;

export interface Live {
  selectedId: string | null;
  folderId: string | null;
  query: string;
  key: string;
  account: AccountConfig | null;
  accounts: AccountConfig[];
  rows: Row[];
  navRows: Row[];
  settings: InterfaceSettings;
  selectedKeys: ReadonlySet<string>;
  focusedKey: string | null;
  anchorKey: string | null;
  openThreadKey: string | null;
  openMessage: MessageDetail | null;
  sheet: { shown: boolean; tab: string };
  view: View | null;
  folders: Folder[] | undefined;
  theme: EffectiveTheme;
  correspondents: Set<string>;
  keyOf: KeyOf;
}

// A message opened from inside a conversation may be a Sent one: its row is found by its thread.
export function rowIndexOf(rows: Row[], key: string | null, keyOf: KeyOf): number {
  if (key === null) return -1;
  const own = rows.findIndex((r) => keyOf(r.message) === key || r.messages.some((m) => keyOf(m) === key));
  return own >= 0 ? own : rows.findIndex((r) => r.thread.some((m) => keyOf(m) === key));
}

// The row holding a message of the list shown (not one of its Sent messages).
export const rowOf = (rows: Row[], key: string, keyOf: KeyOf) => rows.find((r) => r.messages.some((m) => keyOf(m) === key));

/** Whether a message of a list is the list folder's own (a conversation also holds Sent ones). */
export const belongs = (m: { folderId: string }, folderId: string) => !m.folderId || m.folderId === folderId;
