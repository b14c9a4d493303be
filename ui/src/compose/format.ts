// Pure rules of the format bar: font names, link targets and the text colours offered.

/** The first font name of a CSS font-family list, quotes removed, lower-cased. */
export function firstFontName(family: string): string {
  const first = family.split(",")[0] ?? "";
  return first.trim().replace(/^["']+|["']+$/g, "").trim().toLowerCase();
}

const LINK_SCHEMES = ["https:", "http:", "mailto:", "tel:"];

/** The link an answer to "Link address" makes, or null when its scheme is not one a message may carry. */
export function linkTarget(answer: string): string | null {
  const target = answer.trim();
  const lower = target.toLowerCase();
  return LINK_SCHEMES.some((scheme) => lower.startsWith(scheme)) ? target : null;
}

export interface PaletteEntry {
  label: string;
  css: string;
}

export const PALETTE: readonly PaletteEntry[] = [
  { label: "Red", css: "#e0352b" },
  { label: "Orange", css: "#e8770c" },
  { label: "Green", css: "#2e9e44" },
  { label: "Teal", css: "#159a9c" },
  { label: "Blue", css: "#1a6fe0" },
  { label: "Purple", css: "#8e44d6" },
  { label: "Pink", css: "#d63384" },
  { label: "Gray", css: "#8a8a8e" },
];
