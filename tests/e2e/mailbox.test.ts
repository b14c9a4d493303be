// The real application against a real IMAP server: a private dovecot on loopback (and the SMTP peer
// that adding proves the outgoing server against) with a password account added through the command
// bridge. The inbox appears, a delivery shows up without a
// reload, a folder switch lists that folder, and a restart draws the cached inbox on its first
// screen.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess } from "node:child_process";
import { writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { startDriver, startSmtpPeer, stopDriver, type SmtpPeer, until as waitUntil, webDriverCall, pageCommand, pageScript, deliverToDovecot, localAccountInput, mailHome, endMailHome } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mailDir = "";
let imapPort = 0;
let smtp: SmtpPeer | undefined;
let account: { id: string } | null = null;

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);

// Rows and folders can take a while against a real server: twice the shared default.
const until = <T,>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 200) =>
  waitUntil(what, probe, ok, tries);

const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);

// Calls a command the way the interface does; resolves with the value or rejects with the error.
const command = (cmd: string, args: Record<string, unknown>) => pageCommand(base, session, cmd, args);

const subjects = () =>
  script<string[]>(`return [...document.querySelectorAll(".row-subject")].map((e) => e.textContent);`);

function message(subject: string, from = "Ada Lovelace <ada@example.com>"): string {
  return [
    `From: ${from}`,
    "To: Alice <alice@example.com>",
    `Subject: ${subject}`,
    "Date: Mon, 7 Dec 2026 10:00:00 +0000",
    `Message-ID: <${subject.replace(/\W+/g, "-")}@example.com>`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    `The body of ${subject}.`,
    "",
  ].join("\r\n");
}

function deliver(subject: string, folder?: string) {
  const file = join(home, "message.eml");
  writeFileSync(file, message(subject));
  deliverToDovecot(mailDir, env, "alice", file, folder);
}

// One run of the application: a WebKitWebDriver and its session, ended together.
async function startApp() {
  ({ driver, base, session } = await startDriver(bin, env, 200));
}

async function stopApp() {
  await stopDriver(driver, base, session);
  session = "";
  driver = undefined;
}

beforeAll(async () => {
  ({ home, env, mailDir, imapPort } = mailHome("larkpost-e2e-mail-"));
  smtp = await startSmtpPeer(join(home, "smtp"));
  deliver("Quarterly figures");
  deliver("Plans for next year");
  deliver("Filed away last spring", "Archive");
  await startApp();
}, 90_000);

afterAll(async () => {
  await stopApp();
  await endMailHome(home, env, mailDir, smtp);
});

describe("a password account on a real IMAP server", () => {
  it("shows the inbox once the account is added", async () => {
    // The password is proven by a real login, then kept in the test session's keyring.
    account = await command("add_password_account", {
      input: localAccountInput(imapPort, smtp!.port),
    });
    expect(account!.id).toBeTruthy();
    // What the settings screens do after adding an account: tell the main window.
    await command("plugin:event|emit", { event: "settings-account-added", payload: account });
    const shown = await until("inbox rows", subjects, (s) => s.length === 2);
    expect(shown).toEqual(["Plans for next year", "Quarterly figures"]);
  });

  it("lists a delivery without a reload", async () => {
    // A mark in the page's global scope survives only as long as the document does.
    await script(`window.__e2eSameDocument = true; return true;`);
    deliver("Fresh off the press");
    const shown = await until("new row", subjects, (s) => s.includes("Fresh off the press"), 300);
    expect(shown[0]).toBe("Fresh off the press");
    expect(shown).toHaveLength(3);
    expect(await script(`return window.__e2eSameDocument === true;`)).toBe(true);
  });

  it("lists another folder when it is chosen in the sidebar", async () => {
    await script(`
      const row = [...document.querySelectorAll(".sidebar-row")].find((b) => b.textContent.includes("Archive"));
      row.click();
      return true;`);
    expect(await until("archive rows", subjects, (s) => s.length === 1 && s[0] === "Filed away last spring")).toEqual([
      "Filed away last spring",
    ]);
    await script(`
      const row = [...document.querySelectorAll(".sidebar-row")].find((b) => b.textContent.includes("Inbox"));
      row.click();
      return true;`);
    await until("inbox again", subjects, (s) => s.length === 3);
  });

  it("opens a message in the reader", async () => {
    await script(`
      const row = [...document.querySelectorAll(".list-row")].find((r) => r.textContent.includes("Quarterly figures"));
      row.click();
      return true;`);
    const opened = await until(
      "reader",
      () => script<string | null>(`return document.querySelector("main.reader")?.dataset.messageId ?? null;`),
      (id) => id !== null,
    );
    expect(opened).toMatch(/^\d+$/);
    // The process is still there to answer.
    expect(await command("app_info", {})).toHaveProperty("version");
  });

  it("draws the cached inbox on the first screen after a restart, and drops that data on a reload", async () => {
    await stopApp();
    await startApp();
    const start = await script<any>(`return window.__LARKPOST__.start ?? null;`);
    expect(start.accounts.map((a: { id: string }) => a.id)).toEqual([account!.id]);
    const folders = start.folders[account!.id] as { id: string; role: string | null }[];
    const inbox = folders.find((f) => f.role === "inbox")!;
    expect(start.pages[account!.id][inbox.id].messages.map((m: { subject: string }) => m.subject)).toEqual([
      "Fresh off the press",
      "Plans for next year",
      "Quarterly figures",
    ]);
    await until("rows", subjects, (s) => s.length === 3);
    await wd("POST", `/session/${session}/refresh`, {});
    await until("reloaded", () => script<boolean>(`return !!window.__LARKPOST__;`), (v) => v);
    expect(await script(`return window.__LARKPOST__.start === undefined;`)).toBe(true);
    // The page still works from the bridge alone.
    await until("rows after reload", subjects, (s) => s.length === 3);
  });

  it("draws the inbox on the first screen of a launch without a cache, as the core listed it while WebKit started", async () => {
    await stopApp();
    rmSync(join(home, "cache"), { recursive: true, force: true });
    await startApp();
    // The core lists the inbox ahead in a few tenths of a second from its start; WebKit asks for
    // the page's document later than that, and the page's first render then holds the rows.
    const start = await script<any>(`return window.__LARKPOST__.start ?? null;`);
    const folders = (start?.folders?.[account!.id] ?? []) as { id: string; role: string | null }[];
    const inbox = folders.find((f) => f.role === "inbox");
    const firstPage = inbox ? start.pages?.[account!.id]?.[inbox.id] : undefined;
    expect(firstPage?.messages?.map((m: { subject: string }) => m.subject)).toEqual([
      "Fresh off the press",
      "Plans for next year",
      "Quarterly figures",
    ]);
    await until("rows", subjects, (s) => s.length === 3);
  });
});
