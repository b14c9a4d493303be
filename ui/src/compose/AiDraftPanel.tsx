// The composer's AI draft panel: an instruction, the Draft button, and Undo for the last draft.
import { useEffect, useRef, useState, type RefObject } from "react";
import { emitTo } from "../bridge";
import { api, focusMainWindow } from "../shell/api";
import { draftHtml, draftRequest, draftSystem, messagePromptText, readDraft, type DraftMode } from "../shell/ai";
import { errorText } from "../shell/dialogs";
import { COMPOSE_EVENTS, MAIN_LABEL } from "../shell/events";
import type { EmailAddress, MessageDetail } from "../shell/records";
import { ownSignature } from "./editorDom";
import { leadingNodes, nodesHtml, notesText, replaceLeading } from "./aiDraft";
import { bestEffort } from "../shell/report";

export interface AiDraftPanelProps {
  editor: RefObject<HTMLDivElement | null>;
  mode: DraftMode;
  source: MessageDetail | null;
  sender: EmailAddress;
  to: string;
  subject: string;
  setSubject: (subject: string) => void;
  setError: (text: string) => void;
}

const PLACEHOLDERS: Record<DraftMode, string> = {
  new: "What should the message say?",
  forward: "What should the note say? (optional)",
  reply: "What should the reply say? (optional)",
  replyAll: "What should the reply say? (optional)",
};

export function AiDraftPanel(props: AiDraftPanelProps) {
  const { editor, mode, source } = props;
  const [state, setState] = useState<"open" | "busy" | "setup">("open");
  const [instruction, setInstruction] = useState("");
  const [undo, setUndo] = useState<{ html: string; subject: string | null } | null>(null);
  const lastSubject = useRef<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  // The latest values, for the answer that arrives after the user went on typing.
  const live = useRef(props);
  live.current = props;

  useEffect(() => {
    if (state === "open") field.current?.focus();
    // Focus when the panel opens and when it comes back from drafting.
  }, [state]);

  const draft = async () => {
    const root = editor.current;
    if (!root || state === "busy") return;
    const notes = notesText(leadingNodes(root));
    if (mode === "new" && !instruction.trim() && !notes) {
      props.setError("Say what the message should be about, or type a few notes in the message first.");
      return;
    }
    props.setError("");
    setState("busy");
    try {
      const settings = await api.getAiSettings();
      if (!settings?.provider) {
        setState("setup");
        return;
      }
      const { subject, sender, to } = live.current;
      const wantSubject = mode === "new" && (!subject.trim() || subject === lastSubject.current);
      const original = source && mode !== "new" ? { ...source, body: messagePromptText(source) } : null;
      const request = draftRequest({ mode, sender, to, subject, wantSubject, instruction, notes, original });
      const system = draftSystem(wantSubject, ownSignature(root) !== null);
      const answer = await api.aiComplete(request, system);
      const read = readDraft(String(answer ?? ""), wantSubject);
      const previousSubject = live.current.subject;
      if (read.subject !== null) {
        live.current.setSubject(read.subject);
        lastSubject.current = read.subject;
      }
      setUndo({ html: nodesHtml(leadingNodes(root)), subject: read.subject !== null ? previousSubject : null });
      replaceLeading(root, draftHtml(read.body));
      setState("open");
    } catch (err) {
      props.setError(errorText(err));
      setState("open");
    }
  };

  const undoDraft = () => {
    const root = editor.current;
    if (!root || !undo) return;
    replaceLeading(root, undo.html);
    if (undo.subject !== null) props.setSubject(undo.subject);
    setUndo(null);
  };

  if (state === "setup") {
    return (
      <div className="ai-draft-panel setup">
        <span>Choose an AI model to draft messages.</span>
        <button
          type="button"
          className="btn"
          onClick={() => {
            setState("open");
            void bestEffort("Bringing up the main window", focusMainWindow());
            void emitTo(MAIN_LABEL, COMPOSE_EVENTS.openAiSettings, null);
          }}
        >
          Set Up AI…
        </button>
      </div>
    );
  }

  const busy = state === "busy";
  return (
    <div className="ai-draft-panel">
      <input
        ref={field}
        aria-label="Instruction"
        placeholder={PLACEHOLDERS[mode]}
        value={instruction}
        disabled={busy}
        onChange={(e) => setInstruction(e.target.value)}
        onKeyDown={(e) => {
          // Return drafts; with the command or control key it sends the message instead.
          if (e.key === "Enter" && !e.metaKey && !e.ctrlKey) {
            e.preventDefault();
            void draft();
          }
        }}
      />
      <button type="button" className="btn primary" disabled={busy} onClick={() => void draft()}>
        {busy ? "Drafting…" : undo ? "Redraft" : "Draft"}
      </button>
      {undo && !busy && (
        <button type="button" className="btn link" onClick={undoDraft}>
          Undo
        </button>
      )}
    </div>
  );
}
