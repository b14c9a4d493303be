// A fake core with mailboxes: folders and messages per account that the list commands page through,
// so the main window can be driven as it is against the real core. The handler runs in the page.
import type { FakeCoreConfig } from "./harness";

export interface Address {
  name: string | null;
  email: string;
}

export interface Summary {
  id: string;
  folderId: string;
  from: Address | null;
  to: Address[];
  subject: string;
  preview: string;
  date: string | null;
  unread: boolean;
  flagged: boolean;
  flagColor: string | null;
  hasAttachments: boolean;
  attachmentNames: string[];
  mailKind: "newsletter" | "notification" | null;
  mailKindReason: string | null;
  threadKey: string | null;
  logoDomain: string | null;
}

export interface FolderRecord {
  id: string;
  name: string;
  role: string | null;
  unread: number;
  total: number;
  depth: number;
  selectable: boolean;
}

export interface MailData {
  folders: Record<string, FolderRecord[]>;
  /** "account|folder" to its messages, newest first. */
  boxes: Record<string, Summary[]>;
  /** "account|folder" to a number of generated messages, made when first listed. */
  generated?: Record<string, number>;
  cachedFolders?: Record<string, FolderRecord[]>;
  cachedPages?: Record<string, { messages: Summary[]; total: number; hasMore: boolean }>;
  /**
   * What a message's full form has beyond the summary (html, text, attachments...), by "folder|id",
   * or by id alone for a message of any folder.
   */
  details?: Record<string, Record<string, unknown>>;
  /** Message id to its raw source. */
  raw?: Record<string, string>;
}

export const ACCOUNT = { id: "a1", kind: "imap", name: "Work", email: "me@work.org", displayName: "Me Myself" };
export const OTHER_ACCOUNT = { id: "a2", kind: "gmail", name: "Home", email: "me@home.org", displayName: "Me at Home" };

export function folder(id: string, role: string | null, over: Partial<FolderRecord> = {}): FolderRecord {
  return { id, name: role === "inbox" ? "Inbox" : id, role, unread: 0, total: 0, depth: 0, selectable: true, ...over };
}

export const STANDARD_FOLDERS = [
  folder("INBOX", "inbox"),
  folder("Sent", "sent"),
  folder("Drafts", "drafts"),
  folder("Trash", "trash"),
  folder("Projects", null),
  folder("Projects/Old", null, { depth: 1, selectable: false }),
];

let clock = Date.UTC(2026, 2, 10, 12, 0, 0);

/** A message; each new one is a minute older than the one before, so lists come newest first. */
export function message(id: string, over: Partial<Summary> = {}): Summary {
  clock -= 60_000;
  return {
    id,
    folderId: "INBOX",
    from: { name: `Sender ${id}`, email: `sender${id}@example.org` },
    to: [{ name: "Me Myself", email: ACCOUNT.email }],
    subject: `Subject ${id}`,
    preview: `Preview of ${id}`,
    date: new Date(clock).toISOString().replace(".000", ""),
    unread: false,
    flagged: false,
    flagColor: null,
    hasAttachments: false,
    attachmentNames: [],
    mailKind: null,
    mailKindReason: null,
    threadKey: null,
    logoDomain: null,
    ...over,
  };
}

function mailHandler(cmd: string, args: Record<string, unknown>, data: MailData): unknown {
  const boxKey = `${String(args.accountId)}|${String(args.folderId)}`;
  const box = () => {
    if (!data.boxes[boxKey] && data.generated?.[boxKey]) {
      const list = [];
      const folderId = String(args.folderId);
      for (let i = data.generated[boxKey]; i >= 1; i--) {
        list.push({
          id: String(i), folderId, from: { name: `Person ${i % 97}`, email: `p${i % 97}@example.org` }, to: [],
          subject: `Generated ${i}`, preview: `Body of generated message ${i}`,
          date: new Date(Date.UTC(2026, 0, 1) + i * 60_000).toISOString(), unread: i % 3 === 0, flagged: false,
          flagColor: null, hasAttachments: false, attachmentNames: [], mailKind: null, mailKindReason: null,
          threadKey: null, logoDomain: null,
        });
      }
      data.boxes[boxKey] = list;
    }
    return data.boxes[boxKey] ?? [];
  };
  switch (cmd) {
    case "list_folders":
      return data.folders[String(args.accountId)] ?? [];
    case "service_traits":
      // The fake's accounts are served as over IMAP with a server of their own.
      return { pagesByOffset: false, filesOwnSentCopy: false };
    case "cached_folders":
      return data.cachedFolders?.[String(args.accountId)] ?? null;
    case "cached_messages":
      return data.cachedPages?.[boxKey] ?? null;
    case "list_messages": {
      const all = box();
      const offset = Number(args.offset);
      const limit = Number(args.limit);
      return { messages: all.slice(offset, offset + limit), total: all.length, hasMore: offset + limit < all.length };
    }
    case "search_messages": {
      const q = String(args.query).toLowerCase();
      const hits = box().filter((m) => m.subject.toLowerCase().includes(q));
      return { messages: hits.slice(0, 100), total: hits.length, hasMore: false };
    }
    case "get_message": {
      const found = box().find((m) => m.id === args.messageId);
      if (!found) throw "Message not found";
      return {
        ...found, cc: [], bcc: [], replyTo: [], html: null, text: found.preview, attachments: [], messageIdHeader: null, references: [], inlineParts: [],
        ...(data.details?.[found.id] ?? {}),
        ...(data.details?.[`${String(args.folderId)}|${found.id}`] ?? {}),
      };
    }
    case "raw_message": {
      const raw = data.raw?.[String(args.messageId)];
      if (raw === undefined) throw "Message not found";
      return raw;
    }
    case "create_folder": {
      const list = data.folders[String(args.accountId)] ?? [];
      const created = { id: String(args.name), name: String(args.name), role: null, unread: 0, total: 0, depth: 0, selectable: true };
      data.folders[String(args.accountId)] = [...list, created];
      return created;
    }
    case "move_messages":
    case "delete_messages":
    case "empty_folder":
    case "open_attachment":
    case "update_menu_state":
      return null;
    case "save_attachment":
      return "/home/me/Downloads/" + String(args.attachmentId);
    case "prefetch_messages":
      return [];
    case "set_read": {
      // As a server does: the messages change, and so does their folder's unread count.
      const ids = new Set((args.messageIds as unknown[]).map(String));
      const read = args.read === true;
      let changed = 0;
      data.boxes[boxKey] = box().map((m) => {
        if (!ids.has(m.id) || m.unread !== read) return m;
        changed++;
        return { ...m, unread: !read };
      });
      const list = data.folders[String(args.accountId)];
      if (list && changed > 0) {
        data.folders[String(args.accountId)] = list.map((f) =>
          f.id === String(args.folderId) ? { ...f, unread: Math.max(0, f.unread + (read ? -changed : changed)) } : f,
        );
      }
      return null;
    }
    case "set_flag":
    case "open_compose_window":
    case "open_settings_window":
      return null;
    default:
      return undefined;
  }
}

export function mailCore(data: MailData, extra: Partial<FakeCoreConfig> = {}): FakeCoreConfig {
  return {
    ...extra,
    answers: { list_accounts: [ACCOUNT], get_signatures: null, sender_logo: null, first_page_painted: null, save_first_screen: null, ...extra.answers },
    data,
    handler: mailHandler as FakeCoreConfig["handler"],
  };
}
