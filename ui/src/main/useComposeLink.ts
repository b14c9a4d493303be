// The main window's side of its compose windows: what each new one is opened with (handed over when
// it says it is ready), which drafts are being edited where, and what the windows report back.
import { useCallback, useEffect, useRef, type RefObject } from "react";
import { emitTo } from "../bridge";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import { composeLabel, COMPOSE_EVENTS, SETTINGS_EVENTS, type ComposeDraftPayload, type ComposeSentPayload } from "../shell/events";
import { useEvent, useLatest } from "../shell/hooks";
import type { Folder, MessageDetail, SignatureSettings } from "../shell/records";
import { logFailure } from "../shell/report";
import type { ComposeMode } from "../compose/prepare";
import { quoteColorsCss, type InterfaceSettings } from "../settings/settings";
import { linkAction } from "./links";
import type { Live } from "./live";
import { folderOfRole, messageKey } from "./pages";

export interface ComposeRequest {
  mode: ComposeMode;
  source?: MessageDetail;
  draft?: MessageDetail;
  to?: string;
}

export interface ComposeLinkOptions {
  live: RefObject<Live>;
  foldersRef: RefObject<Record<string, Folder[]>>;
  initialSignatures: SignatureSettings | null;
  showToast: (text: string) => void;
  /** A compose window saved a draft of `accountId`; `replaced` is the draft it took the place of. */
  onDraftSaved: (accountId: string, replacedKey: string | null) => void;
  /** A compose window sent a message. */
  onSent: (payload: ComposeSentPayload, recipients: string[]) => void;
}

export function useComposeLink({ live, foldersRef, initialSignatures, showToast, onDraftSaved, onSent }: ComposeLinkOptions) {
  const signatures = useRef<SignatureSettings | null>(initialSignatures);
  const composeMap = useRef(new Map<string, unknown>());
  // Drafts being edited, by compose window: account, Drafts folder and id (see the compose-draft event).
  const draftMap = useRef(new Map<string, string>());
  const openComposeIds = useRef(new Set<string>());
  // The compose windows that have said they are ready and not yet closed: they follow the settings.
  const following = useRef(new Set<string>());
  const draftSaved = useLatest(onDraftSaved);
  const sent = useLatest(onSent);

  useEffect(() => {
    api.getSignatures().then(
      (answer) => {
        signatures.current = answer;
      },
      logFailure("Reading the signatures"),
    );
  }, []);

  const openCompose = useCallback(
    (request: ComposeRequest) => {
      const { account: acc, settings: s, folders: list, theme: effective, correspondents: known } = live.current;
      if (!acc) return;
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
    [live, showToast],
  );

  /** A link clicked in a message: mail to an address opens a compose window, a web page the browser. */
  const openLink = useCallback(
    (url: string) => {
      const action = linkAction(url);
      if (action?.kind === "compose") openCompose({ mode: "new", to: action.to });
      else if (action?.kind === "open") api.openUrl(action.url).catch((error) => showToast(errorText(error)));
    },
    [openCompose, showToast],
  );

  const composeOpen = useCallback(() => openComposeIds.current.size > 0, []);

  /** Passes the settings on to the open compose windows, which follow their theme. */
  const shareSettings = useCallback((settings: InterfaceSettings) => {
    for (const composeId of following.current) void emitTo(composeLabel(composeId), SETTINGS_EVENTS.settings, settings);
  }, []);

  const takeSignatures = useCallback((next: SignatureSettings) => {
    signatures.current = next;
  }, []);

  useEvent<string>(COMPOSE_EVENTS.ready, (composeId) => {
    if (typeof composeId !== "string") return;
    // Every compose window that is there follows the settings from now on, with what they are now.
    following.current.add(composeId);
    void emitTo(composeLabel(composeId), SETTINGS_EVENTS.settings, live.current.settings);
    const init = composeMap.current.get(composeId);
    if (init !== undefined) void emitTo(composeLabel(composeId), COMPOSE_EVENTS.init, init);
  });

  useEvent<ComposeDraftPayload>(COMPOSE_EVENTS.draft, (payload) => {
    if (!payload) return;
    const drafts = folderOfRole(foldersRef.current[payload.accountId], "drafts")?.id ?? "";
    const draftKey = (id: string) => messageKey(payload.accountId, drafts, id);
    if (payload.draftId) draftMap.current.set(payload.composeId, draftKey(payload.draftId));
    else draftMap.current.delete(payload.composeId);
    draftSaved(payload.accountId, payload.replaced ? draftKey(payload.replaced) : null);
  });

  useEvent<ComposeSentPayload>(COMPOSE_EVENTS.sent, (payload) => {
    if (!payload) return;
    sent(payload, Array.isArray(payload.recipients) ? payload.recipients : []);
  });

  useEvent<string>(COMPOSE_EVENTS.closed, (label) => {
    if (typeof label !== "string" || !label.startsWith("compose-")) return;
    const composeId = label.slice("compose-".length);
    composeMap.current.delete(composeId);
    draftMap.current.delete(composeId);
    openComposeIds.current.delete(composeId);
    following.current.delete(composeId);
  });

  useEvent<SignatureSettings>(SETTINGS_EVENTS.signatures, takeSignatures);

  // A compose window reads the accounts again when they change: one whose account was removed
  // offers the others instead of failing on a missing account.
  const accountsChanged = useCallback(() => {
    for (const composeId of openComposeIds.current)
      void emitTo(composeLabel(composeId), COMPOSE_EVENTS.accounts, null);
  }, []);
  useEvent<unknown>(SETTINGS_EVENTS.accountAdded, accountsChanged);
  useEvent<unknown>(SETTINGS_EVENTS.accountUpdated, accountsChanged);
  useEvent<unknown>(SETTINGS_EVENTS.accountRemoved, accountsChanged);

  return { openCompose, openLink, composeOpen, takeSignatures, shareSettings };
}
