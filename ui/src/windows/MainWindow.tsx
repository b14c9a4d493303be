// The main window: it puts together the mailbox shown, the selection and the open message, the
// Smart Inbox, the compose windows' link and the actions on messages, and hands the sidebar, the list
// and the reader what they draw.
import { lazy, Suspense, useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { currentWindow, emitTo, startData } from "../bridge";
import { api, updateMenuState } from "../shell/api";
import { errorText, showNotifications } from "../shell/dialogs";
import { CORE_EVENTS, SETTINGS_EVENTS, SETTINGS_LABEL, type ComposeSentPayload } from "../shell/events";
import { useEvent, useInterfaceSettings, useToast } from "../shell/hooks";
import type { AccountConfig, FolderRole, MailChanged, MessageDetail, MessageSummary } from "../shell/records";
import type { FlagColor } from "../shell/flags";
import { isChord } from "../shell/keys";
import { bestEffort, logFailure } from "../shell/report";
import { useWindowTheme } from "../shell/theme";
import { DEFAULT_LAYOUT, fontStack, LAST_ACCOUNT_KEY, LAST_VIEWS_KEY, quoteColorsCss, readStored, type SmartSection } from "../settings/settings";
import { affectedMessages, badgeCount, emptyButtonLabel, newMailNotes, toggledFlag } from "../main/actions";
import { BrandBar } from "../main/BrandBar";
import { afterFirstPaint } from "../main/firstPaint";
import { readFirstScreen, startState } from "../main/firstScreen";
import { knowSenderLogos } from "../main/SenderAvatar";
import { answerStartLike, keepFirstScreenCopy } from "../main/firstScreenCopy";
import { clampList, clampSidebar, fitPanes, readLayout, roomForSidebar, writeLayout, type Layout } from "../main/layout";
import { belongs, rowOf, type KeyOf, type Live } from "../main/live";
import { ContextMenu, ReaderToolbar } from "../main/Menus";
import { MessageList } from "../main/MessageList";
import { messageMenu } from "../main/messageMenu";
import { archiveFolder, folderOfRole, listedMessageKey, type View } from "../main/pages";
import { ReaderPane } from "../main/ReaderPane";
import { Resizer } from "../main/Resizer";
import { RowActions } from "../main/RowActions";
import { EMPTY_SELECTION, selectionReducer } from "../main/selection";
import { Sidebar } from "../main/Sidebar";
import { isPinned, loadCorrespondents, loadVips, type SmartSectionId } from "../main/smart";
import { buildRows, EMPTY_FILTER, filterActive, newestFirst, type ListFilter, type Row } from "../main/threads";
import { useComposeLink } from "../main/useComposeLink";
import { useAttachments } from "../main/useAttachments";
import { useMailbox } from "../main/useMailbox";
import { useMessageChanges } from "../main/useMessageChanges";
import { useReader } from "../main/useReader";
import { isTextTarget, useSelection } from "../main/useSelection";
import { useSmartInbox, useSmartSections } from "../main/useSmartInbox";
import { useAiSummary } from "../reader/AiSummary";
import { cardShown } from "../updates/updates";
import { useUpdates } from "../updates/useUpdates";
import { UpdateCard, UpdateDialog } from "../updates/UpdateViews";

// Dialogs are not on the first screen: their code loads when one is first opened.
const NewFolderDialog = lazy(() => import("../main/Dialogs").then((m) => ({ default: m.NewFolderDialog })));
const RawSourceDialog = lazy(() => import("../main/Dialogs").then((m) => ({ default: m.RawSourceDialog })));
const SettingsSheet = lazy(() => import("../settings/SettingsSheet").then((m) => ({ default: m.SettingsSheet })));
const AboutDialog = lazy(() => import("../about/AboutDialog").then((m) => ({ default: m.AboutDialog })));

const NO_IDS: ReadonlySet<string> = new Set();

export function MainWindow() {
  const [settings, updateSettings] = useInterfaceSettings(SETTINGS_LABEL);
  const theme = useWindowTheme(settings.theme);
  const { toast, showToast, clearToast } = useToast();
  // The first screen is drawn from what the core handed the page at load; the answers follow.
  const [initial] = useState(() => {
    const first = readFirstScreen(startData());
    if (first) knowSenderLogos(first.logos);
    return startState(first, readStored<unknown>(LAST_ACCOUNT_KEY, null), readStored<Record<string, View>>(LAST_VIEWS_KEY, {}));
  });

  const [selection, dispatch] = useReducer(selectionReducer, EMPTY_SELECTION);
  const { focusedKey, selectedKeys, openThreadKey, openMessage, readerLoading, readerError } = selection;
  const [filter, setFilter] = useState<ListFilter>(EMPTY_FILTER);
  const [windowWidth, setWindowWidth] = useState(() => window.innerWidth);
  // A window too narrow for the sidebar (a small screen, or zoomed in) starts without it.
  const [sidebarShown, setSidebarShown] = useState(() => roomForSidebar(readLayout(), window.innerWidth));
  const [sheet, setSheet] = useState<{ shown: boolean; tab: string }>({ shown: initial.noAccounts, tab: "accounts" });
  const [aboutShown, setAboutShown] = useState(false);
  const [layout, setLayout] = useState<Layout>(readLayout);
  const [rawFor, setRawFor] = useState<{ accountId: string; message: MessageSummary } | null>(null);
  const [newFolder, setNewFolder] = useState<{ accountId: string; ids: string[]; folderId: string | null } | null>(null);
  const [contextMenu, setContextMenu] = useState<{ x: number; y: number } | null>(null);
  const [whiteKeys, setWhiteKeys] = useState<Set<string>>(() => new Set());
  // Everything the answers, timers and keys need, as of the last render (set below, once derived).
  const live = useRef<Live>(null as unknown as Live);

  const mailbox = useMailbox({
    initial,
    settings,
    showToast,
    dispatch,
    onNoAccounts: () => setSheet({ shown: true, tab: "accounts" }),
  });
  const { accounts, account, selectedId, folders, view, folderId, currentFolder, key, shown, query, setQuery, loadPage, refreshFolders } = mailbox;

  // The copy of this screen the next start paints before its scripts run: made once the list has
  // been drawn from an answer, and kept current from then on.
  const accountIds = useRef<string[]>([]);
  accountIds.current = accounts.map((a) => a.id);
  useEffect(() => {
    const root = document.getElementById("root");
    return root ? answerStartLike(root, () => accountIds.current) : undefined;
  }, []);
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    void afterFirstPaint(async () => {
      const root = document.getElementById("root");
      if (!gone && root) stop = keepFirstScreenCopy(root, () => accountIds.current);
    });
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  const compose = useComposeLink({
    live,
    foldersRef: mailbox.foldersRef,
    initialSignatures: initial.signatures,
    showToast,
    onDraftSaved: (accountId, replaced) => {
      const s = live.current;
      if (accountId !== s.selectedId || !s.selectedId) return;
      if (replaced && (s.selectedKeys.has(replaced) || (s.openMessage && s.keyOf(s.openMessage) === replaced))) reader.close();
      if (s.folderId && s.folderId === folderOfRole(s.folders, "drafts")?.id) loadPage(0, true);
      refreshFolders(s.selectedId).catch(logFailure("Refreshing the folders"));
    },
    onSent: (payload: ComposeSentPayload, recipients) => {
      const s = live.current;
      smart.addSentTo(payload.accountId, recipients);
      const missed = typeof payload.noSentCopy === "string" ? payload.noSentCopy.replace(/\.+$/, "") : "";
      showToast(missed ? `Message sent, but no copy was saved in Sent: the folder list couldn't be read (${missed}).` : "Message sent");
      if (payload.accountId === s.selectedId && s.folderId && s.folderId === folderOfRole(s.folders, "sent")?.id) loadPage(0, true);
      smart.sentSoon();
    },
  });
  const { openCompose, openLink, shareSettings } = compose;
  // Every change of the settings, made here or in the settings window, reaches the compose windows.
  useEffect(() => shareSettings(settings), [settings, shareSettings]);
  const updates = useUpdates({ automatic: settings.checkForUpdates, composeOpen: compose.composeOpen });

  const smart = useSmartInbox(mailbox, settings, initial.selectedId);
  const { smartActive, vips, pins, sentFolderId } = smart;

  // --- what the window shows, derived ---

  const keyOf = useCallback<KeyOf>((m) => listedMessageKey(selectedId ?? "", folderId ?? "", m), [selectedId, folderId]);
  const draftsFolder = folderOfRole(folders, "drafts");

  const rows = useMemo(
    () =>
      buildRows({
        messages: shown?.messages ?? [],
        pins: smart.folderPins,
        conversations: settings.threading,
        sent: smart.sentMessages,
        accountEmail: account?.email ?? "",
        vipOnly: view?.type === "vip" ? vips : null,
        filter,
        // Only the filter looks at the selection; without one the rows need not follow it.
        selected: filterActive(filter) ? selectedKeys : NO_IDS,
        keyOf,
      }),
    [shown, smart.folderPins, settings.threading, smart.sentMessages, account?.email, view?.type, vips, filter, selectedKeys, keyOf],
  );

  const sectionsOf = useSmartSections(smart, mailbox, rows, settings, {
    chooseTab: (id) => updateSettings({ smartInboxTab: id }),
    markAllRead: (messages) => {
      const s = live.current;
      const ids = messages.filter((m) => m.unread).map((m) => m.id);
      if (s.selectedId && s.folderId && ids.length > 0) changes.markRead(s.selectedId, s.folderId, ids);
    },
    archiveAll: (messages, noun, partial) => void changes.archiveAll(messages, noun, partial),
    deleteAll: (messages, noun, partial) => void changes.deleteAll(messages, noun, partial),
  });
  const { sections } = sectionsOf;
  const navRows = sections ? sections.rows[sections.active] : rows;

  live.current = {
    selectedId, folderId, query, key, account, accounts, rows, navRows, settings, selectedKeys, focusedKey,
    anchorKey: selection.anchorKey, openThreadKey, openMessage, sheet, view, folders, theme, correspondents: smart.correspondents, keyOf,
  };

  const reader = useReader({
    live,
    dispatch,
    selectedId,
    folderId,
    listKey: key,
    navRows,
    focusedKey,
    onRead: (accountId, pageFolder, ids) => changes.markRead(accountId, pageFolder, ids),
  });
  const expandDefault = settings.threading && settings.expandConversations;
  const choosing = useSelection(live, dispatch, reader, expandDefault);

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

  // --- events ---

  useEvent<MailChanged>(CORE_EVENTS.mailChanged, (payload) => {
    if (!payload || typeof payload.accountId !== "string" || typeof payload.folderId !== "string") return;
    mailbox.takeMailChanged(payload);
    notifyNewMail(payload);
  });

  useEvent<string>(CORE_EVENTS.composeMailto, (url) => openLink(url));

  useEvent<string>(CORE_EVENTS.menu, (id) => {
    const s = live.current;
    switch (id) {
      case "refresh":
        mailbox.refresh();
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

  // "Check Now" in the settings window: the outcome is shown there, so nothing opens or rises here.
  const updateState = updates.state;
  const settingsAsked = useRef(false);
  useEvent<null>(SETTINGS_EVENTS.checkUpdates, () => {
    settingsAsked.current = true;
    void emitTo(SETTINGS_LABEL, SETTINGS_EVENTS.updateState, updateState);
    void updates.check(true);
  });
  useEffect(() => {
    if (settingsAsked.current) void emitTo(SETTINGS_LABEL, SETTINGS_EVENTS.updateState, updateState);
  }, [updateState]);

  const { takeAddedAccount: takeAccount } = mailbox;
  const takeAddedAccount = useCallback(
    (added: AccountConfig) => {
      if (!added || typeof added.id !== "string") return;
      takeAccount(added);
      setSheet((prev) => ({ ...prev, shown: false }));
    },
    [takeAccount],
  );

  useEvent<AccountConfig>(SETTINGS_EVENTS.accountAdded, takeAddedAccount);

  // --- moving around ---

  function goTo(menuId: string) {
    const s = live.current;
    if (!s.selectedId || !s.account) return;
    if (menuId === "go-vip") {
      if (s.settings.smartInbox && folderOfRole(s.folders, "inbox")) jumpToSection("vip");
      else mailbox.setView(s.selectedId, { type: "vip" });
      return;
    }
    const roles: Record<string, FolderRole> = { "go-inbox": "inbox", "go-drafts": "drafts", "go-sent": "sent", "go-trash": "trash" };
    const target = menuId === "go-archive" ? archiveFolder(s.folders, s.account.kind) : folderOfRole(s.folders, roles[menuId] ?? null);
    if (!target) return;
    setQuery("");
    mailbox.setView(s.selectedId, { type: "folder", id: target.id });
  }

  function jumpToSection(section: SmartSectionId) {
    const s = live.current;
    const box = folderOfRole(s.folders, "inbox");
    if (!s.selectedId || !box) return;
    setQuery("");
    if (!(s.view?.type === "folder" && s.view.id === box.id)) mailbox.setView(s.selectedId, { type: "folder", id: box.id });
    if (s.settings.smartInboxTab !== section) updateSettings({ smartInboxTab: section });
  }

  const onRowDoubleClick = useCallback(
    (row: Row) => {
      const s = live.current;
      if (!s.folderId || s.folderId !== folderOfRole(s.folders, "drafts")?.id) return;
      reader.loadMessage(row.message).then(
        (draft) => openCompose({ mode: "new", draft }),
        (error) => showToast(errorText(error)),
      );
    },
    [reader, openCompose, showToast],
  );

  // --- actions on the selected messages ---

  // A message chosen inside a conversation is acted on alone, in its own folder (a Sent reply in an
  // Inbox conversation is moved, deleted or flagged in Sent), also while it is still loading.
  const openFromThread: MessageSummary | null = useMemo(() => {
    if (!openThreadKey || selectedKeys.size > 1) return null;
    if (openMessage && openThreadKey === keyOf(openMessage)) return openMessage;
    for (const r of rows) for (const m of r.thread) if (keyOf(m) === openThreadKey) return m;
    return null;
  }, [openThreadKey, selectedKeys, openMessage, rows, keyOf]);
  const actingFolder = openFromThread?.folderId || folderId;
  const activeKey = openMessage ? keyOf(openMessage) : focusedKey;
  const affected = useMemo(
    () =>
      affectedMessages(rows, selectedKeys as Set<string>, activeKey, openFromThread, keyOf).filter(
        (m) => !actingFolder || belongs(m, actingFolder),
      ),
    [rows, selectedKeys, activeKey, openFromThread, actingFolder, keyOf],
  );
  const anyUnread = affected.some((m) => m.unread);
  const anyUnflagged = affected.some((m) => !m.flagged);
  const allPinned =
    affected.length > 0 && !!selectedId && affected.every((m) => isPinned(pins[selectedId], m.folderId || actingFolder || "", m.id));
  const archiveTarget = account ? archiveFolder(folders, account.kind) : null;
  const canArchive = affected.length > 0 && !(archiveTarget && archiveTarget.id === actingFolder);
  const readerTheme = theme === "dark" && settings.lightReader ? "light" : theme;
  const effectiveSelection = sheet.shown ? 0 : selectedKeys.size > 1 ? selectedKeys.size : openMessage || focusedKey ? 1 : 0;
  const changes = useMessageChanges({ live, mailbox, smart, reader, showToast, affected, canArchive, actingFolder, currentFolder, shown });
  const { moveTo, archive, remove, flag, setReadState } = changes;
  const attachments = useAttachments(live, reader, showToast);

  const conversation = useMemo(() => {
    if (!openMessage || settings.readingPane !== "conversation" || openThreadKey || selectedKeys.size > 1) return null;
    const row = rowOf(rows, keyOf(openMessage), keyOf);
    return row && row.thread.length > 1 ? newestFirst(row.thread) : null;
  }, [openMessage, settings.readingPane, openThreadKey, selectedKeys, rows, keyOf]);
  const whiteKey = conversation ? `c|${keyOf(conversation[0])}` : openMessage ? keyOf(openMessage) : "";
  const white = readerTheme === "dark" && whiteKeys.has(whiteKey);
  const summary = useAiSummary({ message: openMessage, conversation, loadMessage: reader.loadMessage, openAiSettings: () => openSettings("ai"), keyOf });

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

  function pin(messages = affected) {
    smart.togglePinned(messages);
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
      await changes.hideAndRun(request.accountId, from, list, () => api.moveMessages(request.accountId, from, list, created.id));
    }
  }

  const closeContextMenu = useCallback(() => setContextMenu(null), []);

  const onRowContextMenu = (row: Row, event: { clientX: number; clientY: number; preventDefault(): void }) => {
    event.preventDefault();
    const selected = selectedKeys.has(keyOf(row.message)) || row.messages.some((m) => selectedKeys.has(keyOf(m)));
    if (!selected) reader.open(row.message, false);
    setContextMenu({ x: event.clientX, y: event.clientY });
  };

  // An item of an expanded conversation has the menu of a row, for that one message.
  const onThreadItemContextMenu = (message: MessageSummary, event: { clientX: number; clientY: number; preventDefault(): void }) => {
    event.preventDefault();
    if (openThreadKey !== keyOf(message) || selectedKeys.size > 1) reader.open(message, true);
    setContextMenu({ x: event.clientX, y: event.clientY });
  };

  const contextEntries = () =>
    messageMenu(
      {
        affected,
        single: effectiveSelection === 1,
        vips,
        smart: smartActive ? { placements: settings.smartInboxSenders ?? {} } : null,
        canArchive,
        allPinned,
        anyUnread,
        folders: folders ?? [],
        folderId: actingFolder,
      },
      {
        reply: (mode) => void replyTo(mode),
        showRaw,
        toggleVip: smart.toggleVip,
        placeSender,
        archive: () => void archive(),
        remove: () => void remove(),
        pin: () => pin(),
        setRead: (read) => setReadState(read),
        moveTo: (f) => moveTo(f.id),
        newFolder: () => openNewFolder(ids(affected)),
        flag: (c) => flag(c),
      },
    );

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
    void bestEffort("Updating the menu bar", updateMenuState(JSON.parse(menuStateKey)));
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
  const badge = badgeCount(accounts, mailbox.foldersByAccount, mailbox.inboxUnread);
  useEffect(() => {
    void bestEffort("Setting the badge", currentWindow.setBadgeCount(badge > 0 ? badge : null));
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
      vips: own ? vips : loadVips(payload.accountId),
      smart: {
        vips: own ? vips : loadVips(payload.accountId),
        correspondents: own ? s.correspondents : loadCorrespondents(payload.accountId),
        repliedThreads: own ? smart.repliedThreads : new Set(),
        placements: s.settings.smartInboxSenders ?? {},
        accountEmail: s.accounts.find((a) => a.id === payload.accountId)?.email ?? "",
      },
    });
    if (notes.length > 0) void bestEffort("Announcing new mail", showNotifications(notes, typeof n.sound === "string" ? n.sound : ""));
  }

  // Keys of the actions, window-wide (the list's navigation keys are handled by the selection).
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
        if (!s.sheet.shown) choosing.selectAll();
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

  const inboxUnreadOf = (accountId: string) =>
    folderOfRole(mailbox.foldersByAccount[accountId], "inbox")?.unread ?? mailbox.inboxUnread[accountId] ?? 0;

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
  const newMessage = () => openCompose({ mode: "new" });

  return (
    <div className="app" data-window="main">
      <BrandBar
        sidebarShown={sidebarShown}
        onShowSidebar={() => setSidebarShown(true)}
        onRefresh={mailbox.refresh}
        account={account}
        onNewMessage={newMessage}
        onAccounts={() => openSettings("accounts")}
      />
      <div className="panes" style={{ gridTemplateColumns: columns }}>
        {sidebarShown && (
          <div className="pane-cell">
            <Sidebar
              accounts={accounts}
              selectedAccountId={selectedId}
              inboxUnread={inboxUnreadOf}
              folders={folders}
              view={view}
              smartInbox={settings.smartInbox && !!mailbox.inbox}
              smartSections={sectionsOf.sidebarSections}
              activeSection={sections ? sections.active : null}
              onHide={() => setSidebarShown(false)}
              onOpenSettings={() => openSettings()}
              onSelectAccount={(id) => mailbox.setSelectedId(id)}
              onSelectView={mailbox.selectView}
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
            smart={sectionsOf.info}
            loading={mailbox.loading || mailbox.waiting}
            hasMore={!!shown?.hasMore && !query}
            onLoadMore={mailbox.loadMore}
            focusedKey={focusedKey}
            selectedKeys={selectedKeys}
            openThreadKey={openThreadKey}
            keyOf={keyOf}
            conversations={settings.threading}
            isExpanded={choosing.isExpanded}
            onToggleExpand={(row) => choosing.setExpanded(row, !choosing.isExpanded(row))}
            vips={vips}
            showRecipient={folderRole === "sent" || folderRole === "drafts"}
            showLogos={settings.showLogos !== false}
            previewLines={[1, 2, 3].includes(settings.previewLines) ? settings.previewLines : 2}
            sentFolderId={sentFolderId}
            reasons={sections?.reasons ?? null}
            onRowClick={choosing.onRowClick}
            onRowDoubleClick={onRowDoubleClick}
            onThreadItem={choosing.onThreadItem}
            headerActions={
              currentFolder && (currentFolder.role === "trash" || currentFolder.role === "junk") && !query ? (
                <button
                  type="button"
                  className="btn link empty-folder"
                  title={`Permanently delete every message in ${currentFolder.name}`}
                  disabled={currentFolder.total === 0 && (shown?.messages.length ?? 0) === 0}
                  onClick={() => void changes.emptyCurrentFolder()}
                >
                  {emptyButtonLabel(currentFolder)}
                </button>
              ) : null
            }
            renderRowActions={(row) => (
              <RowActions
                pinned={!!selectedId && row.messages.every((m) => isPinned(pins[selectedId], m.folderId || folderId || "", m.id))}
                canArchive={canArchive}
                onPin={() => pin(row.messages.filter((m) => !folderId || belongs(m, folderId)))}
                onArchive={() => void archive()}
                onDelete={() => void remove()}
                onReply={() => void replyTo("reply")}
                onReplyAll={() => void replyTo("replyAll")}
              />
            )}
            onRowContextMenu={onRowContextMenu}
            onThreadItemContextMenu={onThreadItemContextMenu}
            onAttachment={(row, name, index) => void attachments.openChipAttachment(row, name, index)}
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
          error={readerError}
          onRetry={reader.retry}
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
          onToggleVip={(address) => smart.toggleVip(address)}
          onNewMessage={newMessage}
          onLink={openLink}
          loadMessage={reader.loadMessage}
          summary={summary.node}
          onOpenAttachment={attachments.openAttachment}
          onSaveAttachment={attachments.saveAttachment}
          inviteFor={attachments.inviteFor}
          toolbar={
            <ReaderToolbar
              editDraft={
                openMessage && folderId && folderId === draftsFolder?.id ? () => openCompose({ mode: "new", draft: openMessage }) : null
              }
              canReply={!!openMessage && effectiveSelection <= 1}
              onReply={(mode) => openMessage && openCompose({ mode, source: openMessage })}
              canArchive={canArchive}
              onArchive={() => void archive()}
              hasAffected={affected.length > 0}
              folders={folders ?? []}
              currentFolderId={actingFolder}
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
                  ? { on: vips.has(openMessage.from.email.toLowerCase()), toggle: () => smart.toggleVip(openMessage.from?.email) }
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
              onCompose={newMessage}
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
          onSignatures={compose.takeSignatures}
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
