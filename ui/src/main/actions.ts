// What the main window's actions decide before they call the core: which messages they touch, the
// questions they ask, the notifications new mail raises and the badge. Pure, so tables test them.
import type { Folder, MessageSummary, AccountConfig } from "../shell/records";
import type { FlagColor } from "../shell/flags";
import { addressLabel, formatCount } from "../shell/text";
import { classifySmart, type SmartContext } from "./smart";
import type { Row } from "./threads";

/** The messages an action applies to; the selection and the active message are named by `keyOf`. */
export function affectedMessages(
  rows: readonly Row[],
  selectedKeys: ReadonlySet<string>,
  activeKey: string | null,
  openFromThread: MessageSummary | null,
  keyOf: (m: MessageSummary) => string,
): MessageSummary[] {
  if (openFromThread && selectedKeys.size <= 1) return [openFromThread];
  const keys = selectedKeys.size > 0 ? selectedKeys : activeKey ? new Set([activeKey]) : new Set<string>();
  if (keys.size === 0) return [];
  const out: MessageSummary[] = [];
  const seen = new Set<string>();
  for (const row of rows) {
    if (!row.messages.some((m) => keys.has(keyOf(m))) && !keys.has(keyOf(row.message))) continue;
    for (const m of row.messages) {
      const key = keyOf(m);
      if (seen.has(key)) continue;
      seen.add(key);
      out.push(m);
    }
  }
  return out;
}

export function deleteQuestion(count: number): string {
  return `Permanently delete ${count === 1 ? "this message" : `these ${count} messages`}?`;
}

export function emptyButtonLabel(folder: Pick<Folder, "role" | "name">): string {
  if (folder.role === "trash") return "Empty Trash";
  return folder.name.toLowerCase().includes("spam") ? "Empty Spam" : "Empty Junk";
}

export function emptyQuestion(folderName: string, count: number): string {
  const what = count === 1 ? "the message" : `all ${formatCount(count)} messages`;
  return `Permanently delete ${what} in ${folderName}? This can't be undone.`;
}

/** The colour a toggle of the flag sets: red when any is unflagged, else none. */
export function toggledFlag(messages: readonly MessageSummary[]): FlagColor | null {
  return messages.some((m) => !m.flagged) ? "red" : null;
}

/** The messages whose read state a change would actually alter. */
export function readChanges(messages: readonly MessageSummary[], read: boolean): MessageSummary[] {
  return messages.filter((m) => m.unread === read);
}

export function flagChecked(messages: readonly MessageSummary[], color: FlagColor): boolean {
  return messages.length > 0 && messages.every((m) => m.flagged && (m.flagColor ?? "red") === color);
}

// --- notifications and the badge ---

export interface NotificationContext {
  enabled: boolean;
  from: "all" | "vip";
  sections: Record<string, boolean>;
  smartInbox: boolean;
  /** The user is looking at this very list already. */
  looking: boolean;
  accounts: readonly AccountConfig[];
  accountId: string;
  smart: SmartContext;
  vips: ReadonlySet<string>;
}

export interface Note {
  title: string;
  body: string;
}

export function newMailNotes(newMessages: readonly MessageSummary[], ctx: NotificationContext): Note[] {
  if (!ctx.enabled || ctx.looking || newMessages.length === 0) return [];
  let candidates: MessageSummary[];
  if (ctx.smartInbox) {
    candidates = newMessages.filter((m) => {
      const verdict = classifySmart({ message: m, messages: [m], thread: [m] }, ctx.smart);
      return !!ctx.sections[verdict.section];
    });
  } else if (ctx.from === "vip") {
    candidates = newMessages.filter((m) => ctx.vips.has((m.from?.email ?? "").toLowerCase()));
  } else candidates = [...newMessages];
  if (candidates.length === 0) return [];
  const account = ctx.accounts.find((a) => a.id === ctx.accountId);
  if (candidates.length > 3) {
    return [{ title: account?.name ?? "Larkpost", body: `${candidates.length} new messages` }];
  }
  const suffix = ctx.accounts.length > 1 && account ? ` · ${account.name}` : "";
  return candidates.map((m) => ({ title: addressLabel(m.from), body: (m.subject || "(No Subject)") + suffix }));
}

/** The sum of every account's inbox unread count, as the application's badge shows it. */
export function badgeCount(
  accounts: readonly AccountConfig[],
  folders: Readonly<Record<string, Folder[] | undefined>>,
  lastUnread: Readonly<Record<string, number>>,
): number {
  let sum = 0;
  for (const a of accounts) {
    const inbox = folders[a.id]?.find((f) => f.role === "inbox");
    sum += inbox ? inbox.unread : (lastUnread[a.id] ?? 0);
  }
  return sum;
}

// --- raw source search ---

export const MAX_MATCHES = 2000;

/** One match, as positions in the searched text itself: [start, end). */
export interface Match {
  start: number;
  end: number;
}

/**
 * The text lower-cased, with the span of the original that each of its code units came from: a
 * character whose lower case is longer ("İ" becomes "i" and a combining dot) would otherwise shift
 * every later position.
 */
function lowered(text: string): { lower: string; span: ((unit: number) => Match) | null } {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return { lower, span: null };
  const parts: string[] = [];
  const starts: number[] = [];
  const ends: number[] = [];
  for (let i = 0; i < text.length; ) {
    const width = text.codePointAt(i)! > 0xffff ? 2 : 1;
    const piece = text.slice(i, i + width).toLowerCase();
    parts.push(piece);
    for (let k = 0; k < piece.length; k++) {
      starts.push(i);
      ends.push(i + width);
    }
    i += width;
  }
  return { lower: parts.join(""), span: (unit) => ({ start: starts[unit], end: ends[unit] }) };
}

/** Each literal, case-blind match, at most MAX_MATCHES of them. */
export function findMatches(text: string, search: string): Match[] {
  if (!search) return [];
  const { lower: hay, span } = lowered(text);
  const needle = span ? lowered(search).lower : search.toLowerCase();
  const out: Match[] = [];
  let at = hay.indexOf(needle);
  while (at >= 0 && out.length < MAX_MATCHES) {
    const end = at + needle.length;
    out.push(span ? { start: span(at).start, end: span(end - 1).end } : { start: at, end });
    at = hay.indexOf(needle, end);
  }
  return out;
}

export function matchLabel(search: string, count: number, current: number): string {
  if (!search) return "";
  if (count === 0) return "No matches";
  return `${current + 1} of ${count}${count >= MAX_MATCHES ? "+" : ""}`;
}

// --- new folders ---

/** The folders directly inside a location (null: the top level). */
export function childFolders(folders: readonly Folder[], parentId: string | null): Folder[] {
  if (parentId === null) return folders.filter((f) => f.depth === 0);
  const at = folders.findIndex((f) => f.id === parentId);
  if (at < 0) return [];
  const depth = folders[at].depth;
  const out: Folder[] = [];
  for (let i = at + 1; i < folders.length && folders[i].depth > depth; i++) {
    if (folders[i].depth === depth + 1) out.push(folders[i]);
  }
  return out;
}

export function nameTaken(folders: readonly Folder[], parentId: string | null, name: string): boolean {
  const wanted = name.trim().toLowerCase();
  return !!wanted && childFolders(folders, parentId).some((f) => f.name.toLowerCase() === wanted);
}
