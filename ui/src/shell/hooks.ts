import { useCallback, useEffect, useRef, useState } from "react";
import { emitTo, listen, type Unlisten } from "../bridge";
import { SETTINGS_EVENTS } from "./events";
import { changeSettings, loadSettings, mergeSettings, saveSettings, type InterfaceSettings } from "../settings/settings";
import { logFailure } from "./report";

/**
 * Listens to an event while the component is mounted. A registration that completes after the
 * component is gone is undone at once, so no handler outlives its window root.
 */
export function useEvent<T>(name: string, handler: (payload: T) => void, enabled = true): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    let disposed = false;
    let unlisten: Unlisten | null = null;
    listen<T>(name, (message) => latest.current(message.payload))
      .then((remove) => {
        if (disposed) remove();
        else unlisten = remove;
      })
      .catch(logFailure(`Listening to ${name}`));
    return () => {
      disposed = true;
      unlisten?.();
    };
  }, [name, enabled]);
}

/**
 * The interface settings of a window: read once at mount, then kept in memory. A change is saved and
 * sent whole to `peer` (the other of the main and settings windows), which takes it without saving.
 * Without a peer (compose windows) the settings are only read, and followed when `follow` is set:
 * the main window passes every change on to its compose windows.
 */
export function useInterfaceSettings(peer: string | null, follow = peer !== null) {
  const [settings, setSettings] = useState<InterfaceSettings>(loadSettings);
  const current = useRef(settings);

  useEvent<InterfaceSettings>(
    SETTINGS_EVENTS.settings,
    (incoming) => {
      const next = mergeSettings(incoming);
      current.current = next;
      setSettings(next);
    },
    follow,
  );

  const update = useCallback(
    (change: Partial<InterfaceSettings>) => {
      const next = changeSettings(current.current, change);
      current.current = next;
      setSettings(next);
      saveSettings(next);
      // Sending never rejects: a failure is logged on the way.
      if (peer) void emitTo(peer, SETTINGS_EVENTS.settings, next);
    },
    [peer],
  );

  return [settings, update] as const;
}

/** A text shown at the bottom of the window for five seconds, unless replaced; a click clears it. */
export function useToast(durationMs = 5000) {
  const [toast, setToast] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const show = useCallback(
    (text: string) => {
      setToast(text);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setToast(null), durationMs);
    },
    [durationMs],
  );
  const clear = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setToast(null);
  }, []);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);
  return { toast, showToast: show, clearToast: clear };
}

/**
 * A callback that always calls the latest `fn` given, with a stable identity: for hooks handed
 * callbacks that are drawn anew on every render, and called later from answers, timers or events.
 */
export function useLatest<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}
