// Changes to messages the user asks for: read, flagged, moved, archived, deleted, a folder emptied.
// The list shows each change at once; what the server refuses is shown and put back.
import { useCallback, useRef, type RefObject } from "react";
import { api } from "../shell/api";
import { confirmAction, errorText } from "../shell/dialogs";
import type { FlagColor } from "../shell/flags";
import type { Folder, MessageDetail, MessageSummary } from "../shell/records";
import { logFailure } from "../shell/report";
import { deleteQuestion, emptyButtonLabel, emptyQuestion, readChanges } from "./actions";
import type { Live } from "./live";
import { archiveFolder, folderOfRole, listedMessageKey, messageKey, type MessageChanges, type ShownPage } from "./pages";
import type { Reader } from "./useReader";
import type { Mailbox } from "./useMailbox";
import type { SmartInbox } from "./useSmartInbox";

const UNHIDE_MS = 30_000;

export const FLAG_COLOUR_REFUSED = "This server keeps only the plain flag: flag colours can't be saved on it.";

const ids = (messages: MessageSummary[]) => messages.map((m) => m.id);

export interface MessageChangesOptions {
  live: RefObject<Live>;
  mailbox: Mailbox;
  smart: SmartInbox;
  reader: Reader;
  showToast: (text: string) => void;
  /** The messages the toolbar, the keys and the menus act on. */
  affected: MessageSummary[];
  canArchive: boolean;
  /**
   * The folder the affected messages are in: the list's own, or another one's (a Sent message
   * chosen inside a conversation), which the actions then act on.
   */
  actingFolder: string | null;
  currentFolder: Folder | undefined;
  shown: ShownPage | null;
}

export function useMessageChanges({ live, mailbox, smart, reader, showToast, affected, canArchive, actingFolder, currentFolder, shown }: MessageChangesOptions) {
  const { putPage } = mailbox;
  const { updatePins, changeSent } = smart;
  // Accounts whose server was found to refuse flag colours, so that it is said once.
  const colourRefused = useRef(new Set<string>());
  const updateMessages = useCallback(
    (ids: string[], changes: MessageChanges, folder?: string) => {
      const { selectedId: accountId, folderId: pageFolder, key: pageKey } = live.current;
      if (!accountId || !pageFolder) return;
      const ownFolder = folder ?? pageFolder;
      // The ids are their folder's own: the same ids elsewhere (Sent replies) are other messages.
      const idSet = new Set(ids);
      const keys = new Set(ids.map((id) => messageKey(accountId, ownFolder, id)));
      const changed = (m: MessageSummary) => keys.has(listedMessageKey(accountId, pageFolder, m));
      putPage(pageKey, accountId, pageFolder, (prev) =>
        prev ? { ...prev, messages: prev.messages.map((m) => (changed(m) ? { ...m, ...changes } : m)) } : null,
      );
      updatePins(accountId, ownFolder, idSet, changes);
      if (ownFolder !== pageFolder) changeSent(changed, changes);
      reader.changed(keys, changed, changes);
    },
    [live, putPage, updatePins, changeSent, reader],
  );

  function markRead(accountId: string, pageFolder: string, ids: string[]) {
    updateMessages(ids, { unread: false });
    mailbox.adjustFolderUnread(-ids.length);
    mailbox.countsChanging(accountId, api.setRead(accountId, pageFolder, ids, true)).catch((error) => showToast(errorText(error)));
  }

  /** Takes messages out of the list and opens the one that now stands where they were. */
  function removeFromView(ids: string[]) {
    const { selectedId: accountId, folderId: pageFolder, key: pageKey, navRows: order } = live.current;
    if (!accountId || !pageFolder) return;
    const gone = new Set(ids);
    smart.unpinGone(accountId, pageFolder, gone);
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
    mailbox.putPage(pageKey, accountId, pageFolder, (prev) => {
      if (!prev) return null;
      const messages = prev.messages.filter((m) => !gone.has(m.id));
      return { ...prev, messages, total: Math.max(0, prev.total - (prev.messages.length - messages.length)) };
    });
    reader.close();
    if (pick) reader.open(pick, false);
  }

  /** Runs a command that takes messages away, keeping them out of every page until it is settled. */
  function hideAndRun(accountId: string, pageFolder: string, ids: string[], command: () => Promise<unknown>) {
    const unhide = mailbox.hide(accountId, pageFolder, ids);
    if (pageFolder === live.current.folderId) removeFromView(ids);
    else {
      // Messages of another folder shown inside a conversation: they leave it, the list stays.
      const gone = new Set(ids.map((id) => messageKey(accountId, pageFolder, id)));
      const listFolder = live.current.folderId ?? pageFolder;
      smart.dropSent((m) => gone.has(listedMessageKey(accountId, listFolder, m)));
      smart.unpinGone(accountId, pageFolder, new Set(ids));
      reader.close();
    }
    return command().then(
      () => {
        mailbox.refreshFolders(accountId).catch(logFailure("Refreshing the folders"));
        setTimeout(unhide, UNHIDE_MS);
      },
      (error) => {
        unhide();
        showToast(errorText(error));
        if (pageFolder === live.current.folderId) mailbox.loadPage(0, true);
        else smart.sentSoon();
      },
    );
  }

  // The Smart Inbox's Notifications and Newsletters tabs act on all the messages of their section.

  async function archiveAll(messages: MessageSummary[], noun: string, partial: boolean) {
    const s = live.current;
    if (!s.selectedId || !s.folderId || !s.account || messages.length === 0) return;
    const note = partial ? " Only the messages loaded so far are archived; scroll down first to include older ones." : "";
    if (!(await confirmAction(`Archive ${messages.length} ${noun}?${note}`, "Archive"))) return;
    const ids = messages.map((m) => m.id);
    if (messages.some((m) => s.selectedKeys.has(s.keyOf(m)))) reader.close();
    let target = archiveFolder(s.folders, s.account.kind);
    if (!target) {
      try {
        target = await api.createFolder(s.selectedId, "Archive", null);
        await mailbox.refreshFolders(s.selectedId).catch(logFailure("Refreshing the folders"));
      } catch (error) {
        showToast(errorText(error));
        return;
      }
    }
    const dest = target.id;
    hideAndRun(s.selectedId, s.folderId, ids, () => api.moveMessages(s.selectedId!, s.folderId!, ids, dest));
  }

  async function deleteAll(messages: MessageSummary[], noun: string, partial: boolean) {
    const s = live.current;
    if (!s.selectedId || !s.folderId || messages.length === 0) return;
    const trash = folderOfRole(s.folders, "trash");
    const verb = !trash || trash.id === s.folderId ? "Permanently delete" : "Delete";
    const note = partial ? " Only the messages loaded so far are deleted; scroll down first to include older ones." : "";
    if (!(await confirmAction(`${verb} ${messages.length} ${noun}?${note}`, "Delete"))) return;
    const ids = messages.map((m) => m.id);
    if (messages.some((m) => s.selectedKeys.has(s.keyOf(m)))) reader.close();
    hideAndRun(s.selectedId, s.folderId, ids, () => api.deleteMessages(s.selectedId!, s.folderId!, ids, trash?.id ?? null));
  }

  function moveTo(destination: string, messages = affected) {
    const s = live.current;
    if (!s.selectedId || !actingFolder || messages.length === 0) return;
    const accountId = s.selectedId;
    const from = actingFolder;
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
      await mailbox.refreshFolders(s.selectedId).catch((error) => showToast(errorText(error)));
    }
    moveTo(target.id, messages);
  }

  async function remove() {
    const s = live.current;
    const messages = affected;
    if (!s.selectedId || !actingFolder || messages.length === 0) return;
    const trash = folderOfRole(s.folders, "trash");
    if (!trash || trash.id === actingFolder) {
      if (!(await confirmAction(deleteQuestion(messages.length), "Delete"))) return;
    }
    const accountId = s.selectedId;
    const from = actingFolder;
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
    reader.close();
    const list = (shown?.messages ?? []).map((m) => m.id);
    hideAndRun(accountId, from, list, () => api.emptyFolder(accountId, from)).then(() => mailbox.loadPage(0, true));
  }

  function flag(color: FlagColor | null, messages = affected) {
    const s = live.current;
    if (!s.selectedId || !actingFolder || messages.length === 0) return;
    const accountId = s.selectedId;
    const folder = actingFolder;
    const list = ids(messages);
    updateMessages(list, { flagged: color !== null, flagColor: color }, folder);
    api.setFlag(accountId, folder, list, color).then(
      () => {
        // An IMAP server may refuse the keywords that carry a colour and keep the plain flag alone.
        if (color && color !== "red" && s.account?.kind !== "microsoft") void checkKeptColour(accountId, folder, list, color);
      },
      (error) => showToast(errorText(error)),
    );
  }

  /** What the server kept of a chosen colour: shown as it is, and said once per account when it is not the colour. */
  async function checkKeptColour(accountId: string, folder: string, list: string[], color: FlagColor) {
    let kept: MessageDetail;
    try {
      kept = await api.getMessage(accountId, folder, list[0]);
    } catch (error) {
      logFailure("Reading back a flag colour")(error);
      return;
    }
    if (!kept.flagged || kept.flagColor === color) return;
    const s = live.current;
    if (s.selectedId !== accountId) return;
    updateMessages([list[0]], { flagged: true, flagColor: kept.flagColor ?? "red" }, folder);
    // The others keep what they had before, which the list shows once it is read again.
    if (list.length > 1) {
      if (folder === s.folderId) mailbox.loadPage(0, true);
      else smart.sentSoon();
    }
    if (!colourRefused.current.has(accountId)) {
      colourRefused.current.add(accountId);
      showToast(FLAG_COLOUR_REFUSED);
    }
  }

  function setReadState(read: boolean, messages = affected) {
    const s = live.current;
    const changing = readChanges(messages, read);
    if (!s.selectedId || !actingFolder || changing.length === 0) return;
    const list = ids(changing);
    updateMessages(list, { unread: !read }, actingFolder);
    mailbox.adjustFolderUnread(read ? -list.length : list.length, actingFolder);
    mailbox.countsChanging(s.selectedId, api.setRead(s.selectedId, actingFolder, list, read)).catch((error) =>
      showToast(errorText(error)),
    );
  }

  return { updateMessages, markRead, hideAndRun, archiveAll, deleteAll, moveTo, archive, remove, emptyCurrentFolder, flag, setReadState };
}
