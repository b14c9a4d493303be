// Rows of the message list: one per message or, with conversations on, one per conversation; the
// list filter; and the attachment-name tests the rows use.
import type { MessageSummary } from "../shell/records";
import { addressLabel } from "../shell/text";

export interface Row {
  /** The conversation key: the primary message's thread key, or "id:" and its id. */
  key: string;
  /** The first of the row's messages in list order. */
  message: MessageSummary;
  /** The row's messages that belong to the list shown, in list order. */
  messages: MessageSummary[];
  /** Every known message of the conversation, Sent ones included, newest first. */
  thread: MessageSummary[];
  ids: string[];
  count: number;
  unread: boolean;
  flagged: boolean;
  flagColor: MessageSummary["flagColor"];
  participants: string | null;
  pinned?: boolean;
}

export const conversationKey = (m: MessageSummary) => m.threadKey ?? `id:${m.id}`;

// One account's message by its folder and id: ids repeat across folders.
const inFolder = (m: { folderId: string; id: string }) => `${m.folderId}|${m.id}`;

export function singleRow(message: MessageSummary, pinned = false): Row {
  const row: Row = {
    key: conversationKey(message),
    message,
    messages: [message],
    thread: [message],
    ids: [message.id],
    count: 1,
    unread: message.unread,
    flagged: message.flagged,
    flagColor: message.flagged ? message.flagColor : null,
    participants: null,
  };
  if (pinned) row.pinned = true;
  return row;
}

const dateValue = (m: MessageSummary) => {
  const t = m.date ? Date.parse(m.date) : NaN;
  return Number.isNaN(t) ? -Infinity : t;
};

/** Newest first; a message without a date counts as the oldest; equal dates keep their order. */
export function newestFirst(messages: MessageSummary[]): MessageSummary[] {
  return messages
    .map((m, i) => ({ m, i, t: dateValue(m) }))
    .sort((a, b) => (a.t === b.t ? a.i - b.i : b.t > a.t ? 1 : -1))
    .map((x) => x.m);
}

// The first word of a sender's label, without the separators after it: a name written
// "Doe, John" gives "Doe", not "Doe,", which the list's own ", " would make read as two names.
function firstWord(from: MessageSummary["from"]): string {
  const label = addressLabel(from).trim();
  const word = (label.split(/\s+/u)[0] ?? "").replace(/[,;]+$/u, "");
  return word || label;
}

export function participantsText(thread: MessageSummary[], accountEmail: string): string {
  const me = accountEmail.toLowerCase();
  const names: string[] = [];
  for (const m of thread) {
    const name = m.from && m.from.email.toLowerCase() === me ? "Me" : firstWord(m.from);
    if (!names.includes(name)) names.push(name);
  }
  return names.join(", ");
}

/**
 * Groups the list's messages into rows. Only the thread key decides what belongs together. Sent
 * messages join their conversation's thread and count, never its unread or flag state, and are never
 * a row's primary message.
 */
export function groupThreads(
  messages: MessageSummary[],
  conversations: boolean,
  sent: MessageSummary[],
  accountEmail: string,
): Row[] {
  if (!conversations) return messages.map((m) => singleRow(m));
  const sentByKey = new Map<string, MessageSummary[]>();
  for (const m of sent) {
    if (!m.threadKey) continue;
    const list = sentByKey.get(m.threadKey);
    if (list) list.push(m);
    else sentByKey.set(m.threadKey, [m]);
  }
  const groups = new Map<string, MessageSummary[]>();
  for (const m of messages) {
    const key = conversationKey(m);
    const list = groups.get(key);
    if (list) list.push(m);
    else groups.set(key, [m]);
  }
  const rows: Row[] = [];
  for (const [key, group] of groups) {
    const own = new Set(group.map(inFolder));
    const sentOfKey = group[0].threadKey ? (sentByKey.get(group[0].threadKey) ?? []) : [];
    // A message listed in the folder itself is not counted twice when the Sent list has it too.
    const extra = sentOfKey.filter((m) => !own.has(inFolder(m)));
    if (group.length === 1 && extra.length === 0) {
      rows.push(singleRow(group[0]));
      continue;
    }
    const thread = newestFirst([...group, ...extra]);
    const flaggedOne = group.find((m) => m.flagged);
    rows.push({
      key,
      message: group[0],
      messages: group,
      thread,
      ids: group.map((m) => m.id),
      count: thread.length,
      unread: group.some((m) => m.unread),
      flagged: !!flaggedOne,
      flagColor: flaggedOne ? flaggedOne.flagColor : null,
      participants: participantsText(thread, accountEmail),
    });
  }
  return rows;
}

export interface ListFilter {
  unread: boolean;
  flagged: boolean;
  pinned: boolean;
  match: "any" | "all";
}

export const EMPTY_FILTER: Readonly<ListFilter> = Object.freeze({ unread: false, flagged: false, pinned: false, match: "any" });

const CONDITIONS = [
  { key: "unread", label: "Unread", test: (r: Row) => r.unread },
  { key: "flagged", label: "Flagged", test: (r: Row) => r.flagged },
  { key: "pinned", label: "Pinned", test: (r: Row) => !!r.pinned },
] as const;

const activeConditions = (f: ListFilter) => CONDITIONS.filter((c) => f[c.key]);

export const filterActive = (f: ListFilter) => f.unread || f.flagged || f.pinned;

export function matchesFilter(row: Row, filter: ListFilter): boolean {
  const active = activeConditions(filter);
  if (active.length === 0) return true;
  return filter.match === "all" ? active.every((c) => c.test(row)) : active.some((c) => c.test(row));
}

export function describeFilter(filter: ListFilter): string {
  return activeConditions(filter)
    .map((c) => c.label)
    .join(filter.match === "all" ? " and " : " or ");
}

export interface Pin {
  folderId: string;
  id: string;
  summary: MessageSummary;
}

export interface RowInputs {
  messages: MessageSummary[];
  /** Pins of the current folder, in pin order. */
  pins: Pin[];
  conversations: boolean;
  sent: MessageSummary[];
  accountEmail: string;
  /** In the VIP view: only these senders. */
  vipOnly: ReadonlySet<string> | null;
  filter: ListFilter;
  /** The selected messages, by `keyOf`. */
  selected: ReadonlySet<string>;
  keyOf: (m: MessageSummary) => string;
}

export const senderKey = (m: MessageSummary) => (m.from?.email ?? "").toLowerCase();

/** The rows the list shows: pinned messages first, then the loaded messages grouped, then filtered. */
export function buildRows(input: RowInputs): Row[] {
  const loaded = new Map(input.messages.map((m) => [inFolder(m), m]));
  const pinnedKeys = new Set(input.pins.map(inFolder));
  const pinned = input.pins.map((p) => singleRow(loaded.get(inFolder(p)) ?? p.summary, true));
  let rest = input.messages.filter((m) => !pinnedKeys.has(inFolder(m)));
  if (input.vipOnly) {
    const vips = input.vipOnly;
    rest = rest.filter((m) => vips.has(senderKey(m)));
  }
  const rows = [...pinned, ...groupThreads(rest, input.conversations, input.conversations ? input.sent : [], input.accountEmail)];
  if (!filterActive(input.filter)) return rows;
  return rows.filter((r) => matchesFilter(r, input.filter) || input.selected.has(input.keyOf(r.message)));
}

const CALENDAR_NAME = /\.(ics|ical|icalendar|ifb|vcs)$/i;

export function isInvitation(name: string, mimeType?: string | null): boolean {
  const type = (mimeType ?? "").toLowerCase();
  return type.startsWith("text/calendar") || type.startsWith("application/ics") || CALENDAR_NAME.test(name);
}

const CANCELLED_SUBJECT = /^\s*(?:invitation (?:cancelled|canceled)|cancelled|canceled)\b/i;

export function isCancellation(name: string, subject: string | null | undefined): boolean {
  return /cancel/i.test(name) || CANCELLED_SUBJECT.test(subject ?? "");
}
