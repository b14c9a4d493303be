// Address lists as people type and paste them (RFC 5322 mailbox lists): the one splitter and the
// one formatter every field, quote and suggestion goes through, so a display name holding a comma,
// a semicolon, brackets or quotes is written quoted and read back whole. Linear in the text.

import type { EmailAddress } from "./text";

/**
 * The text's pieces between top-level "," and ";" (one inside a quoted string does not split;
 * a backslash in a quoted string escapes the next character; a quote left open runs to the end).
 * Pieces are as typed, untrimmed.
 */
export function splitAddressList(text: string): string[] {
  const pieces: string[] = [];
  let start = 0;
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === "\\") i++;
      else if (c === '"') quoted = false;
    } else if (c === '"') {
      quoted = true;
    } else if (c === "," || c === ";") {
      pieces.push(text.slice(start, i));
      start = i + 1;
    }
  }
  pieces.push(text.slice(start));
  return pieces;
}

/** Where the last piece of a field starts: just after its last top-level separator, or 0. */
export function lastPieceStart(text: string): number {
  const pieces = splitAddressList(text);
  return text.length - pieces[pieces.length - 1].length;
}

// The display part of "name <address>": quoted strings lose their quotes and escapes, the rest is
// kept as typed.
function displayName(text: string): string {
  let out = "";
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted && c === "\\" && i + 1 < text.length) out += text[++i];
    else if (c === '"') quoted = !quoted;
    else out += c;
  }
  return out.trim();
}

// The "<" that opens the angle address ending the piece: the last one outside quoted strings.
function angleStart(piece: string): number {
  let quoted = false;
  let open = -1;
  for (let i = 0; i < piece.length; i++) {
    const c = piece[i];
    if (quoted) {
      if (c === "\\") i++;
      else if (c === '"') quoted = false;
    } else if (c === '"') {
      quoted = true;
    } else if (c === "<") {
      open = i;
    }
  }
  return open;
}

/** One piece: "name <address>" (the name maybe quoted) or a bare address, which is kept unchanged. */
export function parseAddress(raw: string): EmailAddress | null {
  const piece = raw.trim();
  if (!piece) return null;
  if (piece.endsWith(">")) {
    const open = angleStart(piece);
    if (open >= 0 && open < piece.length - 1) {
      const name = displayName(piece.slice(0, open));
      return { name: name || null, email: piece.slice(open + 1, -1).trim() };
    }
  }
  return { name: null, email: piece };
}

/** A field's text as addresses; addresses are not validated here (the core does that). */
export function parseAddresses(text: string): EmailAddress[] {
  const out: EmailAddress[] = [];
  for (const piece of splitAddressList(text)) {
    const address = parseAddress(piece);
    if (address) out.push(address);
  }
  return out;
}

// RFC 5322 specials other than "." (which common names like "J. Smith" carry unquoted, as the
// obsolete phrase syntax allows).
const NEEDS_QUOTES = /[,;<>"\\()[\]:@]/;

/** A display name as it stands before "<address>": quoted, with escapes, when it needs it. */
export function quoteName(name: string): string {
  if (!NEEDS_QUOTES.test(name)) return name;
  return `"${name.replace(/["\\]/g, (c) => `\\${c}`)}"`;
}

export function formatAddress(address: EmailAddress): string {
  return address.name ? `${quoteName(address.name)} <${address.email}>` : address.email;
}

export function formatAddresses(addresses: EmailAddress[] | null | undefined): string {
  return (addresses ?? []).map(formatAddress).join(", ");
}

/**
 * Where a saved draft keeps text the core could not use as an address: a mailbox named with the
 * text as it was typed, at this address that no mail reaches. The name is the field's whole text,
 * or, in drafts saved before the whole text was kept, the one piece that was refused.
 */
export const AS_TYPED_ADDRESS = "as-typed@invalid";

/** A saved draft's list as the field's text again, text kept as typed given back as typed. */
export function draftAddressText(addresses: EmailAddress[] | null | undefined): string {
  return (
    (addresses ?? [])
      // Only an empty angle address ("<>") was kept without a name.
      .map((a) => (a.email.toLowerCase() === AS_TYPED_ADDRESS ? a.name || "<>" : formatAddress(a)))
      .join(", ")
  );
}
