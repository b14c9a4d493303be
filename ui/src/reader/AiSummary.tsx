// The reader's AI summary of the open message or conversation. Finished summaries are kept for the
// main window's life, so coming back to a message shows its summary without asking again.
import { useCallback, useRef, useState, type ReactNode } from "react";
import { api } from "../shell/api";
import { messagePromptText, SUMMARY_SYSTEM, summaryRequest } from "../shell/ai";
import { errorText } from "../shell/dialogs";
import type { MessageDetail, MessageSummary } from "../shell/records";

type Area =
  | { key: string; kind: "summarizing" }
  | { key: string; kind: "shown"; text: string }
  | { key: string; kind: "failed"; text: string }
  | { key: string; kind: "setup" };

/**
 * The key a summary is kept under: a conversation by its first listed message, else the message,
 * each named by `keyOf` (account, folder and id: ids repeat across folders and accounts).
 */
export function summaryKey(
  message: MessageDetail | null,
  conversation: MessageSummary[] | null | undefined,
  keyOf: (m: MessageSummary) => string,
): string {
  if (conversation && conversation.length > 1) return `c|${keyOf(conversation[0])}`;
  return message ? keyOf(message) : "";
}

export interface SummaryOptions {
  message: MessageDetail | null;
  /** The open conversation, newest first, or none. */
  conversation: MessageSummary[] | null | undefined;
  loadMessage: (summary: MessageSummary) => Promise<MessageDetail>;
  openAiSettings: () => void;
  keyOf: (m: MessageSummary) => string;
}

export function useAiSummary({ message, conversation, loadMessage, openAiSettings, keyOf }: SummaryOptions) {
  const key = summaryKey(message, conversation, keyOf);
  const kept = useRef(new Map<string, string>());
  // The run whose answer may still land, per key; hiding a summary drops its run.
  const runs = useRef(new Map<string, number>());
  const latest = useRef(0);
  const [area, setArea] = useState<Area | null>(null);
  const [, redraw] = useState(0);

  // Read afresh at every render: the kept answers live in a ref that changes without a render of
  // its own (redraw follows), so this is no memo, and the callbacks below change with it.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const shown: Area | null =
    area && area.key === key ? area : key && kept.current.has(key) ? { key, kind: "shown", text: kept.current.get(key)! } : null;

  const hide = useCallback(() => {
    kept.current.delete(key);
    runs.current.delete(key);
    setArea(null);
    redraw((n) => n + 1);
  }, [key]);

  const start = useCallback(async () => {
    if (!message || !key) return;
    const run = ++latest.current;
    runs.current.set(key, run);
    const mine = () => latest.current === run;
    setArea({ key, kind: "summarizing" });
    try {
      const settings = await api.getAiSettings();
      if (!settings?.provider) {
        runs.current.delete(key);
        if (mine()) setArea({ key, kind: "setup" });
        return;
      }
      const list = conversation && conversation.length > 1 ? [...conversation].reverse() : null;
      const details = list
        ? await Promise.all(list.map((m) => (m.id === message.id && m.folderId === message.folderId ? message : loadMessage(m))))
        : [message];
      const prompt = summaryRequest(details.map((d) => ({ from: d.from, to: d.to, date: d.date, subject: d.subject, body: messagePromptText(d) })));
      const answer = String((await api.aiComplete(prompt, SUMMARY_SYSTEM)) ?? "");
      if (runs.current.get(key) !== run) return;
      runs.current.delete(key);
      kept.current.set(key, answer);
      if (mine()) setArea({ key, kind: "shown", text: answer });
      else redraw((n) => n + 1);
    } catch (err) {
      if (runs.current.get(key) !== run) return;
      runs.current.delete(key);
      if (mine()) setArea({ key, kind: "failed", text: errorText(err) });
    }
  }, [message, conversation, key, loadMessage]);

  const toggle = useCallback(() => {
    if (shown) hide();
    else void start();
  }, [shown, hide, start]);

  let node: ReactNode = null;
  if (shown) {
    node = (
      <section className="ai-summary" aria-live="polite" aria-label="AI Summary">
        <div className="ai-summary-head">
          <span className="ai-summary-heading">AI Summary</span>
          <button type="button" className="icon-btn small" title="Close Summary" aria-label="Close Summary" onClick={hide}>
            ×
          </button>
        </div>
        {shown.kind === "summarizing" && <div className="ai-summary-text">Summarizing…</div>}
        {shown.kind === "shown" && <div className="ai-summary-text selectable">{shown.text}</div>}
        {shown.kind === "failed" && <div className="ai-summary-text error">{shown.text}</div>}
        {shown.kind === "setup" && (
          <div className="ai-summary-text">
            Choose an AI model to summarize mail.{" "}
            <button type="button" className="btn" onClick={openAiSettings}>
              Set Up AI…
            </button>
          </div>
        )}
      </section>
    );
  }
  return { open: shown !== null, toggle, node };
}
