// What both settings test files need: one chromium with the built page for the file, a session
// per test, and reading what the page asked of the fake core.
import { afterAll, afterEach, beforeAll } from "vitest";
import type { Page } from "playwright-core";
import { distDir, startBrowser, startStaticServer, type FakeCoreConfig, type Session, type TestBrowser } from "./harness";

type Call = { cmd: string; args: Record<string, unknown> };

/** Registers the file's browser and the per-test session; answers the function that opens a page. */
export function settingsBrowser() {
  let server: Awaited<ReturnType<typeof startStaticServer>>;
  let browser: TestBrowser;
  let session: Session | null = null;

  beforeAll(async () => {
    server = await startStaticServer(distDir);
    browser = await startBrowser(server.url);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    await session?.close();
    session = null;
  });

  return async function open(query: string, fake: FakeCoreConfig = {}, options: Parameters<Session["open"]>[1] = {}) {
    session = await browser.session(fake);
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
