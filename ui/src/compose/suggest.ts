// Address suggestions for the composer's address fields: which part of the field is looked up,
// which people are offered for it, and how a chosen one goes into the field.
import type { Contact } from "../shell/records";
import type { ContactSources } from "../settings/settings";
import { formatAddress, lastPieceStart, parseAddresses } from "../shell/addresses";

export const SUGGESTION_LIMIT = 8;
export const SUGGESTION_DELAY_MS = 120;

export interface Token {
  /** Everything before the token, separators included. */
  before: string;
  /** The piece after the last "," or ";" outside quotes, trimmed. */
  token: string;
}

export function currentToken(text: string): Token {
  const cut = lastPieceStart(text);
  return { before: text.slice(0, cut), token: text.slice(cut).trim() };
}

/** A token that is empty, or already finished by an address in angle brackets, is not looked up. */
export function wantsLookup(token: string): boolean {
  if (!token) return false;
  if (!token.endsWith(">")) return true;
  const open = token.lastIndexOf("<");
  return open < 0;
}

/** The lower-cased addresses of the pieces before the token. */
export function addressesBefore(before: string): Set<string> {
  return new Set(parseAddresses(before).map((a) => a.email.toLowerCase()));
}

/** The field's text with the token replaced by the chosen person, ready for the next address. */
export function takeSuggestion(text: string, contact: Contact): string {
  const before = currentToken(text).before.trimEnd();
  const name = (contact.name ?? "").replace(/\s+/g, " ").trim();
  const written = formatAddress({ name, email: contact.email });
  return `${before}${before ? " " : ""}${written}, `;
}

/**
 * Known addresses that contain the token and are not suggested already, as nameless suggestions:
 * those that start with the token first, each group in locale order.
 */
export function knownSuggestions(known: readonly string[], token: string, taken: ReadonlySet<string>): Contact[] {
  const needle = token.toLowerCase();
  const hits = known.filter((a) => typeof a === "string" && a.toLowerCase().includes(needle) && !taken.has(a.toLowerCase()));
  const starts = (a: string) => (a.toLowerCase().startsWith(needle) ? 0 : 1);
  hits.sort((a, b) => starts(a) - starts(b) || a.localeCompare(b));
  return hits.map((email) => ({ name: "", email }));
}

export interface SuggestionSettings {
  contactSuggestions: boolean;
  contactSources: Partial<ContactSources> | null | undefined;
  knownAddresses: readonly string[];
}

export interface ContactsAccess {
  contactsStatus(): Promise<string>;
  requestContactsAccess(): Promise<boolean>;
  searchContacts(query: string, limit: number, sources: Record<string, boolean>): Promise<Contact[]>;
}

/** Whether this window has asked about address-book access yet; asked once per window. */
export interface AccessAsked {
  asked: boolean;
}

const source = (sources: Partial<ContactSources> | null | undefined, name: keyof ContactSources) => sources?.[name] !== false;

/** The suggestions for a token: the core's search first, then the account's known addresses. */
export async function suggestionsFor(
  token: string,
  before: string,
  settings: SuggestionSettings,
  core: ContactsAccess,
  access: AccessAsked,
): Promise<Contact[]> {
  if (!settings.contactSuggestions) return [];
  const sources = settings.contactSources;
  if (source(sources, "contacts") && !access.asked) {
    access.asked = true;
    const status = await core.contactsStatus().catch(() => "unsupported");
    if (status === "notDetermined") await core.requestContactsAccess().catch(() => false);
  }
  const choice = {
    contacts: source(sources, "contacts"),
    google: source(sources, "google"),
    microsoft: source(sources, "microsoft"),
    mail: source(sources, "mail"),
  };
  let results: Contact[] = [];
  if (choice.contacts || choice.google || choice.microsoft || choice.mail) {
    const answer = await core.searchContacts(token, SUGGESTION_LIMIT, choice).catch(() => []);
    results = Array.isArray(answer) ? answer.filter((c) => c && typeof c.email === "string") : [];
  }
  const present = addressesBefore(before);
  const found = results.slice(0, SUGGESTION_LIMIT).filter((c) => !present.has(c.email.toLowerCase()));
  let known: Contact[] = [];
  if (source(sources, "recent")) {
    const taken = new Set([...present, ...results.map((c) => c.email.toLowerCase())]);
    known = knownSuggestions(settings.knownAddresses ?? [], token, taken);
  }
  return [...found, ...known].slice(0, SUGGESTION_LIMIT);
}
