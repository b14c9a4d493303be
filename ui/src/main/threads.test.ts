import { describe, expect, test } from "vitest";
import { summary, ids } from "./fixtures";
import { listedMessageKey } from "./pages";
import type { MessageSummary } from "../shell/records";
import {
  buildRows,
  describeFilter,
  EMPTY_FILTER,
  groupThreads,
  isCancellation,
  isInvitation,
  matchesFilter,
  singleRow,
  type ListFilter,
  type Row,
} from "./threads";

const ME = "me@example.org";

describe("groupThreads", () => {
  test("conversations off: one row per message, Sent ignored", () => {
    const list = [summary("3", { threadKey: "t" }), summary("2", { threadKey: "t" })];
    const rows = groupThreads(list, false, [summary("9", { threadKey: "t", folderId: "Sent" })], ME);
    expect(rows.map((r) => [r.key, r.count, r.participants])).toEqual([["t", 1, null], ["t", 1, null]]);
  });

  test("a conversation whose only other message is in Sent is one row of two", () => {
    const inbox = summary("5", { threadKey: "t", date: "2026-03-02T10:00:00Z", from: { name: "Ada Lovelace", email: "ada@x.org" } });
    const sent = summary("77", { threadKey: "t", folderId: "Sent", date: "2026-03-01T10:00:00Z", from: { name: "Me Myself", email: "ME@example.org" } });
    const [row] = groupThreads([inbox], true, [sent], ME);
    expect(row.count).toBe(2);
    expect(ids(row.thread)).toEqual(["5", "77"]);
    expect(row.ids).toEqual(["5"]);
    expect(row.participants).toBe("Ada, Me");
    expect(row.message.id).toBe("5");
  });

  test("messages without a thread key stay apart, whatever their subject", () => {
    const rows = groupThreads([summary("2", { subject: "Hi" }), summary("1", { subject: "Hi" })], true, [], ME);
    expect(rows.map((r) => r.key)).toEqual(["id:2", "id:1"]);
    expect(rows.every((r) => r.count === 1)).toBe(true);
  });

  test("groups keep the order of their first message; unread and flags come from the row's own messages", () => {
    const list = [
      summary("6", { threadKey: "a" }),
      summary("5", { threadKey: "b", unread: true }),
      summary("4", { threadKey: "a", flagged: true, flagColor: "blue" }),
    ];
    const sent = [summary("9", { threadKey: "b", folderId: "Sent", flagged: true, flagColor: "red" })];
    const rows = groupThreads(list, true, sent, ME);
    expect(rows.map((r) => [r.key, r.ids, r.unread, r.flagged, r.flagColor])).toEqual([
      ["a", ["6", "4"], false, true, "blue"],
      ["b", ["5"], true, false, null],
    ]);
  });

  test("undated messages count as the oldest; equal dates keep their order", () => {
    const list = [
      summary("1", { threadKey: "t" }),
      summary("2", { threadKey: "t", date: "2026-01-01T00:00:00Z" }),
      summary("3", { threadKey: "t", date: "2026-01-01T01:00:00+01:00" }),
      summary("4", { threadKey: "t", date: "2026-02-01T00:00:00Z" }),
    ];
    expect(ids(groupThreads(list, true, [], ME)[0].thread)).toEqual(["4", "2", "3", "1"]);
  });
});

describe("the list filter", () => {
  const row = (over: Partial<Row>): Row => ({ ...singleRow(summary("1")), ...over });
  const f = (over: Partial<ListFilter>): ListFilter => ({ ...EMPTY_FILTER, ...over });
  test.each<[string, Partial<Row>, Partial<ListFilter>, boolean]>([
    ["no condition passes everything", {}, {}, true],
    ["unread", { unread: true }, { unread: true }, true],
    ["read fails unread", {}, { unread: true }, false],
    ["any of two", { flagged: true }, { unread: true, flagged: true }, true],
    ["all of two", { flagged: true }, { unread: true, flagged: true, match: "all" }, false],
    ["all of two held", { flagged: true, unread: true }, { unread: true, flagged: true, match: "all" }, true],
    ["pinned", { pinned: true }, { pinned: true }, true],
  ])("%s", (_, r, filter, expected) => {
    expect(matchesFilter(row(r), f(filter))).toBe(expected);
  });
  test.each<[Partial<ListFilter>, string]>([
    [{ unread: true, flagged: true }, "Unread or Flagged"],
    [{ unread: true, pinned: true, match: "all" }, "Unread and Pinned"],
    [{ flagged: true }, "Flagged"],
  ])("describeFilter %j", (filter, text) => {
    expect(describeFilter(f(filter))).toBe(text);
  });
});

describe("buildRows", () => {
  const base = {
    pins: [],
    conversations: false,
    sent: [],
    accountEmail: ME,
    vipOnly: null,
    filter: EMPTY_FILTER,
    selected: new Set<string>(),
    keyOf: (m: MessageSummary) => listedMessageKey("a1", "INBOX", m),
  };
  test("pins come first, from the loaded summary when there is one", () => {
    const messages = [summary("3"), summary("2", { unread: true }), summary("1")];
    const rows = buildRows({
      ...base,
      messages,
      pins: [
        { folderId: "INBOX", id: "2", summary: summary("2", { unread: false }) },
        { folderId: "INBOX", id: "99", summary: summary("99", { subject: "Old" }) },
      ],
    });
    expect(rows.map((r) => [r.message.id, !!r.pinned])).toEqual([["2", true], ["99", true], ["3", false], ["1", false]]);
    expect(rows[0].unread).toBe(true);
    expect(rows[1].message.subject).toBe("Old");
  });
  test("a selected row stays while the filter would hide it", () => {
    const messages = [summary("2", { unread: true }), summary("1")];
    const unread = { ...EMPTY_FILTER, unread: true };
    expect(buildRows({ ...base, messages, filter: unread }).map((r) => r.message.id)).toEqual(["2"]);
    expect(buildRows({ ...base, messages, filter: unread, selected: new Set(["a1|INBOX|1"]) }).map((r) => r.message.id)).toEqual(["2", "1"]);
    // A Sent message of the same id is another message.
    expect(buildRows({ ...base, messages, filter: unread, selected: new Set(["a1|Sent|1"]) }).map((r) => r.message.id)).toEqual(["2"]);
  });
  test("the VIP view keeps VIP senders only", () => {
    const messages = [summary("2", { from: { name: null, email: "Boss@Work.org" } }), summary("1")];
    expect(buildRows({ ...base, messages, vipOnly: new Set(["boss@work.org"]) }).map((r) => r.message.id)).toEqual(["2"]);
  });
});

test.each<[string, string | null, boolean]>([
  ["invite.ics", null, true],
  ["INVITE.ICAL", null, true],
  ["x.vcs", null, true],
  ["x.ifb", null, true],
  ["meeting", "text/calendar; method=REQUEST", true],
  ["meeting", "Application/ICS", true],
  ["ics.pdf", null, false],
])("isInvitation(%s, %s)", (name, type, expected) => {
  expect(isInvitation(name, type)).toBe(expected);
});

test.each<[string, string, boolean]>([
  ["cancel.ics", "Lunch", true],
  ["invite.ics", "  Cancelled: Lunch", true],
  ["invite.ics", "canceled event", true],
  ["invite.ics", "Invitation Cancelled: Lunch", true],
  ["invite.ics", "Cancelledness", false],
  ["invite.ics", "Re: Cancelled", false],
  ["invite.ics", "Invitation: Lunch", false],
])("isCancellation(%s, %s)", (name, subject, expected) => {
  expect(isCancellation(name, subject)).toBe(expected);
});
