// What a link clicked in a message asks for: a new message to an address, or a page in the browser.

export type LinkAction = { kind: "compose"; to: string } | { kind: "open"; url: string } | null;

// The address as a browser reads it: blanks around it and line breaks and tabs inside it dropped,
// the scheme and host in lower case. The system opens only the scheme it knows by that spelling.
// An address that does not parse is taken as written.
function normalised(url: string): string {
  try {
    return new URL(url).href;
  } catch {
    return url;
  }
}

export function linkAction(written: string): LinkAction {
  if (typeof written !== "string") return null;
  const url = normalised(written);
  const lower = url.toLowerCase();
  if (lower.startsWith("mailto:")) {
    const rest = url.slice("mailto:".length);
    const end = rest.indexOf("?");
    const raw = end >= 0 ? rest.slice(0, end) : rest;
    let to = raw;
    try {
      to = decodeURIComponent(raw);
    } catch {
      // A broken escape is taken as written.
    }
    return { kind: "compose", to };
  }
  if (lower.startsWith("http:") || lower.startsWith("https:")) return { kind: "open", url };
  return null;
}
