// The settings window's rules that need no page: server presets and rows, what an account edit changes, the
// send-from list, signature names and previews, and the AI tab's texts. All pure.
import type { AccountChanges, AccountConfig, AiProvider, AiTool, Contact, EmailAddress, ProviderKind, Security, ServerConfig } from "../shell/records";

export type TabId = "accounts" | "appearance" | "fonts" | "signatures" | "smart" | "notifications" | "ai" | "updates";

export const TABS: readonly { id: TabId; label: string }[] = [
  { id: "accounts", label: "Accounts" },
  { id: "appearance", label: "Appearance" },
  { id: "fonts", label: "Fonts & Colors" },
  { id: "signatures", label: "Signatures" },
  { id: "smart", label: "Smart Inbox" },
  { id: "notifications", label: "Notifications" },
  { id: "ai", label: "AI" },
  { id: "updates", label: "Updates" },
];

export function isTab(id: unknown): id is TabId {
  return typeof id === "string" && TABS.some((t) => t.id === id);
}

export const KIND_LABELS: Record<ProviderKind, string> = {
  icloud: "iCloud Mail",
  gmail: "Gmail",
  microsoft: "Microsoft 365 / Outlook",
  imap: "Other IMAP Account",
};

export const ACCOUNT_KINDS: readonly ProviderKind[] = ["icloud", "gmail", "microsoft", "imap"];

export function kindLabel(kind: string): string {
  return (KIND_LABELS as Record<string, string>)[kind] ?? kind;
}

export interface ServerPreset {
  imap: ServerConfig;
  smtp: ServerConfig;
}

/** The servers a new IMAP account most likely has, from the domain after the first at sign. */
export function serverPreset(email: string): ServerPreset {
  const at = email.indexOf("@");
  const domain = at >= 0 ? email.slice(at + 1).trim() : "";
  return {
    imap: { host: domain ? `imap.${domain}` : "", port: 993, security: "tls" },
    smtp: { host: domain ? `smtp.${domain}` : "", port: 587, security: "starttls" },
  };
}

/** A server row as a form holds it: the port as typed, so a cleared field stays empty. */
export interface ServerDraft {
  host: string;
  port: string;
  security: Security;
}

export interface ServerDrafts {
  imap: ServerDraft;
  smtp: ServerDraft;
}

export function serverDraft(server: ServerConfig | undefined): ServerDraft {
  return server ? { host: server.host, port: String(server.port), security: server.security } : { host: "", port: "", security: "tls" };
}

export function serverDrafts(preset: { imap?: ServerConfig; smtp?: ServerConfig }): ServerDrafts {
  return { imap: serverDraft(preset.imap), smtp: serverDraft(preset.smtp) };
}

/** The server a row stands for; null while its port is not a whole number from 1 to 65535. */
export function draftServer(draft: ServerDraft): ServerConfig | null {
  const text = draft.port.trim();
  if (!/^[0-9]{1,5}$/.test(text)) return null;
  const port = Number(text);
  if (port < 1 || port > 65535) return null;
  return { host: draft.host.trim(), port, security: draft.security };
}

const sameServer = (a: ServerConfig | undefined, b: ServerConfig) =>
  !!a && a.host === b.host && a.port === b.port && a.security === b.security;

const isSpace = (c: string) => /\s/u.test(c);

/**
 * One or more characters other than white space and "@", an "@", then such characters with a dot
 * that has at least one of them on each side. Written as a scan so that no input makes it slow.
 */
export function looksLikeAddress(text: string): boolean {
  let at = -1;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (isSpace(c)) return false;
    if (c === "@") {
      if (at >= 0) return false;
      at = i;
    }
  }
  if (at <= 0) return false;
  const domain = text.slice(at + 1);
  // The first dot after the domain's first character is the best candidate: it leaves the most behind it.
  const dot = domain.indexOf(".", 1);
  return dot >= 1 && dot <= domain.length - 2;
}

/** A user-typed alias row: the name may be empty. */
export interface AliasRow {
  key: string;
  email: string;
  name: string;
}

const sameText = (a: string | null | undefined, b: string | null | undefined) => (a ?? "") === (b ?? "");

export function sameAddressText(a: string | null | undefined, b: string | null | undefined): boolean {
  return (a ?? "").trim().toLowerCase() === (b ?? "").trim().toLowerCase();
}

/** Equal lists: same length, same addresses and names in order, a missing name counting as empty. */
export function aliasesEqual(a: readonly EmailAddress[], b: readonly EmailAddress[]): boolean {
  return a.length === b.length && a.every((x, i) => x.email === b[i].email && sameText(x.name, b[i].name));
}

export interface EditorValues {
  name: string;
  displayName: string;
  password: string;
  aliases: readonly AliasRow[];
  defaultFrom: string;
  /** The server rows, for accounts whose servers the editor shows. */
  servers?: ServerDrafts;
}

export type EditorCheck = { ok: true; changes: AccountChanges } | { ok: false; error: string };

/**
 * What saving the account editor sends: rows without an address are dropped, every other address
 * must look like one, and only what differs from the stored account is named.
 */
export function editorChanges(account: AccountConfig, values: EditorValues): EditorCheck {
  const kept = values.aliases.filter((row) => row.email.trim() !== "");
  for (const row of kept) {
    const address = row.email.trim();
    if (!looksLikeAddress(address)) return { ok: false, error: `“${address}” isn't an email address.` };
  }
  const aliases: EmailAddress[] = kept.map((row) => ({ email: row.email.trim(), name: row.name }));
  const servers: { imap?: ServerConfig; smtp?: ServerConfig } = {};
  if (values.servers) {
    for (const [which, label] of [["imap", "IMAP"], ["smtp", "SMTP"]] as const) {
      const server = draftServer(values.servers[which]);
      if (!server) return { ok: false, error: `Enter the ${label} port as a number from 1 to 65535.` };
      if (!sameServer(account[which], server)) servers[which] = server;
    }
  }
  const changes: AccountChanges = {};
  if (values.name.trim() !== (account.name ?? "")) changes.name = values.name;
  if (values.displayName.trim() !== (account.displayName ?? "")) changes.displayName = values.displayName;
  if (values.password) changes.password = values.password;
  if (!aliasesEqual(aliases, account.aliases ?? [])) changes.aliases = aliases;
  if (!sameText(values.defaultFrom, account.defaultFrom)) changes.defaultFrom = values.defaultFrom;
  if (servers.imap) changes.imap = servers.imap;
  if (servers.smtp) changes.smtp = servers.smtp;
  return { ok: true, changes };
}

/** Whether an account signs in through its provider rather than with a password. */
export function signsInWithProvider(account: Pick<AccountConfig, "kind" | "googleClientId">): "Microsoft" | "Google" | null {
  if (account.kind === "microsoft") return "Microsoft";
  if (account.kind === "gmail" && account.googleClientId) return "Google";
  return null;
}

export const SEND_FROM_NOTES: Record<ProviderKind, string> = {
  icloud: "Your iCloud Mail aliases and custom email domain addresses.",
  gmail: "Addresses set up in Gmail under Settings → Accounts → Send mail as.",
  microsoft: "Aliases on your mailbox, or mailboxes you have Send As permission for.",
  imap: "Other addresses your mail server lets you send from.",
};

export interface FoundAddresses {
  rows: AliasRow[];
  note: string;
}

/**
 * Lays the addresses the provider knows over the editor's rows: new ones come after the rows that
 * have an address, ahead of rows still empty; addresses already present (the account's own or a
 * row's, in any case) are skipped, as are repeats within the answer.
 */
export function addFoundAddresses(
  accountEmail: string,
  rows: readonly AliasRow[],
  found: readonly Contact[],
  newKey: () => string,
): FoundAddresses {
  const present = new Set([accountEmail, ...rows.map((r) => r.email)].map((e) => e.trim().toLowerCase()));
  const added: AliasRow[] = [];
  for (const contact of found) {
    const email = typeof contact?.email === "string" ? contact.email.trim() : "";
    if (!email || present.has(email.toLowerCase())) continue;
    present.add(email.toLowerCase());
    added.push({ key: newKey(), email, name: typeof contact.name === "string" ? contact.name : "" });
  }
  const filled = rows.filter((r) => r.email.trim() !== "");
  const empty = rows.filter((r) => r.email.trim() === "");
  let note: string;
  if (found.length === 0) note = "No other addresses found. You can add them yourself.";
  else if (added.length === 0) note = "No new addresses found.";
  else if (added.length === 1) note = "Found 1 address. Save to keep it.";
  else note = `Found ${added.length} addresses. Save to keep them.`;
  return { rows: [...filled, ...added, ...empty], note };
}

// --- signatures ---

/** A signature's name from its file: the name without a final .html or .htm in any case. */
export function importedSignatureName(fileName: string): string {
  const name = fileName.replace(/\.html?$/i, "");
  return name || "Imported signature";
}

/** The signature HTML with its line breaks and block ends as spaces, ready to be read as text. */
export function previewMarkup(html: string): string {
  // A break tag left open runs to the end (the parser would drop that text anyway); matching it
  // there keeps the search linear on text full of unclosed "<br".
  return html.replace(/<br\b[^>]*(?:>|$)|<\/(?:div|p|li)\s*>/gi, " ");
}

export function collapseSpace(text: string): string {
  return text.replace(/\s+/gu, " ").trim();
}

/** Links the signature toolbar may make: web, mail and telephone addresses only. */
export function isAllowedLink(address: string): boolean {
  return /^(https:|http:|mailto:|tel:)/i.test(address.trim());
}

// --- notifications, appearance ---

export function previewLinesLabel(n: number): string {
  return n === 1 ? "1 line" : `${n} lines`;
}

// --- AI ---

export interface ProviderInfo {
  id: AiProvider;
  label: string;
  receiver: string | null;
  hint: string;
  group: "key" | "local";
}

export const AI_PROVIDERS: readonly ProviderInfo[] = [
  { id: "anthropic", label: "Anthropic (Claude)", receiver: "Anthropic", hint: "Choose a model", group: "key" },
  { id: "openai", label: "OpenAI", receiver: "OpenAI", hint: "Choose a model", group: "key" },
  { id: "gemini", label: "Google Gemini", receiver: "Google", hint: "Choose a model", group: "key" },
  { id: "openai-compatible", label: "OpenAI-compatible server", receiver: "the server you enter", hint: "Model name", group: "key" },
  { id: "claude-code", label: "Claude Code", receiver: "Anthropic", hint: "Claude Code's default", group: "local" },
  { id: "codex", label: "OpenAI Codex", receiver: "OpenAI", hint: "Codex's default", group: "local" },
  { id: "gemini-cli", label: "Gemini CLI", receiver: "Google", hint: "Gemini CLI's default", group: "local" },
  { id: "ollama", label: "Ollama", receiver: null, hint: "Choose a model", group: "local" },
];

export const TOOL_PROVIDERS: readonly AiProvider[] = ["claude-code", "codex", "gemini-cli"];

export function providerInfo(id: AiProvider | null | undefined): ProviderInfo | null {
  return AI_PROVIDERS.find((p) => p.id === id) ?? null;
}

export const isTool = (id: AiProvider | null | undefined) => !!id && TOOL_PROVIDERS.includes(id);
export const needsKey = (id: AiProvider | null | undefined) => id === "anthropic" || id === "openai" || id === "gemini";

export const SUGGESTED_MODELS: Partial<Record<AiProvider, readonly string[]>> = {
  "claude-code": ["sonnet", "opus", "haiku"],
};

export type SourceChoice = "off" | "key" | "local";

export function sourceOf(provider: AiProvider | null | undefined): SourceChoice {
  const info = providerInfo(provider);
  if (!info) return "off";
  return info.group;
}

/** The provider that choosing "On this computer" picks: the first tool found, else Claude Code. */
export function firstLocalProvider(tools: readonly AiTool[]): AiProvider {
  for (const id of TOOL_PROVIDERS) if (tools.some((t) => t.provider === id)) return id;
  return "claude-code";
}

/** The first run of digits that holds at least one dot, as "2.1.3" in "claude 2.1.3 (Claude Code)". */
export function toolVersion(text: string | null | undefined): string | null {
  if (!text) return null;
  // A scan rather than a pattern, so a long run of digits costs one pass.
  const digit = (i: number) => i < text.length && text.charCodeAt(i) >= 48 && text.charCodeAt(i) <= 57;
  let i = 0;
  while (i < text.length) {
    if (!digit(i)) {
      i++;
      continue;
    }
    const start = i;
    while (digit(i)) i++;
    let end = i;
    while (text[end] === "." && digit(end + 1)) {
      end++;
      while (digit(end)) end++;
    }
    if (end > i) return text.slice(start, end);
    i = end;
  }
  return null;
}

/** The model menu's names: suggestions, then the listed models, then the current one, each once. */
export function modelOptions(provider: AiProvider | null, listed: readonly string[], current: string): string[] {
  const out: string[] = [];
  for (const name of [...(provider ? SUGGESTED_MODELS[provider] ?? [] : []), ...listed, current]) {
    if (name && !out.includes(name)) out.push(name);
  }
  return out;
}

export function modelsLoadedText(count: number): string {
  if (count === 0) return "Connected, but no models are available.";
  return count === 1 ? "Connected. 1 model available." : `Connected. ${count} models available.`;
}

/** The test's answer as a status line; a long reply is cut to its first 80 characters. */
export function testReplyText(reply: string): string {
  const chars = Array.from(reply);
  const shown = chars.length > 80 ? chars.slice(0, 80).join("") + "…" : reply;
  return `Working. The model replied: “${shown}”`;
}

export function receiverText(provider: AiProvider): string {
  if (provider === "ollama") return "Ollama runs on your computer, so the messages you use with AI features stay here.";
  return `The messages you use with AI features are sent to ${providerInfo(provider)?.receiver ?? ""}.`;
}
