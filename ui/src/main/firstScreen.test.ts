import { describe, expect, test } from "vitest";
import { readFirstScreen, startState } from "./firstScreen";
import type { Folder, MessageSummary } from "../shell/records";

const account = (id: string) => ({ id, kind: "imap", name: id, email: `${id}@example.com`, displayName: id });
const folder = (id: string, role: Folder["role"], selectable = true): Folder =>
  ({ id, name: id, role, unread: 0, total: 0, depth: 0, selectable }) as Folder;
const summary = (id: string) => ({ id, folderId: "INBOX", subject: id }) as unknown as MessageSummary;
const page = (...ids: string[]) => ({ messages: ids.map(summary), total: ids.length, hasMore: false });

const DATA = {
  signatures: { signatures: [], accountDefaults: {}, placeAboveQuote: true, matchFont: false },
  accounts: [account("a1"), account("a2")],
  folders: { a1: [folder("INBOX", "inbox"), folder("Sent", "sent"), folder("Old", null), folder("Gone", null, false)], a2: [folder("Box", null)] },
  pages: { a1: { INBOX: page("3", "2"), Sent: page("9") }, a2: { Box: page("7") } },
};

describe("readFirstScreen", () => {
  test.each([
    ["nothing", undefined],
    ["null", null],
    ["a list", []],
    ["no account list", { folders: {} }],
    ["accounts of another type", { accounts: "a1" }],
  ])("%s is no first screen", (_, raw) => {
    expect(readFirstScreen(raw)).toBeNull();
  });

  test("keeps what has the expected shape and drops the rest", () => {
    const read = readFirstScreen({
      signatures: "not settings",
      accounts: [account("a1"), { name: "no id" }, 7],
      folders: { a1: [folder("INBOX", "inbox"), { name: "no id" }], ghost: [folder("X", null)] },
      pages: { a1: { INBOX: page("1"), Broken: { messages: "no" } }, ghost: { X: page("2") } },
      logos: { "example.org": "data:image/png;base64,AAAA", "evil.example": "javascript:alert(1)", "n.example": 7 },
    })!;
    expect(read.logos).toEqual({ "example.org": "data:image/png;base64,AAAA" });
    expect(read.accounts.map((a) => a.id)).toEqual(["a1"]);
    expect(read.signatures).toBeNull();
    expect(Object.keys(read.folders)).toEqual(["a1"]);
    expect(read.folders.a1.map((f) => f.id)).toEqual(["INBOX"]);
    expect(Object.keys(read.pages)).toEqual(["a1"]);
    expect(Object.keys(read.pages.a1)).toEqual(["INBOX"]);
  });
});

describe("startState", () => {
  test("without data the window starts empty and waits for the answers", () => {
    const s = startState(null, "a1", {});
    expect(s).toMatchObject({ accounts: [], selectedId: null, current: null, noAccounts: false });
    expect(s.pages.size).toBe(0);
  });

  test("no account at all shows the settings sheet first", () => {
    const s = startState(readFirstScreen({ accounts: [], folders: {}, pages: {} }), null, {});
    expect(s.noAccounts).toBe(true);
    expect(s.selectedId).toBeNull();
  });

  test.each([
    ["no stored account: the first", null, {}, "a1", { type: "folder", id: "INBOX" }],
    ["the stored account when listed", "a2", {}, "a2", { type: "folder", id: "Box" }],
    ["a stored account that is gone: the first", "a9", {}, "a1", { type: "folder", id: "INBOX" }],
    ["the remembered view", "a1", { a1: { type: "folder", id: "Old" } }, "a1", { type: "folder", id: "Old" }],
    ["the VIP view is kept", "a1", { a1: { type: "vip" } }, "a1", { type: "vip" }],
    ["a remembered folder that cannot be selected: the inbox", "a1", { a1: { type: "folder", id: "Gone" } }, "a1", { type: "folder", id: "INBOX" }],
    ["a remembered folder that no longer exists: the inbox", "a1", { a1: { type: "folder", id: "Nope" } }, "a1", { type: "folder", id: "INBOX" }],
  ])("%s", (_, stored, lastViews, selected, view) => {
    const s = startState(readFirstScreen(DATA), stored, lastViews as never);
    expect(s.selectedId).toBe(selected);
    expect(s.current).toEqual({ accountId: selected, view });
    // The choice is remembered for this run, as the folder answer would remember it.
    expect(s.lastViews[selected]).toEqual(view);
  });

  test("every injected page is filed under its list key", () => {
    const s = startState(readFirstScreen(DATA), null, {});
    expect([...s.pages.keys()].sort()).toEqual(["a1|INBOX", "a1|Sent", "a2|Box"]);
    expect(s.pages.get("a1|INBOX")!.messages.map((m) => m.id)).toEqual(["3", "2"]);
    expect(s.signatures).toEqual(DATA.signatures);
  });

  test("an account without cached folders is selected with no view yet", () => {
    const s = startState(readFirstScreen({ accounts: [account("a1")], folders: {}, pages: {} }), null, {});
    expect(s.selectedId).toBe("a1");
    expect(s.current).toBeNull();
  });
});
