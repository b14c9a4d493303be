import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, distDir, type FakeCoreConfig, type Session } from "./harness";

const browser = browserForFile();
let session: Session | null = null;

async function open(query: string, fake: FakeCoreConfig | null = {}, options: Parameters<Session["open"]>[1] = {}) {
  session = await browser.session(fake);
  return session.open(query, options);
}

const windowOf = (page: Page) =>
  page.$eval("#root", (root) => {
    const child = root.firstElementChild as HTMLElement | null;
    return {
      count: root.childElementCount,
      kind: child?.dataset.window ?? null,
      tab: child?.dataset.tab ?? null,
      composeId: child?.dataset.composeId ?? null,
    };
  });

const calls = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeCore: { calls: { cmd: string; args: unknown }[] } }).__fakeCore.calls);

const dataTheme = (page: Page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));
const windowBackground = (page: Page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);

describe("the window kind comes from the query", () => {
  test.each<[string, { kind: string; tab?: string; composeId?: string }]>([
    ["", { kind: "main" }],
    ["?compose=", { kind: "main" }],
    ["?compose=&settings=", { kind: "settings", tab: "accounts" }],
    ["?settings=", { kind: "settings", tab: "accounts" }],
    ["?settings=ai", { kind: "settings", tab: "ai" }],
    ["?compose=5f0c2a9e-1b7d-4c3e-9a61-0d2e8f4b7c15", { kind: "compose", composeId: "5f0c2a9e-1b7d-4c3e-9a61-0d2e8f4b7c15" }],
    ["?compose=abc&settings=ai", { kind: "compose", composeId: "abc" }],
  ])("index.html%s", async (query, expected) => {
    const page = await open(query);
    expect(await page.title()).toBe("Larkpost");
    expect(await windowOf(page)).toEqual({
      count: 1,
      kind: expected.kind,
      tab: expected.tab ?? null,
      composeId: expected.composeId ?? null,
    });
  });
});

describe("theme", () => {
  test.each<[string, string | null, "light" | "dark", "light" | "dark", string | null]>([
    ["nothing stored follows a dark system", null, "dark", "dark", null],
    ["nothing stored follows a light system", null, "light", "light", null],
    ["system follows the system", "system", "dark", "dark", null],
    ["light wins over a dark system", "light", "dark", "light", "light"],
    ["dark wins over a light system", "dark", "light", "dark", "dark"],
  ])("%s", async (_, stored, scheme, expected, nativeTheme) => {
    const storage = stored === null ? undefined : { "larkpost.settings": JSON.stringify({ theme: stored }) };
    const page = await open("?settings=", {}, { colorScheme: scheme, storage });
    expect(await dataTheme(page)).toBe(expected);
    expect(await windowBackground(page)).toBe(expected === "dark" ? "rgb(30, 30, 30)" : "rgb(255, 255, 255)");
    await expect.poll(async () => (await calls(page)).filter((c) => c.cmd === "plugin:window|set_theme").at(-1)?.args)
      .toEqual({ theme: nativeTheme });
  });

  test("a change of the system preference is followed while the setting is system", async () => {
    const page = await open("", {}, { colorScheme: "light" });
    expect(await dataTheme(page)).toBe("light");
    await page.emulateMedia({ colorScheme: "dark" });
    await expect.poll(() => dataTheme(page)).toBe("dark");
    expect(await windowBackground(page)).toBe("rgb(30, 30, 30)");
  });

  test("a theme chosen in any window reaches the open compose windows, the one it was chosen in at once", async () => {
    const storage = { "larkpost.settings": '{"theme":"light"}' };
    session = await browser.session({});
    const main = await session.open("", { colorScheme: "light", storage });
    const chosenIn = await session.open("?compose=c1", { colorScheme: "light", storage });
    const other = await session.open("?compose=c2", { colorScheme: "light", storage });
    const emit = (page: Page, event: string, payload: unknown, target: string) =>
      page.evaluate(
        ({ event, payload, target }) =>
          (window as unknown as { __fakeCore: { emit: (e: string, p: unknown, t: string) => void } }).__fakeCore.emit(event, payload, target),
        { event, payload, target },
      );
    // The core tells the window the choice was made in, then hands it to the main window.
    await emit(chosenIn, "compose-menu", "theme-dark", "compose-c1");
    await expect.poll(() => dataTheme(chosenIn)).toBe("dark");
    await emit(main, "menu", "theme-dark", "main");
    for (const page of [main, chosenIn, other]) await expect.poll(() => dataTheme(page)).toBe("dark");
    // A choice made in the main window reaches them too.
    await emit(main, "menu", "theme-light", "main");
    for (const page of [main, chosenIn, other]) await expect.poll(() => dataTheme(page)).toBe("light");
  });

  test("a fixed theme ignores the system preference", async () => {
    const page = await open("?compose=c1", {}, { colorScheme: "light", storage: { "larkpost.settings": '{"theme":"light"}' } });
    await page.emulateMedia({ colorScheme: "dark" });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r(null))));
    expect(await dataTheme(page)).toBe("light");
  });

  test("damaged stored settings give the default theme", async () => {
    const page = await open("", {}, { colorScheme: "dark", storage: { "larkpost.settings": "{theme:" } });
    expect(await dataTheme(page)).toBe("dark");
  });

  test("settings sent by the settings window reach the main window", async () => {
    const main = await open("", {}, { colorScheme: "dark" });
    expect(await dataTheme(main)).toBe("dark");
    const settings = await session!.open("?settings=");
    await settings.evaluate(() =>
      (window as unknown as { __fakeCore: { emit(e: string, p: unknown, t: string): void } }).__fakeCore.emit(
        "settings-changed", { theme: "light" }, "main"),
    );
    await expect.poll(() => dataTheme(main)).toBe("light");
    expect(await dataTheme(settings)).toBe("light");
  });
});

describe("errors reach the user unchanged", () => {
  test.each<[string, unknown, string]>([
    ["an error text", "Network error: connection refused", "Network error: connection refused"],
    ["markup stays text", 'IMAP error: <b>NO</b> & "quota" exceeded', 'IMAP error: <b>NO</b> & "quota" exceeded'],
    ["a sign-in sentence", "Your sign-in has expired or was revoked. Open Settings → Accounts, edit this account and choose Sign In Again.",
      "Your sign-in has expired or was revoked. Open Settings → Accounts, edit this account and choose Sign In Again."],
  ])("%s", async (_, error, shown) => {
    const page = await open("", { failures: { list_accounts: error } });
    const toast = page.locator(".toast");
    await toast.waitFor();
    expect(await toast.textContent()).toBe(shown);
    expect(await page.locator(".toast b").count()).toBe(0);
  });

  test("a page without the application's bridge says so", async () => {
    const page = await open("", null);
    const toast = page.locator(".toast");
    await toast.waitFor();
    expect(await toast.textContent()).toBe(
      "Larkpost's core cannot be reached from this page: open it from the Larkpost application.",
    );
  });
});

test("the settings window follows the settings-tab event", async () => {
  const page = await open("?settings=");
  await page.evaluate(() =>
    (window as unknown as { __fakeCore: { emit(e: string, p: unknown, t: string): void } }).__fakeCore.emit(
      "settings-tab", "ai", "settings"),
  );
  await expect.poll(async () => (await windowOf(page)).tab).toBe("ai");
});

describe("the built page", () => {
  test("has no inline script and carries no test code", async () => {
    const { readFile, readdir } = await import("node:fs/promises");
    const html = await readFile(`${distDir}/index.html`, "utf8");
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts.length).toBeGreaterThan(0);
    for (const [, attributes, body] of scripts) {
      expect(attributes).toMatch(/\bsrc="\.\//);
      expect(body.trim()).toBe("");
    }
    expect(html).not.toMatch(/\son[a-z]+=/i);
    for (const file of await readdir(`${distDir}/assets`)) {
      expect(await readFile(`${distDir}/assets/${file}`, "utf8")).not.toContain("__fakeCore");
    }
  });
});
