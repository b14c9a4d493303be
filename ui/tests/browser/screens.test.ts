// The main, compose and settings windows in fixed states, drawn and compared with the images kept
// beside this file: a change of styles or markup that moves what the user sees fails here. Dates,
// data and window sizes are fixed; fonts are the ones of this machine. After a change of look that
// is meant, write the images again with LARKPOST_WRITE_SCREENS=1 and look at each before committing.
import { mkdirSync, readFileSync, writeFileSync, existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { tmpdir } from "node:os";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig } from "./harness";
import { ACCOUNT, folder, mailCore, message, OTHER_ACCOUNT, type MailData, type Summary } from "./mail-core";
import { decodePng, differingPixels } from "./png";

const browser = browserForFile();
const here = fileURLToPath(new URL(".", import.meta.url));
const referenceDir = resolve(here, "screens");
const writing = process.env.LARKPOST_WRITE_SCREENS === "1";

// Anti-aliasing may move a channel a little between runs; a handful of pixels may differ beyond that.
const CHANNEL_TOLERANCE = 24;
const PIXEL_SHARE = 0.0002;

const NOW = Date.UTC(2026, 2, 10, 15, 30, 0);

// Fixed dates and previews, so every drawing is the same.
const summary = (id: string, minutesAgo: number, over: Partial<Summary> = {}): Summary =>
  message(id, {
    preview: `A preview of message ${id}, long enough to run over the width of the list column.`,
    date: new Date(NOW - minutesAgo * 60_000).toISOString().replace(".000", ""),
    ...over,
  });

function mailbox(): MailData {
  const folders = [
    folder("INBOX", "inbox", { unread: 2, total: 7 }),
    folder("Drafts", "drafts", { total: 1 }),
    folder("Sent", "sent", { total: 3 }),
    folder("Archive", "archive"),
    folder("Trash", "trash"),
    folder("Projects", null, { unread: 1, total: 4 }),
    folder("Projects/Old", null, { depth: 1, selectable: false }),
  ];
  const inbox = [
    summary("7", 12, { from: { name: "Ada Lovelace", email: "ada@example.org" }, subject: "Notes on the engine", unread: true }),
    summary("6", 95, { from: { name: "Grace Hopper", email: "grace@example.org" }, subject: "Compiler meeting moved", flagged: true, flagColor: "red" }),
    summary("5", 60 * 20, {
      from: { name: "Billing", email: "billing@shop.example" },
      subject: "Your receipt",
      hasAttachments: true,
      attachmentNames: ["receipt.pdf"],
      mailKind: "notification",
    }),
    summary("4", 60 * 30, { from: { name: null, email: "news@letters.example" }, subject: "This week in letters", unread: true, mailKind: "newsletter" }),
    summary("3", 60 * 24 * 3, { subject: "A subject long enough that the row has to cut it short before the date column" }),
    summary("2", 60 * 24 * 40),
    summary("1", 60 * 24 * 400),
  ];
  return {
    folders: { a1: folders, a2: [folder("INBOX", "inbox", { unread: 5, total: 9 })] },
    boxes: { "a1|INBOX": inbox, "a1|Sent": [], "a2|INBOX": [] },
    details: {
      "7": {
        cc: [{ name: "Charles Babbage", email: "charles@example.org" }],
        html: "<html><body><p>Dear friend,</p><p>The engine <b>weaves</b> algebraic patterns as the loom weaves flowers and leaves.</p><blockquote><p>An earlier note, quoted.</p></blockquote><p>Ada</p></body></html>",
        text: null,
      },
    },
  };
}

const mainCore = (extra: Partial<FakeCoreConfig> = {}) =>
  mailCore(mailbox(), { answers: { list_accounts: [ACCOUNT, OTHER_ACCOUNT], ...extra.answers }, ...extra });

/** Waits until two screenshots in a row are the same, then answers that one. */
async function steadyShot(page: Page): Promise<Buffer> {
  await page.evaluate(() => document.fonts.ready);
  await page.mouse.move(1, 1);
  let last: Buffer | null = null;
  for (let i = 0; i < 20; i++) {
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    const shot = await page.screenshot({ animations: "disabled", caret: "hide", scale: "css" });
    if (last && shot.equals(last)) return shot;
    last = shot;
  }
  throw new Error("the window kept changing");
}

async function matches(page: Page, name: string) {
  const shot = await steadyShot(page);
  const file = join(referenceDir, `${name}.png`);
  if (writing || !existsSync(file)) {
    if (!writing) throw new Error(`no reference image ${file}: write it with LARKPOST_WRITE_SCREENS=1`);
    mkdirSync(referenceDir, { recursive: true });
    writeFileSync(file, shot);
    return;
  }
  const actual = decodePng(shot);
  const expected = decodePng(readFileSync(file));
  const differing = differingPixels(actual, expected, CHANNEL_TOLERANCE);
  if (differing > actual.width * actual.height * PIXEL_SHARE) {
    const kept = join(tmpdir(), `larkpost-screen-${name}.png`);
    writeFileSync(kept, shot);
    expect.fail(`${name}: ${differing} pixels differ from ${file} (this run's image: ${kept})`);
  }
}

const WIDE = { width: 1280, height: 800 };

async function openMain(options: { colorScheme?: "light" | "dark"; viewport?: { width: number; height: number }; fake?: FakeCoreConfig } = {}) {
  const session = await browser.session(options.fake ?? mainCore());
  const page = await session.open("", { viewport: options.viewport ?? WIDE, colorScheme: options.colorScheme, now: NOW });
  await page.locator(".list-row").first().waitFor();
  return page;
}

async function openFirstMessage(page: Page) {
  await page.locator(".list-row[data-id='7']").click();
  await page.frameLocator("iframe").locator("text=Dear friend").waitFor();
}

describe("the main window", () => {
  test("light, a message open", async () => {
    const page = await openMain();
    await openFirstMessage(page);
    await matches(page, "main-light");
  });

  test("dark, a message open", async () => {
    const page = await openMain({ colorScheme: "dark" });
    await openFirstMessage(page);
    await matches(page, "main-dark");
  });

  test("several messages selected, with the row menu open", async () => {
    const page = await openMain();
    await page.locator(".list-row[data-id='6']").click();
    await page.locator(".list-row[data-id='4']").click({ modifiers: ["Shift"] });
    await page.locator(".list-row[data-id='5']").click({ button: "right" });
    await page.getByRole("menu").first().waitFor();
    await matches(page, "main-menu");
  });

  test("narrow, without the sidebar, nothing open", async () => {
    const page = await openMain({ viewport: { width: 820, height: 620 } });
    await matches(page, "main-narrow");
  });

  test("the Smart Inbox", async () => {
    const session = await browser.session(mainCore());
    const page = await session.open("", {
      viewport: WIDE,
      now: NOW,
      storage: { "larkpost.settings": JSON.stringify({ smartInbox: true }) },
    });
    await page.locator(".list-row").first().waitFor();
    await matches(page, "main-smart");
  });

  test("the first start, with no account", async () => {
    const session = await browser.session({ answers: { list_accounts: [] } });
    const page = await session.open("", { viewport: WIDE, now: NOW });
    await page.getByRole("heading", { name: "Add iCloud Mail" }).waitFor();
    await matches(page, "main-first-start");
  });
});

const source = {
  ...summary("7", 12, { from: { name: "Ada Lovelace", email: "ada@example.org" }, subject: "Notes on the engine" }),
  cc: [],
  bcc: [],
  replyTo: [],
  html: "<html><body><p>The engine <b>weaves</b> algebraic patterns.</p></body></html>",
  text: null,
  attachments: [],
  messageIdHeader: "<n7@example.org>",
  references: [],
  inlineParts: [],
};

function composeInit(dark: boolean) {
  return {
    request: { mode: "reply", source },
    account: { ...ACCOUNT, aliases: [] },
    sentFolderId: "Sent",
    draftsFolderId: "Drafts",
    trashFolderId: "Trash",
    font: { family: "system", size: 14, custom: "" },
    quoteColors: null,
    dark,
    alwaysShowBcc: false,
    alwaysShowFrom: false,
    composeFormat: "html",
    contactSuggestions: false,
    contactSources: {},
    knownAddresses: [],
    signatures: {
      signatures: [{ id: "s1", name: "Work", html: "<p>Me Myself<br>Work</p>" }],
      accountDefaults: { a1: "s1" },
      placeAboveQuote: true,
      matchFont: true,
    },
  };
}

async function openCompose(dark: boolean) {
  const session = await browser.session({ answers: { save_draft: "d1" } });
  const page = await session.open("?compose=c1", { viewport: { width: 900, height: 700 }, colorScheme: dark ? "dark" : "light", now: NOW });
  await page.evaluate(
    (payload) => (window as unknown as { __fakeCore: { emit(e: string, p: unknown, t: string): void } }).__fakeCore.emit("compose-init", payload, "compose-c1"),
    composeInit(dark),
  );
  await page.waitForSelector(".compose-editor");
  // Replies start with the caret in the editor; the image is of the window before any typing.
  await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
  return page;
}

describe("the compose window", () => {
  test("a reply, light", async () => {
    await matches(await openCompose(false), "compose-light");
  });

  test("a reply, dark", async () => {
    await matches(await openCompose(true), "compose-dark");
  });
});

const accounts = [
  ACCOUNT,
  { id: "g1", kind: "gmail", name: "Personal", email: "ann@gmail.com", displayName: "Ann", aliases: [{ email: "ann@work.org", name: "Ann at Work" }] },
  { id: "m1", kind: "microsoft", name: "Contoso", email: "ann@contoso.com", displayName: "Ann C." },
];

describe("the settings window", () => {
  for (const [tab, colorScheme] of [
    ["accounts", "light"],
    ["appearance", "light"],
    ["fonts", "light"],
    ["signatures", "light"],
    ["smart", "light"],
    ["notifications", "light"],
    ["ai", "light"],
    ["updates", "light"],
    ["accounts", "dark"],
    ["appearance", "dark"],
  ] as const) {
    test(`${tab}, ${colorScheme}`, async () => {
      const session = await browser.session({ answers: { list_accounts: accounts } });
      const page = await session.open(`?settings=${tab}`, { viewport: { width: 860, height: 680 }, colorScheme, now: NOW });
      await page.locator(".settings-panel").first().waitFor();
      await matches(page, `settings-${tab}-${colorScheme}`);
    });
  }
});
