// Choosing messages in the list: clicks with shift and the toggle key, the keys that move through the
// list, select all, and which conversations are expanded.
import { useCallback, useEffect, useState, type Dispatch, type RefObject } from "react";
import { isChord } from "../shell/keys";
import type { MessageSummary } from "../shell/records";
import { rowIndexOf, rowOf, type Live } from "./live";
import type { RowClick } from "./MessageRow";
import type { SelectionAction } from "./selection";
import type { Reader } from "./useReader";
import type { Row } from "./threads";

export function isTextTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable;
}

// A set that keeps the one already held when it would be emptied again.
const noIds = (prev: Set<string>) => (prev.size === 0 ? prev : new Set<string>());

export function useSelection(live: RefObject<Live>, dispatch: Dispatch<SelectionAction>, reader: Reader, expandDefault: boolean) {
  const [expandedExceptions, setExpandedExceptions] = useState<Set<string>>(() => new Set());

  /** Selects messages by key; one alone is opened. */
  const selectMany = useCallback(
    (keys: ReadonlySet<string>, focus: string) => {
      if (keys.size === 1) {
        const only = [...keys][0];
        const { rows: allRows, keyOf: keyIn } = live.current;
        const message = rowOf(allRows, only, keyIn)?.messages.find((m) => keyIn(m) === only);
        if (message) {
          reader.open(message, false);
          return;
        }
      }
      reader.showMany(keys, focus);
    },
    [live, reader],
  );

  const setAnchor = useCallback((key: string | null) => dispatch({ type: "anchor", key }), [dispatch]);

  /** Every row of the list shown, the focus kept when it is among them. */
  const selectAll = useCallback(() => {
    const s = live.current;
    const order = s.navRows;
    if (order.length === 0) return false;
    const all = new Set(order.map((r) => s.keyOf(r.message)));
    const focus = s.focusedKey && all.has(s.focusedKey) ? s.focusedKey : s.keyOf(order[0].message);
    setAnchor(s.keyOf(order[0].message));
    selectMany(all, focus);
    return true;
  }, [live, selectMany, setAnchor]);

  // The expanded conversations that differ from the default start over when the default changes.
  useEffect(() => setExpandedExceptions(noIds), [expandDefault]);

  const isExpanded = useCallback(
    (row: Row) => row.count > 1 && expandDefault !== expandedExceptions.has(row.key),
    [expandDefault, expandedExceptions],
  );

  const setExpanded = useCallback(
    (row: Row, expanded: boolean) => {
      setExpandedExceptions((prev) => {
        const next = new Set(prev);
        if (expanded === expandDefault) next.delete(row.key);
        else next.add(row.key);
        return next;
      });
    },
    [expandDefault],
  );

  const onRowClick = useCallback(
    (row: Row, click: RowClick) => {
      const { navRows: order, anchorKey: anchor, selectedKeys: selection, keyOf: keyIn } = live.current;
      const id = keyIn(row.message);
      if (click.shift && anchor) {
        const a = rowIndexOf(order, anchor, keyIn);
        const b = order.findIndex((r) => r.key === row.key && keyIn(r.message) === id);
        if (a >= 0 && b >= 0) {
          const range = new Set(order.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => keyIn(r.message)));
          if (click.toggle) for (const s of selection) range.add(s);
          selectMany(range, id);
          return;
        }
      }
      if (click.toggle) {
        const next = new Set(selection);
        if (next.has(id)) next.delete(id);
        else next.add(id);
        if (next.size === 0) {
          reader.close();
          setAnchor(null);
          return;
        }
        selectMany(next, next.has(id) ? id : [...next][next.size - 1]);
        setAnchor(id);
        return;
      }
      reader.open(row.message, false);
    },
    [live, selectMany, reader, setAnchor],
  );

  const onThreadItem = useCallback((_row: Row, message: MessageSummary) => reader.open(message, true), [reader]);

  // Navigation keys of the list, window-wide.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = live.current;
      if (e.defaultPrevented || isTextTarget(e.target) || s.sheet.shown) return;
      const order = s.navRows;
      if (isChord(e, "main", "select-all")) {
        if (order.length === 0) return;
        e.preventDefault();
        selectAll();
        return;
      }
      const at = rowIndexOf(order, s.focusedKey, s.keyOf);
      const extend = isChord(e, "main", "extend-next") ? 1 : isChord(e, "main", "extend-previous") ? -1 : 0;
      const step = extend || (isChord(e, "main", "next") ? 1 : isChord(e, "main", "previous") ? -1 : 0);
      if (step !== 0) {
        e.preventDefault();
        if (order.length === 0) return;
        const target = at < 0 ? order[0] : order[at + step];
        if (!target) return;
        if (extend && s.anchorKey) {
          const a = rowIndexOf(order, s.anchorKey, s.keyOf);
          const b = order.indexOf(target);
          if (a >= 0) {
            selectMany(new Set(order.slice(Math.min(a, b), Math.max(a, b) + 1).map((r) => s.keyOf(r.message))), s.keyOf(target.message));
            return;
          }
        }
        reader.open(target.message, false);
        return;
      }
      const expand = isChord(e, "main", "expand");
      if ((expand || isChord(e, "main", "collapse")) && at >= 0 && s.selectedKeys.size <= 1) {
        const row = order[at];
        if (row.count > 1) {
          e.preventDefault();
          setExpanded(row, expand);
        }
        return;
      }
      if (isChord(e, "main", "deselect") && s.selectedKeys.size > 1 && at >= 0) {
        reader.open(order[at].message, false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [live, selectMany, selectAll, reader, setExpanded]);

  return { selectMany, selectAll, onRowClick, onThreadItem, isExpanded, setExpanded };
}
