import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";

const browser = browserForFile();
let session: Session | null = null;

const account = {
  id: "acc1",
  kind: "imap",
  name: "Home",
  email: "me@home.org",
  displayName: "Me",
  aliases: [{ name: "", email: "alias@home.org" }],
};

const source = {
  id: "m1",
  folderId: "inbox",
  from: { name: "Xena", email: "x@other.org" },
  to: [{ name: "Me", email: "me@home.org" }, { name: null, email: "y@other.org" }],
  cc: [{ name: null, email: "alias@home.org" }, { name: "Zed", email: "z@other.org" }],
  bcc: [],
  replyTo: [],
  subject: "Plans",
  preview: "",
  date: "2026-03-01T10:00:00Z",
  unread: false,
  flagged: false,
  flagColor: null,
  hasAttachments: true,
  attachmentNames: ["a.pdf"],
  mailKind: null,
  mailKindReason: null,
  threadKey: null,
  logoDomain: null,
  html: "<html><head><style>p{color:red}</style></head><body><p>Hello<img src=x onerror=alert(1)></p><script>bad()</script></body></html>",
  text: null,
  attachments: [{ id: "7", name: "a.pdf", size: 2048, mimeType: "application/pdf" }],
  messageIdHeader: "<m1@other.org>",
  references: ["<m0@other.org>"],
};

const signatures = {
  signatures: [{ id: "s1", name: "Work", html: "<p style=\"font-family:Arial;color:red\">Cheers</p>" }],
  accountDefaults: { acc1: "s1" },
  placeAboveQuote: true,
  matchFont: true,
};

function initFor(request: unknown, extra: Record<string, unknown> = {}) {
  return {
    request,
    account,
    sentFolderId: "sent",
    draftsFolderId: "drafts",
    trashFolderId: "trash",
    font: { family: "system", size: 14, custom: "" },
    quoteColors: null,
    dark: false,
    alwaysShowBcc: false,
    alwaysShowFrom: false,
    composeFormat: "html",
    contactSuggestions: false,
    contactSources: {},
    knownAddresses: [],
    signatures,
    ...extra,
  };
}

type Core = {
  calls: { cmd: string; args: any }[];
  answer(cmd: string, value: unknown): void;
  emit(event: string, payload: unknown, target?: string | null): void;
  hold(cmd: string): void;
  release(cmd: string): void;
};

async function openCompose(init: unknown, fake: FakeCoreConfig = {}, clock = false): Promise<Page> {
  session = await browser.session({
    // The account the window writes from exists, as it does in the application.
    answers: { list_accounts: [account], save_draft: "d1", send_message: null, delete_draft: null, attachment_data: { name: "a.pdf", mimeType: "application/pdf", data: "QUJD" } },
    ...fake,
  });
  const page = await session.open("?compose=c1", { clock });
  await page.evaluate((payload) => (window as unknown as { __fakeCore: Core }).__fakeCore.emit("compose-init", payload, "compose-c1"), init);
  await page.waitForSelector(".compose-editor");
  return page;
}

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((name) => (window as unknown as { __fakeCore: Core }).__fakeCore.calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);

const editorHtml = (page: Page) => page.$eval(".compose-editor", (el) => el.innerHTML);

describe("opening", () => {
  test("the window asks the main window for its payload and shows nothing before it", async () => {
    session = await browser.session({});
    const page = await session.open("?compose=c1");
    await expect.poll(() => callsOf(page, "plugin:event|emit_to")).toContainEqual({ target: "main", event: "compose-ready", payload: "c1" });
    expect(await page.$(".compose-editor")).toBeNull();
  });

  test("a reply all fills recipients, subject, signature above the sanitised quote", async () => {
    const page = await openCompose(initFor({ mode: "replyAll", source }));
    expect(await page.inputValue("[aria-label=To]")).toBe("Xena <x@other.org>, y@other.org");
    expect(await page.inputValue("[aria-label=Cc]")).toBe("Zed <z@other.org>");
    expect(await page.inputValue("[aria-label=Subject]")).toBe("Re: Plans");
    const html = await editorHtml(page);
    expect(html.startsWith('<br><br><div class="lp-signature" data-signature="s1"><p style="color: red;">Cheers</p></div><br><br><div data-quote-header="">')).toBe(true);
    expect(html).toContain("<p>Hello<img src=\"x\"></p>");
    expect(html).not.toMatch(/onerror|script|<style/);
    // Replies start in the editor.
    expect(await page.evaluate(() => document.activeElement?.className)).toContain("compose-editor");
  });

  test("display names with commas, quotes and other scripts survive a reply all and its send", async () => {
    const hostile = {
      ...source,
      from: { name: "Doe, John", email: "john.doe@example.com" },
      to: [{ name: "Me", email: "me@home.org" }, { name: "Şahin, İlker", email: "ilker@example.com" }],
      cc: [{ name: "Roe; Richard <boss>", email: "rr@example.com" }, { name: 'Jo "JJ" O\'Neil', email: "jj@example.com" }],
    };
    const page = await openCompose(initFor({ mode: "replyAll", source: hostile }));
    expect(await page.inputValue("[aria-label=To]")).toBe('"Doe, John" <john.doe@example.com>, "Şahin, İlker" <ilker@example.com>');
    expect(await page.inputValue("[aria-label=Cc]")).toBe('"Roe; Richard <boss>" <rr@example.com>, "Jo \\"JJ\\" O\'Neil" <jj@example.com>');
    // Typed and pasted the standard way, after what the reply filled in.
    await page.click("button:text-is('Bcc')");
    await page.fill("[aria-label=Bcc]", '"Lee, Ann" <ann@example.com>; =?utf-8?q?Eve?= <eve@example.com>');
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "send_message");
    expect([message.to, message.cc, message.bcc]).toEqual([
      [{ name: "Doe, John", email: "john.doe@example.com" }, { name: "Şahin, İlker", email: "ilker@example.com" }],
      [{ name: "Roe; Richard <boss>", email: "rr@example.com" }, { name: 'Jo "JJ" O\'Neil', email: "jj@example.com" }],
      [{ name: "Lee, Ann", email: "ann@example.com" }, { name: "=?utf-8?q?Eve?=", email: "eve@example.com" }],
    ]);
  });

  test("choosing None removes the signature; choosing it again puts it above the quote header", async () => {
    const page = await openCompose(initFor({ mode: "reply", source }, { alwaysShowFrom: true }));
    await page.selectOption("[aria-label=Signature]", "");
    expect(await page.$(".compose-editor .lp-signature")).toBeNull();
    await page.selectOption("[aria-label=Signature]", "s1");
    const order = await page.$eval(".compose-editor", (el) =>
      Array.from(el.children).map((c) => (c.classList.contains("lp-signature") ? "sig" : c.hasAttribute("data-quote-header") ? "header" : c.tagName)),
    );
    expect(order.indexOf("sig")).toBeLessThan(order.indexOf("header"));
  });

  // A reply to mail written here quotes the writer's signature block too; the picker changes only the user's own.
  test.each([
    ["below the quote, None removes the user's block", { ...signatures, placeAboveQuote: false }, "", ["quote"]],
    ["below the quote, None and then a signature again bring the user's block back", { ...signatures, placeAboveQuote: false }, "s1", ["quote", "sig"]],
    ["without a default, a choice goes above the quote header", { ...signatures, accountDefaults: {} }, "s1", ["sig", "quote"]],
  ])("a quoted signature block stays in the quote: %s", async (_name, sigs, choice, expected) => {
    const quoted = { ...source, html: '<p>Thanks</p><div class="lp-signature" data-signature="s1"><p>Xena signs</p></div>' };
    const page = await openCompose(initFor({ mode: "reply", source: quoted }, { alwaysShowFrom: true, signatures: sigs }));
    if (choice === "s1") await page.selectOption("[aria-label=Signature]", "");
    await page.selectOption("[aria-label=Signature]", choice);
    const blocks = await page.$$eval(".compose-editor .lp-signature", (els) =>
      els.map((el) => (el.closest("blockquote") ? `quote:${el.textContent}` : `sig:${el.textContent}`)),
    );
    const named = expected.map((where) => (where === "quote" ? "quote:Xena signs" : "sig:Cheers"));
    expect(blocks).toEqual(named);
  });

  test("with the signature placed below, a reply ends with it", async () => {
    const page = await openCompose(initFor({ mode: "reply", source }, { signatures: { ...signatures, placeAboveQuote: false } }));
    expect(await editorHtml(page)).toMatch(/<\/blockquote><br><div class="lp-signature"[^>]*>.*<\/div>$/);
  });
});

describe("layout", () => {
  test.each([470, 4_600])("a %i-character subject keeps the header to one line, Send in view and the editor tall", async (length) => {
    const page = await openCompose(initFor({ mode: "new", to: "a@x.org" }));
    await page.setViewportSize({ width: 760, height: 640 });
    const measure = () =>
      page.evaluate(() => {
        const box = (css: string) => document.querySelector(css)!.getBoundingClientRect();
        return { header: box(".compose-header").height, send: box("button.send"), editor: box(".compose-editor").height, subject: box("[aria-label=Subject]").width, to: box("[aria-label=To]").width };
      });
    const short = await measure();
    // The subject field spans the window like the address fields.
    expect(short.subject).toBeGreaterThan(600);
    await page.fill("[aria-label=Subject]", "Lorem ipsum dolor sit amet ".repeat(Math.ceil(length / 27)).slice(0, length));
    const long = await measure();
    expect(long.header).toBe(short.header);
    expect(long.send.top).toBeGreaterThanOrEqual(0);
    expect(long.send.right).toBeLessThanOrEqual(760);
    expect(long.editor).toBe(short.editor);
    expect(long.subject).toBe(short.subject);
  });
});

describe("field labels", () => {
  test.each([14, 18])("at a %ipx text size every label's text ends well before its field starts", async (size) => {
    const page = await openCompose(initFor({ mode: "new" }, { alwaysShowBcc: true, alwaysShowFrom: true }));
    await page.addStyleTag({ content: `.compose-field { font-size: ${size}px !important; }` });
    const gaps = await page.$$eval(".compose-field > label", (labels) =>
      labels.map((label) => {
        const range = document.createRange();
        range.selectNodeContents(label);
        const text = range.getBoundingClientRect();
        return [label.textContent, Math.round(label.nextElementSibling!.getBoundingClientRect().left - text.right)] as const;
      }),
    );
    expect(gaps.map(([name]) => name)).toEqual(["To:", "Cc:", "Bcc:", "Subject:", "From:"]);
    for (const [name, gap] of gaps) expect(gap, name!).toBeGreaterThanOrEqual(6);
  });
});

describe("sending", () => {
  // The account's service files no copy of its own: the window names the Sent folder.
  const service_traits = { pagesByOffset: false, filesOwnSentCopy: false };
  test.each<[string, FakeCoreConfig, string | null, Record<string, unknown>]>([
    ["the listed Sent folder", { answers: { service_traits, send_message: null, list_folders: [{ id: "INBOX", name: "INBOX", role: "inbox" }, { id: "Gesendet", name: "Gesendet", role: "sent" }] } }, "Gesendet", {}],
    ["no folder when the list has none", { answers: { service_traits, send_message: null, list_folders: [{ id: "INBOX", name: "INBOX", role: "inbox" }] } }, null, {}],
    // The message still goes, and the main window is told that no copy was kept, and why.
    ["no folder when the list fails", { answers: { service_traits, send_message: null }, failures: { list_folders: "offline" } }, null, { noSentCopy: "offline" }],
  ])("opened before the account's folders were known, a send asks for them and files the copy in %s", async (_, fake, expected, told) => {
    const page = await openCompose(initFor({ mode: "new" }, { sentFolderId: null }), fake);
    await page.fill("[aria-label=To]", "ann@x.org");
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    expect(await callsOf(page, "list_folders")).toEqual([{ accountId: "acc1" }]);
    expect((await callsOf(page, "send_message"))[0].sentFolderId).toBe(expected);
    await expect.poll(() => callsOf(page, "plugin:event|emit_to")).toContainEqual({
      target: "main",
      event: "compose-sent",
      payload: { accountId: "acc1", recipients: ["ann@x.org"], ...told },
    });
  });

  test("Cc alone is refused; a sent message carries the parsed recipients and the font wrapper", async () => {
    const page = await openCompose(initFor({ mode: "new" }));
    await page.fill("[aria-label=Cc]", "c@x.org");
    await page.click("button.send");
    expect(await page.textContent("[role=alert]")).toBe("Add at least one recipient.");
    expect(await callsOf(page, "send_message")).toEqual([]);

    await page.fill("[aria-label=To]", "Ann <ann@x.org>; b@x.org");
    await page.fill("[aria-label=Subject]", "Hi");
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ accountId, message, sentFolderId }] = await callsOf(page, "send_message");
    expect([accountId, sentFolderId]).toEqual(["acc1", "sent"]);
    expect(message.to).toEqual([{ name: "Ann", email: "ann@x.org" }, { name: null, email: "b@x.org" }]);
    expect(message.from).toBeNull();
    expect(message.html).toMatch(/^<div style='font-family:[^']*;font-size:14px'>/);
    await expect.poll(() => callsOf(page, "plugin:event|emit_to")).toContainEqual({
      target: "main",
      event: "compose-sent",
      payload: { accountId: "acc1", recipients: ["ann@x.org", "b@x.org", "c@x.org"] },
    });
    await expect.poll(() => callsOf(page, "plugin:window|destroy").then((c) => c.length)).toBe(1);
  });

  test("a forwarded file's name with a right-to-left override still shows its real extension last", async () => {
    const attachments = [{ id: "7", name: "report\u202efdp.desktop", size: 2048, mimeType: "application/x-desktop" }];
    const page = await openCompose(initFor({ mode: "forward", source: { ...source, attachments } }));
    const item = page.locator(".compose-attachments > li").first();
    await expect.poll(() => item.count()).toBe(1);
    // Where the pieces of the name are drawn: the extension must come after everything else.
    const rights = await item.evaluate((li) => {
      const rectOf = (word: string) => {
        const walker = document.createTreeWalker(li, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent!.indexOf(word);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + word.length);
          return range.getBoundingClientRect();
        }
        throw new Error(`no ${word}`);
      };
      const ext = rectOf(".desktop");
      return { afterStem: ext.left >= rectOf("report").right, afterReversed: ext.left >= rectOf("fdp").right };
    });
    expect(rights).toEqual({ afterStem: true, afterReversed: true });
  });

  test("a forward loads its attachments only when sent, and threading stays empty", async () => {
    const page = await openCompose(initFor({ mode: "forward", source }));
    expect(await page.inputValue("[aria-label=Subject]")).toBe("Fwd: Plans");
    expect(await callsOf(page, "attachment_data")).toEqual([]);
    await page.fill("[aria-label=To]", "t@x.org");
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "send_message");
    expect(message.attachments).toEqual([{ name: "a.pdf", mimeType: "application/pdf", data: "QUJD" }]);
    expect([message.inReplyTo, message.references, message.replyToMessageId]).toEqual([null, [], null]);
  });

  test.each([
    [26_214_400, false],
    [26_214_401, true],
  ])("attachments of %i bytes in all: refused %s", async (size, refused) => {
    const big = { ...source, attachments: [{ id: "7", name: "a.pdf", size, mimeType: "application/pdf" }] };
    const page = await openCompose(initFor({ mode: "forward", source: big }));
    await page.fill("[aria-label=To]", "t@x.org");
    await page.click("button.send");
    if (refused) {
      expect(await page.textContent("[role=alert]")).toBe("Attachments total 25.0 MB; most mail servers accept up to 25.0 MB.");
      expect(await callsOf(page, "send_message")).toEqual([]);
    } else {
      await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    }
  });

  test("a failed send shows its text and keeps the window open", async () => {
    const page = await openCompose(initFor({ mode: "new", to: "a@x.org" }), { failures: { send_message: "Server said no" } });
    await page.click("button.send");
    await expect.poll(() => page.textContent("[role=alert]")).toBe("Server said no");
    expect(await page.isEnabled("button.send")).toBe(true);
    expect(await callsOf(page, "plugin:window|destroy")).toEqual([]);
  });
});

describe("drafts", () => {
  test("typing saves only 4 seconds after the last change; a close request saves at once", async () => {
    const page = await openCompose(initFor({ mode: "new" }), {}, true);
    await page.fill("[aria-label=Subject]", "Plan");
    await page.clock.runFor(3_000);
    await page.fill("[aria-label=Subject]", "Plans");
    await page.clock.runFor(3_900);
    expect(await callsOf(page, "save_draft")).toEqual([]);
    await page.clock.runFor(200);
    await expect.poll(() => callsOf(page, "save_draft").then((c) => c.length)).toBe(1);
    const [first] = await callsOf(page, "save_draft");
    expect([first.draftsFolderId, first.replaceId, first.message.subject]).toEqual(["drafts", null, "Plans"]);
    await expect.poll(() => page.textContent(".draft-state")).toBe("Draft saved");

    await page.fill("[aria-label=To]", "a@x.org");
    await page.evaluate(() => (window as unknown as { __fakeCore: Core }).__fakeCore.emit("window-close-requested", null, "compose-c1"));
    await expect.poll(() => callsOf(page, "save_draft").then((c) => c.length)).toBe(2);
    expect((await callsOf(page, "save_draft"))[1].replaceId).toBe("d1");
    await expect.poll(() => callsOf(page, "plugin:window|destroy").then((c) => c.length)).toBe(1);
  });

  test("a close whose save fails keeps the window open once and says why; closing again discards", async () => {
    const page = await openCompose(initFor({ mode: "new" }), { failures: { save_draft: "IMAP error: NO Mailbox doesn't exist: Drafts." } });
    await page.fill("[aria-label=To]", "bob");
    await page.click(".compose-editor");
    await page.keyboard.type("Do not lose me");
    const close = () => page.evaluate(() => (window as unknown as { __fakeCore: Core }).__fakeCore.emit("window-close-requested", null, "compose-c1"));
    await close();
    await expect.poll(() => page.textContent("[role=alert]")).toBe(
      "This message couldn't be saved as a draft: IMAP error: NO Mailbox doesn't exist: Drafts. The window stays open; close it again to discard the message.",
    );
    expect(await callsOf(page, "plugin:window|destroy")).toEqual([]);
    expect(await callsOf(page, "save_draft")).toHaveLength(1);
    expect(await page.textContent(".compose-editor")).toContain("Do not lose me");
    await close();
    await expect.poll(() => callsOf(page, "plugin:window|destroy").then((c) => c.length)).toBe(1);
    // The second close tried once more before it gave up.
    expect(await callsOf(page, "save_draft")).toHaveLength(2);
  });

  test("a reopened draft gives back addresses kept as typed, and names with separators quoted", async () => {
    const draft = {
      ...source,
      id: "d0",
      folderId: "drafts",
      attachments: [],
      to: [{ name: "a@", email: "as-typed@invalid" }, { name: "Doe, John", email: "john.doe@example.com" }],
      cc: [{ name: '"Roe; R" <rr@>', email: "as-typed@invalid" }, { name: 'Jo "JJ" O\'Neil', email: "jj@example.com" }],
      bcc: [{ name: "bob", email: "as-typed@invalid" }],
      html: null,
      text: "x",
    };
    const page = await openCompose(initFor({ mode: "new", draft }), {}, true);
    expect(await page.inputValue("[aria-label=To]")).toBe('a@, "Doe, John" <john.doe@example.com>');
    expect(await page.inputValue("[aria-label=Cc]")).toBe('"Roe; R" <rr@>, "Jo \\"JJ\\" O\'Neil" <jj@example.com>');
    expect(await page.inputValue("[aria-label=Bcc]")).toBe("bob");
    await page.fill("[aria-label=Subject]", "Again");
    await page.clock.runFor(4_100);
    await expect.poll(() => callsOf(page, "save_draft").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "save_draft");
    expect([message.to, message.cc, message.bcc]).toEqual([
      [{ name: null, email: "a@" }, { name: "Doe, John", email: "john.doe@example.com" }],
      [{ name: "Roe; R", email: "rr@" }, { name: 'Jo "JJ" O\'Neil', email: "jj@example.com" }],
      [{ name: null, email: "bob" }],
    ]);
  });

  test("without a drafts folder there is no Delete Draft and closing saves nothing", async () => {
    const page = await openCompose(initFor({ mode: "new" }, { draftsFolderId: null }));
    expect(await page.$("button[title='Delete Draft']")).toBeNull();
    await page.fill("[aria-label=Subject]", "Lost");
    await page.evaluate(() => (window as unknown as { __fakeCore: Core }).__fakeCore.emit("window-close-requested", null, "compose-c1"));
    await expect.poll(() => callsOf(page, "plugin:window|destroy").then((c) => c.length)).toBe(1);
    expect(await callsOf(page, "save_draft")).toEqual([]);
  });

  test("a reopened HTML draft saved again keeps one font wrapper", async () => {
    const draft = {
      ...source,
      id: "d0",
      folderId: "drafts",
      attachments: [],
      html: "<div style='font-family:sans-serif;font-size:14px'><p>Body</p></div>",
    };
    const page = await openCompose(initFor({ mode: "new", draft }), {}, true);
    expect(await editorHtml(page)).toBe("<p>Body</p>");
    await page.fill("[aria-label=Subject]", "Again");
    await page.clock.runFor(4_100);
    await expect.poll(() => callsOf(page, "save_draft").then((c) => c.length)).toBe(1);
    const [{ message, replaceId }] = await callsOf(page, "save_draft");
    expect(replaceId).toBe("d0");
    expect(message.html.match(/font-family/g)?.length).toBe(1);
  });
});

describe("formats", () => {
  test("switching unformatted text to plain asks nothing; plain text quotes with >", async () => {
    const page = await openCompose(initFor({ mode: "new", to: "a@x.org" }, { signatures: null }));
    await page.click(".compose-editor");
    await page.keyboard.type("Hello");
    await page.selectOption("[aria-label='Message format']", "plain");
    expect(await callsOf(page, "plugin:dialog|message")).toEqual([]);
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "send_message");
    expect([message.html, message.text]).toEqual(["", "Hello"]);
  });

  test("an HTML reply's text part quotes with > lines, deeper quotes deeper", async () => {
    const nested = { ...source, html: "<body><p>\n  Fine,\n  thanks.</p><blockquote><p>How are you?</p></blockquote></body>" };
    const page = await openCompose(initFor({ mode: "reply", source: nested }, { signatures: null }));
    await page.keyboard.type("Great");
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "send_message");
    expect(message.html).toContain("<blockquote");
    expect(message.text).toMatch(/^Great\n\nOn [^\n]*, Xena <x@other\.org> wrote:\n> Fine, thanks\.\n>> How are you\?$/);
  });

  test("a reply in plain text sends its quotation as > lines", async () => {
    const page = await openCompose(initFor({ mode: "reply", source: { ...source, html: null, text: "one\ntwo" } }, { composeFormat: "plain", signatures: null }));
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "send_message");
    expect(message.text).toMatch(/wrote:\n> one\n> two$/);
  });
});

describe("attachments", () => {
  test("added files are listed with their sizes and sent as base64; removing one drops it", async () => {
    const page = await openCompose(initFor({ mode: "new", to: "a@x.org" }));
    await page.setInputFiles("input[type=file]", [
      { name: "a.txt", mimeType: "text/plain", buffer: Buffer.from("ABC") },
      { name: "b.bin", mimeType: "", buffer: Buffer.alloc(2048) },
    ]);
    await expect.poll(() => page.textContent(".compose-attachments")).toContain("2 KB in all");
    await page.click("button[title='Remove b.bin']");
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ message }] = await callsOf(page, "send_message");
    expect(message.attachments).toEqual([{ name: "a.txt", mimeType: "text/plain", data: "QUJD" }]);
  });
});

describe("delete draft", () => {
  test("an untouched new message closes without asking; a saved draft is deleted after confirming", async () => {
    const page = await openCompose(initFor({ mode: "new" }));
    await page.click("button[title='Delete Draft']");
    await expect.poll(() => callsOf(page, "plugin:window|destroy").then((c) => c.length)).toBe(1);
    expect(await callsOf(page, "plugin:dialog|message")).toEqual([]);
    expect(await callsOf(page, "delete_draft")).toEqual([]);

    const draft = { ...source, id: "d0", folderId: "drafts", attachments: [], html: null, text: "x" };
    const second = await session!.open("?compose=c2");
    await second.evaluate((payload) => (window as unknown as { __fakeCore: Core }).__fakeCore.emit("compose-init", payload, "compose-c2"), initFor({ mode: "new", draft }));
    await second.click("button[title='Delete Draft']");
    await expect.poll(() => callsOf(second, "delete_draft")).toEqual([{ accountId: "acc1", draftsFolderId: "drafts", draftId: "d0", trashFolderId: "trash" }]);
    expect((await callsOf(second, "plugin:dialog|message"))[0]).toMatchObject({ message: "Delete this draft?", okLabel: "Delete" });
    await expect.poll(() => callsOf(second, "plugin:event|emit_to")).toContainEqual({
      target: "main",
      event: "compose-draft",
      payload: { accountId: "acc1", composeId: "c2", draftId: null, replaced: "d0" },
    });
  });
});

describe("dark editor", () => {
  test("a neutral body is written dark with its neutral colours removed; a coloured one stays light", async () => {
    const neutral = { ...signatures, signatures: [{ id: "s1", name: "Work", html: '<p style="color:#111;font-weight:bold">Cheers</p>' }] };
    const page = await openCompose(initFor({ mode: "new" }, { dark: true, signatures: neutral }));
    expect(await page.getAttribute(".compose-editor", "class")).toContain("dark");
    expect(await editorHtml(page)).toContain('<p style="font-weight: bold;">Cheers</p>');
    await session!.close();

    const page2 = await openCompose(initFor({ mode: "new" }, { dark: true }));
    expect(await page2.getAttribute(".compose-editor", "class")).not.toContain("dark");
  });
});

describe("the account removed while the window is open", () => {
  const folders = [{ id: "INBOX", name: "INBOX", role: "inbox" }, { id: "Drafts", name: "Drafts", role: "drafts" }, { id: "Sent", name: "Sent", role: "sent" }];
  const other = { id: "acc2", kind: "gmail", name: "Play", email: "me@play.org", displayName: "Me at Play", aliases: [] };
  const answersNow = (page: Page, accounts: unknown[]) =>
    page.evaluate((list) => {
      const core = (window as unknown as { __fakeCore: Core }).__fakeCore;
      core.answer("list_accounts", list);
      core.emit("compose-accounts", null, "compose-c1");
    }, accounts);

  const own = { ...account, imap: { host: "imap.home.org", port: 993, security: "tls" } };

  async function written() {
    const page = await openCompose(initFor({ mode: "new" }, { account: own, draftsFolderId: "Drafts", sentFolderId: "Sent" }), {
      answers: { list_accounts: [own], list_folders: folders, save_draft: "d1", send_message: null, delete_draft: null },
    }, true);
    await page.fill("[aria-label=To]", "ann@x.org");
    await page.fill("[aria-label=Subject]", "Keep me");
    await page.click(".compose-editor");
    await page.keyboard.type("Every word");
    await page.clock.runFor(4_100);
    await expect.poll(() => callsOf(page, "save_draft").then((c) => c.length)).toBe(1);
    return page;
  }

  test("gone with no account of its address: the window offers the others, refuses to send until one is chosen, and keeps every word", async () => {
    const page = await written();
    await answersNow(page, [other]);
    const notice = "The account me@home.org is no longer in Larkpost. Choose an account to send this message from.";
    await expect.poll(() => page.textContent("[role=alert]")).toBe(notice);
    expect(await page.$$eval("[aria-label=From] option", (options) => options.map((o) => o.textContent))).toEqual(["Choose an account", "Me at Play <me@play.org>"]);
    await page.click("button.send");
    expect(await callsOf(page, "send_message")).toEqual([]);
    expect(await page.textContent("[role=alert]")).toBe(notice);
    // Nothing is saved to the account that is gone.
    await page.fill("[aria-label=Subject]", "Keep me now");
    await page.clock.runFor(4_100);
    expect(await callsOf(page, "save_draft")).toHaveLength(1);

    await page.selectOption("[aria-label=From]", JSON.stringify(["acc2", "me@play.org"]));
    await expect.poll(() => page.textContent("[role=alert]")).toBe("This message now goes from Me at Play <me@play.org> (Play).");
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    const [{ accountId, message, sentFolderId }] = await callsOf(page, "send_message");
    expect([accountId, sentFolderId, message.subject, message.to]).toEqual(["acc2", "Sent", "Keep me now", [{ name: null, email: "ann@x.org" }]]);
    expect(message.text).toContain("Every word");
  });

  test("removed and added again, the window goes on with the new account and replaces its own draft", async () => {
    const page = await written();
    const again = { ...own, id: "acc9" };
    await answersNow(page, [other, again]);
    await expect.poll(() => callsOf(page, "list_folders").then((c) => c.at(-1))).toEqual({ accountId: "acc9" });
    expect(await page.textContent(".compose-editor")).toContain("Every word");
    await page.keyboard.type(", still");
    await page.clock.runFor(4_100);
    await expect.poll(() => callsOf(page, "save_draft").then((c) => c.length)).toBe(2);
    const second = (await callsOf(page, "save_draft"))[1];
    expect([second.accountId, second.replaceId, second.draftsFolderId]).toEqual(["acc9", "d1", "Drafts"]);
    expect(await page.$("[role=alert]")).toBeNull();
    await page.click("button.send");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    expect((await callsOf(page, "send_message"))[0].accountId).toBe("acc9");
  });

  test("a send that finds the account gone says so instead of the core's missing-account text", async () => {
    const page = await written();
    await page.evaluate(() => {
      const core = (window as unknown as { __fakeCore: Core & { fail(cmd: string, e: unknown): void } }).__fakeCore;
      core.fail("send_message", "Account not found: acc1");
      core.answer("list_accounts", []);
    });
    await page.click("button.send");
    await expect.poll(() => page.textContent("[role=alert]")).toBe("The account me@home.org is no longer in Larkpost. Choose an account to send this message from.");
    expect(await page.$$eval("[aria-label=From] option", (options) => options.map((o) => o.textContent))).toEqual(["No account to send from"]);
    expect(await page.inputValue("[aria-label=Subject]")).toBe("Keep me");
  });
});
