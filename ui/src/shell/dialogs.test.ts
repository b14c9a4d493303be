import { beforeEach, describe, expect, test, vi } from "vitest";

const state = { granted: false, answer: "denied" as "granted" | "denied", dialogAnswer: true as unknown, notifyError: null as string | null };
const calls: Array<[string, unknown?]> = [];

vi.mock("../bridge", () => ({
  messageDialog: async (options: unknown) => {
    calls.push(["dialog", options]);
    return state.dialogAnswer;
  },
  notifications: {
    isPermissionGranted: async () => {
      calls.push(["granted?"]);
      return state.granted;
    },
    requestPermission: async () => {
      calls.push(["request"]);
      return state.answer;
    },
    notify: async (note: unknown) => {
      calls.push(["notify", note]);
      if (state.notifyError) throw state.notifyError;
    },
  },
}));

const { confirmAction, showNotifications, testNotification, errorText } = await import("./dialogs");

beforeEach(() => {
  calls.length = 0;
  state.notifyError = null;
});

describe("testNotification", () => {
  const item = { title: "Larkpost", body: "This is how new mail will appear." };
  test.each<[string, boolean, string | null, unknown]>([
    ["shown", true, null, "shown"],
    ["permission refused", false, null, "refused"],
    [
      "no notification service: its sentence",
      true,
      "Notifications are not available on this desktop.",
      { failure: "Notifications are not available on this desktop." },
    ],
  ])("%s", async (_, granted, notifyError, expected) => {
    state.granted = granted;
    state.answer = "denied";
    state.notifyError = notifyError;
    await expect(testNotification(item, "Ping")).resolves.toEqual(expected);
  });
});

describe("showNotifications", () => {
  const items = [
    { title: "Ada", body: "Lunch?" },
    { title: "Bob", body: "Report" },
  ];

  test.each<[string, boolean, "granted" | "denied", string, boolean, Array<[string, unknown?]>]>([
    ["refused permission shows nothing", false, "denied", "Ping", false, [["granted?"], ["request"]]],
    ["permission given when asked", false, "granted", "Ping", true, [
      ["granted?"], ["request"],
      ["notify", { title: "Ada", body: "Lunch?", sound: "Ping" }],
      ["notify", { title: "Bob", body: "Report" }],
    ]],
    ["permission held already, no sound chosen", true, "denied", "", true, [
      ["granted?"],
      ["notify", { title: "Ada", body: "Lunch?" }],
      ["notify", { title: "Bob", body: "Report" }],
    ]],
  ])("%s", async (_, granted, answer, sound, expected, expectedCalls) => {
    state.granted = granted;
    state.answer = answer;
    await expect(showNotifications(items, sound)).resolves.toBe(expected);
    expect(calls).toEqual(expectedCalls);
  });
});

describe("confirmAction", () => {
  test.each<[string, string | undefined, unknown, boolean]>([
    ["OK chosen", undefined, true, true],
    ["Cancel chosen", "Delete", false, false],
    ["an odd answer is not a yes", "Delete", "yes", false],
  ])("%s", async (_, okLabel, answer, expected) => {
    state.dialogAnswer = answer;
    const result = okLabel === undefined ? confirmAction("Empty the trash?") : confirmAction("Empty the trash?", okLabel);
    await expect(result).resolves.toBe(expected);
    expect(calls).toEqual([["dialog", {
      title: "Larkpost", message: "Empty the trash?", kind: "warning", okLabel: okLabel ?? "OK", cancelLabel: "Cancel",
    }]]);
  });
});

test.each<[unknown, string]>([
  ["IMAP error: mailbox is locked", "IMAP error: mailbox is locked"],
  [42, "42"],
])("errorText %j", (error, text) => expect(errorText(error)).toBe(text));
