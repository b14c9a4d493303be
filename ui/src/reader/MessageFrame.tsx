// A message body in a sandboxed frame: no scripts, its own style sheet, as tall as its content.
import { useEffect, useMemo, useRef, useState } from "react";
import type { MessageDetail } from "../shell/records";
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

/** Whether a message is shown on white: HTML unless the reader is dark and the mail fits dark mode. */
export function bodyOf(message: Pick<MessageDetail, "html" | "text">, look: FrameLook) {
  const html = message.html !== null && message.html !== undefined && message.html !== "";
  const body = html ? sanitizeMail(message.html!) : `<pre>${plainTextToHtml(message.text ?? "", !!look.quoteColors)}</pre>`;
  const whitePage = html && !(look.dark && fitsDarkMode(body));
  return { body, whitePage, css: styleSheet(html, whitePage, look) };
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
  message: Pick<MessageDetail, "html" | "text" | "id">;
  look: FrameLook;
  onLink: (href: string) => void;
}) {
  const frame = useRef<HTMLIFrameElement>(null);
  const { body, whitePage, css } = useMemo(() => bodyOf(message, look), [message.html, message.text, look.fontStack, look.fontSize, look.quoteColors, look.dark]);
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
