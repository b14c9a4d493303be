// A message body in a sandboxed frame: no scripts, its own style sheet, as tall as its content.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import type { InlinePart, MessageDetail } from "../shell/records";
import { makeObjectUrls, replaceCidReferences, revokeObjectUrls } from "./inline";
import { fitsDarkMode, plainTextToHtml, quoteStyles, sanitizeMail } from "./mail";

export interface FrameLook {
  /** The CSS font stack and size of the reading font. */
  fontStack: string;
  fontSize: number;
  quoteColors: [string, string, string] | null;
  dark: boolean;
}

const READY_PROBE_LIMIT = 600;

function styleSheet(html: boolean, whitePage: boolean, look: FrameLook): string {
  const font = `${look.fontSize}px/1.5 ${look.fontStack}`;
  const base =
    `body{padding:20px 28px;font:${font};overflow-wrap:anywhere}img{max-width:100%;height:auto}` +
    "blockquote[type=cite]{border-left:2px solid #6b6bd6;margin-left:0;padding-left:14px}";
  let css: string;
  if (html && whitePage) css = "html,body{margin:0;background:#fff;color:#111}" + base;
  else if (html)
    css =
      ":root{color-scheme:dark}html,body{margin:0;background:transparent;color:#f2f2f7}" +
      base +
      "a{color:#4aa3ff}body *:not(a,blockquote){color:inherit!important;caret-color:auto!important}body *{background-color:transparent!important}";
  else
    css =
      `:root{color-scheme:${look.dark ? "dark" : "light"}}html,body{margin:0;background:transparent;color:${look.dark ? "#f2f2f7" : "#1d1d1f"}}` +
      `a{color:${look.dark ? "#4aa3ff" : "#0a66d6"}}body{padding:20px 28px}pre{white-space:pre-wrap;font:${font};margin:0}`;
  return css + quoteStyles(look.quoteColors) + "html,body{height:auto!important;min-height:0!important}html{overflow-y:hidden!important}";
}

const NO_URLS: ReadonlyMap<string, string> = new Map();

/**
 * Whether a message is shown on white: HTML unless the reader is dark and the mail fits dark mode.
 * The inline pictures' references point at `urls` once the HTML is sanitised, so only these
 * object URLs, made by the reader, ever stand in a message.
 */
export function bodyOf(message: Pick<MessageDetail, "html" | "text">, look: FrameLook, urls: ReadonlyMap<string, string> = NO_URLS) {
  const html = message.html !== null && message.html !== undefined && message.html !== "";
  const clean = html ? sanitizeMail(message.html!) : `<pre>${plainTextToHtml(message.text ?? "", !!look.quoteColors)}</pre>`;
  const whitePage = html && !(look.dark && fitsDarkMode(clean));
  const body = html && urls.size > 0 ? replaceCidReferences(clean, (id) => urls.get(id)) : clean;
  return { body, whitePage, css: styleSheet(html, whitePage, look) };
}

/**
 * Object URLs for a message's inline parts while the frame shows them, or null until they are
 * made; they are made before the frame is painted and revoked when the parts change or the frame goes.
 */
function useInlineUrls(parts: readonly InlinePart[] | undefined): ReadonlyMap<string, string> | null {
  const [made, setMade] = useState<{ parts: readonly InlinePart[]; urls: ReadonlyMap<string, string> } | null>(null);
  useLayoutEffect(() => {
    if (!parts || parts.length === 0) return;
    const urls = makeObjectUrls(parts);
    setMade({ parts, urls });
    return () => revokeObjectUrls(urls);
  }, [parts]);
  if (!parts || parts.length === 0) return NO_URLS;
  return made?.parts === parts ? made.urls : null;
}

/** The new height, or null when a change would only feed an oscillation. */
export class HeightFitter {
  last = 0;
  private history: number[] = [];
  private oscillating = false;
  private lastGrowth = 0;
  private sameGrowth = 0;

  next(measured: number): number | null {
    const height = Math.ceil(measured);
    const change = height - this.last;
    if (change === 0) return null;
    if (change < 0 && this.oscillating) return null;
    if (this.history.includes(height)) {
      this.oscillating = true;
      if (change < 0) return null;
    }
    if (change > 0 && change === this.lastGrowth) {
      this.sameGrowth++;
      if (this.sameGrowth >= 2) return null;
    } else if (change !== this.lastGrowth) {
      this.sameGrowth = 0;
    }
    this.lastGrowth = change;
    this.history = [...this.history, this.last].slice(-4);
    this.last = height;
    return height;
  }
}

export function MessageFrame({
  message,
  look,
  onLink,
}: {
  message: Pick<MessageDetail, "html" | "text" | "id"> & Partial<Pick<MessageDetail, "inlineParts">>;
  look: FrameLook;
  onLink: (href: string) => void;
}) {
  const frame = useRef<HTMLIFrameElement>(null);
  const urls = useInlineUrls(message.inlineParts);
  // Until the pictures' URLs exist the frame stays empty rather than load a body that names none.
  const { body, whitePage, css } = useMemo(
    () => (urls === null ? { body: "", whitePage: false, css: "" } : bodyOf(message, look, urls)),
    // The fields the document is made of: a new object with the same ones keeps the frame as it is.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [message.html, message.text, urls, look.fontStack, look.fontSize, look.quoteColors, look.dark],
  );
  // A new document id for every new body or style, though the id is made of neither.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const docId = useMemo(() => Math.random().toString(36).slice(2), [body, css]);
  const srcDoc = useMemo(
    () =>
      `<!doctype html><html data-doc="${docId}"><head><meta charset="utf-8"><base target="_blank"><style>${css}</style></head>` +
      body +
      "</html>",
    [docId, css, body],
  );
  const [height, setHeight] = useState(200);
  const [shown, setShown] = useState(false);
  const linkHandler = useRef(onLink);
  linkHandler.current = onLink;

  useEffect(() => {
    setShown(false);
    const el = frame.current;
    if (!el) return;
    const fitter = new HeightFitter();
    fitter.last = 200;
    let done = false;
    let raf = 0;
    let probes = 0;
    let observer: ResizeObserver | null = null;
    const fit = (doc: Document) => {
      const b = doc.body;
      if (!b) return;
      const next = fitter.next(Math.max(b.scrollHeight, b.getBoundingClientRect().height));
      if (next !== null) setHeight(next);
    };
    const onClick = (event: MouseEvent) => {
      const target = event.target as Element | null;
      const link = target && typeof target.closest === "function" ? target.closest("a[href], area[href]") : null;
      if (!link) return;
      const href = link.getAttribute("href") ?? "";
      if (href.startsWith("#")) return;
      event.preventDefault();
      event.stopPropagation();
      linkHandler.current(href);
    };
    const check = () => {
      if (done) return true;
      const doc = el.contentDocument;
      if (!doc || !doc.body || doc.documentElement?.getAttribute("data-doc") !== docId || doc.readyState === "loading") return false;
      done = true;
      fit(doc);
      observer = new ResizeObserver(() => fit(doc));
      observer.observe(doc.body);
      doc.addEventListener("click", onClick, true);
      setShown(true);
      return true;
    };
    const tick = () => {
      if (check() || ++probes > READY_PROBE_LIMIT) return;
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    const onLoad = () => check();
    el.addEventListener("load", onLoad);
    return () => {
      cancelAnimationFrame(raf);
      el.removeEventListener("load", onLoad);
      observer?.disconnect();
      el.contentDocument?.removeEventListener("click", onClick, true);
    };
  }, [docId]);

  return (
    <iframe
      ref={frame}
      className={`message-frame${whitePage ? " white" : ""}`}
      title="Message body"
      sandbox="allow-same-origin allow-popups"
      srcDoc={srcDoc}
      data-white={whitePage ? "true" : "false"}
      style={{ height, visibility: shown ? "visible" : "hidden" }}
    />
  );
}
