// What the main window shows of the user's own changes and of failures, in the real application
// against a private dovecot: a message that cannot be loaded says so in the reader with a way to try
// again, an empty message opens, the Inbox count and the window title follow a message read after a
// cached launch, a flag colour the server refuses is said once and shown as the server kept it, and
// a Sent reply inside an Inbox conversation is acted on in Sent.
// The dovecot here refuses keywords (mail_max_keyword_length = 5): flag colours are keywords.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, execFileSync } from "node:child_process";
import { closeSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import {
  deliverToDovecot,
  localAccountInput,
  pageCommand,
  pageScript,
  sleep,
  startDriver,
  startSmtpPeer,
  stopDriver,
  until as waitUntil,
  type SmtpPeer,
  mailHome,
  endMailHome,
} from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mailDir = "";
let imapPort = 0;
let smtp: SmtpPeer | undefined;
let accountId = "";

const until = <T,>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 300) =>
  waitUntil(what, probe, ok, tries);
const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);
const command = (cmd: string, args: Record<string, unknown>) => pageCommand(base, session, cmd, args);
const menu = (id: string) => command("plugin:event|emit", { event: "menu", payload: id });

const BIG = "Quarterly report with the full figures";
const TRIP = "Trip plans";

function message(subject: string, extra: string[] = [], body = `The body of ${subject}.`, from = "Ada Lovelace <ada@example.com>") {
  return [
    `From: ${from}`,
    "To: Alice <alice@example.com>",
    `Subject: ${subject}`,
    "Date: Mon, 7 Dec 2026 10:00:00 +0000",
    ...extra,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    body,
    "",
  ].join("\r\n");
}

function deliver(source: string, folder?: string) {
  const file = join(home, "message.eml");
  writeFileSync(file, source);
  deliverToDovecot(mailDir, env, "alice", file, folder);
}

const subjects = () => script<string[]>(`return [...document.querySelectorAll(".list-row .row-subject")].map((e) => e.textContent);`);

/** Clicks the list row with this subject. */
const clickRow = (subject: string) =>
  script(`const row = [...document.querySelectorAll(".list-row")].find((r) => r.querySelector(".row-subject")?.textContent === arguments[0]);
    row.click(); return true;`, subject);

const inboxCount = () =>
  script<string>(`const row = [...document.querySelectorAll(".sidebar-row")].find((b) => b.textContent.includes("Inbox"));
    return row ? row.textContent.replace(/\\D+/g, " ").trim() : "";`);

const toast = () => script<string | null>(`return document.querySelector(".toast")?.textContent ?? null;`);
const readerText = () => script<string>(`return document.querySelector("main.reader")?.innerText ?? "";`);
const titleShown = (title: string) => execFileSync(xwin, ["state", title], { env }).toString().trim() === "mapped";

// dovecot itself, stopped and started again on the same ports (its password logins need no other
// process), as a server that goes away and comes back.
function masterPid(): number {
  return Number(readFileSync(join(mailDir, "run", "master.pid"), "utf8").trim());
}

// The daemon's processes: the master leads its own session, and every process it starts (the
// logins, anvil, the log) stays in that session after the master is gone.
function inSession(leader: number): number[] {
  const out: number[] = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (Number(fields[3]) === leader && fields[0] !== "Z") out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

async function serverDown() {
  const pid = masterPid();
  // Its sessions too: the application's open connections break as a network going away would.
  // The master goes first, so that it starts nothing more.
  process.kill(pid, "SIGKILL");
  await until(
    "dovecot gone",
    () => {
      const left = inSession(pid);
      for (const p of left) {
        try {
          process.kill(p, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      }
      return left.length;
    },
    (n) => n === 0,
    200,
  );
}

async function serverUp() {
  // The killed master may linger as a zombie until it is reaped, and dovecot refuses to start while
  // the process its master.pid names is there.
  rmSync(join(mailDir, "run", "master.pid"), { force: true });
  // Its errors go to a file, not a pipe: the daemon it leaves behind keeps that output open.
  const said = join(home, "dovecot-restart.err");
  const errors = openSync(said, "w");
  try {
    execFileSync("dovecot", ["-c", join(mailDir, "dovecot.conf")], { env, stdio: ["ignore", "ignore", errors] });
  } catch {
    throw new Error(`dovecot did not start again: ${readFileSync(said, "utf8")}`);
  } finally {
    closeSync(errors);
  }
  await until(
    "dovecot listening",
    () =>
      new Promise<boolean>((resolve) => {
        const socket = connect(imapPort, "127.0.0.1");
        socket.once("connect", () => (socket.destroy(), resolve(true)));
        socket.once("error", () => resolve(false));
      }),
    (up) => up,
    200,
  );
}

async function startApp() {
  ({ driver, base, session } = await startDriver(bin, env, 200));
}

async function stopApp() {
  await stopDriver(driver, base, session);
  session = "";
  driver = undefined;
}

beforeAll(async () => {
  ({ home, env, mailDir, imapPort } = mailHome("larkpost-e2e-state-", { DOVECOT_EXTRA_CONF: "mail_max_keyword_length = 5\n" }));
  smtp = await startSmtpPeer(join(home, "smtp"));
  // Larger than anything read ahead, so that it is only ever fetched when it is opened.
  deliver(message(BIG, [], `Figures.\r\n${"0123456789 ".repeat(110_000)}`));
  deliver("");
  deliver(message(TRIP, ["Message-ID: <trip@example.com>"]));
  deliver(
    message(`Re: ${TRIP}`, ["Message-ID: <re-trip@example.com>", "In-Reply-To: <trip@example.com>", "References: <trip@example.com>"],
      "Count me in.", "Alice <alice@example.com>"),
    "Sent",
  );
  deliver(message("Second unread"));
  deliver(message("First unread"));
  await startApp();
  const account = await command("add_password_account", { input: localAccountInput(imapPort, smtp.port) });
  accountId = account.id;
  await command("plugin:event|emit", { event: "settings-account-added", payload: account });
  await until("inbox rows", subjects, (s) => s.length === 5);
}, 120_000);

afterAll(async () => {
  await stopApp();
  await endMailHome(home, env, mailDir, smtp);
});

describe("the main window's state against a real IMAP server", () => {
  it("follows a message read after a cached launch in the Inbox count and the window title", async () => {
    await until("the title's count", () => titleShown("(5) Larkpost"), (v) => v);
    await stopApp();
    await startApp();
    await until("cached rows", subjects, (s) => s.length === 5);
    expect(await inboxCount()).toBe("5");
    // A folder listing the server answers before the message is read, which reaches the page only
    // after it was read (a slow connection, a busy window): its replies are held in the page.
    await script(`window.__held = [];
      const channel = window.webkit.messageHandlers.larkpost;
      const send = channel.postMessage.bind(channel);
      channel.postMessage = (message) => {
        const reply = send(message);
        if (message.cmd !== "list_folders") return reply;
        return reply.then((value) => new Promise((release) => window.__held.push(() => release(value))));
      };
      return true;`);
    await menu("refresh");
    await until("a listing answered", () => script<number>(`return window.__held.length;`), (n) => n > 0);
    await clickRow("First unread");
    await until("Inbox count", inboxCount, (n) => n === "4", 100);
    await until("the title's count", () => titleShown("(4) Larkpost"), (v) => v, 100);
    // The server has the message read; then the older answer arrives, and later ones flow freely.
    await until(
      "read on the server",
      async () => (await command("list_messages", { accountId, folderId: "INBOX", offset: 0, limit: 50 })).messages,
      (list: { subject: string; unread: boolean }[]) => list.some((m) => m.subject === "First unread" && !m.unread),
    );
    await script(`const held = window.__held; window.__held = { push: (f) => f() }; held.forEach((f) => f()); return true;`);
    // And the core's watch on the inbox, which counted before the message was read, announces late.
    await command("plugin:event|emit", {
      event: "mail-changed",
      payload: { accountId, folderId: "INBOX", total: 5, unread: 5, newMessages: [] },
    });
    // It is checked with the server, which has the message read.
    await sleep(1000);
    await until("Inbox count after the late count", inboxCount, (n) => n === "4", 100);
    await until("the title after the late count", () => titleShown("(4) Larkpost"), (v) => v, 100);
    // A refresh brings the server's own count, the same.
    await menu("refresh");
    await sleep(2000);
    expect(await inboxCount()).toBe("4");
    expect(titleShown("(4) Larkpost")).toBe(true);
  });

  it("opens an empty message as an empty message", async () => {
    await script(`const known = arguments[0];
      [...document.querySelectorAll(".list-row")].find((r) => !known.includes(r.querySelector(".row-subject")?.textContent)).click();
      return true;`, [BIG, TRIP, "First unread", "Second unread"]);
    await until(
      "the empty message",
      () => script<boolean>(`return !!document.querySelector("main.reader .reader-subject") && !!document.querySelector("main.reader iframe.message-frame");`),
      (v) => v,
    );
    expect(await readerText()).toContain("(No Subject)");
    expect(await toast()).toBeNull();
  });

  it("shows a message that cannot be loaded as such in the reader, and loads it on Try Again once the server is back", async () => {
    await serverDown();
    try {
      await clickRow(BIG);
      const shown = await until("the failure", readerText, (t) => t.includes("Couldn’t open this message"));
      expect(shown).toContain("Try Again");
      expect(shown).not.toContain("You're all caught up");
      expect(await script(`return document.querySelector(".list-row.selected .row-subject")?.textContent ?? null;`)).toBe(BIG);
    } finally {
      await serverUp();
    }
    await script(`[...document.querySelectorAll("main.reader button")].find((b) => b.textContent === "Try Again").click(); return true;`);
    await until(
      "the message",
      () => script<string>(`return document.querySelector("main.reader iframe.message-frame")?.contentDocument?.body?.innerText ?? "";`),
      (t) => t.startsWith("Figures."),
    );
    expect(await readerText()).toContain(BIG);
  });

  it("says once that the server keeps only the plain flag, and shows the flag it kept", async () => {
    const flagOf = (subject: string) =>
      script<string | null>(`const row = [...document.querySelectorAll(".list-row")].find((r) => r.querySelector(".row-subject")?.textContent === arguments[0]);
        return row && row.querySelector(".row-flag") ? row.style.getPropertyValue("--flag") : null;`, subject);
    await clickRow("Second unread");
    await menu("flag-red");
    const red = await until("a red flag", () => flagOf("Second unread"), (v) => !!v);
    await menu("flag-clear");
    await until("no flag", () => flagOf("Second unread"), (v) => v === null);

    await menu("flag-blue");
    await until("the notice", toast, (t) => t === "This server keeps only the plain flag: flag colours can't be saved on it.");
    expect(await until("the kept flag", () => flagOf("Second unread"), (v) => v === red)).toBe(red);
    // The server holds the plain flag, which reads back red.
    const page = await command("list_messages", { accountId, folderId: "INBOX", offset: 0, limit: 50 });
    const kept = page.messages.find((m: { subject: string }) => m.subject === "Second unread");
    expect([kept.flagged, kept.flagColor]).toEqual([true, "red"]);
    // Said once: another colour refused is shown as kept, without saying it again.
    await script(`document.querySelector(".toast")?.click(); return true;`);
    await menu("flag-green");
    await until("the kept flag again", () => flagOf("Second unread"), (v) => v === red);
    await sleep(1500);
    expect(await flagOf("Second unread")).toBe(red);
    expect(await toast()).toBeNull();
  });

  it("acts on a Sent reply inside an Inbox conversation in Sent, from the toolbar and its own context menu", async () => {
    await menu("toggle-threading");
    await until(
      "the conversation",
      () => script<boolean>(`return [...document.querySelectorAll(".list-row")].some((r) => r.querySelector(".row-subject")?.textContent === arguments[0] && r.querySelector(".thread-count"));`, TRIP),
      (v) => v,
    );
    await script(`const row = [...document.querySelectorAll(".list-row")].find((r) => r.querySelector(".row-subject")?.textContent === arguments[0]);
      row.querySelector(".thread-count").click(); return true;`, TRIP);
    const sentItem = `[...document.querySelectorAll(".thread-item")].find((i) => i.querySelector(".sent-tag"))`;
    await until("the Sent item", () => script<boolean>(`return !!${sentItem};`), (v) => v);
    await script(`${sentItem}.click(); return true;`);
    const enabled = () =>
      script<Record<string, boolean>>(`const out = {};
        for (const name of ["Archive", "Move to…", "Delete", "More"]) out[name] = !document.querySelector('.reader-toolbar button[aria-label="' + name + '"]').disabled;
        return out;`);
    expect(await until("the toolbar", enabled, (e) => Object.values(e).every(Boolean))).toEqual({
      Archive: true,
      "Move to…": true,
      Delete: true,
      More: true,
    });
    // The Move menu offers the Inbox (the item's folder is Sent, not the list's).
    await script(`document.querySelector('.reader-toolbar button[aria-label="Move to…"]').click(); return true;`);
    const targets = await until(
      "the Move menu",
      () => script<string[]>(`return [...document.querySelectorAll(".toolbar-menu .menu-item")].map((b) => b.textContent.trim());`),
      (t) => t.length > 0,
    );
    expect(targets).toContain("Inbox");
    expect(targets).not.toContain("Sent");
    await script(`document.querySelector('.reader-toolbar button[aria-label="Move to…"]').click(); return true;`);

    // Its own context menu, like a row's, and Delete there moves it from Sent to the Trash.
    await script(`const item = ${sentItem}; const r = item.getBoundingClientRect();
      item.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + 10, button: 2 }));
      return true;`);
    const entries = await until(
      "the context menu",
      () => script<string[]>(`return [...document.querySelectorAll(".context-menu-root .menu-item")].map((b) => b.textContent);`),
      (e) => e.length > 0,
    );
    expect(entries.some((e) => e.startsWith("Delete"))).toBe(true);
    await script(`[...document.querySelectorAll(".context-menu-root .menu-item")].find((b) => b.textContent.startsWith("Delete")).click(); return true;`);
    const inSent = async () =>
      ((await command("list_messages", { accountId, folderId: "Sent", offset: 0, limit: 50 })).messages as { subject: string }[]).map((m) => m.subject);
    const inTrash = async () =>
      ((await command("list_messages", { accountId, folderId: "Trash", offset: 0, limit: 50 })).messages as { subject: string }[]).map((m) => m.subject);
    await until("Sent emptied", inSent, (s) => s.length === 0);
    expect(await inTrash()).toEqual([`Re: ${TRIP}`]);
    // The Inbox message of the conversation stays where it was.
    expect(await subjects()).toContain(TRIP);
    const inbox = (await command("list_messages", { accountId, folderId: "INBOX", offset: 0, limit: 50 })).messages as { subject: string }[];
    expect(inbox.map((m) => m.subject)).toContain(TRIP);
  });
});
