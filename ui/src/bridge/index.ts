// The one place that talks to the native side of the window. Everything else in the interface goes
// through these functions, so the page never depends on how the host injects its handle.
import type { Invocation } from "./commands.generated";

export type EventMessage<T> = { event: string; payload: T };
export type EventHandler<T> = (message: EventMessage<T>) => void;
export type Unlisten = () => void;

type Envelope = { ok: true; value: unknown } | { ok: false; error: unknown };

interface NativeHandle {
  readonly key: string;
  readonly label: string;
  /** What the core already held for the first screen; only in a window's first document. */
  readonly start?: unknown;
}

interface HostWindow {
  __LARKPOST__?: NativeHandle;
  webkit?: { messageHandlers?: { larkpost?: { postMessage(message: unknown): Promise<unknown> } } };
}

const host = window as unknown as HostWindow;

// Read once at load: the handle is injected before any page script runs and never changes.
const handle: NativeHandle | undefined = host.__LARKPOST__;
const channel = host.webkit?.messageHandlers?.larkpost;

/** Whether the page runs inside one of the application's windows. */
export const bridgePresent: boolean =
  typeof handle?.key === "string" && typeof handle?.label === "string" && typeof channel?.postMessage === "function";

const NO_BRIDGE = "Larkpost's core cannot be reached from this page: open it from the Larkpost application.";
const BAD_REPLY = "Larkpost's core sent an answer that could not be read.";

/** The data the core handed this page for its first screen before any command, or undefined. */
export function startData(): unknown {
  return bridgePresent ? handle!.start : undefined;
}

/**
 * Calls a command of the core. Resolves with its answer; rejects with the failure value exactly as the
 * core sent it (normally the error text), so callers can show it unchanged. The names and argument
 * keys are the core's own (commands.generated.ts, written by the build from its command tables).
 */
export async function invoke<T = unknown>(...[cmd, args = {}]: Invocation): Promise<T> {
  if (!bridgePresent) throw NO_BRIDGE;
  const reply = await channel!.postMessage({ key: handle!.key, cmd, args });
  let envelope: Envelope;
  try {
    envelope = (typeof reply === "string" ? JSON.parse(reply) : reply) as Envelope;
  } catch {
    throw BAD_REPLY;
  }
  if (envelope && typeof envelope === "object") {
    if (envelope.ok === true) return envelope.value as T;
    if (envelope.ok === false) throw envelope.error;
  }
  throw BAD_REPLY;
}

const listeners = new Map<string, Set<EventHandler<unknown>>>();

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  // A handler may unlisten while we iterate; walk a copy.
  for (const handler of [...set]) {
    try {
      handler({ event: name, payload });
    } catch (error) {
      console.error(`[events] handler for ${name} failed`, error);
    }
  }
}

// The core delivers each event as a DOM event on the window: `larkpost-event` with
// `detail = { event, payload }`.
if (bridgePresent) {
  window.addEventListener("larkpost-event", (e: Event) => {
    const detail = (e as CustomEvent<{ event?: unknown; payload?: unknown }>).detail;
    if (detail && typeof detail.event === "string") dispatch(detail.event, detail.payload);
  });
}

/** Registers a handler for an event sent to this window; resolves to the function that removes it. */
export async function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
  }
  const entry = handler as EventHandler<unknown>;
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

// Events are fire-and-forget: a window that is gone, or a failed send, is nothing the user can act on.
function quietly(sending: Promise<unknown>, event: string): Promise<void> {
  return sending.then(
    () => undefined,
    (error) => console.warn(`[events] sending ${event} failed:`, error),
  );
}

/** Sends an event to every window of the application. Never rejects. */
export function emit(event: string, payload: unknown = null): Promise<void> {
  return quietly(invoke("plugin:event|emit", { event, payload }), event);
}

/** Sends an event to the window with the given label; a window that is not open does not get it. Never rejects. */
export function emitTo(target: string, event: string, payload: unknown = null): Promise<void> {
  return quietly(invoke("plugin:event|emit_to", { target, event, payload }), event);
}

export type Appearance = "light" | "dark";

/** Operations on this page's own native window. */
export const currentWindow = {
  setTitle: (title: string) => invoke<void>("plugin:window|set_title", { title }),
  setBadgeCount: (count: number | null) => invoke<void>("plugin:window|set_badge_count", { count }),
  /** null hands the choice back to the system's own appearance. */
  setTheme: (theme: Appearance | null) => invoke<void>("plugin:window|set_theme", { theme }),
  theme: () => invoke<Appearance>("plugin:window|theme"),
  close: () => invoke<void>("plugin:window|close"),
  destroy: () => invoke<void>("plugin:window|destroy"),
  show: () => invoke<void>("plugin:window|show"),
  hide: () => invoke<void>("plugin:window|hide"),
  setFocus: () => invoke<void>("plugin:window|set_focus"),
  /** The page has painted its first screen: the window's kept picture of it may go. */
  painted: () => invoke<void>("plugin:window|painted"),
  startDragging: () => invoke<void>("plugin:window|start_dragging"),
  interceptClose: (enabled: boolean) => invoke<void>("plugin:window|intercept_close", { enabled }),
};

export type MessageKind = "info" | "warning" | "error";

export interface MessageDialog {
  title: string;
  message: string;
  kind: MessageKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** Shows a system message dialog; resolves true when its OK button was chosen. */
export function messageDialog(options: MessageDialog): Promise<boolean> {
  return invoke<boolean>("plugin:dialog|message", { ...options });
}

export const notifications = {
  isPermissionGranted: () => invoke<boolean>("plugin:notification|is_permission_granted"),
  requestPermission: () => invoke<"granted" | "denied">("plugin:notification|request_permission"),
  notify: (note: { title: string; body: string; sound?: string }) =>
    invoke<void>("plugin:notification|notify", { ...note }),
};

export const opener = {
  openUrl: (url: string) => invoke<void>("plugin:opener|open_url", { url }),
  revealItemInDir: (path: string) => invoke<void>("plugin:opener|reveal_item_in_dir", { path }),
};

export const processControl = {
  relaunch: () => invoke<void>("plugin:process|relaunch"),
};

/** An update the core found: its handle and what the manifest says of it. */
export interface FoundUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date: string | null;
  body: string | null;
}

/** What a download reports while it runs. */
export type DownloadEvent =
  | { event: "Started"; contentLength: number | null }
  | { event: "Progress"; chunkLength: number }
  | { event: "Finished" };

const DOWNLOAD_EVENT = "updater-download";

export const updater = {
  /** The newer version the update server offers, or null. */
  check: (timeout?: number) =>
    invoke<FoundUpdate | null>("plugin:updater|check", timeout === undefined ? {} : { timeout }),
  /** Downloads, checks and installs a found update, reporting the download as it goes. */
  async downloadAndInstall(rid: number, onEvent: (event: DownloadEvent) => void): Promise<void> {
    const unlisten = await listen<DownloadEvent & { rid?: unknown }>(DOWNLOAD_EVENT, ({ payload }) => {
      if (payload && payload.rid === rid) onEvent(payload);
    });
    try {
      await invoke<null>("plugin:updater|download_and_install", { rid });
    } finally {
      unlisten();
    }
  },
  /** Forgets a found update. */
  close: (rid: number) => invoke<null>("plugin:updater|close", { rid }),
};
