// Attachments of the messages shown: opened or saved through the core, invitations read once.
import { useRef, type RefObject } from "react";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import type { AttachmentInfo, CalendarInvite, MessageDetail } from "../shell/records";
import type { Live } from "./live";
import type { Reader } from "./useReader";
import type { Row } from "./threads";

export function useAttachments(live: RefObject<Live>, reader: Reader, showToast: (text: string) => void) {
  const invites = useRef(new Map<string, Promise<CalendarInvite | null>>());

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
      const detail = await reader.loadMessage(row.message);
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

  return { openAttachment, saveAttachment, inviteFor, openChipAttachment };
}
