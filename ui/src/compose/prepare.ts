// How a reply, reply-all or forward fills the composer: recipients, sender, subject and the quoted
// body. Pure, so every rule is checked without a window; the caller passes the sanitiser.
import type { AccountConfig, EmailAddress, MessageDetail } from "../shell/records";
import { formatAddresses, prefixSubject, quotedBody } from "../shell/text";
import { inlineAsData } from "../reader/inline";

export type ComposeMode = "new" | "reply" | "replyAll" | "forward";

/** The addresses the user can write from: the main address first, then each alias in order. */
export function senderIdentities(account: Pick<AccountConfig, "email" | "displayName" | "aliases">): EmailAddress[] {
  const main: EmailAddress = { name: account.displayName, email: account.email };
  const aliases = (account.aliases ?? []).map((alias) => ({
    name: alias.name ? alias.name : account.displayName,
    email: alias.email,
  }));
  return [main, ...aliases];
}

function findIdentity(identities: EmailAddress[], email: string | null | undefined): EmailAddress | null {
  if (!email) return null;
  const wanted = email.toLowerCase();
  return identities.find((identity) => identity.email.toLowerCase() === wanted) ?? null;
}

export function defaultSender(account: Pick<AccountConfig, "email" | "displayName" | "aliases" | "defaultFrom">): EmailAddress {
  const identities = senderIdentities(account);
  return findIdentity(identities, account.defaultFrom) ?? identities[0];
}

export function isOwn(address: EmailAddress | null | undefined, identities: EmailAddress[]): boolean {
  return !!address && findIdentity(identities, address.email) !== null;
}

export type ReplySource = Pick<MessageDetail, "from" | "to" | "cc" | "replyTo">;

export function replyTargets(source: ReplySource): EmailAddress[] {
  if (source.replyTo && source.replyTo.length > 0) return source.replyTo;
  return source.from ? [source.from] : [];
}

export interface Recipients {
  to: EmailAddress[];
  cc: EmailAddress[];
}

export function replyRecipients(mode: ComposeMode, source: ReplySource, identities: EmailAddress[]): Recipients {
  if (mode === "reply") return { to: replyTargets(source), cc: [] };
  if (mode === "replyAll") {
    // The targets are kept as they are, own or not: answering one's own message goes back to oneself.
    const others = (list: EmailAddress[] | null | undefined) => (list ?? []).filter((a) => !isOwn(a, identities));
    return { to: [...replyTargets(source), ...others(source.to)], cc: others(source.cc) };
  }
  return { to: [], cc: [] };
}

/** The identity that received the message, or the default sender when none of them did. */
export function replySender(source: ReplySource, identities: EmailAddress[], fallback: EmailAddress): EmailAddress {
  let address: EmailAddress | null = null;
  if (isOwn(source.from, identities)) address = source.from;
  else address = [...(source.to ?? []), ...(source.cc ?? [])].find((a) => isOwn(a, identities)) ?? null;
  return findIdentity(identities, address?.email) ?? fallback;
}

export function replySubject(mode: ComposeMode, subject: string | null | undefined): string {
  return prefixSubject(mode === "forward" ? "Fwd" : "Re", subject ?? "");
}

// Tag names are ASCII and matched without regard to ASCII case only, as HTML does. Only A to Z
// change, so every position in the copy is the same position in the text: a full lower-casing
// would turn "İ" into two code units and move every later cut.
function asciiLower(text: string): string {
  return text.replace(/[A-Z]+/g, (run) => run.toLowerCase());
}

/**
 * Cuts a sanitised mail document down to what goes inside the quote: the content of its body,
 * without style elements. Works with indexOf on one ASCII-lower-cased copy, so any input is read
 * in linear time (a regular expression here would backtrack on a run of unclosed tags).
 */
export function bodyContent(html: string): string {
  let text = html;
  let lower = asciiLower(text);
  const open = findTag(lower, "<body", 0);
  if (open >= 0) {
    const end = lower.indexOf(">", open);
    text = end >= 0 ? text.slice(end + 1) : "";
    lower = lower.slice(end >= 0 ? end + 1 : lower.length);
  }
  const close = findTag(lower, "</body", 0);
  if (close >= 0) {
    text = text.slice(0, close);
    lower = lower.slice(0, close);
  }
  return removeStyleElements(text, lower);
}

// The index of a tag name that is followed by a delimiter, so "<bodyx" is not "<body".
function findTag(lower: string, tag: string, from: number): number {
  let at = lower.indexOf(tag, from);
  while (at >= 0) {
    const next = lower.charAt(at + tag.length);
    if (next === "" || next === ">" || next === "/" || /\s/.test(next)) return at;
    at = lower.indexOf(tag, at + 1);
  }
  return -1;
}

function removeStyleElements(text: string, lower: string): string {
  let out = "";
  let pos = 0;
  for (;;) {
    const start = findTag(lower, "<style", pos);
    if (start < 0) break;
    out += text.slice(pos, start);
    const close = findTag(lower, "</style", start);
    if (close < 0) return out; // an unclosed style element runs to the end
    const end = lower.indexOf(">", close);
    if (end < 0) return out;
    pos = end + 1;
  }
  return out + text.slice(pos);
}

export interface PreparedCompose {
  to: string;
  cc: string;
  sender: EmailAddress;
  subject: string;
  /** The quoted body, HTML: two line breaks, the header and the quotation. */
  quote: string;
}

export type QuoteSource = ReplySource & Pick<MessageDetail, "subject" | "date" | "html" | "text"> & Partial<Pick<MessageDetail, "inlineParts">>;

export function prepareAnswer(
  mode: "reply" | "replyAll" | "forward",
  source: QuoteSource,
  account: Pick<AccountConfig, "email" | "displayName" | "aliases" | "defaultFrom">,
  sanitize: (html: string) => string,
): PreparedCompose {
  const identities = senderIdentities(account);
  const recipients = replyRecipients(mode, source, identities);
  // The quotation leaves with its pictures, so their references become data: URLs.
  const content = source.html ? bodyContent(inlineAsData(sanitize(source.html), source.inlineParts)) : "";
  return {
    to: formatAddresses(recipients.to),
    cc: formatAddresses(recipients.cc),
    sender: replySender(source, identities, defaultSender(account)),
    subject: replySubject(mode, source.subject),
    quote: quotedBody(mode, source, content),
  };
}

/** Threading members of an answer or of a reopened draft's next save. */
export interface Threading {
  inReplyTo: string | null;
  references: string[];
  replyToMessageId: string | null;
}

export function threading(
  mode: ComposeMode,
  source: Pick<MessageDetail, "id" | "messageIdHeader" | "references"> | null | undefined,
  draft: Pick<MessageDetail, "references"> | null | undefined,
): Threading {
  if ((mode === "reply" || mode === "replyAll") && source) {
    const refs = [...(source.references ?? [])];
    if (source.messageIdHeader) refs.push(source.messageIdHeader);
    return { inReplyTo: source.messageIdHeader ?? null, references: refs, replyToMessageId: source.id };
  }
  if (draft) {
    const refs = draft.references ?? [];
    return { inReplyTo: refs.length > 0 ? refs[refs.length - 1] : null, references: [...refs], replyToMessageId: null };
  }
  return { inReplyTo: null, references: [], replyToMessageId: null };
}
