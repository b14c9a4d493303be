import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { currentWindow, emitTo, messageDialog } from "../bridge";
import { api } from "../shell/api";
import { COMPOSE_EVENTS, MAIN_LABEL, type ComposeDraftPayload, type ComposeSentPayload } from "../shell/events";
import { useEvent } from "../shell/hooks";
import { isChord, withHint } from "../shell/keys";
import type { AccountConfig, EmailAddress, MessageDetail, OutgoingAttachment, OutgoingMessage, SignatureSettings } from "../shell/records";
import { fontStack, type FontSetting } from "../settings/settings";
import { escapeHtml, formatSize, parseAddresses, splitExtension, textToHtml } from "../shell/text";
import { draftAddressText } from "../shell/addresses";
import { bodyContent, defaultSender, prepareAnswer, senderIdentities, threading, type ComposeMode } from "./prepare";
import { editorToText } from "./plainText";
import { fitsDarkMode, sanitizeMail, stripNeutralColors } from "../reader/mail";
import { inlineAsData } from "../reader/inline";
import { hasFormatting, placeSignature, signatureBlock, stripFormatting, unwrapDraftBody } from "./editorDom";
import { AddressField } from "./AddressField";
import { FormatBar } from "./FormatBar";
import { AiDraftPanel } from "./AiDraftPanel";
import { suggestionsFor, type AccessAsked } from "./suggest";
import { FileTypeIcon } from "../main/ReaderPane";
import { folderOfRole } from "../main/pages";
import type { ContactSources } from "../settings/settings";
import { bestEffort, logFailure } from "../shell/report";
import { useComposeAccount, type AccountMove } from "./useComposeAccount";

export interface ComposeInit {
  request: { mode: ComposeMode; source?: MessageDetail; draft?: MessageDetail; to?: string };
  account: AccountConfig;
  sentFolderId: string | null;
  draftsFolderId: string | null;
  trashFolderId: string | null;
  font: FontSetting;
  quoteColors: string[] | null;
  dark: boolean;
  alwaysShowBcc: boolean;
  alwaysShowFrom: boolean;
  composeFormat: "html" | "plain";
  contactSuggestions: boolean;
  contactSources?: Partial<ContactSources> | null;
  knownAddresses: string[];
  signatures: SignatureSettings | null;
}

export const AUTOSAVE_MS = 4_000;
export const ATTACHMENT_LIMIT = 26_214_400;

type Format = "html" | "plain";

interface ComposeAttachment {
  key: string;
  name: string;
  size: number;
  mimeType: string;
  data?: string;
  from?: { accountId: string; folderId: string; messageId: string; attachmentId: string };
}

interface Initial {
  to: string;
  cc: string;
  bcc: string;
  subject: string;
  sender: EmailAddress;
  body: string;
  format: Format;
  signatureId: string | null;
  attachments: ComposeAttachment[];
  focusEditor: boolean;
}

// The extension is drawn apart from the rest of the name, so a right-to-left override inside the
// name cannot put another extension at its end, as the reader shows names.
function AttachmentName({ name }: { name: string }) {
  const [stem, extension] = splitExtension(name);
  return (
    <span className="compose-attachment-name">
      <span>{stem}</span>
      {extension && <span>{extension}</span>}
    </span>
  );
}

// The message's address lists, with the name member always present as the core expects.
function addresses(text: string): EmailAddress[] {
  return parseAddresses(text).map((a) => ({ name: a.name ?? null, email: a.email }));
}

function readBase64(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => {
      const url = String(reader.result ?? "");
      resolve(url.slice(url.indexOf(",") + 1));
    };
    reader.onerror = () => reject(reader.error ?? new Error("unreadable"));
    reader.readAsDataURL(file);
  });
}

const identityText = (identity: EmailAddress) => `${identity.name} <${identity.email}>`;

function goneNotice(account: AccountConfig): string {
  return `The account ${account.email} is no longer in Larkpost. Choose an account to send this message from.`;
}

function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

function prepare(init: ComposeInit): Initial {
  const { request, account, signatures } = init;
  const identities = senderIdentities(account);
  const fallback = defaultSender(account);
  const library = signatures?.signatures ?? [];
  const find = (id: string | null | undefined) => library.find((s) => s.id === id) ?? null;
  const block = (id: string | null) => signatureBlock(find(id), signatures?.matchFont ?? false);
  const carried = (message: MessageDetail): ComposeAttachment[] =>
    message.attachments.map((a) => ({
      key: `att-${a.id}`,
      name: a.name,
      size: a.size,
      mimeType: a.mimeType,
      from: { accountId: account.id, folderId: message.folderId, messageId: message.id, attachmentId: a.id },
    }));

  if (request.draft) {
    const draft = request.draft;
    const body = draft.html ? unwrapDraftBody(bodyContent(inlineAsData(sanitizeMail(draft.html), draft.inlineParts))) : textToHtml(draft.text ?? "");
    const used = /data-signature="([^"]*)"/.exec(body)?.[1] ?? null;
    const to = draftAddressText(draft.to);
    return {
      to,
      cc: draftAddressText(draft.cc),
      bcc: draftAddressText(draft.bcc),
      subject: draft.subject,
      sender: identities.find((i) => i.email.toLowerCase() === draft.from?.email.toLowerCase()) ?? fallback,
      body: body || "<br>",
      format: draft.html ? "html" : "plain",
      signatureId: find(used) ? used : null,
      attachments: carried(draft),
      focusEditor: to !== "",
    };
  }
  const signatureId = find(signatures?.accountDefaults[account.id])?.id ?? null;
  const sig = block(signatureId);
  const format: Format = init.composeFormat === "plain" ? "plain" : "html";
  if (request.source && request.mode !== "new") {
    const prepared = prepareAnswer(request.mode, request.source, account, sanitizeMail);
    const above = signatures?.placeAboveQuote ?? true;
    const body = !sig ? prepared.quote : above ? `<br><br>${sig}${prepared.quote}` : `${prepared.quote}<br>${sig}`;
    return {
      to: prepared.to,
      cc: prepared.cc,
      bcc: "",
      subject: prepared.subject,
      sender: prepared.sender,
      body,
      format,
      signatureId,
      attachments: request.mode === "forward" ? carried(request.source) : [],
      focusEditor: request.mode !== "forward",
    };
  }
  return {
    to: request.to ?? "",
    cc: "",
    bcc: "",
    subject: "",
    sender: fallback,
    body: sig ? `<br><br>${sig}` : "<br>",
    format,
    signatureId,
    attachments: [],
    focusEditor: false,
  };
}

/**
 * The Sent folder of an account whose folders the main window did not know yet when it opened this
 * window (an account just added, before its folder list came): without it the copy would not be
 * filed, unless the service keeps its own. The id is null when the service files its own copy, the
 * account has no Sent folder or the list fails; `failure` says why the list failed, so the user
 * learns that no copy was kept.
 */
async function sentFolderNow(account: AccountConfig): Promise<{ id: string | null; failure: string | null }> {
  try {
    const traits = await api.serviceTraits(account.id);
    if (traits.filesOwnSentCopy) return { id: null, failure: null };
    const folders = await api.listFolders(account.id);
    return { id: folderOfRole(folders, "sent")?.id ?? null, failure: null };
  } catch (err) {
    // An answer of the wrong shape counts as a failed list: the message still goes, without a copy.
    return { id: null, failure: errorText(err) };
  }
}

export function Composer({ init, composeId, dark = init.dark }: { init: ComposeInit; composeId: string; dark?: boolean }) {
  const initial = useMemo(() => prepare(init), [init]);
  const { signatures } = init;
  const followed = useComposeAccount(init);
  const { account, offered } = followed;
  const draftsFolderId = followed.folders.drafts;
  const identities = useMemo(() => senderIdentities(account), [account]);
  const mainIdentity = identities[0];

  const [to, setTo] = useState(initial.to);
  const [cc, setCc] = useState(initial.cc);
  const [bcc, setBcc] = useState(initial.bcc);
  const [subject, setSubject] = useState(initial.subject);
  const [sender, setSender] = useState(initial.sender);
  const [format, setFormat] = useState<Format>(initial.format);
  const [signatureId, setSignatureId] = useState<string | null>(initial.signatureId);
  const [attachments, setAttachments] = useState(initial.attachments);
  const [showBcc, setShowBcc] = useState(init.alwaysShowBcc || initial.bcc !== "");
  const [showFrom, setShowFrom] = useState(init.alwaysShowFrom || initial.sender.email !== mainIdentity.email);
  const [error, setError] = useState("");
  const [draftState, setDraftState] = useState<"" | "saving" | "saved" | "failed">("");
  const [sending, setSending] = useState(false);
  const [aiOpen, setAiOpen] = useState(false);
  const [aiError, setAiError] = useState("");

  const editor = useRef<HTMLDivElement>(null);
  const toField = useRef<HTMLInputElement>(null);
  // What a save reads: kept in a ref so the timer and the close handler see the latest values.
  const live = useRef({ to, cc, bcc, subject, sender, format, attachments });
  live.current = { to, cc, bcc, subject, sender, format, attachments };
  const dirty = useRef(false);
  const draftId = useRef<string | null>(init.request.draft?.id ?? null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const queue = useRef<Promise<void>>(Promise.resolve());
  const stopped = useRef(false);
  const opened = useRef(false);
  // Why the last save failed, or null when it worked; and whether a close has already been held
  // back for it, so the next close request goes through.
  const saveFailure = useRef<string | null>(null);
  const closeHeld = useRef(false);
  // Set below, once the account's following is defined; a failed save calls it.
  const followAccountsRef = useRef<() => Promise<boolean>>(async () => false);

  // A body that only uses neutral colours is written on the dark background while the window is
  // dark; the theme may change while the window is open.
  const darkEditor = useMemo(() => dark && fitsDarkMode(initial.body), [dark, initial.body]);
  const thread = useMemo(() => threading(init.request.mode, init.request.source, init.request.draft), [init]);

  // --- the message ---

  const loadAttachments = useCallback(async (): Promise<OutgoingAttachment[]> => {
    const list = live.current.attachments;
    const loaded = await Promise.all(
      list.map(async (a) => {
        if (a.data !== undefined || !a.from) return a;
        const data = await api.attachmentData(a.from.accountId, a.from.folderId, a.from.messageId, a.from.attachmentId);
        return { ...a, data: data.data };
      }),
    );
    // Loaded bytes are kept for the window's life, so each attachment is fetched once.
    setAttachments((current) => current.map((a) => loaded.find((l) => l.key === a.key) ?? a));
    live.current.attachments = loaded;
    return loaded.map((a) => ({ name: a.name, mimeType: a.mimeType, data: a.data ?? "" }));
  }, []);

  const buildMessage = useCallback(async (): Promise<OutgoingMessage> => {
    const fields = live.current;
    const root = editor.current;
    const html = darkEditor ? stripNeutralColors(root?.innerHTML ?? "") : (root?.innerHTML ?? "");
    const plain = fields.format === "plain";
    const size = init.font?.size ?? 14;
    return {
      from: fields.sender.email === mainIdentity.email ? null : fields.sender,
      to: addresses(fields.to),
      cc: addresses(fields.cc),
      bcc: addresses(fields.bcc),
      subject: fields.subject,
      html: plain ? "" : `<div style='font-family:${escapeHtml(fontStack(init.font))};font-size:${size}px'>${html}</div>`,
      text: root ? editorToText(root, { collapse: !plain }) : "",
      attachments: await loadAttachments(),
      inReplyTo: thread.inReplyTo,
      references: thread.references,
      replyToMessageId: thread.replyToMessageId,
      addressTexts: { to: fields.to, cc: fields.cc, bcc: fields.bcc },
    };
  }, [init.font, mainIdentity.email, loadAttachments, thread, darkEditor]);

  // --- drafts ---

  const where = followed.where;
  const emitDraft = useCallback(
    (payload: Omit<ComposeDraftPayload, "accountId" | "composeId">) =>
      emitTo(MAIN_LABEL, COMPOSE_EVENTS.draft, { accountId: where.current.account.id, composeId, ...payload }),
    [where, composeId],
  );

  const enqueue = useCallback((work: () => Promise<void>) => {
    const next = queue.current.then(work, work);
    // The caller gets the failure of its own work; the queue goes on to the next.
    queue.current = next.catch(logFailure("Queued draft work"));
    return next;
  }, []);

  const saveNow = useCallback(
    (force = false) =>
      enqueue(async () => {
        // Read when the save runs: the window may have moved to another account meanwhile.
        const { account: savedIn, folders } = where.current;
        const draftsFolderId = folders.drafts;
        if (!draftsFolderId || followed.gone.current || (stopped.current && !force) || !dirty.current) return;
        dirty.current = false;
        setDraftState("saving");
        try {
          const message = await buildMessage();
          const previous = draftId.current;
          const id = await api.saveDraft(savedIn.id, message, draftsFolderId, previous, folders.trash);
          draftId.current = id;
          // The saved draft replaces the message its attachments came from.
          setAttachments((list) =>
            list.map((a) => (a.from?.folderId === draftsFolderId && a.data !== undefined ? { ...a, from: undefined } : a)),
          );
          await emitDraft({ draftId: id, replaced: previous && previous !== id ? previous : null });
          saveFailure.current = null;
          closeHeld.current = false;
          setDraftState("saved");
        } catch (err) {
          dirty.current = true;
          saveFailure.current = errorText(err);
          console.error("Saving the draft failed", err);
          setDraftState("failed");
          // Perhaps the account is gone (removed in Settings while this window was open).
          void followAccountsRef.current();
        }
      }),
    [enqueue, where, followed.gone, buildMessage, emitDraft],
  );

  const changed = useCallback(() => {
    if (!opened.current) return;
    dirty.current = true;
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      timer.current = null;
      void saveNow();
    }, AUTOSAVE_MS);
  }, [saveNow]);

  // Field changes after the first render count; the values the composer opens with do not.
  // Compared with the last seen values rather than counted by runs, so an effect run twice in
  // development marks nothing.
  const fieldKey = JSON.stringify([to, cc, bcc, subject, sender.email, format, attachments.length]);
  const lastFields = useRef(fieldKey);
  useEffect(() => {
    if (fieldKey === lastFields.current) return;
    lastFields.current = fieldKey;
    changed();
  }, [fieldKey, changed]);

  // --- the editor ---

  useEffect(() => {
    const root = editor.current;
    if (!root) return;
    root.innerHTML = darkEditor ? stripNeutralColors(initial.body) : initial.body;
    if (initial.format === "plain") stripFormatting(root);
    const observer = new MutationObserver(() => changed());
    observer.observe(root, { childList: true, subtree: true, characterData: true, attributes: true });
    if (initial.focusEditor) {
      root.focus();
      const range = document.createRange();
      range.setStart(root, 0);
      range.collapse(true);
      window.getSelection()?.removeAllRanges();
      window.getSelection()?.addRange(range);
    } else {
      toField.current?.focus();
    }
    opened.current = true;
    return () => observer.disconnect();
    // The body is set once, when the composer opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Turning dark while open: the neutral colours the text holds (black, say) would not show on the
  // dark background, so they go, as they do for a window that opens dark.
  const wasDark = useRef(darkEditor);
  useEffect(() => {
    const root = editor.current;
    if (darkEditor && !wasDark.current && root) {
      const stripped = stripNeutralColors(root.innerHTML);
      if (stripped !== root.innerHTML) root.innerHTML = stripped;
    }
    wasDark.current = darkEditor;
  }, [darkEditor]);

  useEffect(() => {
    void bestEffort("Setting the window title", currentWindow.setTitle(subject || "New Message"));
  }, [subject]);

  // --- closing ---

  const closeWindow = useCallback(() => {
    void bestEffort("Closing the window", currentWindow.destroy());
  }, []);

  useEffect(() => {
    void bestEffort("Holding the window open to save its draft", currentWindow.interceptClose(true));
  }, []);

  useEvent<null>("window-close-requested", () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const sending = stopped.current;
    const done = sending ? queue.current : saveNow(true);
    stopped.current = true;
    // A failed save is kept in saveFailure and shown below; the log gets it as well.
    void Promise.resolve(done)
      .catch(logFailure("Saving the draft before closing"))
      .then(() => {
        // Work that could not be saved is not thrown away unasked: the window stays open once and
        // says why; closing it again discards the message.
        const gone = followed.gone.current;
        if (gone) saveFailure.current = "its account is no longer in Larkpost";
        if (!sending && (draftsFolderId || gone) && dirty.current && saveFailure.current !== null && !closeHeld.current) {
          closeHeld.current = true;
          stopped.current = false;
          const reason = saveFailure.current.replace(/\.+$/, "");
          setError(`This message couldn't be saved as a draft: ${reason}. The window stays open; close it again to discard the message.`);
          return;
        }
        closeWindow();
      });
  });

  const stopAutosave = () => {
    stopped.current = true;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };

  const deleteDraft = async () => {
    if (dirty.current || draftId.current) {
      const ok = await messageDialog({ title: "Delete Draft", message: "Delete this draft?", kind: "warning", okLabel: "Delete" });
      if (!ok) return;
    }
    stopAutosave();
    await queue.current;
    const id = draftId.current;
    const { account: from, folders } = where.current;
    if (id && folders.drafts) {
      try {
        await api.deleteDraft(from.id, folders.drafts, id, folders.trash);
      } catch (err) {
        console.error("Deleting the draft failed", err);
      }
    }
    await emitDraft({ draftId: null, replaced: id });
    closeWindow();
  };

  // --- the account ---

  // The window moved to another account: it sends from there now, and saves its draft there. The
  // saved draft is replaced only where it is (the same account signed in again).
  const moved = useCallback(
    (move: AccountMove, notice: boolean) => {
      setSender(move.sender);
      if (!move.sameDrafts) draftId.current = null;
      // Attachments carried from a message of the removed account come along when the new account
      // reaches the same mailbox; otherwise only those already loaded can.
      const list = live.current.attachments;
      const left = move.sameMailbox ? [] : list.filter((a) => a.from && a.data === undefined);
      const kept = list
        .filter((a) => !left.includes(a))
        .map((a) => (a.from && move.sameMailbox ? { ...a, from: { ...a.from, accountId: move.account.id } } : a));
      live.current.attachments = kept;
      setAttachments(kept);
      saveFailure.current = null;
      const said = notice ? [`This message now goes from ${identityText(move.sender)} (${move.account.name}).`] : [];
      if (left.length > 0) said.push(`${left.map((a) => a.name).join(", ")} stayed with the removed account and had to be left out.`);
      setError(said.join(" "));
      changed();
    },
    [changed],
  );

  /** Reads the accounts again; true when the window's account is gone (and the user was told). */
  const followAccounts = useCallback(async (): Promise<boolean> => {
    const was = where.current.account;
    let result: AccountMove | "gone" | null;
    try {
      result = await followed.refresh(live.current.sender.email);
    } catch (err) {
      logFailure("Reading the accounts")(err);
      return false;
    }
    if (result === null) return false;
    if (result === "gone") {
      setShowFrom(true);
      setDraftState("");
      setError(goneNotice(was));
      return true;
    }
    // The same account signed in again goes on quietly; any other is named.
    moved(result, !result.sameMailbox);
    return true;
  }, [followed, where, moved]);
  followAccountsRef.current = followAccounts;

  useEvent<null>(COMPOSE_EVENTS.accounts, () => void followAccounts());

  const chooseAccount = async (value: string) => {
    const [accountId, email] = JSON.parse(value) as [string, string];
    const next = offered?.find((a) => a.id === accountId);
    if (!next) return;
    const move = await followed.moveTo(next, email);
    if (move) moved(move, true);
  };

  // --- sending ---

  const total = attachments.reduce((sum, a) => sum + a.size, 0);

  const send = async () => {
    if (sending) return;
    if (followed.gone.current) {
      setError(goneNotice(account));
      return;
    }
    if (parseAddresses(to).length === 0) {
      setError("Add at least one recipient.");
      return;
    }
    if (total > ATTACHMENT_LIMIT) {
      setError(`Attachments total ${formatSize(total)}; most mail servers accept up to ${formatSize(ATTACHMENT_LIMIT)}.`);
      return;
    }
    setError("");
    setSending(true);
    stopAutosave();
    let noSentCopy: string | null = null;
    const { account: sentFrom, folders } = where.current;
    try {
      await queue.current;
      const message = await buildMessage();
      let sentFolder = folders.sent;
      if (!sentFolder) {
        const found = await sentFolderNow(sentFrom);
        sentFolder = found.id;
        noSentCopy = found.failure;
      }
      await api.sendMessage(sentFrom.id, message, sentFolder);
    } catch (err) {
      setSending(false);
      stopped.current = false;
      // An account removed meanwhile is said as such, with the accounts to send from instead,
      // rather than as the core's "Account not found" and the account's id.
      if (!(await followAccounts())) setError(errorText(err));
      if (dirty.current) changed();
      return;
    }
    const recipients = [...parseAddresses(to), ...parseAddresses(cc), ...parseAddresses(bcc)].map((a) => a.email.toLowerCase());
    await emitTo(MAIN_LABEL, COMPOSE_EVENTS.sent, { accountId: sentFrom.id, recipients, ...(noSentCopy !== null ? { noSentCopy } : {}) } satisfies ComposeSentPayload);
    const id = draftId.current;
    if (id && folders.drafts) {
      try {
        await api.deleteDraft(sentFrom.id, folders.drafts, id, folders.trash);
      } catch (err) {
        console.error("Deleting the sent draft failed", err);
      }
    }
    await emitDraft({ draftId: null, replaced: id });
    closeWindow();
  };

  const onKeyDown = (event: React.KeyboardEvent) => {
    if (isChord(event, "compose", "send")) {
      event.preventDefault();
      void send();
    }
  };

  // --- attachments ---

  const fileInput = useRef<HTMLInputElement>(null);

  const addFiles = async (files: File[]) => {
    if (files.length === 0) return;
    try {
      const added = await Promise.all(
        files.map(async (file) => ({
          key: `file-${Date.now()}-${file.name}-${Math.random()}`,
          name: file.name,
          size: file.size,
          mimeType: file.type || "application/octet-stream",
          data: await readBase64(file),
        })),
      );
      setAttachments((list) => [...list, ...added]);
    } catch (err) {
      // One unreadable file keeps the whole batch out, so the list never holds half a choice.
      setError(`Couldn't read the file: ${errorText(err)}`);
    }
  };

  useEvent<string>(COMPOSE_EVENTS.menu, (payload) => {
    if (payload !== "select-all") return;
    const active = document.activeElement as HTMLElement | null;
    if (!active) return;
    if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) active.select();
    else if (active instanceof HTMLSelectElement || active.isContentEditable) {
      const range = document.createRange();
      range.selectNodeContents(active);
      window.getSelection()?.removeAllRanges();
      window.getSelection()?.addRange(range);
    }
  });

  // --- address suggestions ---

  const contactsAsked = useRef<AccessAsked>({ asked: false });
  const suggest = useCallback(
    (token: string, before: string) =>
      suggestionsFor(
        token,
        before,
        { contactSuggestions: init.contactSuggestions, contactSources: init.contactSources, knownAddresses: init.knownAddresses ?? [] },
        api,
        contactsAsked.current,
      ),
    [init.contactSuggestions, init.contactSources, init.knownAddresses],
  );

  const openAttachment = (a: ComposeAttachment) => {
    const opening =
      a.data === undefined && a.from
        ? api.openAttachment(a.from.accountId, a.from.folderId, a.from.messageId, a.from.attachmentId)
        : api.openFileData(a.name, a.data ?? "");
    opening.catch((err) => setError(errorText(err)));
  };

  // --- format and signature ---

  const chooseFormat = async (next: Format) => {
    const root = editor.current;
    if (next === format || !root) return;
    if (next === "plain" && hasFormatting(root)) {
      const ok = await messageDialog({
        title: "Message format",
        message: "Switching to plain text removes formatting, links and images from this message.",
        kind: "warning",
        okLabel: "Switch",
      });
      if (!ok) return;
    }
    if (next === "plain") stripFormatting(root);
    setFormat(next);
  };

  const chooseSignature = (id: string) => {
    const root = editor.current;
    const chosen = signatures?.signatures.find((s) => s.id === id) ?? null;
    setSignatureId(chosen?.id ?? null);
    if (!root) return;
    const block = signatureBlock(chosen, signatures?.matchFont ?? false);
    placeSignature(root, block && darkEditor ? stripNeutralColors(block) : block, signatures?.placeAboveQuote ?? true);
    if (format === "plain") stripFormatting(root);
  };

  const library = signatures?.signatures ?? [];
  const quoteColors = init.quoteColors
    ? ({ "--q1": init.quoteColors[0], "--q2": init.quoteColors[1], "--q3": init.quoteColors[2] } as React.CSSProperties)
    : null;

  return (
    <div className="compose-layout" onKeyDown={onKeyDown}>
      <header className="compose-header">
        <span className="compose-title">{subject || "New Message"}</span>
        <span className={`draft-state${draftState === "failed" ? " error" : ""}`} role="status">
          {draftState === "saving" ? "Saving…" : draftState === "saved" ? "Draft saved" : draftState === "failed" ? "Draft not saved" : ""}
        </span>
        <select aria-label="Message format" value={format} onChange={(e) => void chooseFormat(e.target.value as Format)}>
          <option value="html">HTML</option>
          <option value="plain">Plain Text</option>
        </select>
        <button type="button" onClick={() => fileInput.current?.click()}>
          Attach Files
        </button>
        <input
          ref={fileInput}
          type="file"
          multiple
          hidden
          aria-label="Attach Files"
          onChange={(e) => {
            const files = Array.from(e.target.files ?? []);
            void addFiles(files).finally(() => {
              e.target.value = "";
            });
          }}
        />
        <button
          type="button"
          className={`btn${aiOpen ? " on" : ""}`}
          aria-pressed={aiOpen}
          onClick={() => {
            setAiOpen((open) => !open);
            setAiError("");
          }}
        >
          Draft with AI
        </button>
        {draftsFolderId && (
          <button type="button" title="Delete Draft" disabled={sending} onClick={() => void deleteDraft()}>
            Delete Draft
          </button>
        )}
        <button type="button" className="send" title={withHint("Send", "compose", "send")} disabled={sending} onClick={() => void send()}>
          {sending ? "Sending…" : "Send"}
        </button>
      </header>
      <div className="compose-fields">
        <div className="compose-field">
          <label htmlFor="compose-to">To:</label>
          <AddressField inputRef={toField} id="compose-to" label="To" value={to} onChange={setTo} suggest={suggest} />
          {!showBcc && (
            <button type="button" onClick={() => setShowBcc(true)}>
              Bcc
            </button>
          )}
          {!showFrom && (
            <button type="button" onClick={() => setShowFrom(true)}>
              From
            </button>
          )}
        </div>
        <div className="compose-field">
          <label htmlFor="compose-cc">Cc:</label>
          <AddressField id="compose-cc" label="Cc" value={cc} onChange={setCc} suggest={suggest} />
        </div>
        {showBcc && (
          <div className="compose-field">
            <label htmlFor="compose-bcc">Bcc:</label>
            <AddressField id="compose-bcc" label="Bcc" value={bcc} onChange={setBcc} suggest={suggest} />
          </div>
        )}
        <div className="compose-field">
          <label htmlFor="compose-subject">Subject:</label>
          <input id="compose-subject" aria-label="Subject" value={subject} onChange={(e) => setSubject(e.target.value)} />
        </div>
        {showFrom && (
          <div className="compose-field">
            <label>From:</label>
            {offered ? (
              <select aria-label="From" value="" onChange={(e) => void chooseAccount(e.target.value)}>
                <option value="" disabled>
                  {offered.length > 0 ? "Choose an account" : "No account to send from"}
                </option>
                {offered.map((a) => (
                  <optgroup key={a.id} label={a.name}>
                    {senderIdentities(a).map((identity) => (
                      <option key={identity.email} value={JSON.stringify([a.id, identity.email])}>
                        {identityText(identity)}
                      </option>
                    ))}
                  </optgroup>
                ))}
              </select>
            ) : identities.length > 1 ? (
              <select
                aria-label="From"
                value={sender.email}
                onChange={(e) => setSender(identities.find((i) => i.email === e.target.value) ?? mainIdentity)}
              >
                {identities.map((identity) => (
                  <option key={identity.email} value={identity.email}>
                    {identityText(identity)}
                  </option>
                ))}
              </select>
            ) : (
              <span className="compose-from">{identityText(sender)}</span>
            )}
            {library.length > 0 && (
              <>
                <span>Signature:</span>
                <select aria-label="Signature" value={signatureId ?? ""} onChange={(e) => chooseSignature(e.target.value)}>
                  <option value="">None</option>
                  {library.map((s) => (
                    <option key={s.id} value={s.id}>
                      {s.name || "Untitled"}
                    </option>
                  ))}
                </select>
              </>
            )}
          </div>
        )}
      </div>
      {aiOpen && (
        <AiDraftPanel
          editor={editor}
          mode={init.request.mode}
          source={init.request.mode !== "new" ? (init.request.source ?? null) : null}
          sender={sender}
          to={to}
          subject={subject}
          setSubject={setSubject}
          setError={setAiError}
        />
      )}
      {attachments.length > 0 && (
        <ul className="compose-attachments">
          {attachments.map((a) => (
            <li key={a.key} title={`Double-click to open ${a.name}`} onDoubleClick={() => openAttachment(a)}>
              <FileTypeIcon name={a.name} size={16} /> <AttachmentName name={a.name} /> <span>{formatSize(a.size)}</span>
              <button
                type="button"
                title={`Remove ${a.name}`}
                onClick={() => setAttachments((list) => list.filter((x) => x.key !== a.key))}
                onDoubleClick={(e) => e.stopPropagation()}
              >
                ×
              </button>
            </li>
          ))}
          {attachments.length > 1 && <li className="total">{`${formatSize(total)} in all`}</li>}
        </ul>
      )}
      {aiError && (
        <div className="compose-error ai-error" role="alert">
          {aiError}
        </div>
      )}
      {format === "html" && <FormatBar editor={editor} />}
      {error && (
        <div className="compose-error" role="alert">
          {error}
        </div>
      )}
      <div
        ref={editor}
        className={`compose-body compose-editor${format === "plain" ? " plain" : ""}${quoteColors ? " colored-quotes" : ""}${darkEditor ? " dark" : ""}`}
        contentEditable={format === "plain" ? "plaintext-only" : true}
        suppressContentEditableWarning
        role="textbox"
        aria-multiline="true"
        aria-label="Message"
        style={{ fontFamily: fontStack(init.font), fontSize: `${init.font?.size ?? 14}px`, ...quoteColors }}
      />
    </div>
  );
}
