// The main window's updater: automatic and requested checks, the install with its progress, the
// card's "Later" and the details dialog. One check or install runs at a time; requests that come
// meanwhile are dropped.
import { useCallback, useEffect, useRef, useState } from "react";
import { processControl, updater, type FoundUpdate } from "../bridge";
import { api } from "../shell/api";
import { confirmAction, showNotifications } from "../shell/dialogs";
import {
  CHECK_EVERY_MS,
  CHECK_TIMEOUT_MS,
  COMPOSE_OPEN_QUESTION,
  FIRST_CHECK_MS,
  notificationFor,
  RESTART_ANYWAY,
  updateFailureMessage,
  type UpdateState,
} from "./updates";
import { bestEffort } from "../shell/report";

export interface UpdatesOptions {
  /** The setting `checkForUpdates`: automatic checks run only while it is on. */
  automatic: boolean;
  /** Whether a compose window is open (an install asks first). */
  composeOpen: () => boolean;
}

export function useUpdates({ automatic, composeOpen }: UpdatesOptions) {
  const [state, setStateValue] = useState<UpdateState>({ status: "idle" });
  const [dialogOpen, setDialogOpen] = useState(false);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const current = useRef<UpdateState>(state);
  const busy = useRef(false);
  const found = useRef<FoundUpdate | null>(null);
  const announced = useRef<string | null>(null);
  const runningVersion = useRef<string | null>(null);
  const composeOpenRef = useRef(composeOpen);
  composeOpenRef.current = composeOpen;

  const setState = useCallback((next: UpdateState) => {
    current.current = next;
    setStateValue(next);
  }, []);

  const ownVersion = useCallback(async () => {
    if (runningVersion.current === null) {
      runningVersion.current = await api.appInfo().then(
        (info) => (info && typeof info.version === "string" ? info.version : ""),
        () => "",
      );
    }
    return runningVersion.current;
  }, []);

  const check = useCallback(
    async (interactive: boolean) => {
      if (busy.current) return;
      busy.current = true;
      if (interactive) setState({ status: "checking" });
      try {
        const answer = await updater.check(CHECK_TIMEOUT_MS);
        const earlier = found.current;
        if (earlier && earlier.rid !== answer?.rid) void bestEffort("Dropping the earlier update", updater.close(earlier.rid));
        found.current = answer ?? null;
        if (answer) {
          setState({ status: "available", version: answer.version, notes: answer.body ?? "", date: answer.date ?? null });
          if (!interactive && answer.version !== announced.current) {
            announced.current = answer.version;
            if (!document.hasFocus()) void bestEffort("Announcing the update", showNotifications([notificationFor(answer.version)], ""));
          }
        } else if (interactive) {
          setState({ status: "current", version: await ownVersion() });
        } else if (current.current.status === "checking") {
          setState({ status: "idle" });
        }
      } catch (error) {
        if (interactive) setState({ status: "error", message: updateFailureMessage(error), version: null });
      } finally {
        busy.current = false;
      }
    },
    [ownVersion, setState],
  );

  const install = useCallback(async () => {
    const update = found.current;
    if (busy.current || !update) return;
    busy.current = true;
    let keepBusy = false;
    try {
      if (composeOpenRef.current() && !(await confirmAction(COMPOSE_OPEN_QUESTION, RESTART_ANYWAY))) return;
      let received = 0;
      let total: number | null = null;
      setState({ status: "downloading", version: update.version, received, total });
      await updater.downloadAndInstall(update.rid, (event) => {
        if (event.event === "Started") total = typeof event.contentLength === "number" ? event.contentLength : null;
        else if (event.event === "Progress") received += typeof event.chunkLength === "number" ? event.chunkLength : 0;
        setState({ status: "downloading", version: update.version, received, total });
      });
      setState({ status: "restarting", version: update.version });
      // The process ends from here; nothing else may start meanwhile.
      keepBusy = true;
      await processControl.relaunch();
    } catch (error) {
      keepBusy = false;
      setState({ status: "error", message: updateFailureMessage(error), version: update.version });
    } finally {
      if (!keepBusy) busy.current = false;
    }
  }, [setState]);

  // Automatic checks: the first a little after start, then every few hours, while the setting is on.
  useEffect(() => {
    if (!automatic) return;
    const first = setTimeout(() => void check(false), FIRST_CHECK_MS);
    const every = setInterval(() => void check(false), CHECK_EVERY_MS);
    return () => {
      clearTimeout(first);
      clearInterval(every);
    };
  }, [automatic, check]);

  const checkNow = useCallback(() => {
    setDialogOpen(true);
    void check(true);
  }, [check]);

  const dismiss = useCallback(() => {
    const s = current.current;
    if ("version" in s && s.version) setDismissed(s.version);
  }, []);

  return {
    state,
    dismissed,
    dialogOpen,
    openDialog: () => setDialogOpen(true),
    closeDialog: () => setDialogOpen(false),
    /** "Check for Updates…" and the settings window's "Check Now": the dialog and a check. */
    checkNow,
    /** "Try Again": a check, then the dialog. */
    retry: () => {
      void check(true).then(() => setDialogOpen(true));
    },
    check,
    install,
    dismiss,
  };
}
