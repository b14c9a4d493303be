import { afterEach, describe, expect, test, vi } from "vitest";
import { bestEffort, logFailure } from "./report";

afterEach(() => {
  vi.restoreAllMocks();
});

describe("best-effort calls", () => {
  test.each<[string, unknown]>([
    ["an error text from the core", "Network error: timed out"],
    ["an Error thrown on the page", new Error("no window")],
    ["nothing at all", undefined],
  ])("a failure with %s is logged with what was tried, and the call settles", async (_, reason) => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(bestEffort("Setting the badge", Promise.reject(reason))).resolves.toBeUndefined();
    expect(warn.mock.calls).toEqual([["Setting the badge failed:", reason]]);
  });

  test("a success logs nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(bestEffort("Setting the badge", Promise.resolve(3))).resolves.toBeUndefined();
    expect(warn).not.toHaveBeenCalled();
  });

  test("the handler fits a promise's own catch, leaving no rejection unhandled", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await Promise.reject("gone").catch(logFailure("Closing the window"));
    expect(warn).toHaveBeenCalledWith("Closing the window failed:", "gone");
  });
});
