// The copy of the main window's first screen that the core serves inside index.html at the next
// start, so that WebKit paints the list before any script has run; React's first render, drawn from
// the same cached data, then replaces it in place. The copy is a tree of plain records (tags,
// classes, sizes, SVG geometry and texts, never markup) made from the window as it is drawn, once
// the list has been drawn from an answer and again a few seconds after the window last changed.
// The core checks every part of it again before it renders it (src/app/first_screen_copy.cpp).
import { listen } from "../bridge";
import { api } from "../shell/api";
import type { CopyElement, CopyNode, FirstScreenCopy } from "../shell/records";
import { logFailure } from "../shell/report";
import { ACTION_BAR, THREAD_PADDING } from "./MessageRow";
import { hoverParts } from "./hoverParts";

const HTML_TAGS = new Set(["div", "span", "ul", "li", "button", "header", "nav", "main", "section", "aside", "h1", "h2", "h3", "p", "kbd", "strong"]);
const SVG_TAGS = new Set(["svg", "path", "g", "circle", "rect", "line", "polyline"]);
const STYLE_PROPERTIES = new Set([
  "width", "height", "min-width", "min-height", "max-width", "max-height", "flex-basis", "left", "top",
  "padding-left", "padding-right", "grid-template-columns", "--preview-lines", "--flag",
]);
const SVG_ATTRIBUTES = [
  "viewBox", "d", "cx", "cy", "r", "rx", "ry", "x", "y", "x1", "y1", "x2", "y2", "width", "height", "points",
  "fill", "stroke", "stroke-width", "stroke-linecap", "stroke-linejoin",
];
// Transient parts of the window: a menu, a dialog, a passing note.
const SKIPPED_ROLES = new Set(["menu", "dialog", "alertdialog", "status", "tooltip"]);
// What the user chose in this run, which the next start does not restore.
const RUN_STATE = new Set(["selected", "focused", "related"]);
// Parts a row shows only while the user works on it: the focused row's actions and an expanded
// conversation. The next start draws every row without them, so the copy leaves them out and moves
// the rows below up by the height they took.
const TRANSIENT_CLASSES = ["row-actions", "thread-items"];
// The core asks for the copy when the program quits; it waits for the answer a short while.
export const SAVE_NOW_EVENT = "first-screen-save";

export const COPY_MAX_NODES = 4000;
export const COPY_MAX_BYTES = 512 * 1024;
const SETTLE_MS = 3000;

function classOf(el: Element): string | undefined {
  const value = el.getAttribute("class");
  if (!value) return undefined;
  const row = el.classList.contains("list-row") || el.classList.contains("thread-item");
  if (row) return value.split(" ").filter((c) => !RUN_STATE.has(c)).join(" ");
  // A conversation's chevron: collapsed, as its rows are in the copy.
  if (el.classList.contains("chevron")) return value.split(" ").filter((c) => c !== "open").join(" ");
  return value;
}

const transient = (el: Element) => TRANSIENT_CLASSES.some((c) => el.classList.contains(c));

// The height a list item's transient parts add to it.
function transientHeight(item: Element): number {
  let extra = 0;
  if (item.querySelector(".row-actions")) extra += ACTION_BAR;
  const thread = item.querySelector(".thread-items");
  if (thread) {
    extra += THREAD_PADDING;
    for (const t of thread.children) extra += parseFloat((t as HTMLElement).style.height) || 0;
  }
  return extra;
}

const px = (value: string | undefined, less: number) => `${(parseFloat(value ?? "0") || 0) - less}px`;

function styleOf(el: HTMLElement | SVGElement): Record<string, string> | undefined {
  let out: Record<string, string> | undefined;
  for (let i = 0; i < el.style.length; i++) {
    const name = el.style[i];
    if (STYLE_PROPERTIES.has(name)) (out ??= {})[name] = el.style.getPropertyValue(name).trim();
  }
  return out;
}

/**
 * The copy of the window drawn under `root`, or null when the window does not show what the next
 * start will draw (a search, a filter, a scrolled list) or it is too large. The focused row's actions
 * and an expanded conversation are left out, the rows below moved up, as the next start draws them.
 */
export function copyOf(root: Element, accounts: string[], theme: string | null): FirstScreenCopy | null {
  if (accounts.length === 0) return null;
  const scroller = root.querySelector(".list-scroll");
  if (scroller && scroller.scrollTop > 0) return null;
  const search = root.querySelector<HTMLInputElement>(".search-box input");
  if (search && search.value !== "") return null;
  if (root.querySelector(".filter .icon-btn.on")) return null;

  let nodes = 0;
  // How far the list items walked so far move up for the transient parts left out above them.
  let shift = 0;
  const walk = (el: Element): CopyElement | null => {
    const tag = el.localName;
    const svg = SVG_TAGS.has(tag);
    if (!svg && !HTML_TAGS.has(tag)) return null;
    if (el.hasAttribute("hidden") || SKIPPED_ROLES.has(el.getAttribute("role") ?? "")) return null;
    if (transient(el)) return null;
    if (++nodes > COPY_MAX_NODES) throw new RangeError("too many nodes");
    const node: CopyElement = { t: tag };
    const c = classOf(el);
    if (c) node.c = c;
    const s = styleOf(el as HTMLElement | SVGElement);
    if (s) node.s = s;
    if (s && el.classList.contains("list-item")) {
      const extra = transientHeight(el);
      if (shift > 0 && s.top !== undefined) s.top = px(s.top, shift);
      if (extra > 0 && s.height !== undefined) s.height = px(s.height, extra);
      shift += extra;
    }
    const shiftBefore = shift;
    if (svg) {
      for (const name of SVG_ATTRIBUTES) {
        const value = el.getAttribute(name);
        if (value !== null) (node.a ??= {})[name] = value;
      }
    }
    if (tag === "button" && (el as HTMLButtonElement).disabled) node.off = true;
    // The open message is not part of a start: its pane is kept, empty.
    if (tag === "main" && el.hasAttribute("data-message-id")) return node;
    const children: CopyNode[] = [];
    for (let child = el.firstChild; child; child = child.nextSibling) {
      if (child.nodeType === Node.TEXT_NODE) {
        const text = (child as Text).data;
        if (text !== "") {
          if (++nodes > COPY_MAX_NODES) throw new RangeError("too many nodes");
          children.push(text);
        }
      } else if (child.nodeType === Node.ELEMENT_NODE) {
        const kept = walk(child as Element);
        if (kept) children.push(kept);
      }
    }
    if (children.length > 0) node.k = children;
    // The list's canvas is as much shorter as its items moved up.
    if (s && el.classList.contains("list-canvas") && shift > shiftBefore && s.height !== undefined) s.height = px(s.height, shift - shiftBefore);
    return node;
  };

  const top = root.firstElementChild;
  if (!top) return null;
  try {
    const tree = walk(top);
    if (!tree) return null;
    const copy: FirstScreenCopy = { v: 1, accounts, tree };
    if (theme === "dark" || theme === "light") copy.theme = theme;
    return copy;
  } catch (e) {
    if (e instanceof RangeError) return null;
    throw e;
  }
}

// What a copy leaves out of the window, found anywhere under it: the open message, the selection,
// the focused row's actions, an expanded conversation, a menu, a dialog or a passing note.
const LEFT_OUT = [
  "main[data-message-id]",
  ...TRANSIENT_CLASSES.map((c) => `.${c}`),
  ".chevron.open",
  ...[...RUN_STATE].flatMap((c) => [`.list-row.${c}`, `.thread-item.${c}`]),
  ...[...SKIPPED_ROLES].map((r) => `[role="${r}"]:not([hidden])`),
].join(", ");

// The style rules that draw an element under the pointer otherwise, read from the page's own
// sheets so that none is missed.
function hoverSelectors(rules: CSSRuleList, into: string[]) {
  for (const rule of rules) {
    if (rule instanceof CSSStyleRule) {
      into.push(...hoverParts(rule.selectorText));
    } else if (rule instanceof CSSGroupingRule) {
      hoverSelectors(rule.cssRules, into);
    }
  }
}

// Whether the pointer rests on something drawn otherwise because of it: a start draws no such
// thing, as the pointer is not there yet. (The core tells the page the pointer has left before it
// asks, so this holds only for a pointer WebKit still sees.)
function hoverShown(root: Element): boolean {
  const selectors: string[] = [];
  for (const sheet of document.styleSheets) {
    try {
      hoverSelectors(sheet.cssRules, selectors);
    } catch {
      // A sheet whose rules cannot be read is none of the page's own.
    }
  }
  return selectors.some((selector) => {
    try {
      return root.querySelector(selector) !== null;
    } catch {
      return false;
    }
  });
}

/**
 * Whether the window under `root` shows now just what the next start draws: its copy is made and
 * leaves nothing out, and nothing shows the pointer resting on it or a keyboard's focus ring. Only
 * then is a picture of the window (taken by the core as it hides or the program quits) the next
 * start's first frame.
 */
export function startLike(root: Element, accounts: string[], theme: string | null): boolean {
  return (
    root.querySelector(LEFT_OUT) === null &&
    root.querySelector(":focus-visible") === null &&
    !hoverShown(root) &&
    copyOf(root, accounts, theme) !== null
  );
}

// The core asks the page this, as the window hides and as the program quits, before it keeps a
// picture of the window; a page that has not set it yet cannot tell.
declare global {
  interface Window {
    larkpostStartLike?: () => boolean;
  }
}

/**
 * Answers the core's question from now on: whether the window under `root` shows what a start
 * draws. Set as soon as the window's interface is up, before the first list arrives: a window
 * closed then still shows a screen that can be judged. Returns the function that stops it.
 */
export function answerStartLike(root: Element, accounts: () => string[]): () => void {
  const asked = () => startLike(root, accounts(), document.documentElement.getAttribute("data-theme"));
  window.larkpostStartLike = asked;
  return () => {
    if (window.larkpostStartLike === asked) delete window.larkpostStartLike;
  };
}

/**
 * Keeps the stored copy current from now on: one copy at once, then one a few seconds after the
 * window last changed, and one when the page is hidden. Returns the function that stops it.
 */
export function keepFirstScreenCopy(root: Element, accounts: () => string[]): () => void {
  let last = "";
  let timer: ReturnType<typeof setTimeout> | null = null;
  // The copy when it differs from the one last sent; null when there is none to send.
  const fresh = (): FirstScreenCopy | null => {
    const copy = copyOf(root, accounts(), document.documentElement.getAttribute("data-theme"));
    if (!copy) return null;
    const text = JSON.stringify(copy);
    if (text === last || new TextEncoder().encode(text).length > COPY_MAX_BYTES) return null;
    last = text;
    return copy;
  };
  const save = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const copy = fresh();
    if (copy) api.saveFirstScreen(copy).catch(logFailure("Keeping the first screen"));
  };
  const later = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(save, SETTLE_MS);
  };
  // A window that closes (it is hidden) or a program that quits keeps what it shows now, whether
  // or not the last change has settled.
  const onHidden = () => {
    if (document.visibilityState === "hidden") save();
  };
  const observer = new MutationObserver(later);
  observer.observe(root, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ["class", "style"] });
  const themeObserver = new MutationObserver(later);
  themeObserver.observe(document.documentElement, { attributes: true, attributeFilter: ["data-theme"] });
  document.addEventListener("visibilitychange", onHidden);
  window.addEventListener("pagehide", save);
  // The core waits for this answer before it quits: null says there is nothing new to keep.
  let stopped = false;
  let unlisten: (() => void) | null = null;
  void listen(SAVE_NOW_EVENT, () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    const copy = fresh();
    api.saveFirstScreen(copy).catch(logFailure("Keeping the first screen"));
  })
    .then((u) => {
      if (stopped) u();
      else unlisten = u;
    })
    .catch(logFailure("Keeping the first screen"));
  save();
  return () => {
    stopped = true;
    unlisten?.();
    observer.disconnect();
    themeObserver.disconnect();
    document.removeEventListener("visibilitychange", onHidden);
    window.removeEventListener("pagehide", save);
    if (timer !== null) clearTimeout(timer);
  };
}
