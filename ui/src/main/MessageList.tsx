import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from "react";
import type { MessageSummary } from "../shell/records";
import { MessageRow, rowHeight, type RowClick } from "./MessageRow";
import { SECTION_ICONS } from "./Sidebar";
import { ClearIcon, DotIcon, FilterIcon, FlagFilledIcon, PinFilledIcon, SearchIcon } from "./icons";
import { sectionLabel, tabTitle, type SmartSectionId, type SmartSections } from "./smart";
import { describeFilter, EMPTY_FILTER, filterActive, senderKey, type ListFilter, type Row } from "./threads";
import { formatCount } from "../shell/text";

const HEADING_HEIGHT = 28;
// Rows drawn beyond each edge of the part on screen, so that scrolling finds them there.
const OVERSCAN = 600;
const LOAD_MORE_DISTANCE = 400;
const SEARCH_DELAY_MS = 350;

export interface SmartListInfo {
  sections: SmartSections;
  onChooseTab: (id: SmartSectionId) => void;
  /** The Notifications and Newsletters tabs' actions. */
  onMarkAllRead: () => void;
  onArchiveAll: () => void;
  onDeleteAll: () => void;
  note: string | null;
}

export interface MessageListProps {
  title: string;
  /** The count shown in the header before filtering. */
  total: number;
  searching: boolean;
  query: string;
  onQuery: (query: string) => void;
  filter: ListFilter;
  onFilter: (filter: ListFilter) => void;
  rows: Row[];
  smart: SmartListInfo | null;
  loading: boolean;
  hasMore: boolean;
  onLoadMore: () => void;
  /** The focused, selected and (from inside an expanded conversation) open messages, by `keyOf`. */
  focusedKey: string | null;
  selectedKeys: ReadonlySet<string>;
  openThreadKey: string | null;
  keyOf: (m: MessageSummary) => string;
  conversations: boolean;
  isExpanded: (row: Row) => boolean;
  onToggleExpand: (row: Row) => void;
  vips: ReadonlySet<string>;
  showRecipient: boolean;
  showLogos: boolean;
  previewLines: number;
  sentFolderId: string | null;
  reasons: ReadonlyMap<Row, string> | null;
  onRowClick: (row: Row, click: RowClick) => void;
  onRowDoubleClick: (row: Row) => void;
  onThreadItem: (row: Row, message: MessageSummary) => void;
  onThreadItemContextMenu?: (message: MessageSummary, event: MouseEvent) => void;
  /** Places for the actions of the selected messages: the header's buttons, the row action bar, the context menu. */
  headerActions?: ReactNode;
  renderRowActions?: (row: Row) => ReactNode;
  onRowContextMenu?: (row: Row, event: MouseEvent) => void;
  onAttachment?: (row: Row, name: string, index: number) => void;
}

function SearchBox({ query, onQuery }: { query: string; onQuery: (q: string) => void }) {
  const [text, setText] = useState(query);
  const latest = useRef({ query, onQuery });
  latest.current = { query, onQuery };
  useEffect(() => setText(query), [query]);
  useEffect(() => {
    if (text === latest.current.query) return;
    const timer = setTimeout(() => {
      if (text !== latest.current.query) latest.current.onQuery(text);
    }, SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);
  const clear = () => {
    setText("");
    onQuery("");
  };
  return (
    <div className="search-box">
      <SearchIcon size={14} />
      <input
        type="text"
        placeholder="Search Names, Topics, and More"
        value={text}
        spellCheck={false}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") onQuery(text);
          else if (e.key === "Escape") clear();
        }}
      />
      {text && (
        <button type="button" className="search-clear" title="Clear Search" aria-label="Clear Search"
          onMouseDown={(e) => e.preventDefault()} onClick={clear}>
          <ClearIcon size={14} />
        </button>
      )}
    </div>
  );
}

function FilterMenu({ filter, onFilter }: { filter: ListFilter; onFilter: (f: ListFilter) => void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const active = filterActive(filter);
  const conditions = [filter.unread, filter.flagged, filter.pinned].filter(Boolean).length;

  useEffect(() => {
    if (!open) return;
    const down = (e: globalThis.MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    document.addEventListener("mousedown", down, true);
    document.addEventListener("keydown", key, true);
    return () => {
      document.removeEventListener("mousedown", down, true);
      document.removeEventListener("keydown", key, true);
    };
  }, [open]);

  const check = (key: "unread" | "flagged" | "pinned", label: string, icon: ReactNode) => (
    <label className="menu-item check">
      <input type="checkbox" checked={filter[key]} onChange={(e) => onFilter({ ...filter, [key]: e.target.checked })} />
      {icon}
      <span>{label}</span>
    </label>
  );

  return (
    <div className="filter" ref={box}>
      <button type="button" className={`icon-btn${active ? " on" : ""}`} aria-haspopup="menu" aria-expanded={open}
        title={active ? `Filtered: ${describeFilter(filter)}` : "Filter messages"} onClick={() => setOpen(!open)}>
        <FilterIcon />
      </button>
      {open && (
        <div className="menu filter-menu" role="menu" aria-label="Show only">
          <div className="menu-title">Show only</div>
          {check("unread", "Unread", <DotIcon size={10} />)}
          {check("flagged", "Flagged", <FlagFilledIcon size={13} />)}
          {check("pinned", "Pinned", <PinFilledIcon size={13} />)}
          <div className="menu-separator" />
          <div className="menu-row">
            <span>Match</span>
            {(["any", "all"] as const).map((m) => (
              <label key={m} className="radio">
                <input type="radio" name="filter-match" checked={filter.match === m} disabled={conditions < 2}
                  onChange={() => onFilter({ ...filter, match: m })} />
                {m === "any" ? "Any" : "All"}
              </label>
            ))}
          </div>
          <button type="button" className="btn link" disabled={!active} onClick={() => onFilter({ ...EMPTY_FILTER })}>
            Clear Filter
          </button>
        </div>
      )}
    </div>
  );
}

function SmartTabs({ smart }: { smart: SmartListInfo }) {
  const strip = useRef<HTMLDivElement>(null);
  const { sections } = smart;
  useEffect(() => {
    strip.current?.querySelector(".smart-tab.on")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [sections.active]);
  return (
    <div className="smart-tabs" ref={strip} role="tablist"
      onWheel={(e) => {
        if (strip.current && Math.abs(e.deltaY) > Math.abs(e.deltaX)) strip.current.scrollLeft += e.deltaY;
      }}>
      {sections.tabs.map((id) => {
        const count = sections.counts[id];
        return (
          <button key={id} type="button" role="tab" aria-selected={id === sections.active} data-section={id}
            className={`smart-tab${id === sections.active ? " on" : ""}`} title={tabTitle(id, count)}
            onClick={() => smart.onChooseTab(id)}>
            {id === "pinned" ? <PinFilledIcon /> : SECTION_ICONS[id]()}
            <span>{sectionLabel(id)}</span>
            {count.unread > 0 && <span className="smart-count">{formatCount(count.unread)}</span>}
          </button>
        );
      })}
    </div>
  );
}

type Item = { kind: "heading"; key: string; label: string; top: number; height: number } | { kind: "row"; key: string; row: Row; top: number; height: number; withActions: boolean; expanded: boolean };

export function MessageList(props: MessageListProps) {
  const { rows, smart, focusedKey, selectedKeys, previewLines, keyOf, isExpanded, renderRowActions } = props;
  const scroller = useRef<HTMLDivElement>(null);
  // Until the list is measured, the window's height stands in for its own: the first render then
  // draws every row the first screen shows, and the first measure (a list no taller than the
  // window) keeps what it drew rather than drawing the list again. `seen` is the measured part.
  const [viewport, setViewport] = useState(() => ({ top: 0, height: window.innerHeight }));
  const estimated = useRef(true);
  const seen = useRef<{ top: number; height: number } | null>(null);
  const multiple = selectedKeys.size > 1;
  // The first frame draws only the rows on screen: the rows around them are for scrolling, and
  // drawing them too (their React render, style, layout and paint) made that frame later by as much
  // again as the rows it shows. They come once it is painted.
  const [overscan, setOverscan] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setOverscan(OVERSCAN), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, []);

  const items = useMemo(() => {
    const out: Item[] = [];
    let top = 0;
    const headings = !smart;
    rows.forEach((row, index) => {
      if (headings && index === 0 && row.pinned) {
        out.push({ kind: "heading", key: "h-pinned", label: "Pinned", top, height: HEADING_HEIGHT });
        top += HEADING_HEIGHT;
      } else if (headings && !row.pinned && index > 0 && rows[index - 1].pinned) {
        out.push({ kind: "heading", key: "h-messages", label: "Messages", top, height: HEADING_HEIGHT });
        top += HEADING_HEIGHT;
      }
      const expanded = row.count > 1 && isExpanded(row);
      const withActions = !!renderRowActions && keyOf(row.message) === focusedKey && !multiple;
      const height = rowHeight(row, { expanded, withActions, previewLines });
      out.push({ kind: "row", key: `r-${row.key}-${keyOf(row.message)}`, row, top, height, withActions, expanded });
      top += height;
    });
    return { list: out, height: top };
  }, [rows, smart, focusedKey, keyOf, multiple, previewLines, isExpanded, renderRowActions]);

  const focusedItem = items.list.find((i) => i.kind === "row" && keyOf(i.row.message) === focusedKey);

  // Rows that share the focused row's conversation are marked while conversations are off.
  const related = useMemo(() => {
    if (props.conversations || selectedKeys.size > 1 || !focusedItem || focusedItem.kind !== "row") return null;
    const key = focusedItem.row.message.threadKey;
    if (!key) return null;
    const keys = new Set(rows.filter((r) => r.message.threadKey === key).map((r) => keyOf(r.message)));
    return keys.size > 1 ? keys : null;
  }, [props.conversations, selectedKeys, focusedItem, rows, keyOf]);

  // Asks for the next page when the part on screen is near the end of the rows; the latest
  // render's props.
  const nearEnd = useRef(() => {});

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const top = el.scrollTop;
    const height = el.clientHeight;
    const keepEstimate = estimated.current;
    estimated.current = false;
    seen.current = { top, height };
    setViewport((prev) =>
      prev.top === top && (prev.height === height || (keepEstimate && height <= prev.height)) ? prev : { top, height },
    );
    // A kept viewport draws nothing again, so no effect follows to look at the end.
    nearEnd.current();
  }, []);
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // Measured when the observer first reports, after the browser's own layout: reading the size
    // here would make the browser lay the whole page out in the middle of React's commit, and
    // everything after it (the effects that ask the core for the first data) would wait for that.
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [measure]);

  // Keep the focused row where it was when rows are inserted above it (new mail), as long as it was
  // on screen; and bring a newly focused row into view, scrolling the least.
  const anchor = useRef<{ key: string | null; offset: number | null }>({ key: null, offset: null });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const top = focusedItem ? focusedItem.top : null;
    const before = anchor.current;
    if (top !== null && before.key === focusedKey && before.offset !== null) {
      const wasVisible = before.offset >= 0 && before.offset <= el.clientHeight;
      const now = top - el.scrollTop;
      if (wasVisible && now !== before.offset) el.scrollTop += now - before.offset;
    } else if (focusedItem && before.key !== focusedKey) {
      const bottom = focusedItem.top + focusedItem.height;
      if (focusedItem.top < el.scrollTop) el.scrollTop = focusedItem.top;
      else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
    }
    anchor.current = { key: focusedKey, offset: top === null ? null : top - el.scrollTop };
    if (!estimated.current && el.scrollTop !== viewport.top) measure();
  });

  // The Smart Inbox's tab change starts the list at the top.
  const activeTab = smart?.sections.active ?? null;
  const shownTab = useRef(activeTab);
  useLayoutEffect(() => {
    if (shownTab.current === activeTab) return;
    shownTab.current = activeTab;
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [activeTab]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    anchor.current = { key: focusedKey, offset: focusedItem ? focusedItem.top - el.scrollTop : null };
    seen.current = { top: el.scrollTop, height: el.clientHeight };
    setViewport(seen.current);
  };

  const { hasMore, loading, onLoadMore } = props;
  nearEnd.current = () => {
    const shown = seen.current;
    if (!hasMore || loading || !shown || shown.height === 0) return;
    if (shown.top + shown.height >= items.height - LOAD_MORE_DISTANCE) onLoadMore();
  };
  useEffect(() => nearEnd.current(), [hasMore, loading, viewport, items.height, onLoadMore]);

  const low = viewport.top - overscan;
  const high = viewport.top + viewport.height + overscan;
  const visible = visibleRange(items.list, low, high);

  const total = filterActive(props.filter) ? rows.reduce((n, r) => n + r.messages.length, 0) : props.total;
  const section = smart?.sections.active ?? null;
  const sectionRows = smart && section ? smart.sections.counts[section] : null;

  let status: string | null = null;
  if (props.loading) status = "Loading…";
  else if (rows.length === 0) {
    if (props.searching) status = "No results";
    else if (filterActive(props.filter)) status = "No messages match the filter";
    else if (smart && section === "vip") status = "No messages from your VIPs";
    else status = "No messages";
  }

  return (
    <section className="list" aria-label="Messages">
      <div className="list-top">
        <SearchBox query={props.query} onQuery={props.onQuery} />
        <FilterMenu filter={props.filter} onFilter={props.onFilter} />
      </div>
      <div className="list-header">
        <div className="list-title">{props.searching ? "Search Results" : props.title}</div>
        <div className="list-count">
          {formatCount(total)} {total === 1 ? "Message" : "Messages"}
          {filterActive(props.filter) ? ` · ${describeFilter(props.filter)}` : ""}
        </div>
        {props.headerActions}
      </div>
      {smart && <SmartTabs smart={smart} />}
      {smart && sectionRows && (
        <div className="smart-summary">
          <span>
            {formatCount(sectionRows.rows)} {sectionRows.rows === 1 ? "message" : "messages"}
            {sectionRows.unread > 0 ? ` · ${formatCount(sectionRows.unread)} unread` : ""}
          </span>
          {(section === "notifications" || section === "newsletters") && (
            <span className="smart-actions">
              <button type="button" className="btn link" disabled={sectionRows.unread === 0} onClick={smart.onMarkAllRead}>
                Mark All Read
              </button>
              <button type="button" className="btn link" onClick={smart.onArchiveAll}>Archive All</button>
              <button type="button" className="btn link" onClick={smart.onDeleteAll}>Delete All</button>
            </span>
          )}
        </div>
      )}
      <div className="list-scroll" ref={scroller} onScroll={onScroll} role="listbox" aria-multiselectable="true"
        style={{ "--preview-lines": previewLines } as CSSProperties}>
        <div className="list-canvas" style={{ height: items.height }}>
          {visible.map((item) =>
            item.kind === "heading" ? (
              <div key={item.key} className="list-heading" style={{ top: item.top, height: item.height }}>{item.label}</div>
            ) : (
              <MessageRow
                key={item.key}
                row={item.row}
                top={item.top}
                height={item.height}
                selected={selectedKeys.has(keyOf(item.row.message))}
                focused={keyOf(item.row.message) === focusedKey}
                related={!!related?.has(keyOf(item.row.message))}
                title={rowTitle(item.row, keyOf(item.row.message), focusedKey, related, props.reasons)}
                fromVip={item.row.messages.some((m) => props.vips.has(senderKey(m)))}
                showRecipient={props.showRecipient}
                showLogos={props.showLogos}
                previewLines={previewLines}
                expandable={item.row.count > 1}
                expanded={item.expanded}
                openThreadKey={props.openThreadKey}
                keyOf={keyOf}
                sentFolderId={props.sentFolderId}
                actions={item.withActions ? props.renderRowActions?.(item.row) : null}
                onClick={props.onRowClick}
                onDoubleClick={props.onRowDoubleClick}
                onContextMenu={props.onRowContextMenu}
                onToggle={props.onToggleExpand}
                onThreadItem={props.onThreadItem}
                onThreadItemContextMenu={props.onThreadItemContextMenu}
                onAttachment={props.onAttachment}
              />
            ),
          )}
        </div>
        {smart?.note && <div className="list-status note">{smart.note}</div>}
        {status && <div className="list-status">{status}</div>}
      </div>
    </section>
  );
}

function rowTitle(row: Row, key: string, focusedKey: string | null, related: Set<string> | null, reasons: ReadonlyMap<Row, string> | null) {
  if (related?.has(key) && key !== focusedKey) return "In the same conversation as the selected message";
  const reason = reasons?.get(row);
  return reason ? `Smart Inbox: ${reason}` : undefined;
}

/** The items that meet [low, high], found by halving since items are ordered by their top. */
function visibleRange<T extends { top: number; height: number }>(items: T[], low: number, high: number): T[] {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid].top + items[mid].height < low) lo = mid + 1;
    else hi = mid;
  }
  const out: T[] = [];
  for (let i = lo; i < items.length && items[i].top <= high; i++) out.push(items[i]);
  return out;
}
