// The pictures an opened message's HTML names with "cid:" references. The core gives each part
// once beside the HTML, so a part named a thousand times costs its size once: the reader points the
// references at object URLs it makes from the parts, a quotation at data: URLs within a budget.
import type { InlinePart } from "../shell/records";

// What ends the id of a reference, as the core reads it: white space, a quote, an angle bracket, a
// parenthesis or a backslash.
function endsId(code: number): boolean {
  return (
    code === 0x20 || code === 0x09 || code === 0x0a || code === 0x0d || code === 0x0c ||
    code === 0x22 || code === 0x27 || code === 0x3c || code === 0x3e || code === 0x28 || code === 0x29 || code === 0x5c
  );
}

/**
 * `html` with every "cid:" reference (the scheme in any case) whose id `urlFor` knows replaced by
 * that URL; an id written with "&amp;" is also asked for with "&". Others stay as written. One
 * pass, so any text costs time in proportion to its length.
 */
export function replaceCidReferences(html: string, urlFor: (id: string) => string | undefined): string {
  const scheme = /cid:/gi;
  let out = "";
  let copied = 0;
  for (let hit = scheme.exec(html); hit !== null; hit = scheme.exec(html)) {
    const start = hit.index + 4;
    let end = start;
    while (end < html.length && !endsId(html.charCodeAt(end))) end++;
    const id = html.slice(start, end);
    const url = urlFor(id) ?? (id.includes("&amp;") ? urlFor(id.replaceAll("&amp;", "&")) : undefined);
    if (url !== undefined) {
      out += html.slice(copied, hit.index) + url;
      copied = end;
    }
    scheme.lastIndex = end;
  }
  return copied === 0 ? html : out + html.slice(copied);
}

const TYPE = /^[a-z0-9][a-z0-9!#$&^_.+-]*\/[a-z0-9][a-z0-9!#$&^_.+-]*$/i;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

// Only a plain type/subtype pair and base64 text go into a URL, whatever the record holds.
function typeOf(part: InlinePart): string {
  return TYPE.test(part.mimeType) ? part.mimeType : "application/octet-stream";
}

/** The parts by id, the first of several with one id winning, without any whose data is no base64. */
function byId(parts: readonly InlinePart[] | null | undefined): Map<string, InlinePart> {
  const out = new Map<string, InlinePart>();
  for (const part of parts ?? []) {
    if (!out.has(part.contentId) && BASE64.test(part.data)) out.set(part.contentId, part);
  }
  return out;
}

/** An object URL per part id; the caller revokes them with `revokeObjectUrls`. */
export function makeObjectUrls(parts: readonly InlinePart[] | null | undefined): Map<string, string> {
  const urls = new Map<string, string>();
  for (const [id, part] of byId(parts)) {
    let bytes: Uint8Array<ArrayBuffer>;
    try {
      const binary = atob(part.data);
      bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    } catch {
      continue; // padding in the wrong place: the reference stays unresolved
    }
    urls.set(id, URL.createObjectURL(new Blob([bytes], { type: typeOf(part) })));
  }
  return urls;
}

export function revokeObjectUrls(urls: ReadonlyMap<string, string>): void {
  for (const url of urls.values()) URL.revokeObjectURL(url);
}

/** Room a quotation's pictures may take beyond four times the parts' own size. */
const QUOTE_SLACK = 1 << 20;

/**
 * `html` with its references turned into data: URLs, for a quotation that leaves this program
 * with its pictures. Each reference costs a whole copy of its part, so the copies stop at four times
 * the parts' size plus a megabyte; references past that stay as they are.
 */
export function inlineAsData(html: string, parts: readonly InlinePart[] | null | undefined): string {
  const known = byId(parts);
  if (known.size === 0) return html;
  const urls = new Map<string, string>();
  let size = 0;
  for (const [id, part] of known) {
    urls.set(id, `data:${typeOf(part)};base64,${part.data}`);
    size += part.data.length;
  }
  let budget = 4 * size + QUOTE_SLACK;
  return replaceCidReferences(html, (id) => {
    const url = urls.get(id);
    if (url === undefined || url.length > budget) return undefined;
    budget -= url.length;
    return url;
  });
}
