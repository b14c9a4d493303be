// The Smart Inbox's sections, the VIP lists, the addresses the user has written to, and pins. All of
// it lives in the interface: local storage holds the lists, the rows decide the sections.
import type { MessageSummary } from "../shell/records";
import type { SmartSection } from "../settings/settings";
import {
  correspondentsKey,
  MAX_CORRESPONDENTS,
  PINS_KEY,
  readAddressList,
  readStored,
  vipKey,
  writeStored,
} from "../settings/settings";
import { senderKey, type Pin, type Row } from "./threads";

export type SmartSectionId = "pinned" | "vip" | SmartSection;

export const SMART_SECTIONS: readonly SmartSectionId[] = ["pinned", "vip", "personal", "notifications", "newsletters"];

export const SMART_LABELS: Readonly<Record<Exclude<SmartSectionId, "pinned">, string>> = {
  vip: "VIP",
  personal: "Personal",
  notifications: "Notifications",
  newsletters: "Newsletters",
};

export const sectionLabel = (id: SmartSectionId) => (id === "pinned" ? "Pinned" : SMART_LABELS[id]);

export const SMART_FILL_LIMIT = 1000;
export const SMART_FILL_STEP = 200;

// --- VIPs and correspondents ---

export function loadVips(accountId: string): Set<string> {
  return new Set(readAddressList(vipKey(accountId)));
}

export function saveVips(accountId: string, vips: ReadonlySet<string>): void {
  writeStored(vipKey(accountId), [...vips]);
}

/** A sender's address added to or removed from the set; the result is stored. */
export function toggleVip(accountId: string, vips: ReadonlySet<string>, address: string): Set<string> {
  const key = address.toLowerCase();
  const next = new Set(vips);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  saveVips(accountId, next);
  return next;
}

export function loadCorrespondents(accountId: string): Set<string> {
  return new Set(readAddressList(correspondentsKey(accountId)));
}

/**
 * New addresses appended to an account's correspondents, keeping the newest 3,000. Answers the new
 * set, or null when nothing was new (nothing is stored then).
 */
export function addCorrespondents(accountId: string, current: ReadonlySet<string>, addresses: Iterable<string>): Set<string> | null {
  const added: string[] = [];
  const seen = new Set(current);
  for (const raw of addresses) {
    const address = (raw ?? "").toLowerCase();
    if (!address || seen.has(address)) continue;
    seen.add(address);
    added.push(address);
  }
  if (added.length === 0) return null;
  // A set keeps insertion order, so it is the stored list, oldest first.
  const list = [...current, ...added].slice(-MAX_CORRESPONDENTS);
  writeStored(correspondentsKey(accountId), list);
  return new Set(list);
}

// --- classification ---

export interface SmartContext {
  vips: ReadonlySet<string>;
  correspondents: ReadonlySet<string>;
  repliedThreads: ReadonlySet<string>;
  placements: Readonly<Record<string, string>>;
  accountEmail: string;
}

export interface SmartVerdict {
  section: Exclude<SmartSectionId, "pinned">;
  reason: string;
}

const PLACEABLE = new Set(["personal", "notifications", "newsletters"]);

/** The first rule that holds decides where a row goes and why. */
export function classifySmart(row: Pick<Row, "message" | "messages" | "thread">, ctx: SmartContext): SmartVerdict {
  const primary = row.message;
  const placement = ctx.placements[senderKey(primary)];
  if (senderKey(primary) && typeof placement === "string" && PLACEABLE.has(placement)) {
    return { section: placement as SmartVerdict["section"], reason: "You put this sender here" };
  }
  if (row.messages.some((m) => ctx.vips.has(senderKey(m)))) return { section: "vip", reason: "From a VIP" };
  const me = ctx.accountEmail.toLowerCase();
  if ((me && row.thread.some((m) => senderKey(m) === me)) || (primary.threadKey && ctx.repliedThreads.has(primary.threadKey))) {
    return { section: "personal", reason: "A conversation you've replied in" };
  }
  if (row.messages.some((m) => ctx.correspondents.has(senderKey(m)))) {
    return { section: "personal", reason: "From someone you've written to" };
  }
  if (primary.mailKind === "notification") {
    return { section: "notifications", reason: primary.mailKindReason || "Sent automatically" };
  }
  if (primary.mailKind === "newsletter") {
    return { section: "newsletters", reason: primary.mailKindReason || "Sent in bulk" };
  }
  return { section: "personal", reason: "From a person" };
}

export interface SectionCount {
  rows: number;
  unread: number;
}

export interface SmartSections {
  rows: Record<SmartSectionId, Row[]>;
  /** Why each classified row is where it is. */
  reasons: Map<Row, string>;
  active: SmartSectionId;
  /** The tabs shown, in tab order. */
  tabs: SmartSectionId[];
  counts: Record<SmartSectionId, SectionCount>;
}

export function sortIntoSections(rows: Row[], ctx: SmartContext, storedTab: string): SmartSections {
  const out = Object.fromEntries(SMART_SECTIONS.map((s) => [s, [] as Row[]])) as Record<SmartSectionId, Row[]>;
  const reasons = new Map<Row, string>();
  for (const row of rows) {
    if (row.pinned) {
      out.pinned.push(row);
      continue;
    }
    const verdict = classifySmart(row, ctx);
    out[verdict.section].push(row);
    reasons.set(row, verdict.reason);
  }
  const stored = (SMART_SECTIONS as readonly string[]).includes(storedTab) ? (storedTab as SmartSectionId) : "personal";
  const active =
    out[stored].length > 0 || stored === "vip" ? stored : (SMART_SECTIONS.find((s) => out[s].length > 0) ?? stored);
  const tabs = SMART_SECTIONS.filter((s) => s === "vip" || s === active || out[s].length > 0);
  const counts = Object.fromEntries(
    SMART_SECTIONS.map((s) => [s, { rows: out[s].length, unread: out[s].filter((r) => r.unread).length }]),
  ) as Record<SmartSectionId, SectionCount>;
  return { rows: out, reasons, active, tabs, counts };
}

export function tabTitle(id: SmartSectionId, count: SectionCount): string {
  const base = `${sectionLabel(id)}: ${count.rows} ${count.rows === 1 ? "message" : "messages"}`;
  return count.unread > 0 ? `${base}, ${count.unread} unread` : base;
}

/** The next size the Smart Inbox asks for, or null when enough is loaded. */
export function nextFillTarget(loaded: number, folderTotal: number): number | null {
  const goal = Math.min(folderTotal, SMART_FILL_LIMIT);
  if (loaded >= goal) return null;
  return Math.min(goal, loaded + SMART_FILL_STEP);
}

/**
 * The page that brings `loaded` messages up to `target`: the next ones by offset when the account's
 * service pages by offset, else a first page as wide as the target (a service that refreshes its
 * cached first page grows it that way).
 */
export function fillRange(pagesByOffset: boolean, loaded: number, target: number): { offset: number; limit: number } {
  if (pagesByOffset) return { offset: loaded, limit: Math.min(SMART_FILL_STEP, target - loaded) };
  return { offset: 0, limit: target };
}

// --- pins ---

export type PinMap = Record<string, Pin[]>;

export function loadPins(): PinMap {
  const value = readStored<unknown>(PINS_KEY, {});
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: PinMap = {};
  for (const [account, list] of Object.entries(value as Record<string, unknown>)) {
    if (!Array.isArray(list)) continue;
    out[account] = list.filter(
      (p): p is Pin =>
        !!p && typeof p === "object" && typeof p.folderId === "string" && typeof p.id === "string" && !!p.summary && typeof p.summary === "object",
    );
  }
  return out;
}

export function savePins(pins: PinMap): void {
  writeStored(PINS_KEY, pins);
}

const samePin = (p: { folderId: string; id: string }, q: { folderId: string; id: string }) =>
  p.folderId === q.folderId && p.id === q.id;

export function isPinned(pins: readonly Pin[] | undefined, folderId: string, id: string): boolean {
  return !!pins?.some((p) => samePin(p, { folderId, id }));
}

/**
 * Pins or unpins messages: when every one is pinned in its folder they are all unpinned; otherwise
 * they are all pinned, newest pins first in the order given.
 */
export function togglePins(pins: readonly Pin[], messages: Array<{ folderId: string; summary: MessageSummary }>): Pin[] {
  const targets = messages.map((m) => ({ folderId: m.folderId, id: m.summary.id, summary: m.summary }));
  const others = pins.filter((p) => !targets.some((t) => samePin(p, t)));
  if (targets.length > 0 && targets.every((t) => isPinned(pins, t.folderId, t.id))) return others;
  return [...targets, ...others];
}

/** Pinned summaries kept current when their messages change. */
export function updatePinned(pins: readonly Pin[], folderId: string, ids: ReadonlySet<string>, changes: Partial<MessageSummary>): Pin[] {
  return pins.map((p) => (p.folderId === folderId && ids.has(p.id) ? { ...p, summary: { ...p.summary, ...changes } } : p));
}
