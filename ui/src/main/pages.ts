// How the main window keeps message pages: the keys it files them under, how a fresh first page is
// laid over what is already loaded, and how messages being moved or deleted stay out of view.
import type { Folder, MessageDetail, MessagePage, MessageSummary } from "../shell/records";

export type View = { type: "folder"; id: string } | { type: "vip" };

/** The list being shown: what the list cache files pages under. */
export interface ShownPage {
  key: string;
  messages: MessageSummary[];
  total: number;
  hasMore: boolean;
}

export const FIRST_PAGE_LIMIT = 200;
export const NEXT_PAGE_LIMIT = 50;
export const MESSAGE_CACHE_LIMIT = 300;

export function listKey(accountId: string, folderId: string, query = ""): string {
  const base = `${accountId}|${folderId}`;
  return query ? `${base}|?${query}` : base;
}

export const isSearchKey = (key: string) => key.includes("|?");

/**
 * Account, folder and message ids joined by vertical bars: how a message is named in the window.
 * An id alone names nothing: IMAP UIDs count per folder, so INBOX 12 and Sent 12 are two messages.
 */
export function messageKey(accountId: string, folderId: string, messageId: string): string {
  return `${accountId}|${folderId}|${messageId}`;
}

/** The key of a listed message; a summary that names no folder belongs to the list it came in. */
export function listedMessageKey(accountId: string, listFolder: string, message: { folderId: string; id: string }): string {
  return messageKey(accountId, message.folderId || listFolder, message.id);
}

// Within one account's page: a message by its own folder and id.
const inPage = (m: MessageSummary) => `${m.folderId}|${m.id}`;

export function toShown(key: string, page: MessagePage): ShownPage {
  return { key, messages: page.messages ?? [], total: page.total ?? 0, hasMore: !!page.hasMore };
}

/**
 * A fresh first page laid over the loaded list. The messages loaded earlier that come after the new
 * page's last message are kept, so a refresh does not cut a list the user has scrolled down; when
 * that last message is not among them there is no safe place to join, and the older ones go.
 */
export function mergeFirstPage(key: string, previous: ShownPage | null | undefined, next: MessagePage): ShownPage {
  const fresh = next.messages ?? [];
  const before = previous && previous.key === key ? previous.messages : [];
  let kept: MessageSummary[] = [];
  const last = fresh[fresh.length - 1];
  if (last) {
    const at = before.findIndex((m) => inPage(m) === inPage(last));
    if (at >= 0) {
      const inFresh = new Set(fresh.map(inPage));
      kept = before.slice(at + 1).filter((m) => !inFresh.has(inPage(m)));
    }
  }
  return {
    key,
    messages: kept.length > 0 ? [...fresh, ...kept] : fresh,
    total: next.total ?? 0,
    hasMore: kept.length > 0 && previous ? previous.hasMore : !!next.hasMore,
  };
}

/** A later page appended: only messages not yet shown; more follow only when something was added. */
export function appendPage(previous: ShownPage, next: MessagePage): ShownPage {
  const have = new Set(previous.messages.map(inPage));
  const added = (next.messages ?? []).filter((m) => !have.has(inPage(m)));
  return {
    key: previous.key,
    messages: added.length > 0 ? [...previous.messages, ...added] : previous.messages,
    total: next.total ?? 0,
    hasMore: added.length > 0 ? !!next.hasMore : false,
  };
}

/** Messages being moved or deleted leave every page that is shown, and its total with them. */
export function withoutHidden(page: ShownPage, hidden: ReadonlySet<string> | undefined): ShownPage {
  if (!hidden || hidden.size === 0) return page;
  const messages = page.messages.filter((m) => !hidden.has(m.id));
  const removed = page.messages.length - messages.length;
  if (removed === 0) return page;
  return { ...page, messages, total: Math.max(0, page.total - removed) };
}

export interface MessageChanges {
  unread?: boolean;
  flagged?: boolean;
  flagColor?: MessageSummary["flagColor"];
}

export function applyChanges<T extends MessageSummary>(message: T, changes: MessageChanges): T {
  return { ...message, ...changes };
}

/**
 * An insertion-ordered cache of opened messages. The oldest insertion goes first; reading an entry
 * does not make it younger.
 */
export class MessageCache {
  private entries = new Map<string, MessageDetail>();

  get size(): number {
    return this.entries.size;
  }
  has(key: string): boolean {
    return this.entries.has(key);
  }
  get(key: string): MessageDetail | undefined {
    return this.entries.get(key);
  }
  set(key: string, detail: MessageDetail): void {
    // Replacing keeps the first insertion's place.
    this.entries.set(key, detail);
  }
  trim(limit = MESSAGE_CACHE_LIMIT): void {
    for (const key of this.entries.keys()) {
      if (this.entries.size <= limit) break;
      this.entries.delete(key);
    }
  }
  /** Changes the entries of these keys (`messageKey`), and no other message that shares an id. */
  update(keys: ReadonlySet<string>, changes: MessageChanges): void {
    for (const [key, detail] of this.entries) {
      if (keys.has(key)) this.entries.set(key, applyChanges(detail, changes));
    }
  }
  keys(): string[] {
    return [...this.entries.keys()];
  }
}

/** The inbox, else the first folder that can hold messages. */
export function defaultView(folders: readonly Folder[]): View | null {
  const inbox = folders.find((f) => f.role === "inbox");
  if (inbox) return { type: "folder", id: inbox.id };
  const first = folders.find((f) => f.selectable);
  return first ? { type: "folder", id: first.id } : null;
}

/** A remembered view stands when it is the VIP view or names a folder that can still be selected. */
export function validView(view: unknown, folders: readonly Folder[]): View | null {
  if (!view || typeof view !== "object") return null;
  const v = view as { type?: unknown; id?: unknown };
  if (v.type === "vip") return { type: "vip" };
  if (v.type === "folder" && typeof v.id === "string") {
    const id = v.id;
    return folders.some((f) => f.id === id && f.selectable) ? { type: "folder", id } : null;
  }
  return null;
}

export function folderOfRole(folders: readonly Folder[] | undefined, role: Folder["role"]): Folder | undefined {
  return folders?.find((f) => f.role === role);
}

/** The archive folder; a Gmail account without one archives to All Mail. */
export function archiveFolder(folders: readonly Folder[] | undefined, kind: string | undefined): Folder | undefined {
  return folderOfRole(folders, "archive") ?? (kind === "gmail" ? folderOfRole(folders, "all") : undefined);
}

/** The folder a view lists: its own, or for the VIP view the inbox. */
export function viewFolderId(view: View | null, folders: readonly Folder[] | undefined): string | null {
  if (!view) return null;
  if (view.type === "folder") return view.id;
  return folderOfRole(folders, "inbox")?.id ?? null;
}
