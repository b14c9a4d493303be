// The records the core sends and receives, written from their JSON forms. The core writes every
// optional member of a summary, folder or address as null (never leaves it out); a page leaves out
// an absent `sync`, and an account leaves out its absent optional members.
import type { FlagColor } from "./flags";

export type { FlagColor };

export interface EmailAddress {
  name: string | null;
  email: string;
}

export type FolderRole = "inbox" | "sent" | "drafts" | "trash" | "junk" | "archive" | "flagged" | "all";

export interface Folder {
  id: string;
  name: string;
  role: FolderRole | null;
  unread: number;
  total: number;
  depth: number;
  selectable: boolean;
}

export type MailKind = "newsletter" | "notification";

export interface MessageSummary {
  id: string;
  folderId: string;
  from: EmailAddress | null;
  to: EmailAddress[];
  subject: string;
  preview: string;
  /** RFC 3339, "Z" or a signed hours:minutes offset. */
  date: string | null;
  unread: boolean;
  flagged: boolean;
  flagColor: FlagColor | null;
  hasAttachments: boolean;
  attachmentNames: string[];
  mailKind: MailKind | null;
  mailKindReason: string | null;
  threadKey: string | null;
  logoDomain: string | null;
}

export interface SyncState {
  uidValidity: number | null;
  uidNext: number | null;
}

export interface MessagePage {
  messages: MessageSummary[];
  total: number;
  hasMore: boolean;
  sync?: SyncState;
}

export interface AttachmentInfo {
  id: string;
  name: string;
  size: number;
  mimeType: string;
}

/** A part that an opened message's HTML names as "cid:<contentId>", given once however often it is named. */
export interface InlinePart {
  contentId: string;
  mimeType: string;
  /** The contents in base64. */
  data: string;
}

/** An opened message: its summary's members, then what only the reader needs. */
export interface MessageDetail extends MessageSummary {
  cc: EmailAddress[];
  bcc: EmailAddress[];
  replyTo: EmailAddress[];
  /** The HTML body; its inline pictures are "cid:" references to `inlineParts`. */
  html: string | null;
  text: string | null;
  attachments: AttachmentInfo[];
  messageIdHeader: string | null;
  references: string[];
  inlineParts: InlinePart[];
}

/** The payload of `mail-changed`: one account's refreshed inbox. */
export interface MailChanged {
  accountId: string;
  folderId: string;
  page: MessagePage;
  newMessages: MessageSummary[];
  total: number;
  unread: number;
}

export type ProviderKind = "icloud" | "microsoft" | "gmail" | "imap";
export type Security = "tls" | "starttls" | "none";

export interface ServerConfig {
  host: string;
  port: number;
  security: Security;
}

export interface AccountConfig {
  id: string;
  kind: ProviderKind;
  name: string;
  email: string;
  displayName: string;
  username?: string;
  imap?: ServerConfig;
  smtp?: ServerConfig;
  msClientId?: string;
  msTenant?: string;
  googleClientId?: string;
  googleClientSecret?: string;
  aliases?: EmailAddress[];
  defaultFrom?: string;
}

export interface PasswordAccountInput {
  kind: ProviderKind;
  name?: string | null;
  email: string;
  displayName: string;
  username?: string | null;
  password: string;
  imap?: ServerConfig | null;
  smtp?: ServerConfig | null;
}

export interface AccountChanges {
  name?: string | null;
  displayName?: string | null;
  password?: string | null;
  aliases?: EmailAddress[] | null;
  defaultFrom?: string | null;
  imap?: ServerConfig | null;
  smtp?: ServerConfig | null;
}

/** What an account's mail service says of itself. */
export interface ServiceTraits {
  /** Later pages are asked for by offset; otherwise the first page is asked for wider. */
  pagesByOffset: boolean;
  /** The service keeps its own copy of what it sends: no Sent folder need be named. */
  filesOwnSentCopy: boolean;
}

export interface BuiltinOAuthClients {
  google: boolean;
  microsoft: boolean;
}

/** A send-as address or address suggestion; `name` may be empty. */
export interface Contact {
  name: string;
  email: string;
}

export interface OutgoingAttachment {
  name: string;
  mimeType: string;
  /** base64 */
  data: string;
}

export interface OutgoingMessage {
  from?: EmailAddress | null;
  to: EmailAddress[];
  cc: EmailAddress[];
  bcc: EmailAddress[];
  subject: string;
  html?: string | null;
  text?: string | null;
  attachments: OutgoingAttachment[];
  inReplyTo?: string | null;
  references?: string[] | null;
  replyToMessageId?: string | null;
  /** The address fields as typed: a saved draft gives back a field holding anything but addresses as this text. */
  addressTexts?: { to: string; cc: string; bcc: string } | null;
}

export interface AttachmentData {
  name: string;
  mimeType: string;
  /** base64 */
  data: string;
}

export interface CalendarInvite {
  title: string | null;
  start: string | null;
  end: string | null;
  allDay: boolean;
  location: string | null;
  method: string | null;
  cancelled: boolean;
}

export interface AppInfo {
  version: string;
  build: string;
}

export interface Signature {
  id: string;
  name: string;
  html: string;
}

export interface SignatureSettings {
  signatures: Signature[];
  accountDefaults: Record<string, string>;
  placeAboveQuote: boolean;
  matchFont: boolean;
}

export interface AccountContactsInfo {
  accountId: string;
  connected: boolean;
  unavailable: string | null;
}

export type ContactSourceChoice = Partial<Record<"contacts" | "google" | "microsoft" | "recent" | "mail", boolean>>;

export type AiProvider =
  | "anthropic"
  | "openai"
  | "gemini"
  | "openai-compatible"
  | "ollama"
  | "claude-code"
  | "codex"
  | "gemini-cli";

export interface AiSettings {
  provider: AiProvider | null;
  model: string;
  baseUrl: string;
}

export interface AiTool {
  provider: "claude-code" | "codex" | "gemini-cli";
  path: string;
  version: string | null;
}

/** The main window's first screen as drawn, for the core to serve before the page's scripts run: a text, or an element. */
export type CopyNode = string | CopyElement;
export interface CopyElement {
  /** tag */
  t: string;
  /** class */
  c?: string;
  /** inline sizes, by property */
  s?: Record<string, string>;
  /** SVG geometry attributes */
  a?: Record<string, string>;
  /** a disabled button */
  off?: true;
  /** children */
  k?: CopyNode[];
}
export interface FirstScreenCopy {
  v: 1;
  /** the accounts the window listed, in order */
  accounts: string[];
  theme?: "dark" | "light";
  tree: CopyElement;
}
