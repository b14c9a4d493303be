// What both settings test files need: opening a settings page in a fresh session of the file's
// browser, and reading what the page asked of the fake core.
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";

type Call = { cmd: string; args: Record<string, unknown> };

/** The file's browser (harness.ts); answers the function that opens a page of a fresh session. */
export function settingsBrowser() {
  const browser = browserForFile();
  return async function open(query: string, fake: FakeCoreConfig = {}, options: Parameters<Session["open"]>[1] = {}) {
    const session = await browser.session(fake);
    return session.open(query, options);
  };
}

export const calls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeCore: { calls: Call[] } }).__fakeCore.calls);
export const callsOf = async (page: Page, cmd: string) =>
  (await calls(page)).filter((c) => c.cmd === cmd).map((c) => c.args);
/** The events this window sent to the main window, in order. */
export const sentToMain = async (page: Page, event: string) =>
  (await callsOf(page, "plugin:event|emit_to")).filter((a) => a.target === "main" && a.event === event).map((a) => a.payload);
export const emit = (page: Page, event: string, payload: unknown, target: string | null = null) =>
  page.evaluate(
    ([e, p, t]) => (window as unknown as { __fakeCore: { emit(e: unknown, p: unknown, t: unknown): void } }).__fakeCore.emit(e, p, t),
    [event, payload, target] as const,
  );
export const stored = (page: Page, key: string) => page.evaluate((k) => localStorage.getItem(k), key);
