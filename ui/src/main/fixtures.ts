// Summaries for the tables of the main window's logic tests.
import type { MessageSummary } from "../shell/records";

export function summary(id: string, over: Partial<MessageSummary> = {}): MessageSummary {
  return {
    id,
    folderId: "INBOX",
    from: { name: `Sender ${id}`, email: `s${id}@example.org` },
    to: [{ name: null, email: "me@example.org" }],
    subject: `Subject ${id}`,
    preview: "",
    date: null,
    unread: false,
    flagged: false,
    flagColor: null,
    hasAttachments: false,
    attachmentNames: [],
    mailKind: null,
    mailKindReason: null,
    threadKey: null,
    logoDomain: null,
    ...over,
  };
}

export const ids = (list: Array<{ id: string }>) => list.map((m) => m.id);
