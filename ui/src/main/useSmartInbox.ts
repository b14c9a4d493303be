// The Smart Inbox and what feeds it: VIPs, pinned messages, the people the user writes to (read from
// the Sent list, which conversations show too), the inbox filled up to its newest thousand, and the
// sections the rows fall into.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { emitTo } from "../bridge";
import { api } from "../shell/api";
import { SETTINGS_EVENTS, SETTINGS_LABEL } from "../shell/events";
import { useEvent } from "../shell/hooks";
import type { MessageSummary, ServiceTraits } from "../shell/records";
import { logFailure } from "../shell/report";
import { formatCount } from "../shell/text";
import type { InterfaceSettings } from "../settings/settings";
import type { SmartListInfo } from "./MessageList";
import { appendPage, FIRST_PAGE_LIMIT, folderOfRole, listKey, mergeFirstPage, toShown, type MessageChanges } from "./pages";
import {
  addCorrespondents,
  fillRange,
  loadCorrespondents,
  loadPins,
  loadVips,
  nextFillTarget,
  savePins,
  SMART_FILL_LIMIT,
  sortIntoSections,
  togglePins,
  toggleVip,
  updatePinned,
  type PinMap,
  type SectionCount,
  type SmartSectionId,
} from "./smart";
import type { Mailbox } from "./useMailbox";
import type { Row } from "./threads";

const SENT_RELOAD_MS = 1_500;

// State updates that keep the set already held when nothing would change, so that the effects run
// at start (and on every change of account) do not draw the window a second time for nothing.
const sameMembers = (next: Set<string>) => (prev: Set<string>) =>
  prev.size === next.size && [...next].every((v) => prev.has(v)) ? prev : next;

export function useSmartInbox(mailbox: Mailbox, settings: InterfaceSettings, initialAccount: string | null) {
  const { selectedId, folderId, folders, inbox, view, query, key, shown, loading, account, putPage, pages, bumpPages } = mailbox;
  const [vips, setVips] = useState<Set<string>>(() => (initialAccount ? loadVips(initialAccount) : new Set()));
  const [pins, setPins] = useState<PinMap>(loadPins);
  const [correspondents, setCorrespondents] = useState<Set<string>>(() =>
    initialAccount ? loadCorrespondents(initialAccount) : new Set(),
  );
  const [sentMessages, setSentMessages] = useState<MessageSummary[]>([]);
  const [sentReload, bumpSentReload] = useReducer((n: number) => n + 1, 0);
  const fillStopped = useRef(new Set<string>());
  const fillBusy = useRef(new Set<string>());
  // What each account's service says of its paging, asked once per account.
  const serviceTraits = useRef(new Map<string, Promise<ServiceTraits>>());
  const now = useRef({ selectedId, folderId, correspondents });
  now.current = { selectedId, folderId, correspondents };

  const smartActive = !!(settings.smartInbox && view?.type === "folder" && inbox && view.id === inbox.id && !query);
  const sentFolderId = folderOfRole(folders, "sent")?.id ?? null;

  useEffect(() => {
    if (!selectedId) return;
    setVips(sameMembers(loadVips(selectedId)));
    setCorrespondents(sameMembers(loadCorrespondents(selectedId)));
  }, [selectedId]);

  // The Sent list feeds conversations and the Smart Inbox.
  const sentWanted =
    !!sentFolderId &&
    !!folderId &&
    folderId !== sentFolderId &&
    folderId !== folderOfRole(folders, "drafts")?.id &&
    folderId !== folderOfRole(folders, "all")?.id &&
    (settings.threading || smartActive);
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
        logFailure("Reading the cached Sent messages"),
      );
    }
    api.listMessages(selectedId, sentFolderId, 0, FIRST_PAGE_LIMIT).then(
      (page) => {
        if (!still) return;
        fresh = true;
        setSentMessages(page.messages);
        putPage(sentKey, selectedId, sentFolderId, (prev) => mergeFirstPage(sentKey, prev, page));
      },
      logFailure("Listing the Sent messages"),
    );
    return () => {
      still = false;
    };
  }, [sentWanted, selectedId, sentFolderId, sentReload, putPage, pages]);

  // Everyone the user wrote to is a correspondent.
  useEffect(() => {
    if (!selectedId || sentMessages.length === 0) return;
    const next = addCorrespondents(
      selectedId,
      now.current.correspondents,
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
    const accountId = selectedId;
    const known = serviceTraits.current.get(accountId) ?? api.serviceTraits(accountId);
    serviceTraits.current.set(accountId, known);
    // A service that pages by offset is asked for the next messages; one that refreshes its first
    // page is asked for a wider first page.
    known
      .then(({ pagesByOffset }) => {
        const { offset, limit } = fillRange(pagesByOffset, loaded, target);
        return api.listMessages(accountId, folderId, offset, limit).then((answer) => ({ answer, pagesByOffset }));
      })
      .then(
        ({ answer, pagesByOffset }) => {
          const before = pages.current.get(fillKey)?.messages.length ?? 0;
          if (pagesByOffset) {
            if (answer.messages.length === 0) fillStopped.current.add(fillKey);
            else putPage(fillKey, selectedId, folderId, (prev) => (prev ? appendPage(prev, answer) : toShown(fillKey, answer)));
          } else {
            if (answer.messages.length <= before) fillStopped.current.add(fillKey);
            putPage(fillKey, selectedId, folderId, (prev) => mergeFirstPage(fillKey, prev, answer));
          }
          // An answer of only known messages would otherwise be asked for again and again.
          if ((pages.current.get(fillKey)?.messages.length ?? 0) <= before) fillStopped.current.add(fillKey);
        },
        () => {
          serviceTraits.current.delete(accountId);
          fillStopped.current.add(fillKey);
        },
      )
      .finally(() => {
        fillBusy.current.delete(fillKey);
        bumpPages();
      });
  }, [smartActive, selectedId, folderId, key, shown, loading, account, putPage, pages, bumpPages]);

  useEvent<string>(SETTINGS_EVENTS.vips, (accountId) => {
    if (accountId === now.current.selectedId) setVips(loadVips(accountId));
  });

  /** Makes a sender a VIP of the account shown, or no longer one; the settings window follows. */
  const toggleVipOf = useCallback((address: string | null | undefined) => {
    const accountId = now.current.selectedId;
    if (!accountId || !address) return;
    setVips((prev) => toggleVip(accountId, prev, address));
    void emitTo(SETTINGS_LABEL, SETTINGS_EVENTS.vips, accountId);
  }, []);

  /** People written to from a compose window: correspondents of the account they were sent from. */
  const addSentTo = useCallback((accountId: string, recipients: string[]) => {
    if (accountId === now.current.selectedId) {
      const next = addCorrespondents(accountId, now.current.correspondents, recipients);
      if (next) setCorrespondents(next);
    } else if (typeof accountId === "string") {
      addCorrespondents(accountId, loadCorrespondents(accountId), recipients);
    }
  }, []);

  /** A message was just sent: the Sent list is read again once the server has it. */
  const sentSoon = useCallback(() => {
    setTimeout(bumpSentReload, SENT_RELOAD_MS);
  }, []);

  const changePins = useCallback((accountId: string, change: (list: PinMap[string]) => PinMap[string] | null) => {
    setPins((prev) => {
      const next = change(prev[accountId] ?? []);
      if (next === null) return prev;
      const all = { ...prev, [accountId]: next };
      savePins(all);
      return all;
    });
  }, []);

  /** Pins messages of the list, or unpins them when all of them are pinned. */
  const togglePinned = useCallback(
    (messages: MessageSummary[]) => {
      const { selectedId: accountId, folderId: pageFolder } = now.current;
      if (!accountId || !pageFolder || messages.length === 0) return;
      changePins(accountId, (list) => togglePins(list, messages.map((m) => ({ folderId: m.folderId || pageFolder, summary: m }))));
    },
    [changePins],
  );

  /** Pinned copies of changed messages change with them. */
  const updatePins = useCallback((accountId: string, pageFolder: string, ids: ReadonlySet<string>, changes: MessageChanges) => {
    setPins((prev) => {
      const list = prev[accountId];
      if (!list) return prev;
      const next = { ...prev, [accountId]: updatePinned(list, pageFolder, ids, changes) };
      savePins(next);
      return next;
    });
  }, []);

  /** Messages gone from a folder are no longer pinned. */
  const unpinGone = useCallback((accountId: string, pageFolder: string, gone: ReadonlySet<string>) => {
    setPins((prev) => {
      const list = prev[accountId];
      if (!list || !list.some((p) => p.folderId === pageFolder && gone.has(p.id))) return prev;
      const next = { ...prev, [accountId]: list.filter((p) => !(p.folderId === pageFolder && gone.has(p.id))) };
      savePins(next);
      return next;
    });
  }, []);

  const folderPins = useMemo(
    () => (selectedId && folderId ? (pins[selectedId] ?? []).filter((p) => p.folderId === folderId) : []),
    [pins, selectedId, folderId],
  );

  /** Changes made to Sent messages acted on from inside a conversation reach the Sent list. */
  const changeSent = useCallback((isChanged: (m: MessageSummary) => boolean, changes: Partial<MessageSummary>) => {
    setSentMessages((prev) => (prev.some(isChanged) ? prev.map((m) => (isChanged(m) ? { ...m, ...changes } : m)) : prev));
  }, []);

  /** Sent messages moved or deleted from inside a conversation leave it. */
  const dropSent = useCallback((isGone: (m: MessageSummary) => boolean) => {
    setSentMessages((prev) => (prev.some(isGone) ? prev.filter((m) => !isGone(m)) : prev));
  }, []);

  const repliedThreads = useMemo(
    () => new Set(sentMessages.map((m) => m.threadKey).filter((k): k is string => !!k)),
    [sentMessages],
  );

  return {
    smartActive,
    vips,
    pins,
    folderPins,
    correspondents,
    sentMessages,
    sentFolderId,
    repliedThreads,
    toggleVip: toggleVipOf,
    addSentTo,
    sentSoon,
    togglePinned,
    updatePins,
    unpinGone,
    changeSent,
    dropSent,
  };
}

export type SmartInbox = ReturnType<typeof useSmartInbox>;

export interface SectionActions {
  chooseTab: (id: SmartSectionId) => void;
  markAllRead: (messages: MessageSummary[]) => void;
  archiveAll: (messages: MessageSummary[], noun: string, partial: boolean) => void;
  deleteAll: (messages: MessageSummary[], noun: string, partial: boolean) => void;
}

/** The rows of the inbox in their sections, and the counts the sidebar shows for each account. */
export function useSmartSections(
  smart: SmartInbox,
  mailbox: Mailbox,
  rows: Row[],
  settings: InterfaceSettings,
  actions: SectionActions,
) {
  const { smartActive, vips, correspondents, repliedThreads } = smart;
  const { selectedId, folderId, shown, account } = mailbox;
  const [sectionCounts, setSectionCounts] = useState<Record<string, Record<SmartSectionId, SectionCount>>>({});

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

  // Section counts are remembered per account for the sidebar.
  useEffect(() => {
    if (!sections || !selectedId) return;
    setSectionCounts((prev) => {
      const old = prev[selectedId];
      if (old && JSON.stringify(old) === JSON.stringify(sections.counts)) return prev;
      return { ...prev, [selectedId]: sections.counts };
    });
  }, [sections, selectedId]);

  const counts = selectedId ? sectionCounts[selectedId] : undefined;
  const sidebarSections = (["vip", "personal", "notifications", "newsletters"] as const)
    .filter((id) => id === "vip" || !counts || counts[id].rows > 0)
    .map((id) => ({ id, unread: counts?.[id].unread ?? 0 }));

  const sectionMessages = () => {
    if (!sections || !folderId) return [];
    return sections.rows[sections.active].flatMap((r) => r.messages).filter((m) => !m.folderId || m.folderId === folderId);
  };
  const noun = sections?.active === "newsletters" ? "newsletters" : "notifications";
  const moreToLoad = !!shown && (shown.hasMore || shown.messages.length < shown.total);

  const info: SmartListInfo | null = sections
    ? {
        sections,
        onChooseTab: actions.chooseTab,
        onMarkAllRead: () => actions.markAllRead(sectionMessages()),
        onArchiveAll: () => actions.archiveAll(sectionMessages(), noun, moreToLoad),
        onDeleteAll: () => actions.deleteAll(sectionMessages(), noun, moreToLoad),
        note:
          shown && shown.total > shown.messages.length && shown.messages.length >= SMART_FILL_LIMIT
            ? `Sections cover the newest ${formatCount(SMART_FILL_LIMIT)} of ${formatCount(shown.total)} messages.`
            : null,
      }
    : null;

  return { sections, info, sidebarSections };
}
