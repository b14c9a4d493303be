import { describe, expect, test } from "vitest";
import type { MessageSummary } from "../shell/records";
import { summary } from "./fixtures";
import { addCorrespondents, classifySmart, fillRange, nextFillTarget, sortIntoSections, togglePins, type SmartContext } from "./smart";
import { groupThreads, singleRow } from "./threads";

const ME = "me@example.org";
const ctx = (over: Partial<SmartContext> = {}): SmartContext => ({
  vips: new Set(),
  correspondents: new Set(),
  repliedThreads: new Set(),
  placements: {},
  accountEmail: ME,
  ...over,
});
const from = (email: string, over: Partial<MessageSummary> = {}) => summary(email, { from: { name: null, email }, ...over });

describe("classifySmart, one rule after the other", () => {
  test.each<[string, MessageSummary, Partial<SmartContext>, string, string]>([
    ["a placement wins over VIP", from("news@shop.com", { mailKind: "newsletter", mailKindReason: "Bulk" }),
      { placements: { "news@shop.com": "newsletters" }, vips: new Set(["news@shop.com"]) }, "newsletters", "You put this sender here"],
    ["a VIP", from("Boss@Work.org"), { vips: new Set(["boss@work.org"]) }, "vip", "From a VIP"],
    ["a replied thread beats the newsletter kind", from("news@shop.com", { mailKind: "newsletter", threadKey: "t1" }),
      { repliedThreads: new Set(["t1"]) }, "personal", "A conversation you've replied in"],
    ["a correspondent", from("friend@x.org", { mailKind: "notification" }), { correspondents: new Set(["friend@x.org"]) },
      "personal", "From someone you've written to"],
    ["a notification with its reason", from("no-reply@x.org", { mailKind: "notification", mailKindReason: "Has List-Id" }), {},
      "notifications", "Has List-Id"],
    ["a notification without a reason", from("no-reply@x.org", { mailKind: "notification" }), {}, "notifications", "Sent automatically"],
    ["a newsletter without a reason", from("news@x.org", { mailKind: "newsletter" }), {}, "newsletters", "Sent in bulk"],
    ["anyone else", from("someone@x.org"), {}, "personal", "From a person"],
    ["a placement that is not a section is ignored", from("a@x.org"), { placements: { "a@x.org": "vip" } }, "personal", "From a person"],
    ["no sender never matches a placement of the empty address", summary("1", { from: null, mailKind: "newsletter" }),
      { placements: { "": "personal" } }, "newsletters", "Sent in bulk"],
  ])("%s", (_, message, context, section, reason) => {
    expect(classifySmart(singleRow(message), ctx(context))).toEqual({ section, reason });
  });

  test("a thread the user wrote in is personal even when its messages are newsletters", () => {
    const inbox = from("news@shop.com", { threadKey: "t", mailKind: "newsletter" });
    const mine = summary("s1", { threadKey: "t", folderId: "Sent", from: { name: null, email: ME } });
    const [row] = groupThreads([inbox], true, [mine], ME);
    expect(classifySmart(row, ctx()).section).toBe("personal");
  });
});

describe("sections and the active tab", () => {
  const rows = [
    singleRow(from("no-reply@x.org", { mailKind: "notification", unread: true })),
    singleRow(from("news@x.org", { mailKind: "newsletter" })),
    singleRow(from("pinned@x.org"), true),
  ];
  test("without Personal rows a stored personal tab gives the first section with rows", () => {
    const s = sortIntoSections(rows, ctx(), "personal");
    expect(s.active).toBe("pinned");
    expect(s.tabs).toEqual(["pinned", "vip", "notifications", "newsletters"]);
    expect(s.counts.notifications).toEqual({ rows: 1, unread: 1 });
    expect(s.reasons.get(rows[0])).toBe("Sent automatically");
    expect(s.reasons.has(rows[2])).toBe(false);
  });
  test("the VIP tab stays active when empty", () => {
    const s = sortIntoSections(rows, ctx(), "vip");
    expect(s.active).toBe("vip");
    expect(s.rows.vip).toEqual([]);
  });
  test("a stored tab with rows stays", () => {
    expect(sortIntoSections(rows, ctx(), "newsletters").active).toBe("newsletters");
  });
  test("nothing anywhere keeps the stored tab", () => {
    const s = sortIntoSections([], ctx(), "notifications");
    expect(s.active).toBe("notifications");
    expect(s.tabs).toEqual(["vip", "notifications"]);
  });
});

describe("pins", () => {
  const a = { folderId: "INBOX", summary: summary("a") };
  const b = { folderId: "INBOX", summary: summary("b") };
  test("one of two already pinned: both end up pinned, in the order given, at the front", () => {
    const before = [{ folderId: "INBOX", id: "b", summary: summary("b") }, { folderId: "Work", id: "z", summary: summary("z") }];
    expect(togglePins(before, [a, b]).map((p) => p.id)).toEqual(["a", "b", "z"]);
  });
  test("both pinned: both unpinned", () => {
    const before = [{ folderId: "INBOX", id: "a", summary: summary("a") }, { folderId: "INBOX", id: "b", summary: summary("b") }];
    expect(togglePins(before, [a, b])).toEqual([]);
  });
  test("the same id in another folder is another pin", () => {
    const before = [{ folderId: "Work", id: "a", summary: summary("a") }];
    expect(togglePins(before, [a]).map((p) => `${p.folderId}/${p.id}`)).toEqual(["INBOX/a", "Work/a"]);
  });
});

test.each<[number, number, number | null]>([
  [200, 5000, 400],
  [800, 5000, 1000],
  [1000, 5000, null],
  [200, 250, 250],
  [250, 250, null],
  [0, 0, null],
])("filling the Smart Inbox from %i of %i asks for %s", (loaded, total, expected) => {
  expect(nextFillTarget(loaded, total)).toBe(expected);
});

test.each<[boolean, number, number, { offset: number; limit: number }]>([
  [true, 200, 400, { offset: 200, limit: 200 }],
  [true, 200, 250, { offset: 200, limit: 50 }],
  [false, 200, 400, { offset: 0, limit: 400 }],
  [false, 800, 1000, { offset: 0, limit: 1000 }],
])("a service that pages by offset (%s) fills from %i to %i with %o", (pagesByOffset, loaded, target, expected) => {
  expect(fillRange(pagesByOffset, loaded, target)).toEqual(expected);
});

test("correspondents: new addresses appended, lower-cased, the newest 3,000 kept", () => {
  const current = new Set(Array.from({ length: 2999 }, (_, i) => `p${i}@x.org`));
  expect(addCorrespondents("a", current, ["", "p1@x.org", "P1@X.ORG"])).toBeNull();
  const next = addCorrespondents("a", current, ["New@X.org", "other@x.org", "new@x.org"])!;
  expect(next.size).toBe(3000);
  expect(next.has("p0@x.org")).toBe(false);
  expect([...next].slice(-2)).toEqual(["new@x.org", "other@x.org"]);
});
