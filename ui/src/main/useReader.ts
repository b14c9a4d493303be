// The message open in the reader: opening it (from the cache of details when it is there), marking
// it read after the chosen delay, and reading ahead the rows the user is likely to open next.
import { useCallback, useEffect, useMemo, useRef, type Dispatch, type RefObject } from "react";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import { useLatest } from "../shell/hooks";
import type { MessageSummary } from "../shell/records";
import { logFailure } from "../shell/report";
import { afterFirstPaint } from "./firstPaint";
import { belongs, rowIndexOf, rowOf, type Live } from "./live";
import { MessageCache, messageKey, type MessageChanges } from "./pages";
import type { SelectionAction } from "./selection";
import type { Row } from "./threads";

const PREFETCH_DELAY_MS = 400;
const PREFETCH_FIRST_ROWS = 12;

export interface ReaderOptions {
  live: RefObject<Live>;
  dispatch: Dispatch<SelectionAction>;
  selectedId: string | null;
  folderId: string | null;
  /** The list shown: a new one closes the reader. */
  listKey: string;
  navRows: Row[];
  focusedKey: string | null;
  /** Marks messages of the list read, once the reader has shown one for the chosen delay. */
  onRead: (accountId: string, folderId: string, ids: string[]) => void;
}

export function useReader({ live, dispatch, selectedId, folderId, listKey, navRows, focusedKey, onRead }: ReaderOptions) {
  const messageCache = useRef(new MessageCache());
  const prefetching = useRef(new Set<string>());
  // The message being opened: an answer for any other one is too late to show.
  const openingKey = useRef<string | null>(null);
  const markReadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastHandledAccount = useRef<string | null>(null);
  // What was last opened, to open it again when its loading failed.
  const lastOpened = useRef<{ summary: MessageSummary; fromThread: boolean } | null>(null);
  const markRead = useLatest(onRead);

  const cancelMarkRead = useCallback(() => {
    if (markReadTimer.current) clearTimeout(markReadTimer.current);
    markReadTimer.current = null;
  }, []);

  /** Nothing open, nothing selected. */
  const close = useCallback(() => {
    cancelMarkRead();
    dispatch({ type: "clear" });
    openingKey.current = null;
  }, [cancelMarkRead, dispatch]);

  const open = useCallback(
    (summary: MessageSummary, fromThread: boolean) => {
      const { selectedId: accountId, folderId: pageFolder, settings: s, rows: allRows, keyOf: keyIn } = live.current;
      if (!accountId || !pageFolder) return;
      cancelMarkRead();
      const ownFolder = summary.folderId || pageFolder;
      const cacheKey = messageKey(accountId, ownFolder, summary.id);
      openingKey.current = cacheKey;
      lastOpened.current = { summary, fromThread };

      const cached = messageCache.current.get(cacheKey);
      dispatch({
        type: "open",
        key: cacheKey,
        fromThread,
        message: cached ? { ...cached, unread: summary.unread, flagged: summary.flagged, flagColor: summary.flagColor } : null,
      });
      if (!cached) {
        api.getMessage(accountId, ownFolder, summary.id).then(
          (detail) => {
            messageCache.current.set(cacheKey, detail);
            messageCache.current.trim();
            if (openingKey.current === cacheKey) dispatch({ type: "loaded", message: detail });
          },
          (error) => {
            // Shown where the message would have been, with the way to ask again.
            if (openingKey.current === cacheKey) dispatch({ type: "loadFailed", error: errorText(error) });
            else logFailure("Opening a message")(error);
          },
        );
      }

      const candidates =
        s.threading && s.readingPane === "conversation" && !fromThread
          ? (rowOf(allRows, cacheKey, keyIn)?.messages ?? [summary])
          : [summary];
      const ids = candidates.filter((m) => m.unread && belongs(m, pageFolder)).map((m) => m.id);
      if (ids.length === 0) return;
      const run = () => {
        markReadTimer.current = null;
        if (openingKey.current === cacheKey) markRead(accountId, pageFolder, ids);
      };
      const delay = typeof s.markReadDelay === "number" ? s.markReadDelay : 0;
      if (delay === 0) run();
      else if (delay > 0) markReadTimer.current = setTimeout(run, delay * 1000);
    },
    [live, dispatch, cancelMarkRead, markRead],
  );

  /** Asks again for the message whose loading failed (the connection is back, the server answers). */
  const retry = useCallback(() => {
    const last = lastOpened.current;
    if (last) open(last.summary, last.fromThread);
  }, [open]);

  /** Several messages chosen: the reader shows none of them. */
  const showMany = useCallback(
    (keys: ReadonlySet<string>, focus: string) => {
      cancelMarkRead();
      dispatch({ type: "selectMany", keys, focus });
      openingKey.current = focus;
    },
    [cancelMarkRead, dispatch],
  );

  /** A message's detail, from the cache or the server. */
  const loadMessage = useCallback(
    async (summary: MessageSummary) => {
      const { selectedId: accountId, folderId: pageFolder } = live.current;
      if (!accountId || !pageFolder) throw "No account is selected";
      const ownFolder = summary.folderId || pageFolder;
      const cacheKey = messageKey(accountId, ownFolder, summary.id);
      const cached = messageCache.current.get(cacheKey);
      if (cached) return cached;
      const detail = await api.getMessage(accountId, ownFolder, summary.id);
      messageCache.current.set(cacheKey, detail);
      return detail;
    },
    [live],
  );

  const prefetchRows = useCallback(
    (summaries: MessageSummary[]) => {
      const { selectedId: accountId, folderId: pageFolder } = live.current;
      if (!accountId || !pageFolder) return;
      const groups = new Map<string, string[]>();
      for (const m of summaries) {
        const ownFolder = m.folderId || pageFolder;
        const cacheKey = messageKey(accountId, ownFolder, m.id);
        if (messageCache.current.has(cacheKey) || prefetching.current.has(cacheKey)) continue;
        prefetching.current.add(cacheKey);
        const group = groups.get(ownFolder);
        if (group) group.push(m.id);
        else groups.set(ownFolder, [m.id]);
      }
      for (const [ownFolder, ids] of groups) {
        afterFirstPaint(() => api.prefetchMessages(accountId, ownFolder, ids))
          .then((details) => {
            for (const detail of details) {
              const cacheKey = messageKey(accountId, ownFolder, detail.id);
              if (!messageCache.current.has(cacheKey)) messageCache.current.set(cacheKey, detail);
            }
            messageCache.current.trim();
          })
          .catch(logFailure("Reading ahead"))
          .finally(() => {
            for (const id of ids) prefetching.current.delete(messageKey(accountId, ownFolder, id));
          });
      }
    },
    [live],
  );

  /** Changes made to messages reach their cached details and the open one. */
  const changed = useCallback(
    (keys: ReadonlySet<string>, isChanged: (m: MessageSummary) => boolean, changes: MessageChanges) => {
      dispatch({ type: "changed", isChanged, changes });
      messageCache.current.update(keys, changes);
    },
    [dispatch],
  );

  // Another account: nothing of the last one stays open.
  useEffect(() => {
    if (!selectedId || lastHandledAccount.current === selectedId) return;
    lastHandledAccount.current = selectedId;
    openingKey.current = null;
    dispatch({ type: "reset", readerToo: false });
  }, [selectedId, dispatch]);

  // Another list: the reader closes.
  useEffect(() => {
    openingKey.current = null;
    cancelMarkRead();
    dispatch({ type: "reset", readerToo: true });
  }, [listKey, cancelMarkRead, dispatch]);

  useEffect(() => cancelMarkRead, [selectedId, folderId, cancelMarkRead]);

  // Reading ahead: the first rows shortly after the list changes, and the rows around the focus.
  useEffect(() => {
    const timer = setTimeout(() => prefetchRows(navRows.slice(0, PREFETCH_FIRST_ROWS).flatMap((r) => r.thread)), PREFETCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [navRows, prefetchRows]);

  useEffect(() => {
    if (!focusedKey || live.current.selectedKeys.size > 1) return;
    const order = live.current.navRows;
    const at = rowIndexOf(order, focusedKey, live.current.keyOf);
    if (at < 0) return;
    const around = [...order.slice(at + 1, at + 5), ...order.slice(Math.max(0, at - 2), at)];
    prefetchRows(around.flatMap((r) => r.thread));
  }, [focusedKey, prefetchRows, live]);

  return useMemo(
    () => ({ open, retry, close, showMany, loadMessage, prefetchRows, changed, cancelMarkRead }),
    [open, retry, close, showMany, loadMessage, prefetchRows, changed, cancelMarkRead],
  );
}

export type Reader = ReturnType<typeof useReader>;
