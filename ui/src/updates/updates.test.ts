import { describe, expect, test } from "vitest";
import {
  cardShown,
  downloadPercent,
  downloadText,
  formatMegabytes,
  NETWORK_FAILURE,
  updateFailureMessage,
  updateSummary,
  type UpdateState,
} from "./updates";

describe("updateFailureMessage", () => {
  test.each<[string, unknown, string]>([
    ["a plain text stays", "The update server answered 404 Not Found.", "The update server answered 404 Not Found."],
    ["a leading Error: goes", new Error("The package is damaged."), "The package is damaged."],
    ["only a leading one", "Bad: Error: x", "Bad: Error: x"],
    ["network", "Network error: reset", NETWORK_FAILURE],
    ["dns in any case", "DNS lookup failed", NETWORK_FAILURE],
    ["connect", "error sending request for url (https://u.example/x): Could not connect to server", NETWORK_FAILURE],
    ["connection", "Connection refused", NETWORK_FAILURE],
    ["timed out", "Operation timed out after 30000 milliseconds", NETWORK_FAILURE],
    ["timeout", "Timeout was reached", NETWORK_FAILURE],
    ["time out", "request: TIME OUT", NETWORK_FAILURE],
    ["timedout", "timedout", NETWORK_FAILURE],
    ["time without out", "The time is wrong", "The time is wrong"],
    ["out without time", "Ran out of disk space", "Ran out of disk space"],
  ])("%s", (_, error, shown) => {
    expect(updateFailureMessage(error)).toBe(shown);
  });
});

describe("download amounts", () => {
  test.each<[number, number | null, string]>([
    [0, null, "Downloading… 0.0 MB"],
    [1_234_567, null, "Downloading… 1.2 MB"],
    [2_500_000, 10_000_000, "2.5 MB of 10.0 MB"],
    [49_999, 100_000_000, "0.0 MB of 100.0 MB"],
  ])("%d of %s", (received, total, text) => {
    expect(downloadText(received, total)).toBe(text);
  });

  test("the share is capped at 100 and safe for an empty total", () => {
    expect(downloadPercent(25, 100)).toBe(25);
    expect(downloadPercent(150, 100)).toBe(100);
    expect(downloadPercent(10, 0)).toBe(0);
    expect(formatMegabytes(12_345_678)).toBe("12.3 MB");
  });
});

describe("cardShown", () => {
  test.each<[string, UpdateState, string | null, boolean]>([
    ["idle", { status: "idle" }, null, false],
    ["checking", { status: "checking" }, null, false],
    ["current", { status: "current", version: "1.0.0" }, null, false],
    ["available", { status: "available", version: "1.1.0", notes: "", date: null }, null, true],
    ["available, later chosen for it", { status: "available", version: "1.1.0", notes: "", date: null }, "1.1.0", false],
    ["available, later chosen for an older one", { status: "available", version: "1.2.0", notes: "", date: null }, "1.1.0", true],
    ["downloading", { status: "downloading", version: "1.1.0", received: 0, total: null }, null, true],
    ["restarting", { status: "restarting", version: "1.1.0" }, null, true],
    ["failed install", { status: "error", message: "x", version: "1.1.0" }, null, true],
    ["failed check", { status: "error", message: "x", version: null }, null, false],
  ])("%s", (_, state, dismissed, shown) => {
    expect(cardShown(state, dismissed)).toBe(shown);
  });
});

describe("updateSummary, as the Updates tab shows a check it asked for", () => {
  test.each<[UpdateState, { title: string; detail: string | null; failed: boolean }]>([
    [{ status: "checking" }, { title: "Checking for Updates…", detail: null, failed: false }],
    [{ status: "current", version: "1.4.2" }, { title: "You're up to date", detail: "Larkpost 1.4.2 is the newest version.", failed: false }],
    [
      { status: "available", version: "1.5.0", notes: "", date: null },
      { title: "Larkpost 1.5.0 is available", detail: "It installs and restarts Larkpost in a few seconds.", failed: false },
    ],
    [
      { status: "downloading", version: "1.5.0", received: 2_500_000, total: 10_000_000 },
      { title: "Updating to Larkpost 1.5.0", detail: "2.5 MB of 10.0 MB", failed: false },
    ],
    [{ status: "restarting", version: "1.5.0" }, { title: "Restarting Larkpost…", detail: "Larkpost 1.5.0 is installed.", failed: false }],
    [{ status: "error", message: NETWORK_FAILURE, version: null }, { title: "Couldn't check for updates", detail: NETWORK_FAILURE, failed: true }],
    [{ status: "error", message: "The package is damaged.", version: "1.5.0" }, { title: "The update didn't install", detail: "The package is damaged.", failed: true }],
  ])("%j", (state, shown) => {
    expect(updateSummary(state)).toEqual(shown);
  });
});
