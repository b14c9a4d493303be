// The list's selection and the message open in the reader move together: opening a message focuses,
// selects and anchors it; choosing several closes the reader; a new list starts with nothing. One
// reducer holds them so a step can never leave one of them behind.
import type { MessageDetail } from "../shell/records";
import type { MessageChanges } from "./pages";

export interface SelectionState {
  /** Messages are named by `listedMessageKey` (account, folder and id): ids repeat across folders. */
  focusedKey: string | null;
  selectedKeys: ReadonlySet<string>;
  anchorKey: string | null;
  /** The message opened from inside a conversation's list of items, by key. */
  openThreadKey: string | null;
  openMessage: MessageDetail | null;
  readerLoading: boolean;
  /** Why the message being opened could not be shown: the reader says so in its place. */
  readerError: string | null;
}

export type SelectionAction =
  /** Nothing selected or open; the anchor stays for a later shift-click. */
  | { type: "clear" }
  /** Another list or account: nothing selected or open. */
  | { type: "reset"; readerToo: boolean }
  /** A message opened; `message` is its known detail, or null while it loads. */
  | { type: "open"; key: string; fromThread: boolean; message: MessageDetail | null }
  | { type: "loaded"; message: MessageDetail }
  | { type: "loadFailed"; error: string }
  /** Several messages chosen: none is open. */
  | { type: "selectMany"; keys: ReadonlySet<string>; focus: string }
  | { type: "anchor"; key: string | null }
  /** Changes (read, flag) made to messages: the open one follows when it is among them. */
  | { type: "changed"; isChanged: (m: MessageDetail) => boolean; changes: MessageChanges }
  | { type: "closeMessage" };

const NO_KEYS: ReadonlySet<string> = new Set();

export const EMPTY_SELECTION: SelectionState = {
  focusedKey: null,
  selectedKeys: NO_KEYS,
  anchorKey: null,
  openThreadKey: null,
  openMessage: null,
  readerLoading: false,
  readerError: null,
};

// A step that changes nothing answers the state it was given, so React draws nothing for it (the
// resets run at start and on every change of list).
function settle(prev: SelectionState, next: SelectionState): SelectionState {
  const keys = prev.selectedKeys.size === next.selectedKeys.size && [...next.selectedKeys].every((k) => prev.selectedKeys.has(k));
  const same =
    keys &&
    prev.focusedKey === next.focusedKey &&
    prev.anchorKey === next.anchorKey &&
    prev.openThreadKey === next.openThreadKey &&
    prev.openMessage === next.openMessage &&
    prev.readerLoading === next.readerLoading &&
    prev.readerError === next.readerError;
  if (same) return prev;
  return keys ? { ...next, selectedKeys: prev.selectedKeys } : next;
}

export function selectionReducer(prev: SelectionState, action: SelectionAction): SelectionState {
  switch (action.type) {
    case "clear":
      return selectionReducer(prev, { type: "reset", readerToo: true });
    case "reset":
      return settle(prev, {
        ...prev,
        openThreadKey: null,
        focusedKey: null,
        selectedKeys: NO_KEYS,
        openMessage: null,
        readerLoading: action.readerToo ? false : prev.readerLoading,
        readerError: null,
      });
    case "open":
      return settle(prev, {
        ...prev,
        openThreadKey: action.fromThread ? action.key : null,
        focusedKey: action.key,
        selectedKeys: new Set([action.key]),
        anchorKey: action.key,
        openMessage: action.message,
        readerLoading: action.message === null,
        readerError: null,
      });
    case "loaded":
      return settle(prev, { ...prev, openMessage: action.message, readerLoading: false, readerError: null });
    case "loadFailed":
      return settle(prev, { ...prev, readerLoading: false, readerError: action.error });
    case "selectMany":
      return settle(prev, {
        ...prev,
        openThreadKey: null,
        openMessage: null,
        readerLoading: false,
        readerError: null,
        selectedKeys: action.keys,
        focusedKey: action.focus,
      });
    case "anchor":
      return settle(prev, { ...prev, anchorKey: action.key });
    case "changed": {
      const m = prev.openMessage;
      return m && action.isChanged(m) ? { ...prev, openMessage: { ...m, ...action.changes } } : prev;
    }
    case "closeMessage":
      return settle(prev, { ...prev, openMessage: null, readerError: null });
  }
}
