// The reader's toolbar and the list's context menu.
import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { currentWindow } from "../bridge";
import { FLAG_COLORS, type FlagColor } from "../shell/flags";
import { withHint } from "../shell/keys";
import type { Folder } from "../shell/records";
import { ArchiveIcon, ComposeIcon, DraftIcon, FolderIcon, TrashIcon } from "./icons";
import { bestEffort } from "../shell/report";

// --- context menu ---

export type MenuEntry =
  | { kind: "separator" }
  | {
      kind: "item";
      label: string;
      hint?: string;
      checked?: boolean;
      disabled?: boolean;
      icon?: ReactNode;
      onSelect?: () => void;
      submenu?: MenuEntry[];
    };

const EDGE = 8;
const SUBMENU_WIDTH = 240;
const SUBMENU_HEIGHT = 320;

/** Where a menu of a measured size goes so that it stays inside the window. */
export function placeMenu(x: number, y: number, width: number, height: number, winW: number, winH: number) {
  return {
    left: Math.max(EDGE, Math.min(x, winW - width - EDGE)),
    top: Math.max(EDGE, Math.min(y, winH - height - EDGE)),
  };
}

function MenuList({ entries, onClose, className }: { entries: MenuEntry[]; onClose: () => void; className: string }) {
  const [openSub, setOpenSub] = useState<number | null>(null);
  const [flip, setFlip] = useState<{ left: boolean; up: boolean }>({ left: false, up: false });
  const closeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const anyCheck = entries.some((e) => e.kind === "item" && e.checked !== undefined);
  const openAt = (i: number, el: HTMLElement) => {
    if (closeTimer.current) clearTimeout(closeTimer.current);
    const r = el.getBoundingClientRect();
    setFlip({ left: r.right + SUBMENU_WIDTH > window.innerWidth, up: r.top + SUBMENU_HEIGHT > window.innerHeight });
    setOpenSub(i);
  };
  return (
    <div className={className} role="menu">
      {entries.map((entry, i) => {
        if (entry.kind === "separator") return <div key={i} className="menu-separator" role="separator" />;
        const sub = entry.submenu;
        return (
          <div
            key={i}
            className={`menu-item${entry.disabled ? " disabled" : ""}${sub ? " has-submenu" : ""}`}
            role="menuitem"
            aria-disabled={entry.disabled || undefined}
            aria-haspopup={sub ? "menu" : undefined}
            onMouseEnter={(e) => {
              if (sub && !entry.disabled) openAt(i, e.currentTarget);
            }}
            onMouseLeave={() => {
              if (!sub) return;
              if (closeTimer.current) clearTimeout(closeTimer.current);
              closeTimer.current = setTimeout(() => setOpenSub((s) => (s === i ? null : s)), 150);
            }}
            onClick={(e) => {
              if (entry.disabled) return;
              if (sub) {
                openAt(i, e.currentTarget);
                return;
              }
              onClose();
              entry.onSelect?.();
            }}
          >
            {anyCheck && <span className="menu-check">{entry.checked ? "✓" : ""}</span>}
            {entry.icon && <span className="menu-icon">{entry.icon}</span>}
            <span className="menu-label">{entry.label}</span>
            {entry.hint && <span className="menu-hint">{entry.hint}</span>}
            {sub && <span className="menu-arrow">›</span>}
            {sub && openSub === i && (
              <MenuList
                entries={sub}
                onClose={onClose}
                className={`context-menu submenu${flip.left ? " to-left" : ""}${flip.up ? " upwards" : ""}`}
              />
            )}
          </div>
        );
      })}
    </div>
  );
}

export function ContextMenu({ x, y, entries, onClose }: { x: number; y: number; entries: MenuEntry[]; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  const opened = useRef(Date.now());
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(placeMenu(x, y, r.width, r.height, window.innerWidth, window.innerHeight));
  }, [x, y]);
  useEffect(() => {
    const inside = (t: EventTarget | null) => !!box.current && t instanceof Node && box.current.contains(t);
    const down = (e: MouseEvent) => {
      if (!inside(e.target)) onClose();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopImmediatePropagation();
        onClose();
      }
    };
    const scroll = (e: Event) => {
      if (!inside(e.target) && Date.now() - opened.current >= 400) onClose();
    };
    window.addEventListener("mousedown", down, true);
    window.addEventListener("keydown", key, true);
    window.addEventListener("scroll", scroll, true);
    window.addEventListener("resize", onClose);
    window.addEventListener("blur", onClose);
    return () => {
      window.removeEventListener("mousedown", down, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("scroll", scroll, true);
      window.removeEventListener("resize", onClose);
      window.removeEventListener("blur", onClose);
    };
  }, [onClose]);
  return (
    <div
      ref={box}
      className="context-menu-root"
      style={{ position: "fixed", left: place?.left ?? x, top: place?.top ?? y, visibility: place ? "visible" : "hidden", zIndex: 50 }}
      onContextMenu={(e) => e.preventDefault()}
    >
      <MenuList entries={entries} onClose={onClose} className="context-menu" />
    </div>
  );
}

export function flagEntries(checked: (c: FlagColor) => boolean, anyFlagged: boolean, onFlag: (c: FlagColor | null) => void): MenuEntry[] {
  return [
    ...FLAG_COLORS.map(
      (c): MenuEntry => ({
        kind: "item",
        label: c.label,
        checked: checked(c.color),
        icon: <span className="flag-dot" style={{ background: c.css }} />,
        onSelect: () => onFlag(c.color),
      }),
    ),
    { kind: "separator" },
    { kind: "item", label: "Clear Flag", disabled: !anyFlagged, onSelect: () => onFlag(null) },
  ];
}

export function moveEntries(folders: readonly Folder[], currentId: string | null, onMove: (f: Folder) => void, onNew: () => void): MenuEntry[] {
  return [
    ...folders
      .filter((f) => f.selectable && f.id !== currentId)
      .map(
        (f): MenuEntry => ({
          kind: "item",
          label: "\u2003".repeat(f.depth) + f.name,
          onSelect: () => onMove(f),
        }),
      ),
    { kind: "separator" },
    { kind: "item", label: "New Folder…", onSelect: onNew },
  ];
}

// --- the reader's toolbar ---

export interface ToolbarProps {
  editDraft: (() => void) | null;
  canReply: boolean;
  onReply: (mode: "reply" | "replyAll" | "forward") => void;
  canArchive: boolean;
  onArchive: () => void;
  hasAffected: boolean;
  folders: readonly Folder[];
  currentFolderId: string | null;
  onMove: (f: Folder) => void;
  onNewFolder: () => void;
  onDelete: () => void;
  anyUnread: boolean;
  pinned: boolean;
  anyUnflagged: boolean;
  onToggleRead: () => void;
  onTogglePin: () => void;
  onToggleFlag: () => void;
  vip: { on: boolean; toggle: () => void } | null;
  onShowRaw: (() => void) | null;
  summaryOpen: boolean;
  onSummary: () => void;
  darkReader: boolean;
  white: boolean;
  onWhite: () => void;
  onCompose: () => void;
}

export function ReaderToolbar(p: ToolbarProps) {
  const [menu, setMenu] = useState<"move" | "more" | null>(null);
  const bar = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!menu) return;
    const down = (e: MouseEvent) => {
      if (bar.current && e.target instanceof Node && bar.current.querySelector(".toolbar-menu")?.contains(e.target)) return;
      if (e.target instanceof Element && e.target.closest("[data-menu-button]")) return;
      setMenu(null);
    };
    window.addEventListener("mousedown", down, true);
    return () => window.removeEventListener("mousedown", down, true);
  }, [menu]);
  const toggle = (which: "move" | "more") => setMenu((m) => (m === which ? null : which));
  const item = (label: string, act: () => void) => (
    <button type="button" className="menu-item" role="menuitem" onClick={() => (setMenu(null), act())}>
      {label}
    </button>
  );
  return (
    <div
      className="reader-toolbar"
      ref={bar}
      onMouseDown={(e) => {
        // The bar's empty space moves the window, as a title bar does.
        const target = e.target as HTMLElement;
        if (e.button === 0 && (target === e.currentTarget || target.classList.contains("toolbar-spacer"))) {
          void bestEffort("Moving the window", currentWindow.startDragging());
        }
      }}
    >
      {p.editDraft && (
        <button type="button" className="icon-btn" title="Edit Draft" aria-label="Edit" onClick={p.editDraft}>
          <DraftIcon />
        </button>
      )}
      <button type="button" className="icon-btn" title={withHint("Reply", "main", "reply")} aria-label="Reply" disabled={!p.canReply} onClick={() => p.onReply("reply")}>
        ↩
      </button>
      <button type="button" className="icon-btn" title="Reply All" aria-label="Reply All" disabled={!p.canReply} onClick={() => p.onReply("replyAll")}>
        ⤺
      </button>
      <button type="button" className="icon-btn" title="Forward" aria-label="Forward" disabled={!p.canReply} onClick={() => p.onReply("forward")}>
        ↪
      </button>
      <button type="button" className="icon-btn" title={withHint("Archive", "main", "archive")} aria-label="Archive" disabled={!p.canArchive} onClick={p.onArchive}>
        <ArchiveIcon />
      </button>
      <span className="toolbar-anchor">
        <button type="button" className="icon-btn" title="Move to…" aria-label="Move to…" data-menu-button="" disabled={!p.hasAffected} onClick={() => toggle("move")}>
          <FolderIcon />
        </button>
        {menu === "move" && (
          <div className="toolbar-menu context-menu" role="menu">
            {p.folders
              .filter((f) => f.selectable && f.id !== p.currentFolderId)
              .map((f) => (
                <button key={f.id} type="button" className="menu-item" role="menuitem" style={{ paddingLeft: 12 + 12 * f.depth }}
                  onClick={() => (setMenu(null), p.onMove(f))}>
                  {f.name}
                </button>
              ))}
            <div className="menu-separator" />
            {item("New Folder…", p.onNewFolder)}
          </div>
        )}
      </span>
      <button type="button" className="icon-btn" title="Delete" aria-label="Delete" disabled={!p.hasAffected} onClick={p.onDelete}>
        <TrashIcon />
      </button>
      <span className="toolbar-anchor">
        <button type="button" className="icon-btn" title="More" aria-label="More" data-menu-button="" disabled={!p.hasAffected} onClick={() => toggle("more")}>
          ⋯
        </button>
        {menu === "more" && (
          <div className="toolbar-menu context-menu" role="menu">
            {item(p.anyUnread ? "Mark as Read" : "Mark as Unread", p.onToggleRead)}
            {item(p.pinned ? "Unpin" : "Pin to Top", p.onTogglePin)}
            {item(p.anyUnflagged ? "Flag" : "Unflag", p.onToggleFlag)}
            {p.vip && item(p.vip.on ? "Remove from VIP" : "Add Sender to VIP", p.vip.toggle)}
            {p.onShowRaw && item("Show Raw Message", p.onShowRaw)}
          </div>
        )}
      </span>
      <button type="button" className={`icon-btn${p.summaryOpen ? " on" : ""}`} title="Summarize with AI" aria-label="Summarize with AI"
        aria-pressed={p.summaryOpen} disabled={!p.canReply} onClick={p.onSummary}>
        ✦
      </button>
      {p.darkReader && (
        <button type="button" className={`icon-btn${p.white ? " on" : ""}`} title={p.white ? "Dark Background" : "White Background for This Message"}
          aria-label={p.white ? "Dark Background" : "White Background for This Message"} aria-pressed={p.white} disabled={!p.canReply} onClick={p.onWhite}>
          ◐
        </button>
      )}
      <span className="toolbar-spacer" />
      <button type="button" className="icon-btn" title={withHint("New Message", "main", "new-message")} aria-label="New Message" onClick={p.onCompose}>
        <ComposeIcon />
      </button>
    </div>
  );
}
