import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";
import { mailCore, message, STANDARD_FOLDERS } from "./mail-core";

const browser = browserForFile();
let session: Session | null = null;

type OpenOptions = Parameters<Session["open"]>[1];

const CHECK = "plugin:updater|check";
const INSTALL = "plugin:updater|download_and_install";
const NETWORK = "Couldn't reach the update server. Check your connection and try again.";
const FOUND = { rid: 1, currentVersion: "0.1.83", version: "0.2.0", date: "2026-12-01T10:00:00Z", body: "Faster search.\nFewer bugs." };

async function open(fake: FakeCoreConfig, options: OpenOptions = {}) {
  session = await browser.session({ ...fake, answers: { app_info: { version: "0.1.83", build: "" }, ...fake.answers } });
  return session.open("", options);
}

interface FakeCoreHandle {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown, target?: string | null): void;
  hold(cmd: string): void;
  release(cmd: string): void;
  answer(cmd: string, value: unknown): void;
  fail(cmd: string, error: unknown): void;
}

const core = <T>(page: Page, fn: (core: FakeCoreHandle, arg: any) => T, arg?: unknown) =>
  page.evaluate(
    ({ source, arg }) => {
      const run = new Function("core", "arg", `return (${source})(core, arg);`);
      return run((window as unknown as { __fakeCore: unknown }).__fakeCore, arg);
    },
    { source: fn.toString(), arg },
  ) as Promise<Awaited<T>>;

const callsOf = (page: Page, cmd: string) =>
  core(page, (c, name) => c.calls.filter((x) => x.cmd === name).map((x) => x.args), cmd);
const toMain = (page: Page, event: string, payload: unknown) =>
  core(page, (c, a) => c.emit(a.event, a.payload, "main"), { event, payload });
const hold = (page: Page, cmd: string) => core(page, (c, name) => c.hold(name), cmd);
const release = (page: Page, cmd: string) => core(page, (c, name) => c.release(name), cmd);
const answer = (page: Page, cmd: string, value: unknown) => core(page, (c, a) => c.answer(a.cmd, a.value), { cmd, value });
const download = (page: Page, payload: Record<string, unknown>) => toMain(page, "updater-download", { rid: 1, ...payload });

const dialog = (page: Page) => page.getByRole("dialog", { name: "Software Update" });
const card = (page: Page) => page.locator(".update-card");
const checkNow = (page: Page) => toMain(page, "menu", "check-updates");
const texts = (page: Page, selector: string) => page.$$eval(selector, (els) => els.map((e) => (e.textContent ?? "").trim()));

async function bar(page: Page, within: string) {
  return page.$eval(`${within} [role=progressbar]`, (el) => ({
    now: el.getAttribute("aria-valuenow"),
    max: el.getAttribute("aria-valuemax"),
    indeterminate: el.classList.contains("indeterminate"),
  }));
}

/** Opens the dialog on an available update and starts its install, with the download held. */
async function installing(page: Page) {
  await checkNow(page);
  await dialog(page).getByRole("button", { name: "Install and Restart" }).waitFor();
  await hold(page, INSTALL);
  await dialog(page).getByRole("button", { name: "Install and Restart" }).click();
  await expect.poll(() => callsOf(page, INSTALL)).toEqual([{ rid: 1 }]);
}

describe("the Software Update dialog shows each state", () => {
  test.each<[string, FakeCoreConfig, (page: Page) => Promise<void>, { title: string; text: string[]; buttons: string[]; bar?: object }]>([
    ["checking", { answers: { [CHECK]: null } }, (p) => hold(p, CHECK),
      { title: "Checking for Updates…", text: [], buttons: ["OK"], bar: { now: null, max: null, indeterminate: true } }],
    ["current", { answers: { [CHECK]: null } }, async () => {},
      { title: "You're up to date", text: ["Larkpost 0.1.83 is the newest version."], buttons: ["OK"] }],
    ["available", { answers: { [CHECK]: FOUND } }, async () => {},
      { title: "Larkpost 0.2.0 is available", text: ["It installs and restarts Larkpost in a few seconds. Released Dec 1, 2026."],
        buttons: ["Not Now", "Install and Restart"] }],
    ["available without a date", { answers: { [CHECK]: { ...FOUND, date: null, body: null } } }, async () => {},
      { title: "Larkpost 0.2.0 is available", text: ["It installs and restarts Larkpost in a few seconds."], buttons: ["Not Now", "Install and Restart"] }],
    ["a failed check", { failures: { [CHECK]: "The update server answered 404 Not Found." } }, async () => {},
      { title: "Couldn't check for updates", text: ["The update server answered 404 Not Found."], buttons: ["Close", "Try Again"] }],
    ["a network failure is reworded", { failures: { [CHECK]: "error sending request for url (https://updates.larkpost.app/larkpost/updates/latest.json): Could not connect to server" } },
      async () => {}, { title: "Couldn't check for updates", text: [NETWORK], buttons: ["Close", "Try Again"] }],
    ["a time-out is reworded", { failures: { [CHECK]: "Error: Operation timed out after 30000 milliseconds" } }, async () => {},
      { title: "Couldn't check for updates", text: [NETWORK], buttons: ["Close", "Try Again"] }],
  ])("%s", async (_, fake, before, expected) => {
    const page = await open(fake);
    await before(page);
    await checkNow(page);
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe(expected.title);
    expect(await texts(page, ".dialog.update .update-text")).toEqual(expected.text);
    expect(await texts(page, ".dialog.update .dialog-buttons button")).toEqual(expected.buttons);
    if (expected.bar) expect(await bar(page, ".dialog.update")).toEqual(expected.bar);
    expect(await page.locator(".dialog.update svg.app-icon").getAttribute("width")).toBe("56");
    expect(await callsOf(page, CHECK)).toEqual([{ timeout: 30000 }]);
    // Nothing on the card while the dialog is open.
    expect(await card(page).count()).toBe(0);
  });

  test("the release notes show in their box and the install button has the focus", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } });
    await checkNow(page);
    await dialog(page).locator(".update-notes").waitFor();
    expect(await dialog(page).locator(".update-notes").textContent()).toBe("Faster search.\nFewer bugs.");
    await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe("Install and Restart");
  });

  test("downloading with a known size, then restarting", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } });
    await installing(page);
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("Updating to Larkpost 0.2.0");
    expect(await bar(page, ".dialog.update")).toEqual({ now: null, max: null, indeterminate: true });
    await download(page, { event: "Started", contentLength: 10_000_000 });
    await download(page, { event: "Progress", chunkLength: 2_000_000 });
    await download(page, { event: "Progress", chunkLength: 500_000 });
    await expect.poll(() => dialog(page).locator(".update-amount").textContent()).toBe("2.5 MB of 10.0 MB");
    expect(await bar(page, ".dialog.update")).toEqual({ now: "25", max: "100", indeterminate: false });
    // Events of another install are not this one's.
    await toMain(page, "updater-download", { rid: 9, event: "Progress", chunkLength: 5_000_000 });
    await download(page, { event: "Progress", chunkLength: 6_000_000 });
    await expect.poll(() => dialog(page).locator(".update-amount").textContent()).toBe("8.5 MB of 10.0 MB");
    // Locked while it runs: the button, Escape and a click outside.
    expect(await dialog(page).getByRole("button", { name: "OK" }).isDisabled()).toBe(true);
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    expect(await dialog(page).count()).toBe(1);
    await download(page, { event: "Finished" });
    await release(page, INSTALL);
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("Restarting Larkpost…");
    expect(await texts(page, ".dialog.update .update-text")).toEqual(["Larkpost 0.2.0 is installed."]);
    await expect.poll(() => callsOf(page, "plugin:process|relaunch").then((c) => c.length)).toBe(1);
    await page.keyboard.press("Escape");
    expect(await dialog(page).count()).toBe(1);
  });

  test("downloading without a size runs an indeterminate bar", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } });
    await installing(page);
    await download(page, { event: "Started", contentLength: null });
    await download(page, { event: "Progress", chunkLength: 1_234_567 });
    await expect.poll(() => dialog(page).locator(".update-amount").textContent()).toBe("Downloading… 1.2 MB");
    expect(await bar(page, ".dialog.update")).toEqual({ now: null, max: null, indeterminate: true });
  });

  test("a failed install names the version and offers Try Again; the card says so once the dialog closes", async () => {
    const page = await open({ answers: { [CHECK]: FOUND }, failures: { [INSTALL]: "The update's signature does not match the downloaded package." } });
    await checkNow(page);
    await dialog(page).getByRole("button", { name: "Install and Restart" }).click();
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("The update didn't install");
    expect(await texts(page, ".dialog.update .update-text")).toEqual(["The update's signature does not match the downloaded package."]);
    expect(await callsOf(page, "plugin:process|relaunch")).toEqual([]);
    await page.keyboard.press("Escape");
    expect(await dialog(page).count()).toBe(0);
    await card(page).waitFor();
    expect(await card(page).locator(".update-card-title").textContent()).toBe("Update Failed");
    expect(await card(page).locator(".update-card-text").textContent()).toBe("The update's signature does not match the downloaded package.");
    // Try Again checks, then opens the dialog on what it found.
    await card(page).getByRole("button", { name: "Try Again" }).click();
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("Larkpost 0.2.0 is available");
    expect(await callsOf(page, CHECK)).toHaveLength(2);
  });
});

describe("automatic checks and the card", () => {
  test("a found update shows the card; away from the window it is announced once per version", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } }, { clock: true });
    await page.evaluate(() => {
      document.hasFocus = () => false;
    });
    // The page's clock also flows on its own, so only "not at once" is certain before it is moved.
    expect(await callsOf(page, CHECK)).toEqual([]);
    await page.clock.runFor(20_000);
    await card(page).waitFor();
    expect(await card(page).getAttribute("aria-live")).toBe("polite");
    expect(await card(page).locator(".update-card-title").textContent()).toBe("Update Available");
    expect(await card(page).locator(".update-card-text").textContent()).toBe("Larkpost 0.2.0 is ready to install.");
    expect(await texts(page, ".update-card button")).toEqual(["✕", "What's New", "Install and Restart"]);
    expect(await dialog(page).count()).toBe(0);
    await expect.poll(() => callsOf(page, "plugin:notification|notify")).toEqual([
      { title: "Larkpost Update", body: "Larkpost 0.2.0 is available. Open Larkpost to install it." },
    ]);
    // Six hours on: the same version again, no second notification; the earlier handle is let go.
    await answer(page, CHECK, { ...FOUND, rid: 2 });
    await page.clock.runFor(21_600_000);
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(2);
    await expect.poll(() => callsOf(page, "plugin:updater|close")).toEqual([{ rid: 1 }]);
    expect(await callsOf(page, "plugin:notification|notify")).toHaveLength(1);
    // A newer one is announced.
    await answer(page, CHECK, { ...FOUND, rid: 3, version: "0.2.1" });
    await page.clock.runFor(21_600_000);
    await expect.poll(() => callsOf(page, "plugin:notification|notify").then((c) => c.length)).toBe(2);
  });

  test("with the window in front the card shows but nothing is announced", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } }, { clock: true });
    await page.evaluate(() => {
      document.hasFocus = () => true;
    });
    await page.clock.runFor(20_000);
    await card(page).waitFor();
    expect(await callsOf(page, "plugin:notification|notify")).toEqual([]);
  });

  test("automatic checks fail quietly and find nothing quietly", async () => {
    const page = await open({ failures: { [CHECK]: "Could not connect" } }, { clock: true });
    await page.clock.runFor(20_000);
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(1);
    await answer(page, CHECK, null);
    await page.clock.runFor(21_600_000);
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(2);
    expect(await card(page).count()).toBe(0);
    expect(await dialog(page).count()).toBe(0);
    expect(await page.locator(".toast").count()).toBe(0);
  });

  test("with the setting off no check runs on its own, but the menu still checks", async () => {
    const page = await open({ answers: { [CHECK]: null } }, { clock: true, storage: { "larkpost.settings": '{"checkForUpdates":false}' } });
    await page.clock.runFor(21_700_000);
    expect(await callsOf(page, CHECK)).toEqual([]);
    await checkNow(page);
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(1);
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("You're up to date");
  });

  test("turning the setting on starts the wait; turning it off stops the checks", async () => {
    const page = await open({ answers: { [CHECK]: null } }, { clock: true, storage: { "larkpost.settings": '{"checkForUpdates":false}' } });
    // The timers follow the setting in an effect, which React runs a little after the event. The
    // theme rides along in each change: its effect runs in the same commit, so once the page shows
    // it, the timers have been set or cleared and the clock may move.
    const settled = (theme: string) =>
      expect.poll(() => page.evaluate(() => document.documentElement.getAttribute("data-theme"))).toBe(theme);
    await toMain(page, "settings-changed", { checkForUpdates: true, theme: "dark" });
    await settled("dark");
    await page.clock.runFor(20_000);
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(1);
    await toMain(page, "settings-changed", { checkForUpdates: false, theme: "light" });
    await settled("light");
    await page.clock.runFor(2 * 21_600_000);
    expect(await callsOf(page, CHECK)).toHaveLength(1);
  });

  test("Later hides the card for that version; the menu still shows the update; a newer one brings the card back", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } }, { clock: true });
    await page.clock.runFor(20_000);
    await card(page).waitFor();
    await card(page).getByRole("button", { name: "Later" }).click();
    expect(await card(page).count()).toBe(0);
    await checkNow(page);
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("Larkpost 0.2.0 is available");
    await dialog(page).getByRole("button", { name: "Not Now" }).click();
    expect(await dialog(page).count()).toBe(0);
    expect(await card(page).count()).toBe(0);
    await answer(page, CHECK, { ...FOUND, rid: 2, version: "0.2.1" });
    await page.clock.runFor(21_600_000);
    await card(page).waitFor();
    expect(await card(page).locator(".update-card-text").textContent()).toBe("Larkpost 0.2.1 is ready to install.");
  });

  test("What's New opens the dialog; Check Now in the settings window checks and shows the outcome there", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } }, { clock: true });
    await page.clock.runFor(20_000);
    await card(page).getByRole("button", { name: "What's New" }).click();
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("Larkpost 0.2.0 is available");
    expect(await callsOf(page, CHECK)).toHaveLength(1);
    await page.keyboard.press("Escape");
    expect(await dialog(page).count()).toBe(0);
    const settings = await session!.open("?settings=updates");
    await core(settings, (c) => c.emit("settings-check-updates", null, "main"));
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(2);
    // The outcome goes to the settings window, where it was asked for; nothing opens here.
    const toSettings = async () =>
      (await callsOf(page, "plugin:event|emit_to"))
        .filter((a) => (a as { target: string; event: string }).target === "settings" && (a as { event: string }).event === "settings-update-state")
        .map((a) => ((a as { payload: { status: string } }).payload.status));
    // What the main window had when asked, then what the check found.
    await expect.poll(async () => (await toSettings()).length).toBeGreaterThanOrEqual(2);
    expect((await toSettings()).at(-1)).toBe("available");
    expect(await dialog(page).count()).toBe(0);
  });

  test("a request while a check runs is dropped", async () => {
    const page = await open({ answers: { [CHECK]: null } });
    await hold(page, CHECK);
    await checkNow(page);
    await checkNow(page);
    await toMain(page, "settings-check-updates", null);
    await expect.poll(() => callsOf(page, CHECK).then((c) => c.length)).toBe(1);
    await release(page, CHECK);
    await expect.poll(() => dialog(page).locator(".update-title").textContent()).toBe("You're up to date");
    expect(await callsOf(page, CHECK)).toHaveLength(1);
  });
});

describe("installing with a compose window open asks first", () => {
  const withCompose = (dialogAnswer: boolean) =>
    mailCore({ folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": [message("1")] } }, {
      answers: { [CHECK]: FOUND, app_info: { version: "0.1.83", build: "" } },
      dialogAnswer,
    });

  test.each<[string, boolean]>([
    ["declining leaves everything as it was", false],
    ["Restart Anyway installs", true],
  ])("%s", async (_, confirm) => {
    const page = await open(withCompose(confirm));
    await page.locator(".list-row").first().waitFor();
    await toMain(page, "menu", "new-message");
    await expect.poll(() => callsOf(page, "open_compose_window").then((c) => c.length)).toBe(1);
    await checkNow(page);
    await dialog(page).getByRole("button", { name: "Install and Restart" }).click();
    await expect.poll(() => callsOf(page, "plugin:dialog|message")).toEqual([
      {
        title: "Larkpost",
        message: "You're writing a message that hasn't been sent. Restarting Larkpost to update will discard it.",
        kind: "warning",
        okLabel: "Restart Anyway",
        cancelLabel: "Cancel",
      },
    ]);
    if (confirm) {
      await expect.poll(() => callsOf(page, INSTALL)).toEqual([{ rid: 1 }]);
      await expect.poll(() => callsOf(page, "plugin:process|relaunch").then((c) => c.length)).toBe(1);
    } else {
      await page.waitForTimeout(200);
      expect(await callsOf(page, INSTALL)).toEqual([]);
      expect(await dialog(page).locator(".update-title").textContent()).toBe("Larkpost 0.2.0 is available");
      // Nothing is left running: the install can be asked for again.
      await dialog(page).getByRole("button", { name: "Install and Restart" }).click();
      await expect.poll(() => callsOf(page, "plugin:dialog|message").then((c) => c.length)).toBe(2);
    }
  });

  test("without a compose window nothing is asked", async () => {
    const page = await open({ answers: { [CHECK]: FOUND } });
    await checkNow(page);
    await dialog(page).getByRole("button", { name: "Install and Restart" }).click();
    await expect.poll(() => callsOf(page, INSTALL)).toEqual([{ rid: 1 }]);
    expect(await callsOf(page, "plugin:dialog|message")).toEqual([]);
  });
});
