// The composer's formatting bar: fonts, sizes, text styles, colours, lists, alignment and links,
// applied with the browser's editing commands to the editor's selection.
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { FONT_FAMILIES, FONT_SIZES } from "../settings/settings";
import { isChord, withHint } from "../shell/keys";
import { firstFontName, linkTarget, PALETTE } from "./format";

type Toggle = "bold" | "italic" | "underline" | "strikeThrough" | "insertUnorderedList" | "insertOrderedList" | "justifyCenter" | "justifyRight";
const TOGGLES: readonly Toggle[] = [
  "bold",
  "italic",
  "underline",
  "strikeThrough",
  "insertUnorderedList",
  "insertOrderedList",
  "justifyCenter",
  "justifyRight",
];

interface BarState {
  on: ReadonlySet<Toggle>;
  family: string;
  size: number | null;
}

const EMPTY: BarState = { on: new Set(), family: "", size: null };

// The style keys: the chord table's, handled here rather than left to the engine, so that the chord
// a tooltip shows is the one that works.
const STYLE_KEYS = [
  ["bold", "bold"],
  ["italic", "italic"],
  ["underline", "underline"],
] as const;

// A colour no one picks by hand; the "Automatic" choice is applied as this one and then rewritten
// to inherit, since the engines' foreColor refuses CSS keywords.
const AUTO_MARK = "#010203";
const AUTO_MARK_RGB = "rgb(1, 2, 3)";

function exec(command: string, value?: string): void {
  document.execCommand(command, false, value);
}

function insideEditor(editor: HTMLElement, node: Node | null): boolean {
  return !!node && (node === editor || editor.contains(node));
}

export function FormatBar({ editor }: { editor: RefObject<HTMLDivElement | null> }) {
  const saved = useRef<Range | null>(null);
  const [state, setState] = useState<BarState>(EMPTY);
  const [palette, setPalette] = useState(false);

  const refresh = useCallback(() => {
    const root = editor.current;
    const selection = document.getSelection();
    if (!root || !selection || selection.rangeCount === 0 || !insideEditor(root, selection.anchorNode)) return;
    saved.current = selection.getRangeAt(0).cloneRange();
    const on = new Set<Toggle>();
    for (const toggle of TOGGLES) {
      try {
        if (document.queryCommandState(toggle)) on.add(toggle);
      } catch {
        // An engine without this query shows the button unpressed.
      }
    }
    const anchor = selection.anchorNode;
    const element = anchor instanceof Element ? anchor : anchor?.parentElement;
    let family = "";
    let size: number | null = null;
    if (element && insideEditor(root, element)) {
      const style = getComputedStyle(element);
      const name = firstFontName(style.fontFamily);
      family = FONT_FAMILIES.find((f) => firstFontName(f.stack) === name)?.id ?? "";
      const px = parseFloat(style.fontSize);
      size = Number.isFinite(px) ? Math.round(px) : null;
    }
    setState({ on, family, size });
  }, [editor]);

  useEffect(() => {
    document.addEventListener("selectionchange", refresh);
    return () => document.removeEventListener("selectionchange", refresh);
  }, [refresh]);

  // Puts the selection back into the editor when a menu or dialog took it away.
  const restore = useCallback(() => {
    const root = editor.current;
    if (!root) return false;
    const selection = document.getSelection();
    if (!selection) return false;
    if (selection.rangeCount === 0 || !insideEditor(root, selection.anchorNode)) {
      root.focus();
      const range = saved.current && insideEditor(root, saved.current.startContainer) ? saved.current : null;
      selection.removeAllRanges();
      if (range) selection.addRange(range);
      else {
        const start = document.createRange();
        start.setStart(root, 0);
        start.collapse(true);
        selection.addRange(start);
      }
    }
    return true;
  }, [editor]);

  const apply = useCallback(
    (work: () => void) => {
      if (!restore()) return;
      exec("styleWithCSS", "true");
      work();
      refresh();
    },
    [restore, refresh],
  );

  useEffect(() => {
    const root = editor.current;
    if (!root) return;
    const onKey = (e: KeyboardEvent) => {
      const style = STYLE_KEYS.find(([id]) => isChord(e, "compose", id));
      if (!style) return;
      e.preventDefault();
      apply(() => exec(style[1]));
    };
    root.addEventListener("keydown", onKey);
    return () => root.removeEventListener("keydown", onKey);
  }, [editor, apply]);

  const setSize = (px: number) =>
    apply(() => {
      const root = editor.current!;
      // Sizes in px have no editing command: size 7 marks the selection, then becomes a span.
      exec("styleWithCSS", "false");
      exec("fontSize", "7");
      exec("styleWithCSS", "true");
      const spans: HTMLElement[] = [];
      for (const font of Array.from(root.querySelectorAll('font[size="7"]'))) {
        const span = document.createElement("span");
        const style = font.getAttribute("style");
        if (style) span.setAttribute("style", style);
        span.style.fontSize = `${px}px`;
        span.append(...Array.from(font.childNodes));
        font.replaceWith(span);
        spans.push(span);
      }
      // Moving the text out of the marks lost the selection: select what was sized again.
      if (spans.length > 0) {
        const range = document.createRange();
        range.setStart(spans[0], 0);
        range.setEnd(spans[spans.length - 1], spans[spans.length - 1].childNodes.length);
        const selection = document.getSelection();
        selection?.removeAllRanges();
        selection?.addRange(range);
      }
    });

  const setColor = (css: string | null) => {
    setPalette(false);
    apply(() => {
      if (css) {
        exec("foreColor", css);
        return;
      }
      exec("foreColor", AUTO_MARK);
      const root = editor.current!;
      for (const el of Array.from(root.querySelectorAll<HTMLElement>("[style]"))) {
        if (el.style.color === AUTO_MARK_RGB || el.style.color === AUTO_MARK) el.style.color = "inherit";
      }
      for (const font of Array.from(root.querySelectorAll("font[color]"))) {
        if ((font.getAttribute("color") ?? "").toLowerCase() === AUTO_MARK) {
          font.removeAttribute("color");
          (font as HTMLElement).style.color = "inherit";
        }
      }
    });
  };

  const addLink = () => {
    restore();
    const range = saved.current?.cloneRange() ?? null;
    const answer = window.prompt("Link address", "https://");
    if (answer === null) return;
    const target = linkTarget(answer);
    if (target === null) {
      if (answer.trim()) window.alert("Links must start with https://, http://, mailto: or tel:");
      return;
    }
    if (range) saved.current = range;
    const root = editor.current;
    const selection = document.getSelection();
    if (root && selection && range) {
      root.focus();
      selection.removeAllRanges();
      selection.addRange(range);
    }
    apply(() => exec("createLink", target));
  };

  const button = (label: string, content: ReactNode, act: () => void, toggle?: Toggle, className = "") => (
    <button
      type="button"
      className={`${className}${toggle && state.on.has(toggle) ? " on" : ""}`.trim() || undefined}
      title={label}
      aria-label={label}
      aria-pressed={toggle ? state.on.has(toggle) : undefined}
      // Acting on the press keeps the editor's selection; a keyboard press arrives as a click.
      onMouseDown={(e) => {
        e.preventDefault();
        act();
      }}
      onClick={(e) => {
        if (e.detail === 0) act();
      }}
    >
      {content}
    </button>
  );

  const sizeInList = state.size !== null && FONT_SIZES.includes(state.size);
  return (
    <div className="format-bar" role="toolbar" aria-label="Formatting">
      <select
        aria-label="Font"
        title="Font"
        value={state.family}
        onChange={(e) => {
          const family = FONT_FAMILIES.find((f) => f.id === e.target.value);
          if (family) apply(() => exec("fontName", family.stack));
        }}
      >
        {!state.family && <option value="">Font</option>}
        {FONT_FAMILIES.map((f) => (
          <option key={f.id} value={f.id}>
            {f.label}
          </option>
        ))}
      </select>
      <select
        aria-label="Size"
        title="Size"
        value={sizeInList ? String(state.size) : "current"}
        onChange={(e) => {
          const px = Number(e.target.value);
          if (Number.isFinite(px) && px > 0) setSize(px);
        }}
      >
        {!sizeInList && <option value="current">{state.size !== null ? String(state.size) : "Size"}</option>}
        {FONT_SIZES.map((s) => (
          <option key={s} value={String(s)}>
            {s}
          </option>
        ))}
      </select>
      <span className="separator" />
      {button(withHint("Bold", "compose", "bold"), <b>B</b>, () => apply(() => exec("bold")), "bold")}
      {button(withHint("Italic", "compose", "italic"), <i>I</i>, () => apply(() => exec("italic")), "italic")}
      {button(withHint("Underline", "compose", "underline"), <u>U</u>, () => apply(() => exec("underline")), "underline")}
      {button("Strikethrough", <s>S</s>, () => apply(() => exec("strikeThrough")), "strikeThrough")}
      <span className="palette-anchor">
        {button("Text Color", <span className="text-color-a">A</span>, () => setPalette((open) => !open))}
        {palette && (
          <div className="palette" role="menu" aria-label="Text Color">
            {PALETTE.map((c) => (
              <button
                key={c.css}
                type="button"
                role="menuitem"
                className="swatch"
                title={c.label}
                aria-label={c.label}
                style={{ background: c.css }}
                onMouseDown={(e) => {
                  e.preventDefault();
                  setColor(c.css);
                }}
                onClick={(e) => {
                  if (e.detail === 0) setColor(c.css);
                }}
              />
            ))}
            <button
              type="button"
              role="menuitem"
              className="auto"
              title="Automatic"
              aria-label="Automatic"
              onMouseDown={(e) => {
                e.preventDefault();
                setColor(null);
              }}
              onClick={(e) => {
                if (e.detail === 0) setColor(null);
              }}
            >
              Auto
            </button>
          </div>
        )}
      </span>
      <span className="separator" />
      {button("Bulleted List", "•≡", () => apply(() => exec("insertUnorderedList")), "insertUnorderedList")}
      {button("Numbered List", "1≡", () => apply(() => exec("insertOrderedList")), "insertOrderedList")}
      <span className="separator" />
      {button("Align Left", "⇤", () => apply(() => exec("justifyLeft")))}
      {button("Center", "↔", () => apply(() => exec("justifyCenter")), "justifyCenter")}
      {button("Align Right", "⇥", () => apply(() => exec("justifyRight")), "justifyRight")}
      <span className="separator" />
      {button("Add Link", "🔗", addLink)}
      {button("Clear Formatting", "T̸", () =>
        apply(() => {
          exec("removeFormat");
          exec("unlink");
        }),
      )}
    </div>
  );
}
