// A launch of the real application against a real dovecot, read from dovecot's protocol log (one
// pair of files per logged-in session, every line stamped): the first screen's folder list and
// first page each go over the wire once, the rows come from that answer, and reading ahead and
// the inbox watcher start only once the page has drawn them.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { webDriverCall, startDriver, startSmtpPeer, stopDriver, type SmtpPeer, until as waitUntil, pageCommand, pageScript, deliverPlain, localAccountInput, mailHome, endMailHome } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mailDir = "";
let rawlog = "";
let imapPort = 0;
let smtp: SmtpPeer | undefined;

const until = <T,>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 200) =>
  waitUntil(what, probe, ok, tries);

const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);

// Calls a command the way the interface does; resolves with the value or rejects with the error.
const command = (cmd: string, args: Record<string, unknown>) => pageCommand(base, session, cmd, args);

const subjects = () =>
  script<string[]>(`return [...document.querySelectorAll(".row-subject")].map((e) => e.textContent);`);

// When the page drew its first list from an answer, in milliseconds since the epoch; none before.
const firstPaint = () =>
  script<number | null>(`const m = performance.getEntriesByName("larkpost:first-page-painted")[0];
    return m ? performance.timeOrigin + m.startTime : null;`);

let delivered = 0;
function deliver(subject: string, from = "Ada Lovelace") {
  // Each message a minute newer than the last, so the list's order is the delivery order.
  deliverPlain(mailDir, env, home, subject, delivered++, from);
}

/** One command line the client sent: when, in which session, and its words after the tag. */
interface Sent {
  at: number;
  session: string;
  words: string[];
}

/** One logged-in session: when its login was answered, and what the client sent over it. */
interface Session {
  name: string;
  loggedIn: number;
  sent: Sent[];
}

// "1797306443.716047 a12 UID FETCH 1:3 (FLAGS)": seconds since the epoch, the tag, the command.
function sessions(): Session[] {
  const names = readdirSync(rawlog).filter((f) => f.endsWith(".in")).map((f) => f.slice(0, -3));
  return names.map((name) => {
    const lines = (file: string) => readFileSync(join(rawlog, file), "utf8").split(/\r?\n/).filter((l) => /^\d+\.\d+ /.test(l));
    const out = lines(`${name}.out`);
    const sent = lines(`${name}.in`).map((line) => {
      const [stamp, , ...words] = line.split(" ");
      return { at: Number(stamp) * 1000, session: name, words };
    });
    return { name, loggedIn: out.length > 0 ? Number(out[0].split(" ")[0]) * 1000 : Infinity, sent };
  });
}

const named = (s: Sent) => (s.words[0]?.toUpperCase() === "UID" ? s.words[1] : s.words[0])?.toUpperCase() ?? "";
const readAhead = (s: Sent) => named(s) === "FETCH" && s.words.join(" ").includes("BODY.PEEK[]");

async function startApp() {
  ({ driver, base, session } = await startDriver(bin, env, 200));
}

async function stopApp() {
  await stopDriver(driver, base, session);
  session = "";
  driver = undefined;
}

beforeAll(async () => {
  ({ home, env, mailDir, imapPort } = mailHome("larkpost-e2e-start-"));
  // dovecot logs the sessions of a user whose folder exists; as root its mail processes write
  // as another user.
  rawlog = join(mailDir, "rawlog", "alice");
  mkdirSync(rawlog, { recursive: true });
  chmodSync(join(mailDir, "rawlog"), 0o777);
  chmodSync(rawlog, 0o777);
  smtp = await startSmtpPeer(join(home, "smtp"));
  deliver("Quarterly figures");
  deliver("Plans for next year");

  await startApp();
  const account = await command("add_password_account", {
    input: localAccountInput(imapPort, smtp!.port),
  });
  await command("plugin:event|emit", { event: "settings-account-added", payload: account });
  await until("inbox rows", subjects, (s) => s.length === 2);
  await stopApp();
}, 120_000);

afterAll(async () => {
  await stopApp();
  await endMailHome(home, env, mailDir, smtp);
});

describe("a launch with an account", () => {
  const launches = [
    { name: "with the cached first screen", arrived: "Arrived while closed", emptyCache: false },
    { name: "with nothing cached", arrived: "Arrived after the cache was cleared", emptyCache: true },
  ];
  for (const launch of launches) {
    it(`lists the first screen once, draws it from that answer, and reads ahead and watches only afterwards: ${launch.name}`, async () => {
      deliver(launch.arrived);
      if (launch.emptyCache) rmSync(join(home, "cache", "com.larkpost.app", "mailboxes"), { recursive: true, force: true });
      for (const f of readdirSync(rawlog)) rmSync(join(rawlog, f));
      await startApp();
      try {
        const shown = await until("rows from the server", subjects, (s) => s[0] === launch.arrived);
        const painted = await until("first paint", firstPaint, (t) => t !== null);
        expect(shown).toContain("Quarterly figures");

        // What comes after the first list, and must not come before it.
        const later = await until(
          "read-ahead and watcher",
          () => sessions().flatMap((s) => s.sent),
          (sent) => sent.some(readAhead) && sent.some((c) => named(c) === "IDLE"),
        );
        const all = sessions();
        const before = later.filter((c) => c.at < painted);

        // Two sessions, each one login, carried the first screen: the folder list and the page.
        const early = all.filter((s) => s.loggedIn < painted);
        expect(early).toHaveLength(2);
        const lists = before.filter((c) => named(c) === "LIST");
        const selects = before.filter((c) => named(c) === "SELECT");
        expect(lists).toHaveLength(1);
        expect(selects.map((c) => c.words.join(" "))).toEqual(['SELECT "INBOX"']);
        expect(selects[0].session).not.toBe(lists[0].session);

        // The page's listing fetched each thing once.
        const fetches = before.filter((c) => named(c) === "FETCH").map((c) => c.words.join(" "));
        expect(fetches.length).toBeGreaterThan(0);
        expect(new Set(fetches).size).toBe(fetches.length);
        expect(before.filter((c) => c.session === selects[0].session && named(c) === "FETCH")).toHaveLength(fetches.length);

        // Nothing of the later work went out before the list was drawn.
        expect(before.filter(readAhead)).toEqual([]);
        expect(before.filter((c) => named(c) === "IDLE")).toEqual([]);
        expect(Math.min(...later.filter(readAhead).map((c) => c.at))).toBeGreaterThan(painted);
        const watcher = all.find((s) => s.sent.some((c) => named(c) === "IDLE"))!;
        expect(watcher.loggedIn).toBeGreaterThan(painted);
      } finally {
        await stopApp();
      }
    });
  }
});

describe("the first screen's copy", () => {
  const hostile = "<img src=x onerror=window.__ran=1></div><script>window.__ran=2</script>";
  const copyFile = () => join(home, "cache", "com.larkpost.app", "first-screen-v1.json");
  const stored = () => (existsSync(copyFile()) ? readFileSync(copyFile(), "utf8") : "");

  // The page as the app:// scheme serves it now, parsed without running anything: the subjects of
  // the copy's rows, and the elements no copy may bring.
  const served = () =>
    webDriverCall(base, "POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        fetch("index.html").then((r) => r.text()).then((html) => {
          const doc = new DOMParser().parseFromString(html, "text/html");
          done({
            theme: doc.documentElement.getAttribute("data-theme"),
            subjects: [...doc.querySelectorAll("#root .row-subject")].map((e) => e.textContent),
            scripts: [...doc.querySelectorAll("script")].map((e) => e.getAttribute("src")),
            preloads: [...doc.querySelectorAll("link[rel=modulepreload]")].map((e) => e.getAttribute("href")),
            images: doc.querySelectorAll("img, iframe").length,
          });
        }, (e) => done({ error: String(e) }));`,
      args: [],
    }) as Promise<{ theme: string | null; subjects: string[]; scripts: string[]; preloads: string[]; images: number }>;

  it("a launch paints the rows the last one drew, texts as texts, and the live list replaces them", async () => {
    deliver(hostile, '"<script>window.__ran=3</script>"');
    await startApp();
    try {
      await until("the hostile row", subjects, (s) => s[0] === hostile);
      await until("the stored copy", stored, (text) => text.includes("onerror=window.__ran=1"));
    } finally {
      await stopApp();
    }
    expect(stored()).not.toContain("Arrived after the copy");

    deliver("Arrived after the copy");
    await startApp();
    try {
      const page = await served();
      expect(page.subjects).toContain(hostile);
      expect(page.subjects).toContain("Quarterly figures");
      // Only the interface's own script; the texts made no element.
      expect(page.scripts).toHaveLength(1);
      expect(page.images).toBe(0);
      // Its code is read once the copy is painted, not fetched ahead of it.
      expect(page.preloads).toEqual([]);
      // The live list took the copy's place, with what arrived meanwhile at the top.
      await until("the new row", subjects, (s) => s[0] === "Arrived after the copy");
      expect(await script<number>(`return document.querySelectorAll("[data-first-screen-copy]").length;`)).toBe(0);
      expect(await script<unknown>(`return window.__ran ?? null;`)).toBeNull();
      // The copy follows the list it was made from.
      await until("the copy kept current", stored, (text) => text.includes("Arrived after the copy"));
    } finally {
      await stopApp();
    }
  });

  it("keeps the rows on screen when the program quits, before the last change has settled", async () => {
    await startApp();
    try {
      await until("the first list", firstPaint, (t) => t !== null);
      // After the list was drawn and kept: a row the watcher brings in, then a quit at once.
      await until("the copy of the first list", stored, (text) => text.includes("Arrived after the copy"));
      deliver("Arrived just before quitting");
      await until("the pushed row", subjects, (s) => s[0] === "Arrived just before quitting");
      // Quit as a user does, with the menu's key chord (GTK's accelerator, typed as a keyboard types it).
      // The title counts the unread messages ("(5) Larkpost") and may change meanwhile.
      const mainTitle = () => execFileSync(xwin, ["stack"], { env, encoding: "utf8" }).split("\n").find((t) => /^(\(\d+\) )?Larkpost$/.test(t));
      const typed = () => {
        const title = mainTitle();
        if (!title) return false;
        try {
          execFileSync(xwin, ["keys", title, "ctrl+q"], { env });
          return true;
        } catch {
          return false;
        }
      };
      await until("the quit chord typed", typed, (t) => t, 20);
      await until("the program gone", mainTitle, (t) => t === undefined, 50);
    } finally {
      await stopApp();
    }
    expect(stored()).toContain("Arrived just before quitting");
  });

  it("serves a copy only for the accounts and the theme of this launch, and names the theme before any script", async () => {
    const kept = stored();
    const copy = JSON.parse(kept) as { accounts: string[]; theme: string };
    expect(copy.theme).toBe("light");
    const cases = [
      { name: "as kept", copy: kept, shown: true },
      { name: "another account", copy: JSON.stringify({ ...copy, accounts: ["someone-else"] }), shown: false },
      { name: "one more account", copy: JSON.stringify({ ...copy, accounts: [...copy.accounts, "someone-else"] }), shown: false },
      { name: "the other theme", copy: JSON.stringify({ ...copy, theme: "dark" }), shown: false },
    ];
    try {
      for (const c of cases) {
        writeFileSync(copyFile(), c.copy);
        await startApp();
        try {
          const page = await served();
          expect(page.theme, c.name).toBe("light");
          expect(page.subjects.includes("Quarterly figures"), c.name).toBe(c.shown);
          // Without a copy the page names its main chunk for fetching while the document comes in.
          expect(page.preloads, c.name).toEqual(c.shown ? [] : ["./assets/main.js"]);
        } finally {
          await stopApp();
        }
      }
    } finally {
      writeFileSync(copyFile(), kept);
    }
  });

  it("names the theme the user chose in an earlier run on the page before any script", async () => {
    // As the settings do: the stored setting, and the windows' theme through the window plug-in.
    const choose = async (theme: "dark" | "light") => {
      await script(
        `const s = JSON.parse(localStorage.getItem("larkpost.settings") ?? "{}"); s.theme = arguments[0];
         localStorage.setItem("larkpost.settings", JSON.stringify(s));`,
        theme,
      );
      await command("plugin:window|set_theme", { theme });
    };
    await startApp();
    try {
      await choose("dark");
    } finally {
      await stopApp();
    }
    await startApp();
    try {
      expect((await served()).theme).toBe("dark");
      await choose("light");
    } finally {
      await stopApp();
    }
    await startApp();
    try {
      expect((await served()).theme).toBe("light");
    } finally {
      await stopApp();
    }
  });

  // Last: it removes the account.
  it("removing the account removes its copy, and a launch without one still names the theme", async () => {
    await startApp();
    try {
      await until("the stored copy", stored, (text) => text.includes("Quarterly figures"));
      const accounts = (await command("list_accounts", {})) as { id: string }[];
      expect(accounts).toHaveLength(1);
      await command("remove_account", { accountId: accounts[0].id });
      expect(existsSync(copyFile())).toBe(false);
      // Nothing the page sends afterwards brings the removed account's rows back.
      await new Promise((r) => setTimeout(r, 4000));
      expect(stored()).not.toContain("Quarterly figures");
    } finally {
      await stopApp();
    }
    expect(stored()).not.toContain("Quarterly figures");
    await startApp();
    try {
      const page = await served();
      expect(page.theme).toBe("light");
      expect(page.subjects).toEqual([]);
    } finally {
      await stopApp();
    }
  });
});
