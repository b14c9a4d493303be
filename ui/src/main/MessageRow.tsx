import { useLayoutEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import { flagCss } from "../shell/flags";
import { hintOf } from "../shell/keys";
import type { MessageSummary } from "../shell/records";
import { addressLabel, formatListDate, splitExtension } from "../shell/text";
import { SenderAvatar } from "./SenderAvatar";
import { CalendarIcon, ChevronIcon, ClipIcon, FileIcon, FlagFilledIcon, PinFilledIcon, StarFilledIcon } from "./icons";
import { isCancellation, isInvitation, type Row } from "./threads";

// Rows have heights the list can compute without measuring, so that only the rows on screen need to
// exist: every part of a row has a fixed height and the preview is clamped to its line count.
const PREVIEW_LINE = 13.5 * 1.38;
const ROW_PADDING = 20;
const FIRST_LINE = 21;
const SECOND_LINE = 20;
const CHIPS = 30;
export const ACTION_BAR = 34;
export const THREAD_PADDING = 8;
const THREAD_HEAD = 20;

export const previewHeight = (lines: number) => Math.ceil(lines * PREVIEW_LINE);

export interface RowLook {
  expanded: boolean;
  withActions: boolean;
  previewLines: number;
}

export function rowHeight(row: Row, look: RowLook): number {
  let h = ROW_PADDING + FIRST_LINE + SECOND_LINE + previewHeight(look.previewLines);
  if (row.message.attachmentNames.length > 0) h += CHIPS;
  if (look.withActions) h += ACTION_BAR;
  if (look.expanded) h += THREAD_PADDING + row.thread.length * threadItemHeight(look.previewLines);
  return h;
}

export const threadItemHeight = (lines: number) => 10 + THREAD_HEAD + previewHeight(lines);

export interface RowClick {
  shift: boolean;
  toggle: boolean;
}

export interface MessageRowProps {
  row: Row;
  height: number;
  top: number;
  selected: boolean;
  focused: boolean;
  related: boolean;
  title: string | undefined;
  fromVip: boolean;
  /** In Sent and Drafts a row shows its first recipient, and no logo. */
  showRecipient: boolean;
  showLogos: boolean;
  previewLines: number;
  expandable: boolean;
  expanded: boolean;
  /** The message open from inside an expanded conversation, by `keyOf`. */
  openThreadKey: string | null;
  keyOf: (m: MessageSummary) => string;
  sentFolderId: string | null;
  actions: ReactNode;
  onClick: (row: Row, click: RowClick) => void;
  onDoubleClick: (row: Row) => void;
  onContextMenu?: (row: Row, event: MouseEvent) => void;
  onToggle: (row: Row) => void;
  onThreadItem: (row: Row, message: MessageSummary) => void;
  onThreadItemContextMenu?: (message: MessageSummary, event: MouseEvent) => void;
  onAttachment?: (row: Row, name: string, index: number) => void;
}

const MAX_CHIPS = 3;
// A name chip squeezed below this many pixels of its name (or its whole name, when shorter) says
// too little: it goes into the "+N" chip instead.
const NAME_MIN = 24;

/**
 * Whether a chip would be cut: the row is too narrow, or a name no longer shows its extension.
 * Widths are whole pixels of fractional boxes, so one pixel more is not yet a cut.
 */
function chipsCut(box: HTMLElement): boolean {
  if (box.scrollWidth > box.clientWidth + 1) return true;
  for (const chip of Array.from(box.querySelectorAll<HTMLElement>(".row-chip"))) {
    if (chip.scrollWidth > chip.clientWidth + 1) return true;
    const stem = chip.querySelector<HTMLElement>(".row-chip-stem");
    if (stem && stem.clientWidth < Math.min(stem.scrollWidth, NAME_MIN)) return true;
  }
  return false;
}

function AttachmentChips({ row, onOpen }: { row: Row; onOpen?: (name: string, index: number) => void }) {
  const names = row.message.attachmentNames;
  const most = Math.min(MAX_CHIPS, names.length);
  // As many chips as fit whole, measured after each layout; the rest are counted in "+N".
  const [fit, setFit] = useState(most);
  const box = useRef<HTMLDivElement>(null);
  // After every layout on purpose: it settles once the chips fit or none is left.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    if (box.current && fit > 0 && chipsCut(box.current)) setFit(fit - 1);
  });
  useLayoutEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      setFit(most);
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [most]);
  const shown = names.slice(0, fit);
  return (
    <div className="row-chips" ref={box}>
      {shown.map((name, index) => {
        if (isInvitation(name)) {
          const cancelled = isCancellation(name, row.message.subject);
          return (
            <button key={index} type="button" className={`row-chip invite${cancelled ? " cancelled" : ""}`}
              title={cancelled ? "Click to open the cancellation in Calendar" : `Click to add ${name} to Calendar`}
              onClick={(e) => {
                e.stopPropagation();
                onOpen?.(name, index);
              }}>
              <CalendarIcon size={14} />
              <span>{cancelled ? "Cancelled Event" : "Add to Calendar"}</span>
            </button>
          );
        }
        return (
          <span key={index} className="row-chip" title={`Double-click to open ${name}`}
            onDoubleClick={(e) => {
              e.stopPropagation();
              onOpen?.(name, index);
            }}>
            <FileIcon size={14} />
            <ChipName name={name} />
          </span>
        );
      })}
      {names.length > fit && <span className="row-chip more">+{names.length - fit}</span>}
    </div>
  );
}

// The chips start over (as many as may fit) when the names they show change.
const chipsKey = (names: string[]) => `${names.length}\n${names.slice(0, MAX_CHIPS).join("\n")}`;

// The name gives way in its middle: the extension stays whole.
function ChipName({ name }: { name: string }) {
  const [stem, extension] = splitExtension(name);
  return (
    <span className="row-chip-name">
      <span className="row-chip-stem">{stem}</span>
      {extension && <span className="row-chip-ext">{extension}</span>}
    </span>
  );
}

export function MessageRow(props: MessageRowProps) {
  const { row, selected, focused, related, expanded, expandable, showRecipient } = props;
  const m = row.message;
  const who = showRecipient ? (m.to[0] ?? null) : m.from;
  const label = !showRecipient && row.participants ? row.participants : addressLabel(who);
  const hasAttachments = row.messages.some((x) => x.hasAttachments);
  const openInThread = !!props.openThreadKey && row.thread.some((x) => props.keyOf(x) === props.openThreadKey);
  const classes = ["list-row"];
  if (selected && !openInThread) classes.push("selected");
  if (focused) classes.push("focused");
  if (row.unread) classes.push("unread");
  if (related) classes.push("related");
  if (row.pinned) classes.push("pinned");

  return (
    <div className="list-item" style={{ top: props.top, height: props.height }} data-key={row.key}>
      <div
        className={classes.join(" ")}
        role="option"
        aria-selected={selected}
        data-id={m.id}
        title={props.title}
        style={row.flagged ? ({ "--flag": flagCss(row.flagColor) } as CSSProperties) : undefined}
        onMouseDown={(e) => {
          if (e.shiftKey) e.preventDefault();
        }}
        onClick={(e) => props.onClick(row, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey })}
        onDoubleClick={() => props.onDoubleClick(row)}
        onContextMenu={(e) => {
          if (props.onContextMenu) {
            e.preventDefault();
            props.onContextMenu(row, e);
          }
        }}
      >
        <div className="row-gutter">
          {row.unread && <span className="unread-dot" aria-label="Unread" />}
          {props.fromVip && <StarFilledIcon className="row-vip" size={12} aria-label="VIP" />}
        </div>
        <SenderAvatar address={who} logoDomain={showRecipient ? null : m.logoDomain} showLogos={props.showLogos} />
        <div className="row-main">
          <div className="row-line">
            <span className="row-sender">{label}</span>
            <span className="row-marks">
              {row.pinned && <PinFilledIcon size={13} className="row-pin" aria-label="Pinned" />}
              {hasAttachments && <ClipIcon size={13} aria-label="Attachments" />}
              {row.flagged && <FlagFilledIcon size={13} className="row-flag" aria-label="Flagged" />}
              <span className="row-date">{formatListDate(m.date)}</span>
            </span>
          </div>
          <div className="row-line">
            <span className="row-subject">{m.subject || "(No Subject)"}</span>
            {expandable && (
              <button type="button" className="thread-count"
                title={expanded ? `Hide messages (${hintOf("main", "collapse")})` : `Show ${row.count} messages (${hintOf("main", "expand")})`}
                onClick={(e) => {
                  e.stopPropagation();
                  props.onToggle(row);
                }}>
                {row.count}
                <ChevronIcon size={11} className={`chevron${expanded ? " open" : ""}`} />
              </button>
            )}
          </div>
          <div className="row-preview" style={{ minHeight: previewHeight(props.previewLines) }}>{m.preview}</div>
          {m.attachmentNames.length > 0 && (
            <AttachmentChips key={chipsKey(m.attachmentNames)} row={row} onOpen={props.onAttachment ? (n, i) => props.onAttachment!(row, n, i) : undefined} />
          )}
          {props.actions}
        </div>
      </div>
      {expanded && (
        <div className="thread-items" role="group" aria-label="Messages in this conversation">
          {row.thread.map((t) => (
            <div key={`${t.folderId}|${t.id}`}
              className={`thread-item${props.openThreadKey === props.keyOf(t) ? " selected" : ""}`}
              style={{ height: threadItemHeight(props.previewLines) }}
              data-id={t.id}
              onClick={(e) => {
                e.stopPropagation();
                props.onThreadItem(row, t);
              }}
              onContextMenu={(e) => {
                if (props.onThreadItemContextMenu) {
                  e.preventDefault();
                  e.stopPropagation();
                  props.onThreadItemContextMenu(t, e);
                }
              }}>
              <div className="row-line">
                <span className="thread-sender">
                  {t.unread && <span className="unread-dot small" />}
                  <span className="thread-sender-name">{addressLabel(t.from)}</span>
                  {props.sentFolderId !== null && t.folderId === props.sentFolderId && <span className="sent-tag">Sent</span>}
                </span>
                <span className="row-date">{formatListDate(t.date)}</span>
              </div>
              <div className="row-preview">{t.preview}</div>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}
