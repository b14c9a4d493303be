// The mailbox the window shows: the accounts, each one's folders, the view chosen in each, and the
// pages of messages listed so far (cache first, the server's answer merged in, polled every minute).
import { useCallback, useEffect, useReducer, useRef, useState, type Dispatch } from "react";
import { flushSync } from "react-dom";
import { startData } from "../bridge";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import { SETTINGS_EVENTS } from "../shell/events";
import { useEvent, useLatest } from "../shell/hooks";
import type { AccountConfig, Folder, MailChanged, MessagePage } from "../shell/records";
import { logFailure } from "../shell/report";
import { LAST_ACCOUNT_KEY, LAST_VIEWS_KEY, readStored, writeStored, type InterfaceSettings } from "../settings/settings";
import { reportFirstPaint } from "./firstPaint";
import { readFirstScreen, startAccount, type startState } from "./firstScreen";
import {
  appendPage,
  defaultView,
  FIRST_PAGE_LIMIT,
  folderOfRole,
  isSearchKey,
  listKey,
  mergeFirstPage,
  NEXT_PAGE_LIMIT,
  toShown,
  validView,
  viewFolderId,
  withoutHidden,
  type ShownPage,
  type View,
} from "./pages";
import type { SelectionAction } from "./selection";

const POLL_MS = 60_000;
// How long after the user changed unread counts a count announced by the core's watch on the
// server is checked before it is shown (the watch lists and counts before it announces).
const RECENT_EDIT_MS = 15_000;

type Current = { accountId: string; view: View };

const sameFolders = (a: Folder[], b: Folder[]) =>
  a.length === b.length &&
  a.every((f, i) => {
    const g = b[i];
    return (
      f.id === g.id && f.name === g.name && f.role === g.role && f.unread === g.unread && f.total === g.total &&
      f.depth === g.depth && f.selectable === g.selectable
    );
  });

// The start account's folders, asked before the window's first render so that the server works on
// them while the first screen is drawn. The window's first listing of that account's folders takes
// the answer; any other listing asks again.
let firstFolders: { accountId: string; answer: Promise<Folder[]> } | null = null;

/** Asks for the start account's folders now; called once, before the main window is rendered. */
export function askFirstFolders() {
  const accountId = startAccount(readFirstScreen(startData()), readStored<unknown>(LAST_ACCOUNT_KEY, null));
  if (!accountId) return;
  const answer = api.listFolders(accountId);
  // Whoever takes the answer shows its failure; until then it must not go unhandled.
  answer.catch(logFailure("Listing the start account's folders"));
  firstFolders = { accountId, answer };
}

function takeFirstFolders(accountId: string): Promise<Folder[]> | null {
  const asked = firstFolders;
  firstFolders = null;
  return asked && asked.accountId === accountId ? asked.answer : null;
}

export interface MailboxOptions {
  initial: ReturnType<typeof startState>;
  settings: InterfaceSettings;
  showToast: (text: string) => void;
  dispatch: Dispatch<SelectionAction>;
  /** The core has no account: the window asks for one. */
  onNoAccounts: () => void;
}

export function useMailbox({ initial, settings, showToast, dispatch, onNoAccounts }: MailboxOptions) {
  const [accounts, setAccounts] = useState<AccountConfig[]>(initial.accounts);
  const [selectedId, setSelectedId] = useState<string | null>(initial.selectedId);
  const [foldersByAccount, setFoldersByAccount] = useState<Record<string, Folder[]>>(initial.folders);
  const [current, setCurrent] = useState<Current | null>(initial.current);
  const [loading, setLoading] = useState(false);
  const [query, setQuery] = useState("");
  const [inboxUnread, setInboxUnread] = useState<Record<string, number>>({});
  const [, bumpPages] = useReducer((n: number) => n + 1, 0);

  // Kept outside React's state: read and changed by answers that arrive at any time.
  const pages = useRef<Map<string, ShownPage>>(initial.pages);
  const foldersRef = useRef<Record<string, Folder[]>>(initial.folders);
  const hidden = useRef(new Map<string, Set<string>>());
  const lastViews = useRef<Record<string, View>>(initial.lastViews);
  // Lists the server has answered, or failed to answer, and accounts whose folders it failed to
  // list: until then a list without a known page is still coming, not empty.
  const answered = useRef(new Set<string>());
  const foldersFailed = useRef(new Set<string>());
  const requests = useRef(0);
  // Unread counts the user changed here, by account: how many changes were made (a folder list
  // asked before the last one is older than the counts shown) and how many are still on their way
  // to the server (until they land, the server's counts do not hold them yet).
  const countEdits = useRef(new Map<string, number>());
  const countsPending = useRef(new Map<string, number>());
  const lastCountEdit = useRef(new Map<string, number>());
  const noAccounts = useLatest(onNoAccounts);

  const account = accounts.find((a) => a.id === selectedId) ?? null;
  const folders = selectedId ? foldersByAccount[selectedId] : undefined;
  const inbox = folderOfRole(folders, "inbox");
  const rawView = current && current.accountId === selectedId ? current.view : null;
  // With the Smart Inbox on, VIP is one of its sections rather than a view of its own.
  const view: View | null = settings.smartInbox && rawView?.type === "vip" && inbox ? { type: "folder", id: inbox.id } : rawView;
  const folderId = viewFolderId(view, folders);
  const currentFolder = folders?.find((f) => f.id === folderId);
  const key = selectedId && folderId ? listKey(selectedId, folderId, query) : "";
  const shown = key ? (pages.current.get(key) ?? null) : null;
  const waiting =
    !!selectedId && (folders === undefined ? !foldersFailed.current.has(selectedId) : !!key && !shown && !answered.current.has(key));

  const now = useRef({ selectedId, folderId, query, key });
  now.current = { selectedId, folderId, query, key };

  /** Files a page under its key; moved or deleted messages never come back into it. */
  const putPage = useCallback(
    (pageKey: string, accountId: string, pageFolderId: string, make: (prev: ShownPage | null) => ShownPage | null) => {
      const prev = pages.current.get(pageKey) ?? null;
      let next = make(prev);
      if (!next) return;
      next = withoutHidden(next, hidden.current.get(`${accountId}|${pageFolderId}`));
      if (isSearchKey(pageKey)) next = { ...next, hasMore: false };
      if (next === prev) return;
      pages.current.set(pageKey, next);
      bumpPages();
    },
    [],
  );

  /** `asked` is the server's first page when it was asked already, alongside the cached one. */
  const loadPage = useCallback(
    async (offset: number, quiet: boolean, asked?: Promise<MessagePage>) => {
      const { selectedId: accountId, folderId: pageFolder, query: searching, key: pageKey } = now.current;
      if (!accountId || !pageFolder) return;
      const number = ++requests.current;
      if (!quiet) setLoading(true);
      try {
        const answer = searching
          ? await api.searchMessages(accountId, pageFolder, searching)
          : await (asked ??
              api.listMessages(accountId, pageFolder, offset, offset === 0 ? FIRST_PAGE_LIMIT : NEXT_PAGE_LIMIT));
        answered.current.add(pageKey);
        if (number !== requests.current) return;
        putPage(pageKey, accountId, pageFolder, (prev) =>
          offset > 0 ? (prev ? appendPage(prev, answer) : toShown(pageKey, answer)) : mergeFirstPage(pageKey, prev, answer),
        );
      } catch (error) {
        if (!answered.current.has(pageKey)) {
          answered.current.add(pageKey);
          bumpPages();
        }
        if (!quiet && number === requests.current) showToast(errorText(error));
      } finally {
        if (number === requests.current) setLoading(false);
      }
    },
    [putPage, showToast],
  );

  const adoptFolders = useCallback((accountId: string, list: Folder[]) => {
    // The same folders again (the cached list confirmed, or a poll with no change) draw nothing.
    const held = foldersRef.current[accountId];
    if (held && held !== list && sameFolders(held, list)) list = held;
    if (held !== list) {
      foldersRef.current = { ...foldersRef.current, [accountId]: list };
      setFoldersByAccount(foldersRef.current);
    }
    if (accountId !== now.current.selectedId) return;
    setCurrent((prev) => {
      if (prev && prev.accountId === accountId) return prev;
      const chosen = validView(lastViews.current[accountId], list) ?? defaultView(list);
      if (!chosen) return prev;
      // Remembered for this run only: only a choice of the user is stored.
      lastViews.current = { ...lastViews.current, [accountId]: chosen };
      return { accountId, view: chosen };
    });
  }, []);

  /** The unread counts of the account's folders shown now, for those the server's answer may not know yet. */
  const keepLocalCounts = useCallback((accountId: string, list: Folder[], asOf: number) => {
    const held = foldersRef.current[accountId];
    const stale = (countEdits.current.get(accountId) ?? 0) !== asOf || (countsPending.current.get(accountId) ?? 0) > 0;
    if (!held || !stale) return list;
    const unread = new Map(held.map((f) => [f.id, f.unread]));
    return list.map((f) => {
      const mine = unread.get(f.id);
      return mine === undefined || mine === f.unread ? f : { ...f, unread: mine };
    });
  }, []);

  const refreshFolders = useCallback(
    async (accountId: string) => {
      const asOf = countEdits.current.get(accountId) ?? 0;
      let list: Folder[];
      try {
        list = await (takeFirstFolders(accountId) ?? api.listFolders(accountId));
      } catch (error) {
        if (!foldersRef.current[accountId] && !foldersFailed.current.has(accountId)) {
          foldersFailed.current.add(accountId);
          bumpPages();
        }
        throw error;
      }
      list = keepLocalCounts(accountId, list, asOf);
      // The first folders of an account choose its list: rendered now, in this task, so the list's
      // loading starts before the browser lays out and paints the new sidebar, not after.
      if (foldersRef.current[accountId]) adoptFolders(accountId, list);
      else flushSync(() => adoptFolders(accountId, list));
      return list;
    },
    [adoptFolders, keepLocalCounts],
  );

  const setView = useCallback((accountId: string, next: View) => {
    lastViews.current = { ...lastViews.current, [accountId]: next };
    writeStored(LAST_VIEWS_KEY, lastViews.current);
    setCurrent({ accountId, view: next });
  }, []);

  /** Another view of the account shown, leaving any search. */
  const selectView = useCallback(
    (next: View) => {
      const accountId = now.current.selectedId;
      if (!accountId) return;
      setQuery("");
      setView(accountId, next);
    },
    [setView],
  );

  /** The unread count of a folder of the account shown (the list's own unless another is named). */
  const adjustFolderUnread = useCallback((delta: number, folder?: string) => {
    const { selectedId: accountId, folderId: listFolder } = now.current;
    const pageFolder = folder ?? listFolder;
    if (!accountId || !pageFolder) return;
    const list = foldersRef.current[accountId];
    if (!list) return;
    countEdits.current.set(accountId, (countEdits.current.get(accountId) ?? 0) + 1);
    lastCountEdit.current.set(accountId, Date.now());
    foldersRef.current = {
      ...foldersRef.current,
      [accountId]: list.map((f) => (f.id === pageFolder ? { ...f, unread: Math.max(0, f.unread + delta) } : f)),
    };
    setFoldersByAccount(foldersRef.current);
  }, []);

  /**
   * A command that changes unread counts on the server (marking read or unread): until it has
   * landed, answers keep the counts shown; then the folders are listed again, so that the counts
   * are the server's once more.
   */
  const countsChanging = useCallback(
    (accountId: string, command: Promise<unknown>) => {
      countsPending.current.set(accountId, (countsPending.current.get(accountId) ?? 0) + 1);
      const settled = () => {
        const left = (countsPending.current.get(accountId) ?? 1) - 1;
        if (left > 0) countsPending.current.set(accountId, left);
        else {
          countsPending.current.delete(accountId);
          refreshFolders(accountId).catch(logFailure("Listing the folders after a change"));
        }
      };
      command.then(settled, settled);
      return command;
    },
    [refreshFolders],
  );

  /** Keeps messages out of every page of a folder; answers the function that lets them back. */
  const hide = useCallback((accountId: string, pageFolder: string, ids: string[]) => {
    const hiddenKey = `${accountId}|${pageFolder}`;
    const set = hidden.current.get(hiddenKey) ?? new Set<string>();
    for (const id of ids) set.add(id);
    hidden.current.set(hiddenKey, set);
    return () => {
      const held = hidden.current.get(hiddenKey);
      if (!held) return;
      for (const id of ids) held.delete(id);
      if (held.size === 0) hidden.current.delete(hiddenKey);
    };
  }, []);

  const refresh = useCallback(() => {
    const accountId = now.current.selectedId;
    if (accountId) refreshFolders(accountId).catch((error) => showToast(errorText(error)));
    loadPage(0, false);
  }, [refreshFolders, loadPage, showToast]);

  const loadMore = useCallback(() => {
    const page = now.current.key ? pages.current.get(now.current.key) : null;
    if (page) loadPage(page.messages.length, false);
  }, [loadPage]);

  // --- start ---

  useEffect(() => {
    api.listAccounts().then(
      (list) => {
        const accountsList = Array.isArray(list) ? list : [];
        setAccounts(accountsList);
        if (accountsList.length === 0) {
          noAccounts();
          return;
        }
        const stored = readStored<unknown>(LAST_ACCOUNT_KEY, null);
        setSelectedId((prev) => {
          if (prev && accountsList.some((a) => a.id === prev)) return prev;
          if (typeof stored === "string" && accountsList.some((a) => a.id === stored)) return stored;
          return accountsList[0].id;
        });
      },
      (error) => showToast(errorText(error)),
    );
  }, [showToast, noAccounts]);

  // Selecting an account: its folders, from memory or the disk cache at once, then from the server.
  useEffect(() => {
    if (!selectedId) return;
    writeStored(LAST_ACCOUNT_KEY, selectedId);
    const known = foldersRef.current[selectedId];
    if (known) adoptFolders(selectedId, known);
    else {
      api.cachedFolders(selectedId).then(
        (list) => {
          if (Array.isArray(list) && !foldersRef.current[selectedId]) adoptFolders(selectedId, list);
        },
        logFailure("Reading the cached folders"),
      );
    }
    refreshFolders(selectedId).catch((error) => showToast(errorText(error)));
  }, [selectedId, adoptFolders, refreshFolders, showToast]);

  // Another list: what is known of it shows at once, and the server's answer follows.
  useEffect(() => {
    for (const k of [...pages.current.keys()]) if (isSearchKey(k) && k !== key) pages.current.delete(k);
    if (!key) return;
    const { selectedId: accountId, folderId: pageFolder, query: searching } = now.current;
    if (!accountId || !pageFolder) return;
    if (searching) {
      loadPage(0, false);
      return;
    }
    if (pages.current.has(key)) {
      putPage(key, accountId, pageFolder, (prev) => prev);
      loadPage(0, true);
      return;
    }
    let still = true;
    // The server is asked at once, beside the cache: its answer still comes after the cached page,
    // quietly when there was one. Waiting for the cache first would add a round trip, and a turn of
    // the page's drawing, to every list not known yet.
    const asked = api.listMessages(accountId, pageFolder, 0, FIRST_PAGE_LIMIT);
    // Its failure is shown by the page's loading, which awaits it; until then it must not go unhandled.
    asked.catch(logFailure("Listing the messages"));
    api.cachedMessages(accountId, pageFolder).then(
      (cached) => {
        if (!still) return;
        if (cached && Array.isArray(cached.messages)) {
          putPage(key, accountId, pageFolder, (prev) => mergeFirstPage(key, prev, cached));
          loadPage(0, true, asked);
        } else loadPage(0, false, asked);
      },
      () => {
        if (still) loadPage(0, false, asked);
      },
    );
    return () => {
      still = false;
    };
  }, [key, loadPage, putPage]);

  // The first list drawn from an answer lets the work held for it go.
  useEffect(() => {
    if (key && answered.current.has(key)) reportFirstPaint();
  });

  // Polling: folders and the first page every minute, restarted when the list changes.
  useEffect(() => {
    if (!selectedId) return;
    const timer = setInterval(() => {
      refreshFolders(selectedId).catch(logFailure("Polling the folders"));
      if (!now.current.query) loadPage(0, true);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [selectedId, folderId, query, refreshFolders, loadPage]);

  // --- the core's news ---

  /** New counts, and a new first page, of a folder: from the core's watch on the server. */
  const takeMailChanged = useCallback(
    (payload: MailChanged) => {
      const { accountId, folderId: changed } = payload;
      // The watcher counts before it announces: counts that come while a change of the user's is on
      // its way, or just after it, may not hold it. They are checked with the server instead.
      const pending = (countsPending.current.get(accountId) ?? 0) > 0;
      const behind = pending || Date.now() - (lastCountEdit.current.get(accountId) ?? -Infinity) < RECENT_EDIT_MS;
      if (!behind) setInboxUnread((prev) => ({ ...prev, [accountId]: payload.unread }));
      const list = foldersRef.current[accountId];
      const shownUnread = list?.find((f) => f.id === changed)?.unread;
      if (behind && !pending && shownUnread !== undefined && shownUnread !== payload.unread)
        refreshFolders(accountId).catch(logFailure("Checking the counts"));
      if (list) {
        foldersRef.current = {
          ...foldersRef.current,
          [accountId]: list.map((f) =>
            f.id === changed ? { ...f, total: payload.total, unread: behind ? f.unread : payload.unread } : f,
          ),
        };
        setFoldersByAccount(foldersRef.current);
      }
      const changedKey = listKey(accountId, changed);
      if (pages.current.has(changedKey) && payload.page && Array.isArray(payload.page.messages)) {
        putPage(changedKey, accountId, changed, (prev) => mergeFirstPage(changedKey, prev, payload.page));
      }
    },
    [putPage, refreshFolders],
  );

  const takeAddedAccount = useCallback((added: AccountConfig) => {
    setAccounts((prev) => (prev.some((a) => a.id === added.id) ? prev : [...prev, added]));
    setSelectedId(added.id);
  }, []);

  useEvent<AccountConfig>(SETTINGS_EVENTS.accountUpdated, (updated) => {
    if (!updated || typeof updated.id !== "string") return;
    setAccounts((prev) => prev.map((a) => (a.id === updated.id ? updated : a)));
  });

  useEvent<string>(SETTINGS_EVENTS.accountRemoved, (removed) => {
    if (typeof removed !== "string") return;
    const remaining = accounts.filter((a) => a.id !== removed);
    setAccounts(remaining);
    const { [removed]: _gone, ...restFolders } = foldersRef.current;
    void _gone;
    foldersRef.current = restFolders;
    setFoldersByAccount(restFolders);
    const { [removed]: _view, ...restViews } = lastViews.current;
    void _view;
    lastViews.current = restViews;
    for (const k of [...pages.current.keys()]) if (k.startsWith(`${removed}|`)) pages.current.delete(k);
    bumpPages();
    if (now.current.selectedId === removed) {
      setSelectedId(remaining[0]?.id ?? null);
      if (remaining.length === 0) {
        dispatch({ type: "closeMessage" });
        setCurrent(null);
      }
    }
  });

  return {
    accounts,
    account,
    selectedId,
    setSelectedId,
    foldersByAccount,
    folders,
    inbox,
    view,
    folderId,
    currentFolder,
    key,
    shown,
    query,
    setQuery,
    loading,
    waiting,
    inboxUnread,
    pages,
    foldersRef,
    putPage,
    loadPage,
    loadMore,
    refresh,
    refreshFolders,
    setView,
    selectView,
    adjustFolderUnread,
    countsChanging,
    hide,
    bumpPages,
    takeMailChanged,
    takeAddedAccount,
  };
}

export type Mailbox = ReturnType<typeof useMailbox>;
