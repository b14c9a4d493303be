import { describe, expect, test } from "vitest";
import type { Folder } from "../shell/records";
import { summary, ids } from "./fixtures";
import {
  appendPage,
  archiveFolder,
  defaultView,
  listKey,
  MessageCache,
  mergeFirstPage,
  validView,
  withoutHidden,
  type ShownPage,
} from "./pages";

const page = (key: string, list: string[], total = list.length, hasMore = false): ShownPage => ({
  key,
  messages: list.map((id) => summary(id)),
  total,
  hasMore,
});
const answer = (list: string[], total = list.length, hasMore = false) => ({ messages: list.map((id) => summary(id)), total, hasMore });

describe("mergeFirstPage", () => {
  test.each<[string, ShownPage | null, ReturnType<typeof answer>, string[], number, boolean]>([
    ["nothing loaded before", null, answer(["5", "4"], 9, true), ["5", "4"], 9, true],
    ["a new message on top keeps the older pages", page("k", ["4", "3", "2", "1"], 4, true), answer(["5", "4", "3"], 5, true),
      ["5", "4", "3", "2", "1"], 5, true],
    ["the old hasMore stands when older messages were kept", page("k", ["3", "2", "1"], 9, false), answer(["4", "3"], 10, true),
      ["4", "3", "2", "1"], 10, false],
    ["a page for another key is not merged", page("other", ["3", "2", "1"]), answer(["4", "3"], 4, true), ["4", "3"], 4, true],
    ["no place to join: the older messages go", page("k", ["3", "2", "1"]), answer(["9", "8"], 9, true), ["9", "8"], 9, true],
    ["kept messages already in the new page are not repeated", page("k", ["4", "3", "2"]), answer(["2", "4", "3"], 3, false),
      ["2", "4", "3"], 3, false],
    ["an empty new page drops everything", page("k", ["3", "2"]), answer([], 0, false), [], 0, false],
    ["a deleted message leaves the merged list", page("k", ["4", "3", "2", "1"], 4, true), answer(["4", "2"], 3, true),
      ["4", "2", "1"], 3, true],
  ])("%s", (_, previous, next, expected, total, hasMore) => {
    const merged = mergeFirstPage("k", previous, next);
    expect(ids(merged.messages)).toEqual(expected);
    expect(merged.total).toBe(total);
    expect(merged.hasMore).toBe(hasMore);
    expect(merged.key).toBe("k");
  });
});

describe("appendPage", () => {
  test("adds only new messages and keeps hasMore from the answer", () => {
    const next = appendPage(page("k", ["3", "2"], 10, true), answer(["2", "1"], 10, true));
    expect(ids(next.messages)).toEqual(["3", "2", "1"]);
    expect(next.hasMore).toBe(true);
  });
  test("nothing new means nothing more to load", () => {
    const next = appendPage(page("k", ["3", "2"], 10, true), answer(["3"], 11, true));
    expect(ids(next.messages)).toEqual(["3", "2"]);
    expect(next.hasMore).toBe(false);
    expect(next.total).toBe(11);
  });
});

test.each<[string[], string[], string[], number]>([
  [["3", "2", "1"], ["2"], ["3", "1"], 2],
  [["3", "2", "1"], ["9"], ["3", "2", "1"], 3],
  [["1"], ["1"], [], 0],
])("hidden ids %j minus %j", (list, hide, expected, total) => {
  const out = withoutHidden(page("k", list), new Set(hide));
  expect(ids(out.messages)).toEqual(expected);
  expect(out.total).toBe(total);
});

test("the message cache drops its oldest insertions first, and reading does not refresh", () => {
  const cache = new MessageCache();
  const detail = (id: string) => ({ ...summary(id), cc: [], bcc: [], replyTo: [], html: null, text: null, attachments: [], messageIdHeader: null, references: [], inlineParts: [] });
  for (let i = 0; i < 302; i++) cache.set(`a|f|${i}`, detail(String(i)));
  cache.get("a|f|0");
  cache.set("a|f|1", detail("1b"));
  cache.trim(300);
  expect(cache.size).toBe(300);
  expect(cache.has("a|f|0")).toBe(false);
  expect(cache.has("a|f|1")).toBe(false);
  expect(cache.has("a|f|2")).toBe(true);
});

test("a change reaches only the cached message of its key, not others of the same id", () => {
  const cache = new MessageCache();
  const detail = (id: string, folderId: string) => ({
    ...summary(id, { folderId, unread: true }), cc: [], bcc: [], replyTo: [], html: null, text: null, attachments: [], messageIdHeader: null, references: [], inlineParts: [],
  });
  cache.set("a1|INBOX|12", detail("12", "INBOX"));
  cache.set("a1|Sent|12", detail("12", "Sent"));
  cache.set("a2|INBOX|12", detail("12", "INBOX"));
  cache.update(new Set(["a1|INBOX|12"]), { unread: false });
  expect(["a1|INBOX|12", "a1|Sent|12", "a2|INBOX|12"].map((k) => cache.get(k)?.unread)).toEqual([false, true, true]);
});

const folder = (id: string, role: Folder["role"], selectable = true): Folder => ({ id, name: id, role, unread: 0, total: 0, depth: 0, selectable });

describe("views", () => {
  const folders = [folder("Notes", null, false), folder("Work", null), folder("INBOX", "inbox"), folder("Gone", null, false)];
  test.each<[string, unknown, unknown]>([
    ["the VIP view stands", { type: "vip" }, { type: "vip" }],
    ["a selectable folder stands", { type: "folder", id: "Work" }, { type: "folder", id: "Work" }],
    ["a folder that cannot be selected does not", { type: "folder", id: "Gone" }, null],
    ["a folder that no longer exists does not", { type: "folder", id: "Old" }, null],
    ["junk does not", { type: "folder", id: 5 }, null],
    ["nothing does not", null, null],
  ])("%s", (_, stored, expected) => {
    expect(validView(stored, folders)).toEqual(expected);
  });
  test("the default is the inbox, else the first selectable folder", () => {
    expect(defaultView(folders)).toEqual({ type: "folder", id: "INBOX" });
    expect(defaultView([folder("Notes", null, false), folder("Work", null)])).toEqual({ type: "folder", id: "Work" });
    expect(defaultView([folder("Notes", null, false)])).toBeNull();
  });
  test("a Gmail account without an archive folder archives to All Mail", () => {
    const gmail = [folder("INBOX", "inbox"), folder("[Gmail]/All Mail", "all")];
    expect(archiveFolder(gmail, "gmail")?.id).toBe("[Gmail]/All Mail");
    expect(archiveFolder(gmail, "imap")).toBeUndefined();
    expect(archiveFolder([...gmail, folder("Archive", "archive")], "gmail")?.id).toBe("Archive");
  });
  test("list keys", () => {
    expect(listKey("a", "INBOX")).toBe("a|INBOX");
    expect(listKey("a", "INBOX", "invoice")).toBe("a|INBOX|?invoice");
  });
});
