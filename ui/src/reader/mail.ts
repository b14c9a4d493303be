// Received mail made safe to show, and the tests that decide whether a message can be shown on a
// dark background. Everything here is pure apart from DOMPurify's parser.
import DOMPurify from "dompurify";
import { escapeHtml } from "../shell/text";

// One hook for the page's whole life: every link leaves the window, without telling the target who
// sent it there. It applies to every DOMPurify use of the interface, signatures included.
let hooked = false;
export function installLinkHook(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook("afterSanitizeAttributes", (node) => {
    if ((node.tagName === "A" || node.tagName === "AREA") && node.hasAttribute("href")) {
      node.setAttribute("target", "_blank");
      node.setAttribute("rel", "noopener noreferrer");
    }
  });
}

const MAIL_CONFIG = {
  WHOLE_DOCUMENT: true,
  ADD_TAGS: ["style"],
  // Media would be fetched and decoded from anywhere the sender chose: mail gets no players.
  FORBID_TAGS: ["form", "input", "button", "textarea", "select", "script", "iframe", "object", "embed",
    "video", "audio", "source", "track"],
  ADD_ATTR: ["target"],
};

/** A received message's HTML, with everything that could run or submit taken out. */
export function sanitizeMail(html: string): string {
  installLinkHook();
  return String(DOMPurify.sanitize(html, MAIL_CONFIG));
}

/** Plain text as HTML; with quote colours on, quoted lines get the class of their depth. */
export function plainTextToHtml(text: string, quoteColors: boolean): string {
  if (!quoteColors) return escapeHtml(text);
  return text
    .split("\n")
    .map((line) => {
      const prefix = /^(\s*>)+/.exec(line);
      const escaped = escapeHtml(line);
      if (!prefix) return escaped;
      const depth = (prefix[0].match(/>/g) ?? []).length;
      return `<span class="q${((depth - 1) % 3) + 1}">${escaped}</span>`;
    })
    .join("<br>");
}

/** Style rules that colour nested quotes with the three quote colours. */
export function quoteStyles(colors: readonly [string, string, string] | null): string {
  if (!colors) return "";
  let css = "";
  for (let n = 1; n <= 6; n++) {
    const c = colors[(n - 1) % 3];
    css += `${Array(n).fill("blockquote").join(" ")}{border-left:2px solid ${c}!important;color:${c}!important;margin-left:0!important;padding-left:12px!important}`;
  }
  css += `.q1{color:${colors[0]}}.q2{color:${colors[1]}}.q3{color:${colors[2]}}`;
  return css;
}

export type Rgb = [number, number, number];

const NAMED: Record<string, Rgb> = {
  black: [0, 0, 0],
  white: [255, 255, 255],
  gray: [128, 128, 128],
  grey: [128, 128, 128],
  silver: [192, 192, 192],
  windowtext: [0, 0, 0],
  window: [255, 255, 255],
};

/** The channels of a CSS colour the dark-mode test understands; null for anything else. */
export function parseColor(text: string): Rgb | null {
  const v = String(text).toLowerCase().trim();
  if (v in NAMED) return NAMED[v];
  const hex = /^#([0-9a-f]{6}|[0-9a-f]{3})\b/.exec(v);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join("") : hex[1];
    return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
  }
  // No colour written by hand is this long; the bound also keeps the match linear.
  if (v.length > 200) return null;
  const fn = /^rgba?\(\s*([\d.]+)(?:\s*,\s*|\s+)([\d.]+)(?:\s*,\s*|\s+)([\d.]+)(?:(?:\s*[,/]\s*|\s+)([\d.]+%?))?\s*\)/.exec(v);
  if (fn) {
    const alpha = fn[4];
    if (alpha !== undefined && parseFloat(alpha) === 0) return null;
    return [Number(fn[1]), Number(fn[2]), Number(fn[3])];
  }
  return null;
}

const KEYWORD = /^(inherit|initial|unset|currentcolor|transparent|none|auto|revert)/i;
const isKeyword = (v: string) => KEYWORD.test(v.trim());

const spread = (c: Rgb) => Math.max(...c) - Math.min(...c);

export function isNeutralColor(value: string): boolean {
  if (isKeyword(value)) return true;
  const c = parseColor(value);
  return c !== null && spread(c) <= 24;
}

// The first blank-separated token that is not inside parentheses.
function firstToken(value: string): string {
  let depth = 0;
  let out = "";
  for (const ch of value.trim()) {
    if (ch === "(") depth++;
    else if (ch === ")") depth = Math.max(0, depth - 1);
    else if (/\s/.test(ch) && depth === 0) break;
    out += ch;
  }
  return out;
}

export function isWhiteBackground(value: string): boolean {
  if (isKeyword(value)) return true;
  const lower = value.toLowerCase();
  if (lower.includes("url(") || lower.includes("gradient")) return false;
  const c = parseColor(firstToken(value));
  return c !== null && c.every((ch) => ch >= 230);
}

/** Whether a declaration list keeps to neutral text and white backgrounds. */
export function declarationsFitDark(list: string): boolean {
  for (const entry of list.split(";")) {
    const colon = entry.indexOf(":");
    if (colon < 0) continue;
    const prop = entry.slice(0, colon).trim().toLowerCase();
    if (!prop) continue;
    const value = entry.slice(colon + 1).replace(/!important/i, "").trim();
    if ((prop === "color" || prop === "caret-color") && !isNeutralColor(value)) return false;
    if ((prop === "background" || prop === "background-color") && !isWhiteBackground(value)) return false;
    if (prop === "background-image" && !isKeyword(value)) return false;
  }
  return true;
}

const LINK_SELECTOR = /(^|[\s>+~,(])a(?![\w-])|hyperlink/i;

function withoutComments(css: string): string {
  let out = "";
  let at = 0;
  for (;;) {
    const open = css.indexOf("/*", at);
    if (open < 0) return out + css.slice(at);
    out += css.slice(at, open);
    const close = css.indexOf("*/", open + 2);
    if (close < 0) return out;
    at = close + 2;
  }
}

function styleSheetFitsDark(css: string): boolean {
  const text = withoutComments(css);
  // Innermost rules only: a selector, then a declaration block without braces inside. One pass,
  // so a sheet of any shape costs time in proportion to its length.
  let segment = 0;
  let selector: string | null = null;
  let body = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "{") {
      selector = text.slice(segment, i);
      body = i + 1;
      segment = i + 1;
    } else if (ch === "}") {
      if (selector !== null && !LINK_SELECTOR.test(selector.trim()) && !declarationsFitDark(text.slice(body, i))) return false;
      selector = null;
      segment = i + 1;
    }
  }
  return true;
}

/** Whether sanitised HTML can be shown on a dark background with inherited text colour. */
export function fitsDarkMode(html: string): boolean {
  const doc = new DOMParser().parseFromString(html, "text/html");
  for (const style of Array.from(doc.querySelectorAll("style"))) {
    if (!styleSheetFitsDark(style.textContent ?? "")) return false;
  }
  for (const el of Array.from(doc.querySelectorAll("*"))) {
    if (el.tagName === "A") continue;
    const style = el.getAttribute("style");
    if (style !== null && !declarationsFitDark(style)) return false;
    const bg = el.getAttribute("bgcolor");
    if (bg !== null && !isWhiteBackground(bg)) return false;
    if (el.hasAttribute("background")) return false;
    const color = el.getAttribute(el.tagName === "BODY" ? "text" : "color");
    if (color !== null && !isNeutralColor(color)) return false;
  }
  return true;
}

function neutralValue(value: string): boolean {
  if (isKeyword(value)) return true;
  const c = parseColor(firstToken(value));
  return c !== null && spread(c) <= 24;
}

/** HTML without the neutral text and background colours of its inline styles and font tags. */
export function stripNeutralColors(html: string): string {
  const box = document.createElement("div");
  box.innerHTML = html;
  for (const el of Array.from(box.querySelectorAll<HTMLElement>("[style]"))) {
    for (const prop of ["color", "caret-color", "background-color", "background"]) {
      const value = el.style.getPropertyValue(prop);
      if (value && neutralValue(value)) el.style.removeProperty(prop);
    }
    if (!el.getAttribute("style")?.trim()) el.removeAttribute("style");
  }
  for (const font of Array.from(box.querySelectorAll("font[color]"))) {
    if (neutralValue(font.getAttribute("color") ?? "")) font.removeAttribute("color");
  }
  return box.innerHTML;
}

export { formatEventTime, iconExtension } from "./details";
