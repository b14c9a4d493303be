import { describe, expect, test } from "vitest";
import type { MessageDetail } from "../shell/records";
import { EMPTY_SELECTION, selectionReducer, type SelectionAction, type SelectionState } from "./selection";

const detail = (id: string) => ({ id, folderId: "INBOX", unread: true, flagged: false, flagColor: null }) as unknown as MessageDetail;
const run = (actions: SelectionAction[], from: SelectionState = EMPTY_SELECTION) => actions.reduce(selectionReducer, from);
const view = (s: SelectionState) => ({
  focused: s.focusedKey,
  selected: [...s.selectedKeys],
  anchor: s.anchorKey,
  thread: s.openThreadKey,
  open: s.openMessage?.id ?? null,
  loading: s.readerLoading,
  error: s.readerError,
});

describe("the selection and the open message move together", () => {
  test.each<[string, SelectionAction[], ReturnType<typeof view>]>([
    ["opening a message not loaded yet focuses, selects and anchors it while it loads",
      [{ type: "open", key: "k1", fromThread: false, message: null }],
      { focused: "k1", selected: ["k1"], anchor: "k1", thread: null, open: null, loading: true, error: null }],
    ["its detail arriving shows it",
      [{ type: "open", key: "k1", fromThread: false, message: null }, { type: "loaded", message: detail("1") }],
      { focused: "k1", selected: ["k1"], anchor: "k1", thread: null, open: "1", loading: false, error: null }],
    ["a known message opens at once; from a conversation's items it is the thread's open one",
      [{ type: "open", key: "k2", fromThread: true, message: detail("2") }],
      { focused: "k2", selected: ["k2"], anchor: "k2", thread: "k2", open: "2", loading: false, error: null }],
    ["choosing several closes the reader and keeps the anchor",
      [{ type: "open", key: "k1", fromThread: false, message: detail("1") }, { type: "selectMany", keys: new Set(["k1", "k2"]), focus: "k2" }],
      { focused: "k2", selected: ["k1", "k2"], anchor: "k1", thread: null, open: null, loading: false, error: null }],
    ["clearing leaves only the anchor",
      [{ type: "open", key: "k1", fromThread: true, message: null }, { type: "clear" }],
      { focused: null, selected: [], anchor: "k1", thread: null, open: null, loading: false, error: null }],
    ["another account keeps a load under way going; another list stops it",
      [{ type: "open", key: "k1", fromThread: false, message: null }, { type: "reset", readerToo: false }],
      { focused: null, selected: [], anchor: "k1", thread: null, open: null, loading: true, error: null }],
    ["a failed load stops the loading and keeps why, with the row still chosen",
      [{ type: "open", key: "k1", fromThread: false, message: null }, { type: "loadFailed", error: "Network error: refused" }],
      { focused: "k1", selected: ["k1"], anchor: "k1", thread: null, open: null, loading: false, error: "Network error: refused" }],
    ["opening it again forgets the failure",
      [{ type: "open", key: "k1", fromThread: false, message: null }, { type: "loadFailed", error: "x" }, { type: "open", key: "k1", fromThread: false, message: null }],
      { focused: "k1", selected: ["k1"], anchor: "k1", thread: null, open: null, loading: true, error: null }],
  ])("%s", (_, actions, expected) => {
    expect(view(run(actions))).toEqual(expected);
  });

  test("a change of flags reaches the open message only when it is among the changed", () => {
    const open = run([{ type: "open", key: "k1", fromThread: false, message: detail("1") }]);
    const other = selectionReducer(open, { type: "changed", isChanged: (m) => m.id === "2", changes: { unread: false } });
    expect(other).toBe(open);
    const mine = selectionReducer(open, { type: "changed", isChanged: (m) => m.id === "1", changes: { unread: false } });
    expect(mine.openMessage?.unread).toBe(false);
  });

  test("a step that changes nothing answers the same state, so nothing is drawn again", () => {
    expect(selectionReducer(EMPTY_SELECTION, { type: "reset", readerToo: true })).toBe(EMPTY_SELECTION);
    expect(selectionReducer(EMPTY_SELECTION, { type: "clear" })).toBe(EMPTY_SELECTION);
    const many = run([{ type: "selectMany", keys: new Set(["a", "b"]), focus: "a" }]);
    expect(selectionReducer(many, { type: "selectMany", keys: new Set(["b", "a"]), focus: "a" })).toBe(many);
  });
});
