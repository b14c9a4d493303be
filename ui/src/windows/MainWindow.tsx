// The main window: it holds the interface's working state (accounts, folders, the list shown, the
// selection, the caches) and hands the sidebar, the list and the reader what they draw.
import { lazy, Suspense, useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { currentWindow, emitTo, startData } from "../bridge";
import { api, updateMenuState } from "../shell/api";
import { confirmAction, errorText, showNotifications } from "../shell/dialogs";
import { composeLabel, COMPOSE_EVENTS, CORE_EVENTS, SETTINGS_EVENTS, SETTINGS_LABEL, type ComposeDraftPayload, type ComposeSentPayload } from "../shell/events";
import { useEvent, useInterfaceSettings, useToast } from "../shell/hooks";
import type { AccountConfig, AttachmentInfo, CalendarInvite, Folder, FolderRole, MailChanged, MessageDetail, MessagePage, MessageSummary, SignatureSettings } from "../shell/records";
import type { FlagColor } from "../shell/flags";
import { hintOf, isChord } from "../shell/keys";
import { formatCount, initials } from "../shell/text";
import { useWindowTheme } from "../shell/theme";
import { DEFAULT_LAYOUT, fontStack, LAST_ACCOUNT_KEY, LAST_VIEWS_KEY, quoteColorsCss, readStored, writeStored, type SmartSection } from "../settings/settings";
import {
  affectedMessages,
  badgeCount,
  deleteQuestion,
  emptyButtonLabel,
  emptyQuestion,
  flagChecked,
  newMailNotes,
  readChanges,
  toggledFlag,
} from "../main/actions";
import { ContextMenu, flagEntries, moveEntries, ReaderToolbar, type MenuEntry } from "../main/Menus";
import { clampList, clampSidebar, fitPanes, readLayout, roomForSidebar, writeLayout, type Layout } from "../main/layout";
import { MessageList, type SmartListInfo } from "../main/MessageList";
import type { RowClick } from "../main/MessageRow";
import {
  appendPage,
  archiveFolder,
  defaultView,
  FIRST_PAGE_LIMIT,
  folderOfRole,
  isSearchKey,
  listKey,
  listedMessageKey,
  MessageCache,
  messageKey,
  mergeFirstPage,
  NEXT_PAGE_LIMIT,
  toShown,
  validView,
  viewFolderId,
  withoutHidden,
  type MessageChanges,
  type ShownPage,
  type View,
} from "../main/pages";
import { ReaderPane } from "../main/ReaderPane";
import { Resizer } from "../main/Resizer";
import { Sidebar } from "../main/Sidebar";
import {
  addCorrespondents,
  loadCorrespondents,
  loadPins,
  loadVips,
  nextFillTarget,
  savePins,
  SMART_FILL_LIMIT,
  sortIntoSections,
  toggleVip,
  togglePins,
  isPinned,
  updatePinned,
  type PinMap,
  type SectionCount,
  type SmartSectionId,
} from "../main/smart";
import { buildRows, EMPTY_FILTER, filterActive, newestFirst, type ListFilter, type Row } from "../main/threads";
import { ComposeIcon, RefreshIcon, SidebarIcon } from "../main/icons";
import { useAiSummary } from "../reader/AiSummary";
import { cardShown } from "../updates/updates";
import { useUpdates } from "../updates/useUpdates";
import { UpdateCard, UpdateDialog } from "../updates/UpdateViews";
import { readFirstScreen, startAccount, startState } from "../main/firstScreen";

// Dialogs are not on the first screen: their code loads when one is first opened.
const NewFolderDialog = lazy(() => import("../main/Dialogs").then((m) => ({ default: m.NewFolderDialog })));
const RawSourceDialog = lazy(() => import("../main/Dialogs").then((m) => ({ default: m.RawSourceDialog })));
const SettingsSheet = lazy(() => import("../settings/SettingsSheet").then((m) => ({ default: m.SettingsSheet })));
const AboutDialog = lazy(() => import("../about/AboutDialog").then((m) => ({ default: m.AboutDialog })));

const POLL_MS = 60_000;
const PREFETCH_DELAY_MS = 400;
const PREFETCH_FIRST_ROWS = 12;
const UNHIDE_MS = 30_000;
const SENT_RELOAD_MS = 1_500;

export type ComposeMode = "new" | "reply" | "replyAll" | "forward";

export interface ComposeRequest {
  mode: ComposeMode;
  source?: MessageDetail;
  draft?: MessageDetail;
  to?: string;
}

type Current = { accountId: string; view: View };

function isTextTarget(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable;
}

type KeyOf = (m: { folderId: string; id: string }) => string;

// A message opened from inside a conversation may be a Sent one: its row is found by its thread.
function rowIndexOf(rows: Row[], key: string | null, keyOf: KeyOf): number {
  if (key === null) return -1;
  const own = rows.findIndex((r) => keyOf(r.message) === key || r.messages.some((m) => keyOf(m) === key));
  return own >= 0 ? own : rows.findIndex((r) => r.thread.some((m) => keyOf(m) === key));
}

// The row holding a message of the list shown (not one of its Sent messages).
const rowOf = (rows: Row[], key: string, keyOf: KeyOf) => rows.find((r) => r.messages.some((m) => keyOf(m) === key));

const NO_IDS: ReadonlySet<string> = new Set();

const belongs = (m: MessageSummary, folderId: string) => !m.folderId || m.folderId === folderId;

// State updates that keep the set already held when nothing would change, so that the effects run
// at start (and on every change of list) do not draw the window a second time for nothing.
const noIds = (prev: Set<string>) => (prev.size === 0 ? prev : new Set<string>());
const sameMembers = (next: Set<string>) => (prev: Set<string>) =>
  prev.size === next.size && [...next].every((v) => prev.has(v)) ? prev : next;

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
  answer.catch(() => {});
  firstFolders = { accountId, answer };
}

function takeFirstFolders(accountId: string): Promise<Folder[]> | null {
  const asked = firstFolders;
  firstFolders = null;
  return asked && asked.accountId === accountId ? asked.answer : null;
}

export function MainWindow() {
  const [settings, updateSettings] = useInterfaceSettings(SETTINGS_LABEL);
  const theme = useWindowTheme(settings.theme);
  const { toast, showToast, clearToast } = useToast();
  // The first screen is drawn from what the core handed the page at load; the answers follow.
  const [initial] = useState(() =>
    startState(readFirstScreen(startData()), readStored<unknown>(LAST_ACCOUNT_KEY, null), readStored<Record<string, View>>(LAST_VIEWS_KEY, {})),
  );

  const [accounts, setAccounts] = useState<AccountConfig[]>(initial.accounts);
  const [selectedId, setSelectedId] = useState<string | null>(initial.selectedId);
  const [foldersByAccount, setFoldersByAccount] = useState<Record<string, Folder[]>>(initial.folders);
  const [current, setCurrent] = useState<Current | null>(initial.current);
  const [loading, setLoading] = useState(false);
  const [query, setQuery] = useState("");
  const [filter, setFilter] = useState<ListFilter>(EMPTY_FILTER);
  // Messages are named by `listedMessageKey` (account, folder and id): ids repeat across folders.
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const [selectedKeys, setSelectedKeys] = useState<Set<string>>(() => new Set());
  const [anchorKey, setAnchorKey] = useState<string | null>(null);
  const [expandedExceptions, setExpandedExceptions] = useState<Set<string>>(() => new Set());
  const [openThreadKey, setOpenThreadKey] = useState<string | null>(null);
  const [openMessage, setOpenMessage] = useState<MessageDetail | null>(null);
  const [readerLoading, setReaderLoading] = useState(false);
  const [vips, setVips] = useState<Set<string>>(() => (initial.selectedId ? loadVips(initial.selectedId) : new Set()));
  const [pins, setPins] = useState<PinMap>(loadPins);
  const [correspondents, setCorrespondents] = useState<Set<string>>(() =>
    initial.selectedId ? loadCorrespondents(initial.selectedId) : new Set(),
  );
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  // A window too narrow for the sidebar (a small screen, or zoomed in) starts without it.
  const [sidebarShown, setSidebarShown] = useState(() => roomForSidebar(readLayout(), window.innerWidth));
  const [sheet, setSheet] = useState<{ shown: boolean; tab: string }>({ shown: initial.noAccounts, tab: "accounts" });
  const [aboutShown, setAboutShown] = useState(false);
  const [inboxUnread, setInboxUnread] = useState<Record<string, number>>({});
  const [layout, setLayout] = useState<Layout>(readLayout);
  const [sentMessages, setSentMessages] = useState<MessageSummary[]>([]);
  const [sentReload, bumpSentReload] = useReducer((n: number) => n + 1, 0);
  const [sectionCounts, setSectionCounts] = useState<Record<string, Record<SmartSectionId, SectionCount>>>({});
  const [, bumpPages] = useReducer((n: number) => n + 1, 0);
  const [rawFor, setRawFor] = useState<{ accountId: string; message: MessageSummary } | null>(null);
  const [newFolder, setNewFolder] = useState<{ accountId: string; ids: string[]; folderId: string | null } | null>(null);
  const [contextMenu, setContextMenu] = useState<{ x: number; y: number } | null>(null);
  const [whiteKeys, setWhiteKeys] = useState<Set<string>>(() => new Set());
  const invites = useRef(new Map<string, Promise<CalendarInvite | null>>());

  // Kept outside React's state: read and changed by answers that arrive at any time.
  const pages = useRef<Map<string, ShownPage>>(initial.pages);
  const foldersRef = useRef<Record<string, Folder[]>>(initial.folders);
  const messageCache = useRef(new MessageCache());
  const prefetching = useRef(new Set<string>());
  const hidden = useRef(new Map<string, Set<string>>());
  const lastViews = useRef<Record<string, View>>(initial.lastViews);
  const openingKey = useRef<string | null>(null);
  const requests = useRef(0);
  const markReadTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastHandledAccount = useRef<string | null>(null);
  const signatures = useRef<SignatureSettings | null>(initial.signatures);
  const composeMap = useRef(new Map<string, unknown>());
  const draftMap = useRef(new Map<string, string>());
  const openComposeIds = useRef(new Set<string>());
  const updates = useUpdates({ automatic: settings.checkForUpdates, composeOpen: () => openComposeIds.current.size > 0 });
  const fillStopped = useRef(new Set<string>());
  const fillBusy = useRef(new Set<string>());

  // --- what the window shows, derived ---

  const account = accounts.find((a) => a.id === selectedId) ?? null;
  const folders = selectedId ? foldersByAccount[selectedId] : undefined;
  const inbox = folderOfRole(folders, "inbox");
  const rawView = current && current.accountId === selectedId ? current.view : null;
  // With the Smart Inbox on, VIP is one of its sections rather than a view of its own.
  const view: View | null = settings.smartInbox && rawView?.type === "vip" && inbox ? { type: "folder", id: inbox.id } : rawView;
  const folderId = viewFolderId(view, folders);
  const keyOf = useCallback<KeyOf>((m) => listedMessageKey(selectedId ?? "", folderId ?? "", m), [selectedId, folderId]);
  const currentFolder = folders?.find((f) => f.id === folderId);
  const key = selectedId && folderId ? listKey(selectedId, folderId, query) : "";
  const shown = key ? (pages.current.get(key) ?? null) : null;
  const sentFolder = folderOfRole(folders, "sent");
  const draftsFolder = folderOfRole(folders, "drafts");
  const smartActive = !!(settings.smartInbox && view?.type === "folder" && inbox && view.id === inbox.id && !query);

  const folderPins = useMemo(
    () => (selectedId && folderId ? (pins[selectedId] ?? []).filter((p) => p.folderId === folderId) : []),
    [pins, selectedId, folderId],
  );

  const rows = useMemo(
    () =>
      buildRows({
        messages: shown?.messages ?? [],
        pins: folderPins,
        conversations: settings.threading,
        sent: sentMessages,
        accountEmail: account?.email ?? "",
        vipOnly: view?.type === "vip" ? vips : null,
        filter,
        // Only the filter looks at the selection; without one the rows need not follow it.
        selected: filterActive(filter) ? selectedKeys : NO_IDS,
        keyOf,
      }),
    [shown, folderPins, settings.threading, sentMessages, account?.email, view?.type, vips, filter, selectedKeys, keyOf],
  );

  const repliedThreads = useMemo(
    () => new Set(sentMessages.map((m) => m.threadKey).filter((k): k is string => !!k)),
    [sentMessages],
  );

  const sections = useMemo(
    () =>
      smartActive
        ? sortIntoSections(
            rows,
            {
              vips,
              correspondents,
              repliedThreads,
              placements: settings.smartInboxSenders ?? {},
              accountEmail: account?.email ?? "",
            },
            settings.smartInboxTab,
          )
        : null,
    [smartActive, rows, vips, correspondents, repliedThreads, settings.smartInboxSenders, settings.smartInboxTab, account?.email],
  );

  const navRows = sections ? sections.rows[sections.active] : rows;

  const vipsRef = useRef(vips);
  vipsRef.current = vips;
  const repliedRef = useRef<ReadonlySet<string>>(repliedThreads);
  repliedRef.current = repliedThreads;

  // Everything the answers and timers need, as of the last render.
  const live = useRef({
    selectedId, folderId, query, key, account, accounts, rows, navRows, settings, selectedKeys, focusedKey, anchorKey,
    openThreadKey, openMessage, sheet, view, folders, theme, correspondents, keyOf,
  });
  live.current = {
    selectedId, folderId, query, key, account, accounts, rows, navRows, settings, selectedKeys, focusedKey, anchorKey,
    openThreadKey, openMessage, sheet, view, folders, theme, correspondents, keyOf,
  };

  // --- pages ---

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
      const { selectedId: accountId, folderId: pageFolder, query: searching, key: pageKey } = live.current;
      if (!accountId || !pageFolder) return;
      const number = ++requests.current;
      if (!quiet) setLoading(true);
      try {
        const answer = searching
          ? await api.searchMessages(accountId, pageFolder, searching)
          : await (asked ??
              api.listMessages(accountId, pageFolder, offset, offset === 0 ? FIRST_PAGE_LIMIT : NEXT_PAGE_LIMIT));
        if (number !== requests.current) return;
        putPage(pageKey, accountId, pageFolder, (prev) =>
          offset > 0 ? (prev ? appendPage(prev, answer) : toShown(pageKey, answer)) : mergeFirstPage(pageKey, prev, answer),
        );
      } catch (error) {
        if (!quiet && number === requests.current) showToast(errorText(error));
      } finally {
        if (number === requests.current) setLoading(false);
      }
    },
    [putPage, showToast],
  );

  // --- folders and views ---

  const adoptFolders = useCallback((accountId: string, list: Folder[]) => {
    // The same folders again (the cached list confirmed, or a poll with no change) draw nothing.
    const held = foldersRef.current[accountId];
    if (held && held !== list && sameFolders(held, list)) list = held;
    if (held !== list) {
      foldersRef.current = { ...foldersRef.current, [accountId]: list };
      setFoldersByAccount(foldersRef.current);
    }
    if (accountId !== live.current.selectedId) return;
    setCurrent((prev) => {
      if (prev && prev.accountId === accountId) return prev;
      const chosen = validView(lastViews.current[accountId], list) ?? defaultView(list);
      if (!chosen) return prev;
      // Remembered for this run only: only a choice of the user is stored.
      lastViews.current = { ...lastViews.current, [accountId]: chosen };
      return { accountId, view: chosen };
    });
  }, []);

  const refreshFolders = useCallback(
    async (accountId: string) => {
      const list = await (takeFirstFolders(accountId) ?? api.listFolders(accountId));
      // The first folders of an account choose its list: rendered now, in this task, so the list's
      // loading starts before the browser lays out and paints the new sidebar, not after.
      if (foldersRef.current[accountId]) adoptFolders(accountId, list);
      else flushSync(() => adoptFolders(accountId, list));
      return list;
    },
    [adoptFolders],
  );

  const setView = useCallback((accountId: string, next: View) => {
    lastViews.current = { ...lastViews.current, [accountId]: next };
    writeStored(LAST_VIEWS_KEY, lastViews.current);
    setCurrent({ accountId, view: next });
  }, []);

  // --- selection and opening ---

  const cancelMarkRead = useCallback(() => {
    if (markReadTimer.current) clearTimeout(markReadTimer.current);
    markReadTimer.current = null;
  }, []);

  const clearSelection = useCallback(() => {
    cancelMarkRead();
    setOpenThreadKey(null);
    setFocusedKey(null);
    setSelectedKeys(new Set());
    openingKey.current = null;
    setOpenMessage(null);
    setReaderLoading(false);
  }, [cancelMarkRead]);

  const updateMessages = useCallback(
    (ids: string[], changes: MessageChanges) => {
      const { selectedId: accountId, folderId: pageFolder, key: pageKey } = live.current;
      if (!accountId || !pageFolder) return;
      // The ids are the list folder's own: the same ids elsewhere (Sent replies) are other messages.
      const idSet = new Set(ids);
      const keys = new Set(ids.map((id) => messageKey(accountId, pageFolder, id)));
      const changed = (m: MessageSummary) => keys.has(listedMessageKey(accountId, pageFolder, m));
      putPage(pageKey, accountId, pageFolder, (prev) =>
        prev ? { ...prev, messages: prev.messages.map((m) => (changed(m) ? { ...m, ...changes } : m)) } : null,
      );
      setPins((prev) => {
        const list = prev[accountId];
        if (!list) return prev;
        const next = { ...prev, [accountId]: updatePinned(list, pageFolder, idSet, changes) };
        savePins(next);
        return next;
      });
      setOpenMessage((m) => (m && changed(m) ? { ...m, ...changes } : m));
      messageCache.current.update(keys, changes);
    },
    [putPage],
  );

  const adjustFolderUnread = useCallback((delta: number) => {
    const { selectedId: accountId, folderId: pageFolder } = live.current;
    if (!accountId || !pageFolder) return;
    const list = foldersRef.current[accountId];
    if (!list) return;
    foldersRef.current = {
      ...foldersRef.current,
      [accountId]: list.map((f) => (f.id === pageFolder ? { ...f, unread: Math.max(0, f.unread + delta) } : f)),
    };
    setFoldersByAccount(foldersRef.current);
  }, []);

  const markRead = useCallback(
    (accountId: string, pageFolder: string, ids: string[]) => {
      updateMessages(ids, { unread: false });
      adjustFolderUnread(-ids.length);
      api.setRead(accountId, pageFolder, ids, true).catch((error) => showToast(errorText(error)));
    },
    [updateMessages, adjustFolderUnread, showToast],
  );

  const openMessageOf = useCallback(
    (summary: MessageSummary, fromThread: boolean) => {
      const { selectedId: accountId, folderId: pageFolder, settings: s, rows: allRows, keyOf: keyIn } = live.current;
      if (!accountId || !pageFolder) return;
      cancelMarkRead();
      const ownFolder = summary.folderId || pageFolder;
      const cacheKey = messageKey(accountId, ownFolder, summary.id);
      setOpenThreadKey(fromThread ? cacheKey : null);
      setFocusedKey(cacheKey);
      setSelectedKeys(new Set([cacheKey]));
      setAnchorKey(cacheKey);
      openingKey.current = cacheKey;

      const cached = messageCache.current.get(cacheKey);
      if (cached) {
        setOpenMessage({ ...cached, unread: summary.unread, flagged: summary.flagged, flagColor: summary.flagColor });
        setReaderLoading(false);
      } else {
        setOpenMessage(null);
        setReaderLoading(true);
        api.getMessage(accountId, ownFolder, summary.id).then(
          (detail) => {
            messageCache.current.set(cacheKey, detail);
            messageCache.current.trim();
            if (openingKey.current === cacheKey) {
              setOpenMessage(detail);
              setReaderLoading(false);
            }
          },
          (error) => {
            if (openingKey.current === cacheKey) setReaderLoading(false);
            showToast(errorText(error));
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
    [cancelMarkRead, markRead, showToast],
  );

  const selectMany = useCallback(
    (keys: Set<string>, focus: string) => {
      if (keys.size === 1) {
        const only = [...keys][0];
        const { rows: allRows, keyOf: keyIn } = live.current;
        const message = rowOf(allRows, only, keyIn)?.messages.find((m) => keyIn(m) === only);
        if (message) {
          openMessageOf(message, false);
          return;
        }
      }
      cancelMarkRead();
      setOpenThreadKey(null);
      setOpenMessage(null);
      setReaderLoading(false);
      setSelectedKeys(keys);
      setFocusedKey(focus);
      openingKey.current = focus;
    },
    [openMessageOf, cancelMarkRead],
  );

  const loadMessage = useCallback(async (summary: MessageSummary) => {
    const { selectedId: accountId, folderId: pageFolder } = live.current;
    if (!accountId || !pageFolder) throw "No account is selected";
    const ownFolder = summary.folderId || pageFolder;
    const cacheKey = messageKey(accountId, ownFolder, summary.id);
    const cached = messageCache.current.get(cacheKey);
    if (cached) return cached;
    const detail = await api.getMessage(accountId, ownFolder, summary.id);
    messageCache.current.set(cacheKey, detail);
    return detail;
  }, []);

  const prefetchRows = useCallback((summaries: MessageSummary[]) => {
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
      api
        .prefetchMessages(accountId, ownFolder, ids)
        .then((details) => {
          for (const detail of details) {
            const cacheKey = messageKey(accountId, ownFolder, detail.id);
            if (!messageCache.current.has(cacheKey)) messageCache.current.set(cacheKey, detail);
          }
          messageCache.current.trim();
        })
        .catch(() => {})
        .finally(() => {
          for (const id of ids) prefetching.current.delete(messageKey(accountId, ownFolder, id));
        });
    }
  }, []);

  /** Takes messages out of the list and opens the one that now stands where they were. */
  const removeFromView = useCallback(
    (ids: string[]) => {
      const { selectedId: accountId, folderId: pageFolder, key: pageKey, navRows: order } = live.current;
      if (!accountId || !pageFolder) return;
      const gone = new Set(ids);
      setPins((prev) => {
        const list = prev[accountId];
        if (!list || !list.some((p) => p.folderId === pageFolder && gone.has(p.id))) return prev;
        const next = { ...prev, [accountId]: list.filter((p) => !(p.folderId === pageFolder && gone.has(p.id))) };
        savePins(next);
        return next;
      });
      let last = -1;
      order.forEach((r, i) => {
        if (r.messages.some((m) => gone.has(m.id))) last = i;
      });
      let pick: MessageSummary | null = null;
      if (last >= 0) {
        const after = order.slice(last + 1).find((r) => !gone.has(r.message.id));
        const before = [...order.slice(0, last)].reverse().find((r) => !gone.has(r.message.id));
        pick = (after ?? before)?.message ?? null;
      }
      putPage(pageKey, accountId, pageFolder, (prev) => {
        if (!prev) return null;
        const messages = prev.messages.filter((m) => !gone.has(m.id));
        return { ...prev, messages, total: Math.max(0, prev.total - (prev.messages.length - messages.length)) };
      });
      clearSelection();
      if (pick) openMessageOf(pick, false);
    },
    [putPage, clearSelection, openMessageOf],
  );

  /** Runs a command that takes messages away, keeping them out of every page until it is settled. */
  const hideAndRun = useCallback(
    (accountId: string, pageFolder: string, ids: string[], command: () => Promise<unknown>) => {
      const hiddenKey = `${accountId}|${pageFolder}`;
      const set = hidden.current.get(hiddenKey) ?? new Set<string>();
      for (const id of ids) set.add(id);
      hidden.current.set(hiddenKey, set);
      const unhide = () => {
        const now = hidden.current.get(hiddenKey);
        if (!now) return;
        for (const id of ids) now.delete(id);
        if (now.size === 0) hidden.current.delete(hiddenKey);
      };
      removeFromView(ids);
      return command().then(
        () => {
          refreshFolders(accountId).catch(() => {});
          setTimeout(unhide, UNHIDE_MS);
        },
        (error) => {
          unhide();
          showToast(errorText(error));
          loadPage(0, true);
        },
      );
    },
    [removeFromView, refreshFolders, showToast, loadPage],
  );

  // --- compose windows and links ---

  const openCompose = useCallback(
    (request: ComposeRequest) => {
      const { account: acc, settings: s, folders: list, theme: effective, correspondents: known } = live.current;
      if (!acc) return;
      // Drafts being edited, by account, Drafts folder and id (see the compose-draft event).
      const draftId = request.draft ? messageKey(acc.id, folderOfRole(list, "drafts")?.id ?? "", request.draft.id) : null;
      if (draftId) {
        for (const [composeId, editing] of draftMap.current) {
          if (editing === draftId) {
            api.focusComposeWindow(composeId).catch((error) => showToast(errorText(error)));
            return;
          }
        }
      }
      const composeId = crypto.randomUUID();
      if (draftId) draftMap.current.set(composeId, draftId);
      const quote = quoteColorsCss(s.quoteColors);
      composeMap.current.set(composeId, {
        request,
        account: acc,
        sentFolderId: folderOfRole(list, "sent")?.id ?? null,
        draftsFolderId: folderOfRole(list, "drafts")?.id ?? null,
        trashFolderId: folderOfRole(list, "trash")?.id ?? null,
        font: s.writingFont,
        quoteColors: quote,
        dark: effective === "dark" && !s.lightReader,
        alwaysShowBcc: s.alwaysShowBcc,
        alwaysShowFrom: s.alwaysShowFrom,
        composeFormat: s.composeFormat,
        contactSuggestions: s.contactSuggestions,
        contactSources: s.contactSources,
        knownAddresses: [...known],
        signatures: signatures.current,
      });
      openComposeIds.current.add(composeId);
      api.openComposeWindow(composeId).catch((error) => {
        composeMap.current.delete(composeId);
        draftMap.current.delete(composeId);
        openComposeIds.current.delete(composeId);
        showToast(errorText(error));
      });
    },
    [showToast],
  );

  const openLink = useCallback(
    (url: string) => {
      if (typeof url !== "string") return;
      const lower = url.toLowerCase();
      if (lower.startsWith("mailto:")) {
        const rest = url.slice("mailto:".length);
        const end = rest.indexOf("?");
        const raw = end >= 0 ? rest.slice(0, end) : rest;
        let to = raw;
        try {
          to = decodeURIComponent(raw);
        } catch {
          // A broken escape is taken as written.
        }
        openCompose({ mode: "new", to });
      } else if (lower.startsWith("http:") || lower.startsWith("https:")) {
        api.openUrl(url).catch((error) => showToast(errorText(error)));
      }
    },
    [openCompose, showToast],
  );

  const openSettings = useCallback(
    (tab?: string) => {
      if (live.current.accounts.length > 0) {
        api.openSettingsWindow(tab ?? "").catch((error) => showToast(errorText(error)));
      } else {
        setSheet((prev) => ({ shown: true, tab: tab ?? prev.tab }));
      }
    },
    [showToast],
  );

  // --- start ---

  useEffect(() => {
    api.getSignatures().then(
      (answer) => {
        signatures.current = answer;
      },
      () => {},
    );
    api.listAccounts().then(
      (list) => {
        const accountsList = Array.isArray(list) ? list : [];
        setAccounts(accountsList);
        if (accountsList.length === 0) {
          setSheet({ shown: true, tab: "accounts" });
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
  }, [showToast]);

  // Selecting an account: its folders, from memory or the disk cache at once, then from the server.
  useEffect(() => {
    if (!selectedId) return;
    writeStored(LAST_ACCOUNT_KEY, selectedId);
    if (lastHandledAccount.current !== selectedId) {
      lastHandledAccount.current = selectedId;
      openingKey.current = null;
      setOpenMessage(null);
      setOpenThreadKey(null);
      setFocusedKey(null);
      setSelectedKeys(noIds);
    }
    setVips(sameMembers(loadVips(selectedId)));
    setCorrespondents(sameMembers(loadCorrespondents(selectedId)));
    const known = foldersRef.current[selectedId];
    if (known) adoptFolders(selectedId, known);
    else {
      api.cachedFolders(selectedId).then(
        (list) => {
          if (Array.isArray(list) && !foldersRef.current[selectedId]) adoptFolders(selectedId, list);
        },
        () => {},
      );
    }
    refreshFolders(selectedId).catch((error) => showToast(errorText(error)));
  }, [selectedId, adoptFolders, refreshFolders, showToast]);

  // Another list: what is known of it shows at once, and the server's answer follows.
  useEffect(() => {
    openingKey.current = null;
    cancelMarkRead();
    setFocusedKey(null);
    setSelectedKeys(noIds);
    setOpenThreadKey(null);
    setOpenMessage(null);
    setReaderLoading(false);
    for (const k of [...pages.current.keys()]) if (isSearchKey(k) && k !== key) pages.current.delete(k);
    if (!key) return;
    const { selectedId: accountId, folderId: pageFolder, query: searching } = live.current;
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
    asked.catch(() => {});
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
  }, [key, loadPage, putPage, cancelMarkRead]);

  // Polling: folders and the first page every minute, restarted when the list changes.
  useEffect(() => {
    if (!selectedId) return;
    const timer = setInterval(() => {
      refreshFolders(selectedId).catch(() => {});
      if (!live.current.query) loadPage(0, true);
    }, POLL_MS);
    return () => clearInterval(timer);
  }, [selectedId, folderId, query, refreshFolders, loadPage]);

  useEffect(() => cancelMarkRead, [selectedId, folderId, cancelMarkRead]);

  // The expanded conversations that differ from the default start over when the default changes.
  const expandDefault = settings.threading && settings.expandConversations;
  useEffect(() => setExpandedExceptions(noIds), [expandDefault]);

  // The Sent list feeds conversations and the Smart Inbox.
  const sentWanted =
    !!sentFolder &&
    !!folderId &&
    folderId !== sentFolder.id &&
    folderId !== draftsFolder?.id &&
    folderId !== folderOfRole(folders, "all")?.id &&
    (settings.threading || smartActive);
  const sentFolderId = sentFolder?.id ?? null;
  useEffect(() => {
    if (!sentWanted || !selectedId || !sentFolderId) {
      setSentMessages((prev) => (prev.length === 0 ? prev : []));
      return;
    }
    let still = true;
    let fresh = false;
    const sentKey = listKey(selectedId, sentFolderId);
    const known = pages.current.get(sentKey);
    if (known) setSentMessages(known.messages);
    else {
      api.cachedMessages(selectedId, sentFolderId).then(
        (cached) => {
          if (still && !fresh && cached && Array.isArray(cached.messages)) setSentMessages(cached.messages);
        },
        () => {},
      );
    }
    api.listMessages(selectedId, sentFolderId, 0, FIRST_PAGE_LIMIT).then(
      (page) => {
        if (!still) return;
        fresh = true;
        setSentMessages(page.messages);
        putPage(sentKey, selectedId, sentFolderId, (prev) => mergeFirstPage(sentKey, prev, page));
      },
      () => {},
    );
    return () => {
      still = false;
    };
  }, [sentWanted, selectedId, sentFolderId, sentReload, putPage]);

  // Everyone the user wrote to is a correspondent.
  useEffect(() => {
    if (!selectedId || sentMessages.length === 0) return;
    const next = addCorrespondents(
      selectedId,
      live.current.correspondents,
      sentMessages.flatMap((m) => m.to.map((a) => a.email)),
    );
    if (next) setCorrespondents(next);
  }, [sentMessages, selectedId]);

  // The Smart Inbox sorts the newest thousand messages: load up to that many, 200 at a time.
  useEffect(() => {
    if (!smartActive || !selectedId || !folderId || !shown || loading || !account) return;
    if (fillStopped.current.has(key) || fillBusy.current.has(key)) return;
    const loaded = shown.messages.length;
    const target = nextFillTarget(loaded, shown.total);
    if (target === null) return;
    const fillKey = key;
    fillBusy.current.add(fillKey);
    const graph = account.kind === "microsoft";
    const request = graph
      ? api.listMessages(selectedId, folderId, loaded, Math.min(200, target - loaded))
      : api.listMessages(selectedId, folderId, 0, target);
    request
      .then(
        (answer) => {
          const before = pages.current.get(fillKey)?.messages.length ?? 0;
          if (graph) {
            if (answer.messages.length === 0) fillStopped.current.add(fillKey);
            else putPage(fillKey, selectedId, folderId, (prev) => (prev ? appendPage(prev, answer) : toShown(fillKey, answer)));
          } else {
            if (answer.messages.length <= before) fillStopped.current.add(fillKey);
            putPage(fillKey, selectedId, folderId, (prev) => mergeFirstPage(fillKey, prev, answer));
          }
          // An answer of only known messages would otherwise be asked for again and again.
          if ((pages.current.get(fillKey)?.messages.length ?? 0) <= before) fillStopped.current.add(fillKey);
        },
        () => fillStopped.current.add(fillKey),
      )
      .finally(() => {
        fillBusy.current.delete(fillKey);
        bumpPages();
      });
  }, [smartActive, selectedId, folderId, key, shown, loading, account, putPage]);

  // Section counts are remembered per account for the sidebar.
  useEffect(() => {
    if (!sections || !selectedId) return;
    setSectionCounts((prev) => {
      const old = prev[selectedId];
      if (old && JSON.stringify(old) === JSON.stringify(sections.counts)) return prev;
      return { ...prev, [selectedId]: sections.counts };
    });
  }, [sections, selectedId]);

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
  }, [focusedKey, prefetchRows]);

  // --- events ---

  useEvent<MailChanged>(CORE_EVENTS.mailChanged, (payload) => {
    if (!payload || typeof payload.accountId !== "string" || typeof payload.folderId !== "string") return;
    const { accountId, folderId: changed } = payload;
    setInboxUnread((prev) => ({ ...prev, [accountId]: payload.unread }));
    const list = foldersRef.current[accountId];
    if (list) {
      foldersRef.current = {
        ...foldersRef.current,
        [accountId]: list.map((f) => (f.id === changed ? { ...f, total: payload.total, unread: payload.unread } : f)),
      };
      setFoldersByAccount(foldersRef.current);
    }
    const changedKey = listKey(accountId, changed);
    if (pages.current.has(changedKey) && payload.page && Array.isArray(payload.page.messages)) {
      putPage(changedKey, accountId, changed, (prev) => mergeFirstPage(changedKey, prev, payload.page));
    }
    notifyNewMail(payload);
  });

  useEvent<string>(CORE_EVENTS.composeMailto, (url) => openLink(url));

  useEvent<string>(CORE_EVENTS.menu, (id) => {
    const s = live.current;
    switch (id) {
      case "refresh":
        refresh();
        return;
      case "toggle-sidebar":
        setSidebarShown((v) => !v);
        return;
      case "settings":
        openSettings();
        return;
      case "accounts":
        openSettings("accounts");
        return;
      case "about":
        setAboutShown(true);
        return;
      case "new-message":
        if (s.account) openCompose({ mode: "new" });
        return;
      case "check-updates":
        updates.checkNow();
        return;
      default:
        if (typeof id !== "string") return;
        if (id.startsWith("go-")) goTo(id);
        else menuAction(id);
    }
  });

  useEvent<null>(SETTINGS_EVENTS.checkUpdates, () => updates.checkNow());

  useEvent<string>(COMPOSE_EVENTS.ready, (composeId) => {
    const init = composeMap.current.get(composeId);
    if (init !== undefined) emitTo(composeLabel(composeId), COMPOSE_EVENTS.init, init).catch(() => {});
  });

  useEvent<ComposeDraftPayload>(COMPOSE_EVENTS.draft, (payload) => {
    if (!payload) return;
    const drafts = folderOfRole(foldersRef.current[payload.accountId], "drafts")?.id ?? "";
    const draftKey = (id: string) => messageKey(payload.accountId, drafts, id);
    if (payload.draftId) draftMap.current.set(payload.composeId, draftKey(payload.draftId));
    else draftMap.current.delete(payload.composeId);
    const s = live.current;
    if (payload.accountId !== s.selectedId || !s.selectedId) return;
    if (payload.replaced) {
      const replaced = draftKey(payload.replaced);
      if (s.selectedKeys.has(replaced) || (s.openMessage && s.keyOf(s.openMessage) === replaced)) clearSelection();
    }
    if (s.folderId && s.folderId === folderOfRole(s.folders, "drafts")?.id) loadPage(0, true);
    refreshFolders(s.selectedId).catch(() => {});
  });

  useEvent<ComposeSentPayload>(COMPOSE_EVENTS.sent, (payload) => {
    if (!payload) return;
    const recipients = Array.isArray(payload.recipients) ? payload.recipients : [];
    const s = live.current;
    if (payload.accountId === s.selectedId) {
      const next = addCorrespondents(payload.accountId, s.correspondents, recipients);
      if (next) setCorrespondents(next);
    } else if (typeof payload.accountId === "string") {
      addCorrespondents(payload.accountId, loadCorrespondents(payload.accountId), recipients);
    }
    showToast("Message sent");
    if (payload.accountId === s.selectedId && s.folderId && s.folderId === folderOfRole(s.folders, "sent")?.id) loadPage(0, true);
    setTimeout(bumpSentReload, SENT_RELOAD_MS);
  });

  useEvent<string>(COMPOSE_EVENTS.closed, (label) => {
    if (typeof label !== "string" || !label.startsWith("compose-")) return;
    const composeId = label.slice("compose-".length);
    composeMap.current.delete(composeId);
    draftMap.current.delete(composeId);
    openComposeIds.current.delete(composeId);
  });

  useEvent<null>(COMPOSE_EVENTS.openAiSettings, () => openSettings("ai"));

  useEvent<SignatureSettings>(SETTINGS_EVENTS.signatures, (next) => {
    signatures.current = next;
  });

  const takeAddedAccount = useCallback((added: AccountConfig) => {
    if (!added || typeof added.id !== "string") return;
    setAccounts((prev) => (prev.some((a) => a.id === added.id) ? prev : [...prev, added]));
    setSelectedId(added.id);
    setSheet((prev) => ({ ...prev, shown: false }));
  }, []);
  const takeSignatures = useCallback((next: SignatureSettings) => {
    signatures.current = next;
  }, []);

  useEvent<AccountConfig>(SETTINGS_EVENTS.accountAdded, takeAddedAccount);

  useEvent<AccountConfig>(SETTINGS_EVENTS.accountUpdated, (updated) => {
    if (!updated || typeof updated.id !== "string") return;
    setAccounts((prev) => prev.map((a) => (a.id === updated.id ? updated : a)));
  });

  useEvent<string>(SETTINGS_EVENTS.accountRemoved, (removed) => {
    if (typeof removed !== "string") return;
    const remaining = live.current.accounts.filter((a) => a.id !== removed);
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
    if (live.current.selectedId === removed) {
      setSelectedId(remaining[0]?.id ?? null);
      if (remaining.length === 0) {
        setOpenMessage(null);
        setCurrent(null);
      }
    }
  });

  useEvent<string>(SETTINGS_EVENTS.vips, (accountId) => {
    if (accountId === live.current.selectedId) setVips(loadVips(accountId));
  });

  // --- actions of this window ---

  function refresh() {
    const accountId = live.current.selectedId;
    if (accountId) refreshFolders(accountId).catch((error) => showToast(errorText(error)));
    loadPage(0, false);
  }

  function goTo(menuId: string) {
    const s = live.current;
    if (!s.selectedId || !s.account) return;
    if (menuId === "go-vip") {
      if (s.settings.smartInbox && folderOfRole(s.folders, "inbox")) jumpToSection("vip");
      else setView(s.selectedId, { type: "vip" });
      return;
    }
    const roles: Record<string, FolderRole> = { "go-inbox": "inbox", "go-drafts": "drafts", "go-sent": "sent", "go-trash": "trash" };
    const target = menuId === "go-archive" ? archiveFolder(s.folders, s.account.kind) : folderOfRole(s.folders, roles[menuId] ?? null);
    if (!target) return;
    setQuery("");
    setView(s.selectedId, { type: "folder", id: target.id });
  }

  function jumpToSection(section: SmartSectionId) {
    const s = live.current;
    const box = folderOfRole(s.folders, "inbox");
    if (!s.selectedId || !box) return;
    setQuery("");
    if (!(s.view?.type === "folder" && s.view.id === box.id)) setView(s.selectedId, { type: "folder", id: box.id });
    if (s.settings.smartInboxTab !== section) updateSettings({ smartInboxTab: section });
  }

  const selectView = (next: View) => {
    if (!selectedId) return;
    setQuery("");
    setView(selectedId, next);
  };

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
          clearSelection();
          setAnchorKey(null);
          return;
        }
        selectMany(next, next.has(id) ? id : [...next][next.size - 1]);
        setAnchorKey(id);
        return;
      }
      openMessageOf(row.message, false);
    },
    [selectMany, clearSelection, openMessageOf],
  );

  const onRowDoubleClick = useCallback(
    (row: Row) => {
      const s = live.current;
      if (!s.folderId || s.folderId !== folderOfRole(s.folders, "drafts")?.id) return;
      loadMessage(row.message).then(
        (draft) => openCompose({ mode: "new", draft }),
        (error) => showToast(errorText(error)),
      );
    },
    [loadMessage, openCompose, showToast],
  );

  const onThreadItem = useCallback((_row: Row, message: MessageSummary) => openMessageOf(message, true), [openMessageOf]);

  // Navigation keys of the list, window-wide.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = live.current;
      if (e.defaultPrevented || isTextTarget(e.target) || s.sheet.shown) return;
      const order = s.navRows;
      if (isChord(e, "main", "select-all")) {
        if (order.length === 0) return;
        e.preventDefault();
        const all = new Set(order.map((r) => s.keyOf(r.message)));
        const focus = s.focusedKey && all.has(s.focusedKey) ? s.focusedKey : s.keyOf(order[0].message);
        setAnchorKey(s.keyOf(order[0].message));
        selectMany(all, focus);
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
        openMessageOf(target.message, false);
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
        openMessageOf(order[at].message, false);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selectMany, openMessageOf, setExpanded]);

  // --- Smart Inbox section actions ---

  const sectionMessages = () => {
    const s = live.current;
    if (!sections || !s.folderId) return [];
    return sections.rows[sections.active].flatMap((r) => r.messages).filter((m) => belongs(m, s.folderId!));
  };
  const sectionNoun = () => (sections?.active === "newsletters" ? "newsletters" : "notifications");
  const moreToLoad = !!shown && (shown.hasMore || shown.messages.length < shown.total);

  const smartInfo: SmartListInfo | null = sections
    ? {
        sections,
        onChooseTab: (id) => updateSettings({ smartInboxTab: id }),
        onMarkAllRead: () => {
          const s = live.current;
          const ids = sectionMessages().filter((m) => m.unread).map((m) => m.id);
          if (s.selectedId && s.folderId && ids.length > 0) markRead(s.selectedId, s.folderId, ids);
        },
        onArchiveAll: async () => {
          const s = live.current;
          const messages = sectionMessages();
          if (!s.selectedId || !s.folderId || !s.account || messages.length === 0) return;
          const note = moreToLoad ? " Only the messages loaded so far are archived; scroll down first to include older ones." : "";
          if (!(await confirmAction(`Archive ${messages.length} ${sectionNoun()}?${note}`, "Archive"))) return;
          const ids = messages.map((m) => m.id);
          if (messages.some((m) => s.selectedKeys.has(s.keyOf(m)))) clearSelection();
          let target = archiveFolder(s.folders, s.account.kind);
          if (!target) {
            try {
              target = await api.createFolder(s.selectedId, "Archive", null);
              await refreshFolders(s.selectedId).catch(() => {});
            } catch (error) {
              showToast(errorText(error));
              return;
            }
          }
          const dest = target.id;
          hideAndRun(s.selectedId, s.folderId, ids, () => api.moveMessages(s.selectedId!, s.folderId!, ids, dest));
        },
        onDeleteAll: async () => {
          const s = live.current;
          const messages = sectionMessages();
          if (!s.selectedId || !s.folderId || messages.length === 0) return;
          const trash = folderOfRole(s.folders, "trash");
          const verb = !trash || trash.id === s.folderId ? "Permanently delete" : "Delete";
          const note = moreToLoad ? " Only the messages loaded so far are deleted; scroll down first to include older ones." : "";
          if (!(await confirmAction(`${verb} ${messages.length} ${sectionNoun()}?${note}`, "Delete"))) return;
          const ids = messages.map((m) => m.id);
          if (messages.some((m) => s.selectedKeys.has(s.keyOf(m)))) clearSelection();
          hideAndRun(s.selectedId, s.folderId, ids, () => api.deleteMessages(s.selectedId!, s.folderId!, ids, trash?.id ?? null));
        },
        note:
          shown && shown.total > shown.messages.length && shown.messages.length >= SMART_FILL_LIMIT
            ? `Sections cover the newest ${formatCount(SMART_FILL_LIMIT)} of ${formatCount(shown.total)} messages.`
            : null,
      }
    : null;

  // --- actions on the selected messages ---

  const openFromThread: MessageSummary | null =
    openThreadKey && openMessage && openThreadKey === keyOf(openMessage) && selectedKeys.size <= 1 ? openMessage : null;
  const activeKey = openMessage ? keyOf(openMessage) : focusedKey;
  const affected = useMemo(
    () =>
      affectedMessages(rows, selectedKeys, activeKey, openFromThread, keyOf).filter((m) => !folderId || belongs(m, folderId)),
    [rows, selectedKeys, activeKey, openFromThread, folderId, keyOf],
  );
  const anyUnread = affected.some((m) => m.unread);
  const anyUnflagged = affected.some((m) => !m.flagged);
  const allPinned =
    affected.length > 0 && !!selectedId && affected.every((m) => isPinned(pins[selectedId], m.folderId || folderId || "", m.id));
  const archiveTarget = account ? archiveFolder(folders, account.kind) : null;
  const canArchive = affected.length > 0 && !(archiveTarget && archiveTarget.id === folderId);
  const readerTheme = theme === "dark" && settings.lightReader ? "light" : theme;
  const effectiveSelection = sheet.shown ? 0 : selectedKeys.size > 1 ? selectedKeys.size : openMessage || focusedKey ? 1 : 0;

  const conversation = useMemo(() => {
    if (!openMessage || settings.readingPane !== "conversation" || openThreadKey || selectedKeys.size > 1) return null;
    const row = rowOf(rows, keyOf(openMessage), keyOf);
    return row && row.thread.length > 1 ? newestFirst(row.thread) : null;
  }, [openMessage, settings.readingPane, openThreadKey, selectedKeys, rows, keyOf]);
  const whiteKey = conversation ? `c|${keyOf(conversation[0])}` : openMessage ? keyOf(openMessage) : "";
  const white = readerTheme === "dark" && whiteKeys.has(whiteKey);
  const summary = useAiSummary({ message: openMessage, conversation, loadMessage, openAiSettings: () => openSettings("ai"), keyOf });

  const ids = (messages: MessageSummary[]) => messages.map((m) => m.id);

  async function replyTo(mode: "reply" | "replyAll" | "forward") {
    const s = live.current;
    if (s.selectedKeys.size > 1 || (!s.openMessage && !s.focusedKey)) return;
    let source: MessageDetail | null = s.openMessage;
    const focused = s.focusedKey;
    if (!source && focused) {
      const summary = rowOf(s.rows, focused, s.keyOf)?.messages.find((m) => s.keyOf(m) === focused);
      if (!summary || !s.selectedId || !s.folderId) return;
      try {
        source = await api.getMessage(s.selectedId, summary.folderId || s.folderId, summary.id);
      } catch (error) {
        showToast(errorText(error));
        return;
      }
    }
    if (source) openCompose({ mode, source });
  }

  function moveTo(destination: string, messages = affected) {
    const s = live.current;
    if (!s.selectedId || !s.folderId || messages.length === 0) return;
    const accountId = s.selectedId;
    const from = s.folderId;
    const list = ids(messages);
    hideAndRun(accountId, from, list, () => api.moveMessages(accountId, from, list, destination));
  }

  async function archive() {
    const s = live.current;
    if (!canArchive || !s.selectedId || !s.account) return;
    const messages = affected;
    let target = archiveFolder(s.folders, s.account.kind);
    if (!target) {
      try {
        target = await api.createFolder(s.selectedId, "Archive", null);
      } catch (error) {
        showToast(errorText(error));
        return;
      }
      await refreshFolders(s.selectedId).catch((error) => showToast(errorText(error)));
    }
    moveTo(target.id, messages);
  }

  async function remove() {
    const s = live.current;
    const messages = affected;
    if (!s.selectedId || !s.folderId || messages.length === 0) return;
    const trash = folderOfRole(s.folders, "trash");
    if (!trash || trash.id === s.folderId) {
      if (!(await confirmAction(deleteQuestion(messages.length), "Delete"))) return;
    }
    const accountId = s.selectedId;
    const from = s.folderId;
    const list = ids(messages);
    hideAndRun(accountId, from, list, () => api.deleteMessages(accountId, from, list, trash && trash.id !== from ? trash.id : (trash?.id ?? null)));
  }

  async function emptyCurrentFolder() {
    const s = live.current;
    if (!s.selectedId || !s.folderId || !currentFolder) return;
    const loaded = shown?.messages.length ?? 0;
    const count = Math.max(currentFolder.total, loaded);
    if (!(await confirmAction(emptyQuestion(currentFolder.name, count), emptyButtonLabel(currentFolder)))) return;
    const accountId = s.selectedId;
    const from = s.folderId;
    clearSelection();
    const list = (shown?.messages ?? []).map((m) => m.id);
    hideAndRun(accountId, from, list, () => api.emptyFolder(accountId, from)).then(() => loadPage(0, true));
  }

  function flag(color: FlagColor | null, messages = affected) {
    const s = live.current;
    if (!s.selectedId || !s.folderId || messages.length === 0) return;
    const list = ids(messages);
    updateMessages(list, { flagged: color !== null, flagColor: color });
    api.setFlag(s.selectedId, s.folderId, list, color).catch((error) => showToast(errorText(error)));
  }

  function setReadState(read: boolean, messages = affected) {
    const s = live.current;
    const changing = readChanges(messages, read);
    if (!s.selectedId || !s.folderId || changing.length === 0) return;
    const list = ids(changing);
    updateMessages(list, { unread: !read });
    adjustFolderUnread(read ? -list.length : list.length);
    api.setRead(s.selectedId, s.folderId, list, read).catch((error) => showToast(errorText(error)));
  }

  function pin(messages = affected) {
    const s = live.current;
    if (!s.selectedId || !s.folderId || messages.length === 0) return;
    const accountId = s.selectedId;
    const pageFolder = s.folderId;
    setPins((prev) => {
      const next = {
        ...prev,
        [accountId]: togglePins(prev[accountId] ?? [], messages.map((m) => ({ folderId: m.folderId || pageFolder, summary: m }))),
      };
      savePins(next);
      return next;
    });
  }

  function vip(address: string | null | undefined) {
    const s = live.current;
    if (!s.selectedId || !address) return;
    setVips((prev) => toggleVip(s.selectedId!, prev, address));
    emitTo(SETTINGS_LABEL, SETTINGS_EVENTS.vips, s.selectedId).catch(() => {});
  }

  function placeSender(address: string, section: SmartSection | null) {
    const placements = { ...(live.current.settings.smartInboxSenders ?? {}) };
    const key = address.toLowerCase();
    if (section) placements[key] = section;
    else delete placements[key];
    updateSettings({ smartInboxSenders: placements });
  }

  function showRaw() {
    const s = live.current;
    if (!s.selectedId || effectiveSelection !== 1) return;
    const target = openFromThread ?? s.openMessage ?? affected[0];
    if (target) setRawFor({ accountId: s.selectedId, message: { ...target, folderId: target.folderId || s.folderId || "" } });
  }

  function openNewFolder(list: string[]) {
    if (!selectedId) return;
    setNewFolder({ accountId: selectedId, ids: list, folderId });
  }

  async function createFolderFor(name: string, parentId: string | null) {
    const request = newFolder;
    if (!request) return;
    const created = await api.createFolder(request.accountId, name, parentId);
    await refreshFolders(request.accountId).catch((error) => showToast(errorText(error)));
    if (request.ids.length > 0 && request.folderId) {
      const from = request.folderId;
      const list = request.ids;
      await hideAndRun(request.accountId, from, list, () => api.moveMessages(request.accountId, from, list, created.id));
    }
  }

  function messageFolder(m: { folderId: string }) {
    return m.folderId || live.current.folderId || "";
  }

  function openAttachment(message: MessageDetail, attachment: AttachmentInfo) {
    const accountId = live.current.selectedId;
    if (!accountId) return;
    api.openAttachment(accountId, messageFolder(message), message.id, attachment.id).catch((error) => showToast(errorText(error)));
  }

  function saveAttachment(message: MessageDetail, attachment: AttachmentInfo) {
    const accountId = live.current.selectedId;
    if (!accountId) return;
    api.saveAttachment(accountId, messageFolder(message), message.id, attachment.id).then(
      (path) => showToast(`Saved to ${path}`),
      (error) => showToast(errorText(error)),
    );
  }

  function inviteFor(message: MessageDetail, attachment: AttachmentInfo): Promise<CalendarInvite | null> {
    const accountId = live.current.selectedId ?? "";
    const cacheKey = `${accountId}|${messageFolder(message)}|${message.id}|${attachment.id}`;
    let known = invites.current.get(cacheKey);
    if (!known) {
      known = api.calendarInvite(accountId, messageFolder(message), message.id, attachment.id).then(
        (answer) => answer ?? null,
        () => {
          invites.current.delete(cacheKey);
          return null;
        },
      );
      invites.current.set(cacheKey, known);
    }
    return known;
  }

  async function openChipAttachment(row: Row, name: string, index: number) {
    const s = live.current;
    if (!s.selectedId) return;
    try {
      const detail = await loadMessage(row.message);
      const attachment = detail.attachments.find((a) => a.name === name) ?? detail.attachments[index];
      if (!attachment) {
        showToast(`Couldn't find ${name || "the attachment"} in the message`);
        return;
      }
      await api.openAttachment(s.selectedId, messageFolder(row.message), row.message.id, attachment.id);
    } catch (error) {
      showToast(errorText(error));
    }
  }

  const closeContextMenu = useCallback(() => setContextMenu(null), []);

  const onRowContextMenu = (row: Row, event: { clientX: number; clientY: number; preventDefault(): void }) => {
    event.preventDefault();
    const selected = selectedKeys.has(keyOf(row.message)) || row.messages.some((m) => selectedKeys.has(keyOf(m)));
    if (!selected) openMessageOf(row.message, false);
    setContextMenu({ x: event.clientX, y: event.clientY });
  };

  function contextEntries(): MenuEntry[] {
    const out: MenuEntry[] = [];
    const sender = affected[0]?.from?.email ?? null;
    const single = effectiveSelection === 1;
    if (single) {
      out.push(
        { kind: "item", label: "Reply", hint: hintOf("main", "reply"), onSelect: () => replyTo("reply") },
        { kind: "item", label: "Reply All", hint: hintOf("main", "reply-all"), onSelect: () => replyTo("replyAll") },
        { kind: "item", label: "Forward", hint: hintOf("main", "forward"), onSelect: () => replyTo("forward") },
        { kind: "separator" },
        { kind: "item", label: "Show Raw Message", hint: hintOf("menu", "show-raw"), onSelect: showRaw },
        { kind: "separator" },
      );
    }
    if (single && sender) {
      const isVip = vips.has(sender.toLowerCase());
      out.push({ kind: "item", label: isVip ? "Remove Sender from VIP" : "Add Sender to VIP", onSelect: () => vip(sender) });
      if (!smartActive) out.push({ kind: "separator" });
    }
    if (smartActive && single && sender) {
      const placed = (settings.smartInboxSenders ?? {})[sender.toLowerCase()];
      const place = (section: SmartSection, label: string): MenuEntry => ({
        kind: "item",
        label,
        checked: placed === section,
        onSelect: () => placeSender(sender, section),
      });
      out.push(
        {
          kind: "item",
          label: "Move Sender to",
          submenu: [
            { kind: "item", label: "VIP", checked: vips.has(sender.toLowerCase()), onSelect: () => vip(sender) },
            place("personal", "Personal"),
            place("notifications", "Notifications"),
            place("newsletters", "Newsletters"),
            { kind: "separator" },
            { kind: "item", label: "Let Smart Inbox Decide", disabled: !placed, onSelect: () => placeSender(sender, null) },
          ],
        },
        { kind: "separator" },
      );
    }
    const allUnread = affected.every((m) => m.unread);
    out.push(
      { kind: "item", label: "Archive", hint: hintOf("main", "archive"), disabled: !canArchive, onSelect: () => void archive() },
      { kind: "item", label: "Delete", hint: hintOf("main", "delete"), onSelect: () => void remove() },
      { kind: "separator" },
      { kind: "item", label: allPinned ? "Unpin" : "Pin to Top", hint: hintOf("menu", "toggle-pin"), onSelect: () => pin() },
      { kind: "separator" },
      { kind: "item", label: "Mark as Read", disabled: !anyUnread, onSelect: () => setReadState(true) },
      { kind: "item", label: "Mark as Unread", disabled: allUnread, onSelect: () => setReadState(false) },
      { kind: "separator" },
      {
        kind: "item",
        label: "Move to",
        submenu: moveEntries(folders ?? [], folderId, (f) => moveTo(f.id), () => openNewFolder(ids(affected))),
      },
      {
        kind: "item",
        label: "Flag",
        submenu: flagEntries((c) => flagChecked(affected, c), affected.some((m) => m.flagged), (c) => flag(c)),
      },
    );
    return out;
  }

  // The native menu bar follows the window's state.
  const menuState = {
    sidebar: sidebarShown,
    unreadOnly: filter.unread,
    threading: settings.threading,
    theme: settings.theme,
    lightReader: settings.lightReader,
    lightReaderAvailable: theme === "dark",
    selection: effectiveSelection,
  };
  const menuStateKey = JSON.stringify(menuState);
  useEffect(() => {
    updateMenuState(JSON.parse(menuStateKey)).catch(() => {});
  }, [menuStateKey]);

  // The panes follow the window's width; the sidebar leaves when the window gets too narrow for it
  // and comes back when it is wide again (in between, the user's own choice stands).
  const layoutRef = useRef(layout);
  layoutRef.current = layout;
  useEffect(() => {
    let room = roomForSidebar(layoutRef.current, window.innerWidth);
    const onResize = () => {
      setWindowWidth(window.innerWidth);
      const now = roomForSidebar(layoutRef.current, window.innerWidth);
      if (now !== room) setSidebarShown(now);
      room = now;
    };
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  // The badge: every account's inbox unread count, summed.
  const badge = badgeCount(accounts, foldersByAccount, inboxUnread);
  useEffect(() => {
    currentWindow.setBadgeCount(badge > 0 ? badge : null).catch(() => {});
  }, [badge]);

  function notifyNewMail(payload: MailChanged) {
    const s = live.current;
    const n = s.settings.notifications;
    if (!n || !Array.isArray(payload.newMessages) || payload.newMessages.length === 0) return;
    const looking =
      document.hasFocus() && payload.accountId === s.selectedId && payload.folderId === s.folderId && !s.query;
    const own = payload.accountId === s.selectedId;
    const notes = newMailNotes(payload.newMessages, {
      enabled: n.enabled !== false,
      from: n.from === "vip" ? "vip" : "all",
      sections: (n.sections ?? {}) as unknown as Record<string, boolean>,
      smartInbox: !!s.settings.smartInbox,
      looking,
      accounts: s.accounts,
      accountId: payload.accountId,
      vips: own ? vipsRef.current : loadVips(payload.accountId),
      smart: {
        vips: own ? vipsRef.current : loadVips(payload.accountId),
        correspondents: own ? s.correspondents : loadCorrespondents(payload.accountId),
        repliedThreads: own ? repliedRef.current : new Set(),
        placements: s.settings.smartInboxSenders ?? {},
        accountEmail: s.accounts.find((a) => a.id === payload.accountId)?.email ?? "",
      },
    });
    if (notes.length > 0) showNotifications(notes, typeof n.sound === "string" ? n.sound : "").catch(() => {});
  }

  // Keys of the actions, window-wide (the list's navigation keys are handled above).
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTextTarget(e.target) || live.current.sheet.shown || rawFor || newFolder || updates.dialogOpen) return;
      const s = live.current;
      if (isChord(e, "main", "new-message")) {
        e.preventDefault();
        if (s.account) openCompose({ mode: "new" });
        return;
      }
      const single = !!s.openMessage && s.selectedKeys.size <= 1;
      if (isChord(e, "main", "delete") && affected.length > 0) {
        e.preventDefault();
        void remove();
      } else if (isChord(e, "main", "archive")) {
        e.preventDefault();
        void archive();
      } else if ((isChord(e, "main", "reply") || isChord(e, "main", "reply-all")) && single) {
        e.preventDefault();
        openCompose({ mode: isChord(e, "main", "reply-all") ? "replyAll" : "reply", source: s.openMessage! });
      } else if (isChord(e, "main", "forward") && single) {
        e.preventDefault();
        openCompose({ mode: "forward", source: s.openMessage! });
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  function menuAction(id: string): boolean {
    const s = live.current;
    switch (id) {
      case "toggle-unread-only":
        setFilter((f) => ({ ...f, unread: !f.unread }));
        return true;
      case "toggle-threading":
        updateSettings({ threading: !s.settings.threading });
        return true;
      case "theme-system":
      case "theme-light":
      case "theme-dark":
        updateSettings({ theme: id.slice("theme-".length) as "system" | "light" | "dark" });
        return true;
      case "toggle-light-reader":
        updateSettings({ lightReader: !s.settings.lightReader });
        return true;
      case "select-all": {
        const active = document.activeElement;
        if (isTextTarget(active)) {
          if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) active.select();
          else document.execCommand("selectAll");
          return true;
        }
        const order = s.navRows;
        if (s.sheet.shown || order.length === 0) return true;
        const all = new Set(order.map((r) => s.keyOf(r.message)));
        const focus = s.focusedKey && all.has(s.focusedKey) ? s.focusedKey : s.keyOf(order[0].message);
        setAnchorKey(s.keyOf(order[0].message));
        selectMany(all, focus);
        return true;
      }
    }
    if (s.sheet.shown) return false;
    switch (id) {
      case "reply":
        void replyTo("reply");
        return true;
      case "reply-all":
        void replyTo("replyAll");
        return true;
      case "forward":
        void replyTo("forward");
        return true;
      case "archive":
        void archive();
        return true;
      case "delete":
        void remove();
        return true;
      case "mark-read":
        setReadState(true);
        return true;
      case "mark-unread":
        setReadState(false);
        return true;
      case "flag-clear":
        flag(null);
        return true;
      case "toggle-pin":
        pin();
        return true;
      case "show-raw":
        showRaw();
        return true;
    }
    if (id.startsWith("flag-")) {
      const color = id.slice("flag-".length) as FlagColor;
      if (["red", "orange", "yellow", "green", "blue", "purple", "gray"].includes(color)) flag(color);
      return true;
    }
    return false;
  }

  // --- the frame ---

  const counts = selectedId ? sectionCounts[selectedId] : undefined;
  const sidebarSections = (["vip", "personal", "notifications", "newsletters"] as const)
    .filter((id) => id === "vip" || !counts || counts[id].rows > 0)
    .map((id) => ({ id, unread: counts?.[id].unread ?? 0 }));

  const inboxUnreadOf = (accountId: string) =>
    folderOfRole(foldersByAccount[accountId], "inbox")?.unread ?? inboxUnread[accountId] ?? 0;

  const onLoadMore = useCallback(() => {
    const page = live.current.key ? pages.current.get(live.current.key) : null;
    if (page) loadPage(page.messages.length, false);
  }, [loadPage]);

  const title = view?.type === "vip" ? "VIP" : (currentFolder?.name ?? "");
  const headerTotal = query
    ? (shown?.total ?? 0)
    : view?.type === "vip"
      ? rows.filter((r) => !r.pinned).reduce((n, r) => n + r.messages.length, 0)
      : (currentFolder?.total ?? shown?.total ?? 0);
  const folderRole = currentFolder?.role ?? null;
  const selectionCount = selectedKeys.size > 1 ? selectedKeys.size : openMessage || focusedKey ? 1 : 0;

  const panes = fitPanes(layout, sidebarShown, windowWidth);
  const columns = sidebarShown ? `${panes.sidebar}px ${panes.list}px minmax(0, 1fr)` : `${panes.list}px minmax(0, 1fr)`;

  return (
    <div className="app" data-window="main">
      <header className="brand-bar">
        {!sidebarShown && (
          <button type="button" className="icon-btn" title="Show sidebar" aria-label="Show sidebar" onClick={() => setSidebarShown(true)}>
            <SidebarIcon />
          </button>
        )}
        <span className="brand">
          <svg className="brand-icon" viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor"
            strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round">
            <rect x="2.5" y="5" width="19" height="14" rx="3" />
            <path d="M3.5 7l8.5 6 8.5-6" stroke="var(--accent-text)" />
          </svg>
          <span className="brand-name">
            <span className="brand-lark">Lark</span>
            <span className="brand-mail">post</span>
          </span>
        </span>
        <span className="brand-spacer" />
        <button type="button" className="icon-btn" title="Refresh" aria-label="Refresh" onClick={refresh}>
          <RefreshIcon />
        </button>
        <button type="button" className="icon-btn" title="New Message" aria-label="New Message" disabled={!account}
          onClick={() => openCompose({ mode: "new" })}>
          <ComposeIcon />
        </button>
        <button type="button" className="account-button" title={account ? account.email : "Accounts"}
          onClick={() => openSettings("accounts")}>
          {account ? initials({ name: account.displayName, email: account.email }) : "+"}
        </button>
      </header>
      <div className="panes" style={{ gridTemplateColumns: columns }}>
        {sidebarShown && (
          <div className="pane-cell">
            <Sidebar
              accounts={accounts}
              selectedAccountId={selectedId}
              inboxUnread={inboxUnreadOf}
              folders={folders}
              view={view}
              smartInbox={settings.smartInbox && !!inbox}
              smartSections={sidebarSections}
              activeSection={sections ? sections.active : null}
              onHide={() => setSidebarShown(false)}
              onOpenSettings={() => openSettings()}
              onSelectAccount={(id) => setSelectedId(id)}
              onSelectView={selectView}
              onJumpToSection={jumpToSection}
              onNewFolder={() => openNewFolder([])}
            />
            <Resizer
              label="Resize sidebar"
              width={panes.sidebar}
              clamp={clampSidebar}
              onResize={(sidebar) => setLayout((l) => ({ ...l, sidebar }))}
              onDone={() => setLayout((l) => (writeLayout(l), l))}
              onReset={() => setLayout((l) => {
                const next = { ...l, sidebar: DEFAULT_LAYOUT.sidebar };
                writeLayout(next);
                return next;
              })}
            />
          </div>
        )}
        <div className="pane-cell">
          <MessageList
            title={title}
            total={headerTotal}
            searching={!!query}
            query={query}
            onQuery={setQuery}
            filter={filter}
            onFilter={setFilter}
            rows={navRows}
            smart={smartInfo}
            loading={loading}
            hasMore={!!shown?.hasMore && !query}
            onLoadMore={onLoadMore}
            focusedKey={focusedKey}
            selectedKeys={selectedKeys}
            openThreadKey={openThreadKey}
            keyOf={keyOf}
            conversations={settings.threading}
            isExpanded={isExpanded}
            onToggleExpand={(row) => setExpanded(row, !isExpanded(row))}
            vips={vips}
            showRecipient={folderRole === "sent" || folderRole === "drafts"}
            showLogos={settings.showLogos !== false}
            previewLines={[1, 2, 3].includes(settings.previewLines) ? settings.previewLines : 2}
            sentFolderId={sentFolderId}
            reasons={sections?.reasons ?? null}
            onRowClick={onRowClick}
            onRowDoubleClick={onRowDoubleClick}
            onThreadItem={onThreadItem}
            headerActions={
              currentFolder && (currentFolder.role === "trash" || currentFolder.role === "junk") && !query ? (
                <button
                  type="button"
                  className="btn link empty-folder"
                  title={`Permanently delete every message in ${currentFolder.name}`}
                  disabled={currentFolder.total === 0 && (shown?.messages.length ?? 0) === 0}
                  onClick={() => void emptyCurrentFolder()}
                >
                  {emptyButtonLabel(currentFolder)}
                </button>
              ) : null
            }
            renderRowActions={(row) => {
              const rowPinned = !!selectedId && row.messages.every((m) => isPinned(pins[selectedId], m.folderId || folderId || "", m.id));
              const rowMessages = row.messages.filter((m) => !folderId || belongs(m, folderId));
              return (
                <span className="row-actions" onClick={(e) => e.stopPropagation()}>
                  <button type="button" className="icon-btn small" title={rowPinned ? "Unpin" : "Pin to Top"} aria-label={rowPinned ? "Unpin" : "Pin to Top"}
                    onClick={() => pin(rowMessages)}>📌</button>
                  <button type="button" className="icon-btn small" title="Archive" aria-label="Archive" disabled={!canArchive}
                    onClick={() => void archive()}>▣</button>
                  <button type="button" className="icon-btn small" title="Delete" aria-label="Delete" onClick={() => void remove()}>✕</button>
                  <button type="button" className="icon-btn small" title="Reply" aria-label="Reply" onClick={() => void replyTo("reply")}>↩</button>
                  <button type="button" className="icon-btn small" title="Reply All" aria-label="Reply All" onClick={() => void replyTo("replyAll")}>⤺</button>
                </span>
              );
            }}
            onRowContextMenu={onRowContextMenu}
            onAttachment={(row, name, index) => void openChipAttachment(row, name, index)}
          />
          <Resizer
            label="Resize message list"
            width={panes.list}
            clamp={(w) => clampList(w, windowWidth, panes.sidebar)}
            onResize={(list) => setLayout((l) => ({ ...l, list }))}
            onDone={() => setLayout((l) => (writeLayout(l), l))}
            onReset={() => setLayout((l) => {
              const next = { ...l, list: DEFAULT_LAYOUT.list };
              writeLayout(next);
              return next;
            })}
          />
        </div>
        <ReaderPane
          message={openMessage}
          keyOf={keyOf}
          loading={readerLoading}
          selectionCount={selectionCount}
          conversation={conversation}
          sentFolderId={sentFolderId}
          vips={vips}
          showLogos={settings.showLogos !== false}
          look={{
            fontStack: fontStack(settings.readingFont),
            fontSize: typeof settings.readingFont?.size === "number" ? settings.readingFont.size : 15,
            quoteColors: quoteColorsCss(settings.quoteColors),
            dark: readerTheme === "dark",
          }}
          white={white}
          empty={{
            accountName: account?.displayName || account?.name || null,
            viewName: view ? title : null,
            unread:
              view?.type === "vip" || filterActive(filter)
                ? rows.reduce((n, r) => n + r.messages.filter((m) => m.unread).length, 0)
                : (currentFolder?.unread ?? 0),
            total:
              view?.type === "vip" || filterActive(filter) ? rows.reduce((n, r) => n + r.messages.length, 0) : (currentFolder?.total ?? 0),
          }}
          onToggleVip={(address) => vip(address)}
          onNewMessage={() => openCompose({ mode: "new" })}
          onLink={openLink}
          loadMessage={loadMessage}
          summary={summary.node}
          onOpenAttachment={openAttachment}
          onSaveAttachment={saveAttachment}
          inviteFor={inviteFor}
          toolbar={
            <ReaderToolbar
              editDraft={
                openMessage && folderId && folderId === draftsFolder?.id ? () => openCompose({ mode: "new", draft: openMessage }) : null
              }
              canReply={!!openMessage && effectiveSelection <= 1}
              onReply={(mode) => openMessage && openCompose({ mode, source: openFromThread ? openMessage : openMessage })}
              canArchive={canArchive}
              onArchive={() => void archive()}
              hasAffected={affected.length > 0}
              folders={folders ?? []}
              currentFolderId={folderId}
              onMove={(f) => moveTo(f.id)}
              onNewFolder={() => openNewFolder(ids(affected))}
              onDelete={() => void remove()}
              anyUnread={anyUnread}
              pinned={allPinned}
              anyUnflagged={anyUnflagged}
              onToggleRead={() => setReadState(anyUnread)}
              onTogglePin={() => pin()}
              onToggleFlag={() => flag(toggledFlag(affected))}
              vip={
                openMessage?.from && effectiveSelection <= 1
                  ? { on: vips.has(openMessage.from.email.toLowerCase()), toggle: () => vip(openMessage.from?.email) }
                  : null
              }
              onShowRaw={openMessage && effectiveSelection <= 1 ? showRaw : null}
              summaryOpen={summary.open}
              onSummary={summary.toggle}
              darkReader={readerTheme === "dark"}
              white={white}
              onWhite={() =>
                setWhiteKeys((prev) => {
                  const next = new Set(prev);
                  if (next.has(whiteKey)) next.delete(whiteKey);
                  else next.add(whiteKey);
                  return next;
                })
              }
              onCompose={() => openCompose({ mode: "new" })}
            />
          }
        />
      </div>
      <Suspense fallback={null}>
      {sheet.shown && (
        <SettingsSheet
          tab={sheet.tab}
          onTab={(tab) => setSheet((prev) => ({ ...prev, tab }))}
          settings={settings}
          changeSettings={updateSettings}
          hasAccounts={accounts.length > 0}
          onClose={() => setSheet((prev) => ({ ...prev, shown: false }))}
          onAccountAdded={takeAddedAccount}
          onSignatures={takeSignatures}
        />
      )}
      {aboutShown && <AboutDialog onClose={() => setAboutShown(false)} />}
      </Suspense>
      {contextMenu && affected.length > 0 && (
        <ContextMenu x={contextMenu.x} y={contextMenu.y} entries={contextEntries()} onClose={closeContextMenu} />
      )}
      <Suspense fallback={null}>
        {rawFor && <RawSourceDialog accountId={rawFor.accountId} message={rawFor.message} onClose={() => setRawFor(null)} />}
        {newFolder && (
          <NewFolderDialog
            folders={newFolder.accountId === selectedId ? (folders ?? []) : []}
            moveCount={newFolder.ids.length}
            onCreate={createFolderFor}
            onClose={() => setNewFolder(null)}
          />
        )}
      </Suspense>
      {!updates.dialogOpen && cardShown(updates.state, updates.dismissed) && (
        <UpdateCard
          state={updates.state}
          onLater={updates.dismiss}
          onWhatsNew={updates.openDialog}
          onInstall={() => void updates.install()}
          onTryAgain={updates.retry}
        />
      )}
      {updates.dialogOpen && (
        <UpdateDialog
          state={updates.state}
          onClose={updates.closeDialog}
          onInstall={() => void updates.install()}
          onTryAgain={() => void updates.check(true)}
        />
      )}
      {toast !== null && (
        <div className="toast" role="status" onClick={clearToast}>
          {toast}
        </div>
      )}
    </div>
  );
}
