// Small text helpers shared by the list, the reader and the composer. All pure.
import { formatAddress, formatAddresses } from "./addresses";
import { NUMERIC_DAY, SHORT_DAY, TIME, WEEKDAY, dateFormatter } from "./dateFormats";

export { formatAddress, formatAddresses, parseAddresses } from "./addresses";

export interface EmailAddress {
  name?: string | null;
  email: string;
}

/** The fields of a message the quoting helpers read. */
export interface QuotableMessage {
  from?: EmailAddress | null;
  to?: EmailAddress[] | null;
  subject?: string | null;
  date?: string | null;
  html?: string | null;
  text?: string | null;
}

export const UNKNOWN_SENDER = "(unknown sender)";

export function addressLabel(address: EmailAddress | null | undefined): string {
  if (!address) return UNKNOWN_SENDER;
  const name = (address.name ?? "").trim();
  return name || address.email;
}

const LETTER_OR_DIGIT = /^[\p{L}\p{N}]/u;

export function initials(address: EmailAddress | null | undefined): string {
  const name = (address?.name ?? "").trim();
  if (name) {
    const words = name.split(/\s+/u).filter((word) => LETTER_OR_DIGIT.test(word));
    if (words.length > 0) {
      const first = firstChar(words[0]);
      const last = words.length > 1 ? firstChar(words[words.length - 1]) : "";
      return (first + last).toUpperCase();
    }
  }
  const email = address?.email ?? "";
  return email ? firstChar(email).toUpperCase() : "?";
}

// By code point, so a letter outside the basic plane is not cut in half.
function firstChar(text: string): string {
  return Array.from(text)[0] ?? "";
}

function parseDate(text: string | null | undefined): Date | null {
  if (!text) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

function localMidnight(date: Date): number {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// Counts in the user's locale ("1,234"), through one formatter made on first use: the first Intl
// object a page builds loads the locale's data, which a first screen without counts does not need.
let counts: Intl.NumberFormat | null = null;
export function formatCount(n: number): string {
  counts ??= new Intl.NumberFormat();
  return counts.format(n);
}

const DAY_MS = 86_400_000;

export function formatListDate(text: string | null | undefined, now: Date = new Date(), locale?: string): string {
  const date = parseDate(text);
  if (!date) return "";
  // Rounded, because a day across a daylight-saving change is not 24 hours long.
  const days = Math.round((localMidnight(now) - localMidnight(date)) / DAY_MS);
  if (days === 0) return dateFormatter(locale, TIME).format(date);
  if (days === 1) return "Yesterday";
  if (days >= 2 && days <= 6) return dateFormatter(locale, WEEKDAY).format(date);
  return dateFormatter(locale, NUMERIC_DAY).format(date);
}

export function formatLongDate(text: string | null | undefined, locale?: string): string {
  const date = parseDate(text);
  if (!date) return "";
  const day = dateFormatter(locale, SHORT_DAY).format(date);
  const time = dateFormatter(locale, TIME).format(date);
  return `${day} at ${time}`;
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

const HTML_ESCAPES: Record<string, string> = {
  "&": "&amp;",
  "<": "&lt;",
  ">": "&gt;",
  '"': "&quot;",
  "'": "&#39;",
};

/**
 * A file name as the part that may be shortened and the extension that stays whole (1 to 16
 * letters or digits after the last dot), so "Invoice-March.pdf.desktop" never shows as a ".pdf".
 */
export function splitExtension(name: string): [stem: string, extension: string] {
  const m = /^(.+)(\.[A-Za-z0-9]{1,16})$/.exec(name);
  return m ? [m[1], m[2]] : [name, ""];
}

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]);
}

export function textToHtml(text: string): string {
  // Runs are found in the escaped text, so a link can never break out of its attribute. A run also
  // ends at an escaped angle bracket or quote: "<https://x.org>" and "\"https://x.org\"" are how
  // plain-text mail delimits addresses, and the delimiter is not part of the link.
  return escapeHtml(text)
    .replace(/https?:\/\/(?:(?!&lt;|&gt;|&quot;)[^\s<])+/g, (url) => `<a href="${url}">${url}</a>`)
    .replace(/\r\n|\r|\n/g, "<br>");
}

export function quoteHeader(message: QuotableMessage): string {
  const from = message.from ?? null;
  const name = escapeHtml(addressLabel(from));
  const email = escapeHtml(from?.email ?? "");
  return `On ${formatLongDate(message.date)}, ${name} &lt;${email}&gt; wrote:`;
}

export function forwardHeader(message: QuotableMessage): string {
  return [
    "Begin forwarded message:",
    "",
    `<b>From:</b> ${escapeHtml(message.from ? formatAddress(message.from) : "")}`,
    `<b>Subject:</b> ${escapeHtml(message.subject ?? "")}`,
    `<b>Date:</b> ${escapeHtml(formatLongDate(message.date))}`,
    `<b>To:</b> ${escapeHtml(formatAddresses(message.to))}`,
  ].join("<br>");
}

export function prefixSubject(prefix: string, subject: string): string {
  if (subject.trim().toLowerCase().startsWith(`${prefix.toLowerCase()}:`)) return subject;
  return `${prefix}: ${subject}`;
}

export type QuoteMode = "reply" | "replyAll" | "forward" | string;

export const QUOTE_STYLE = "margin:8px 0 0 4px;padding-left:12px;border-left:2px solid #8a8af0";

/**
 * The quoted part of a reply or forward. `html` is the message's HTML after sanitising, prepared by
 * the caller; a message without HTML is quoted from its text.
 */
export function quotedBody(mode: QuoteMode, message: QuotableMessage, html: string): string {
  const body = message.html ? html : textToHtml(message.text ?? "");
  const header = mode === "forward" ? forwardHeader(message) : quoteHeader(message);
  return `<br><br><div data-quote-header>${header}</div><blockquote type="cite" style="${QUOTE_STYLE}">${body}</blockquote>`;
}
