// The right-hand pane of the main window. It is handed the opened message and the reader's loading
// mark; the full reader (bodies, attachments, toolbar) takes this place.
import type { ReactNode } from "react";
import type { MessageDetail } from "../shell/records";
import { addressLabel, formatLongDate } from "../shell/text";

export interface ReaderPaneProps {
  message: MessageDetail | null;
  loading: boolean;
  selectionCount: number;
  toolbar?: ReactNode;
}

export function ReaderPane({ message, loading, selectionCount, toolbar }: ReaderPaneProps) {
  return (
    <main className="reader" aria-label="Reader" data-message-id={message?.id ?? undefined} aria-busy={loading}>
      {toolbar}
      {message ? (
        <div className="reader-head">
          <div className="reader-subject selectable">{message.subject || "(No Subject)"}</div>
          <div className="reader-from selectable">{addressLabel(message.from)}</div>
          <div className="reader-date">{formatLongDate(message.date)}</div>
        </div>
      ) : (
        <div className="reader-empty">
          {loading ? "Loading…" : selectionCount > 1 ? `${selectionCount} messages selected` : "No Message Selected"}
        </div>
      )}
    </main>
  );
}
