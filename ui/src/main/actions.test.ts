import { describe, expect, it } from "vitest";
import type { AccountConfig, Folder, MessageSummary } from "../shell/records";
import {
  affectedMessages,
  badgeCount,
  childFolders,
  deleteQuestion,
  emptyButtonLabel,
  emptyQuestion,
  findMatches,
  flagChecked,
  matchLabel,
  MAX_MATCHES,
  nameTaken,
  newMailNotes,
  readChanges,
  toggledFlag,
  type NotificationContext,
} from "./actions";
import { ids, summary } from "./fixtures";
import { buildRows } from "./threads";
import { listedMessageKey, messageKey } from "./pages";

const keyOf = (m: MessageSummary) => listedMessageKey("a1", "INBOX", m);

const account = (id: string, name: string) => ({ id, name, email: `${id}@example.org` }) as unknown as AccountConfig;
const folder = (id: string, name: string, depth: number, role: Folder["role"] = null, unread = 0): Folder => ({
  id,
  name,
  role,
  unread,
  total: 10,
  depth,
  selectable: true,
});

describe("affected messages", () => {
  const a1 = summary("1", { threadKey: "t" });
  const a2 = summary("2", { threadKey: "t" });
  const b = summary("3");
  const sent = summary("9", { threadKey: "t", folderId: "Sent" });
  const rows = buildRows({
    messages: [a1, a2, b],
    pins: [],
    conversations: true,
    sent: [sent],
    accountEmail: "me@example.org",
    vipOnly: null,
    filter: { unread: false, flagged: false, pinned: false, match: "any" },
    selected: new Set(),
    keyOf,
  });
  const key = (id: string, folder = "INBOX") => messageKey("a1", folder, id);

  it("takes every message of the selected row in the folder, not its Sent ones", () => {
    expect(ids(affectedMessages(rows, new Set([key("1")]), key("1"), null, keyOf)).sort()).toEqual(["1", "2"]);
  });
  it("takes the message opened inside a conversation alone", () => {
    expect(ids(affectedMessages(rows, new Set([key("2")]), key("2"), a2, keyOf))).toEqual(["2"]);
  });
  it("takes the focused row without a selection, and nothing without either", () => {
    expect(ids(affectedMessages(rows, new Set(), key("3"), null, keyOf))).toEqual(["3"]);
    expect(affectedMessages(rows, new Set(), null, null, keyOf)).toEqual([]);
  });
  it("a Sent message with a listed message's id names no row of the list", () => {
    expect(affectedMessages(rows, new Set([key("3", "Sent")]), key("3", "Sent"), null, keyOf)).toEqual([]);
  });
});

describe("texts of questions and buttons", () => {
  it.each([
    [1, "Permanently delete this message?"],
    [3, "Permanently delete these 3 messages?"],
  ])("delete %d", (n, text) => expect(deleteQuestion(n)).toBe(text));

  it("empties with the folder's own words", () => {
    expect(emptyButtonLabel({ role: "trash", name: "Deleted" })).toBe("Empty Trash");
    expect(emptyButtonLabel({ role: "junk", name: "[Gmail]/Spam" })).toBe("Empty Spam");
    expect(emptyButtonLabel({ role: "junk", name: "Junk E-mail" })).toBe("Empty Junk");
    expect(emptyQuestion("Trash", 1)).toBe("Permanently delete the message in Trash? This can't be undone.");
    expect(emptyQuestion("Trash", 1200)).toBe(
      `Permanently delete all ${new Intl.NumberFormat().format(1200)} messages in Trash? This can't be undone.`,
    );
  });
});

describe("flags and read state", () => {
  const flagged = summary("1", { flagged: true, flagColor: "blue" });
  const plain = summary("2");
  it("toggles to red when any is unflagged, else clears", () => {
    expect(toggledFlag([flagged, plain])).toBe("red");
    expect(toggledFlag([flagged])).toBeNull();
  });
  it("checks a colour only when every message carries it; no colour counts as red", () => {
    expect(flagChecked([flagged], "blue")).toBe(true);
    expect(flagChecked([flagged, plain], "blue")).toBe(false);
    expect(flagChecked([summary("3", { flagged: true })], "red")).toBe(true);
  });
  it("changes only messages whose state differs", () => {
    expect(readChanges([summary("1"), summary("2")], true)).toEqual([]);
    expect(ids(readChanges([summary("1", { unread: true }), summary("2")], true))).toEqual(["1"]);
    expect(ids(readChanges([summary("1", { unread: true }), summary("2")], false))).toEqual(["2"]);
  });
});

describe("new-mail notifications", () => {
  const base: NotificationContext = {
    enabled: true,
    from: "all",
    sections: { vip: true, personal: true, notifications: false, newsletters: false },
    smartInbox: false,
    looking: false,
    accounts: [account("a", "Work")],
    accountId: "a",
    vips: new Set(),
    smart: { vips: new Set(), correspondents: new Set(), repliedThreads: new Set(), placements: {}, accountEmail: "a@example.org" },
  };
  const news = (n: number) => Array.from({ length: n }, (_, i) => summary(String(i + 1)));

  it.each([
    [1, 1],
    [3, 3],
    [4, 1],
  ])("%d new messages give %d notifications", (n, count) => expect(newMailNotes(news(n), base)).toHaveLength(count));

  it("collapses more than three into one titled with the account", () => {
    expect(newMailNotes(news(4), base)).toEqual([{ title: "Work", body: "4 new messages" }]);
    expect(newMailNotes(news(4), { ...base, accounts: [] })).toEqual([{ title: "Larkpost", body: "4 new messages" }]);
  });

  it("names the sender and subject, and the account when there are several", () => {
    const m = summary("1", { subject: "" });
    expect(newMailNotes([m], base)).toEqual([{ title: "Sender 1", body: "(No Subject)" }]);
    expect(newMailNotes([m], { ...base, accounts: [account("a", "Work"), account("b", "Home")] })).toEqual([
      { title: "Sender 1", body: "(No Subject) · Work" },
    ]);
  });

  it("stays quiet when switched off or when the user is looking at the list", () => {
    expect(newMailNotes(news(2), { ...base, enabled: false })).toEqual([]);
    expect(newMailNotes(news(2), { ...base, looking: true })).toEqual([]);
  });

  it("keeps only VIPs when asked", () => {
    const vip = summary("1", { from: { name: "V", email: "V@x.org" } });
    expect(newMailNotes([vip, summary("2")], { ...base, from: "vip", vips: new Set(["v@x.org"]) })).toHaveLength(1);
  });

  it("with the Smart Inbox keeps only the chosen sections", () => {
    const letter = summary("1", { mailKind: "newsletter" });
    const person = summary("2");
    expect(newMailNotes([letter], { ...base, smartInbox: true })).toEqual([]);
    expect(ids(newMailNotes([letter, person], { ...base, smartInbox: true }).map((n) => ({ id: n.title })))).toEqual(["Sender 2"]);
  });
});

describe("badge", () => {
  it("sums inbox unread counts from folder lists, else the last event, else nothing", () => {
    const accounts = [account("a", "A"), account("b", "B"), account("c", "C")];
    const folders = { a: [folder("INBOX", "Inbox", 0, "inbox", 4), folder("x", "X", 0, null, 100)] };
    expect(badgeCount(accounts, folders, { a: 99, b: 2 })).toBe(6);
    expect(badgeCount(accounts, { a: [folder("INBOX", "Inbox", 0, "inbox", 0)] }, {})).toBe(0);
  });
});

describe("finding in the source", () => {
  it("matches literally and without case", () => {
    const starts = (text: string, search: string) => findMatches(text, search).map((m) => m.start);
    expect(starts("a.b A.B axb", "a.b")).toEqual([0, 4]);
    expect(starts("x[1] [1]", "[1]")).toEqual([1, 5]);
    expect(findMatches("abc", "")).toEqual([]);
  });
  it("marks the matched text itself, whatever the letters before it lower-case to", () => {
    // Each row: the source, the search, and the texts that must be marked.
    const cases: [string, string, string[]][] = [
      ["İyi günler İstanbul\nSubject: İİİİİ Merhaba", "merhaba", ["Merhaba"]],
      ["İİİİİ x-mailer: A\nX-Mailer: B", "x-mailer", ["x-mailer", "X-Mailer"]],
      ["Straße STRASSE straße", "straße", ["Straße", "straße"]],
      ["İstanbul istanbul", "i̇stanbul", ["İstanbul"]],
      ["ΣΊΣΥΦΟΣ σίσυφος İ", "σίσυφος", ["σίσυφος"]],
      ["𝐀İ𝐀 and 😀İ😀 end", "end", ["end"]],
      ["5 \u212A İ k", "k", ["\u212A", "k"]],
    ];
    for (const [text, search, marked] of cases) {
      expect(findMatches(text, search).map((m) => text.slice(m.start, m.end)), `${search} in ${text}`).toEqual(marked);
    }
  });
  it("stops at the limit and says so", () => {
    const many = findMatches("e".repeat(5000), "e");
    expect(many).toHaveLength(MAX_MATCHES);
    expect(matchLabel("e", many.length, 0)).toBe("1 of 2000+");
    expect(matchLabel("e", 0, 0)).toBe("No matches");
    expect(matchLabel("", 0, 0)).toBe("");
    expect(matchLabel("e", 5, 4)).toBe("5 of 5");
  });
});

describe("new folders", () => {
  const list = [
    folder("INBOX", "Inbox", 0, "inbox"),
    folder("w", "Work", 0),
    folder("w/a", "Receipts", 1),
    folder("w/a/x", "Deep", 2),
    folder("w/b", "Travel", 1),
    folder("p", "Play", 0),
  ];
  it("lists the children of a location", () => {
    expect(ids(childFolders(list, null))).toEqual(["INBOX", "w", "p"]);
    expect(ids(childFolders(list, "w"))).toEqual(["w/a", "w/b"]);
    expect(childFolders(list, "p")).toEqual([]);
  });
  it.each([
    [null, "inbox", true],
    [null, " work ", true],
    ["w", "RECEIPTS", true],
    ["p", "Receipts", false],
    [null, "Receipts", false],
    [null, "", false],
  ] as const)("under %j the name %j is taken: %s", (parent, name, taken) => expect(nameTaken(list, parent, name)).toBe(taken));
});
