// The composer's tools in chromium with the fake core: the format bar, address suggestions,
// attachment opening and icons, and AI drafting.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";

const browser = browserForFile();
let session: Session | null = null;

const account = { id: "acc1", kind: "imap", name: "Home", email: "me@home.org", displayName: "Me Myself" };

const source = {
  id: "m1",
  folderId: "inbox",
  from: { name: "Xena", email: "x@other.org" },
  to: [{ name: "Me Myself", email: "me@home.org" }],
  cc: [],
  bcc: [],
  replyTo: [],
  subject: "Plans",
  preview: "",
  date: null,
  unread: false,
  flagged: false,
  flagColor: null,
  hasAttachments: true,
  attachmentNames: ["report.pdf"],
  mailKind: null,
  mailKindReason: null,
  threadKey: null,
  logoDomain: null,
  html: "<html><body><p>Shall we meet <b>Friday</b>?</p><style>p{}</style></body></html>",
  text: null,
  attachments: [{ id: "3", name: "report.pdf", size: 10, mimeType: "application/pdf" }],
  messageIdHeader: "<m1@other.org>",
  references: [],
};

const signatures = {
  signatures: [{ id: "s1", name: "Work", html: "<p>Cheers, Me</p>" }],
  accountDefaults: { acc1: "s1" },
  placeAboveQuote: true,
  matchFont: false,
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
    contactSuggestions: true,
    contactSources: { contacts: true, google: true, microsoft: true, recent: true, mail: true },
    knownAddresses: [],
    signatures: null,
    ...extra,
  };
}

type Core = {
  calls: { cmd: string; args: any }[];
  emit(event: string, payload: unknown, target?: string | null): void;
  answer(cmd: string, value: unknown): void;
  fail(cmd: string, error: unknown): void;
};

async function openCompose(init: unknown, fake: FakeCoreConfig = {}): Promise<Page> {
  session = await browser.session({
    ...fake,
    answers: {
      save_draft: "d1",
      send_message: null,
      contacts_status: "authorized",
      search_contacts: [],
      file_icon: null,
      open_file_data: null,
      open_attachment: null,
      get_ai_settings: { provider: "anthropic", model: "m", baseUrl: "" },
      ai_complete: "Hello",
      ...fake.answers,
    },
  });
  const page = await session.open("?compose=c1");
  await page.evaluate((payload) => (window as unknown as { __fakeCore: Core }).__fakeCore.emit("compose-init", payload, "compose-c1"), init);
  await page.waitForSelector(".compose-editor");
  return page;
}

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((name) => (window as unknown as { __fakeCore: Core }).__fakeCore.calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const fake = (page: Page, method: "answer" | "fail", cmd: string, value: unknown) =>
  page.evaluate(({ method, cmd, value }) => (window as unknown as { __fakeCore: Core }).__fakeCore[method](cmd, value), { method, cmd, value });

const editorHtml = (page: Page) => page.$eval(".compose-editor", (el) => el.innerHTML);

/** Types into the editor and selects the given word. */
async function typeAndSelect(page: Page, text: string, word: string) {
  await page.click(".compose-editor");
  await page.keyboard.press("Control+Home");
  await page.keyboard.type(text);
  await page.evaluate((w) => {
    const editor = document.querySelector(".compose-editor")!;
    const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const at = node.textContent!.indexOf(w);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + w.length);
      getSelection()!.removeAllRanges();
      getSelection()!.addRange(range);
      return;
    }
    throw new Error("word not found");
  }, word);
}

describe("format bar", () => {
  test("bold follows the selection; a size becomes a px span; colours and Automatic; clear formatting", async () => {
    const page = await openCompose(initFor({ mode: "new" }));
    expect(await page.getAttribute("[role=toolbar]", "aria-label")).toBe("Formatting");
    await typeAndSelect(page, "plain bold words", "bold");
    const bold = page.locator("button[title='Bold (Ctrl+B)']");
    expect(await bold.getAttribute("aria-pressed")).toBe("false");
    await bold.click();
    await expect.poll(() => bold.getAttribute("aria-pressed")).toBe("true");
    expect(await editorHtml(page)).toMatch(/plain <(b|span style="font-weight: bold;")>bold<\/(b|span)> words/);

    await page.selectOption("[aria-label=Size]", "18");
    const html = await editorHtml(page);
    expect(html).not.toContain("<font");
    expect(html).toContain("font-size: 18px");
    await expect.poll(() => page.inputValue("[aria-label=Size]")).toBe("18");

    await page.click("button[title='Text Color']");
    await page.click(".palette button[title=Red]");
    expect(await page.$(".palette")).toBeNull();
    expect(await editorHtml(page)).toMatch(/color: (rgb\(224, 53, 43\)|#e0352b)/);
    await page.click("button[title='Text Color']");
    await page.click(".palette button[title=Automatic]");
    expect(await editorHtml(page)).toContain("color: inherit");
    expect(await editorHtml(page)).not.toMatch(/rgb\(1, 2, 3\)|#010203/);

    await page.click("button[title='Clear Formatting']");
    const cleared = await page.$eval(".compose-editor", (el) => el.textContent);
    expect(cleared).toContain("plain bold words");
    await expect.poll(() => bold.getAttribute("aria-pressed")).toBe("false");
  });

  test("the chords the tooltips show are the ones that work", async () => {
    const page = await openCompose(initFor({ mode: "new" }));
    const cases = [
      ["Bold (Ctrl+B)", "Control+b", /<(b|strong|span style="font-weight: bold;")>word<\//],
      ["Italic (Ctrl+I)", "Control+i", /<(i|em|span style="font-style: italic;")>word<\//],
      ["Underline (Ctrl+U)", "Control+u", /<(u|span style="text-decoration-line: underline;")>word<\//],
    ] as const;
    for (const [title, chord, html] of cases) {
      await page.evaluate(() => {
        document.querySelector(".compose-editor")!.innerHTML = "";
      });
      await typeAndSelect(page, "a word here", "word");
      const button = page.locator(`button[title='${title}']`);
      expect(await button.getAttribute("aria-pressed")).toBe("false");
      await page.keyboard.press(chord);
      await expect.poll(() => editorHtml(page)).toMatch(html);
      await expect.poll(() => button.getAttribute("aria-pressed")).toBe("true");
      // Once only: the engine's own binding does not undo it.
      await page.waitForTimeout(100);
      expect(await editorHtml(page)).toMatch(html);
    }
    expect(await page.locator("button.send").getAttribute("title")).toBe("Send (Ctrl+Enter)");
  });

  test("the font menu shows the selection's family and applies another", async () => {
    const page = await openCompose(initFor({ mode: "new" }));
    await typeAndSelect(page, "some text", "text");
    await expect.poll(() => page.inputValue("[aria-label=Font]")).toBe("system");
    await page.selectOption("[aria-label=Font]", "georgia");
    expect(await editorHtml(page)).toContain("Georgia");
    await expect.poll(() => page.inputValue("[aria-label=Font]")).toBe("georgia");
  });

  test("Add Link takes web, mail and phone links; anything else is refused with an alert", async () => {
    const page = await openCompose(initFor({ mode: "new" }));
    await typeAndSelect(page, "see the site", "site");
    const answers = ["javascript:alert(1)", "https://example.org/x"];
    const seen: string[] = [];
    page.on("dialog", (dialog) => {
      seen.push(`${dialog.type()}: ${dialog.message()} [${dialog.defaultValue()}]`);
      if (dialog.type() === "prompt") void dialog.accept(answers.shift());
      else void dialog.accept();
    });
    await page.click("button[title='Add Link']");
    await expect.poll(() => seen.length).toBe(2);
    expect(seen).toEqual(["prompt: Link address [https://]", "alert: Links must start with https://, http://, mailto: or tel: []"]);
    expect(await page.$(".compose-editor a")).toBeNull();

    await page.click("button[title='Add Link']");
    await expect.poll(() => page.$eval(".compose-editor", (el) => el.querySelector("a")?.getAttribute("href") ?? null)).toBe("https://example.org/x");
    expect(await page.$eval(".compose-editor a", (a) => a.textContent)).toBe("site");

    await typeAndSelect(page, "", "site");
    await page.click("button[title='Clear Formatting']");
    expect(await page.$(".compose-editor a")).toBeNull();
  });

  test("plain text hides the bar", async () => {
    const page = await openCompose(initFor({ mode: "new" }, { composeFormat: "plain" }));
    expect(await page.$("[role=toolbar]")).toBeNull();
  });
});

describe("address suggestions", () => {
  test("results and known addresses; arrows wrap; Enter takes; a second address excludes the first", async () => {
    const page = await openCompose(initFor({ mode: "new" }, { knownAddresses: ["annie@old.org", "joann@x.org", "ann@home.org"] }), {
      answers: { search_contacts: [{ name: "Ann, Lee", email: "ann@home.org" }, { name: "", email: "anna@x.org" }] },
    });
    await page.click("[aria-label=To]");
    await page.keyboard.type("ann");
    const list = page.locator("[role=listbox]");
    await expect.poll(() => list.count()).toBe(1);
    expect(await list.getAttribute("aria-label")).toBe("To suggestions");
    expect(await page.locator("[role=option]").allTextContents()).toEqual(["Ann, Leeann@home.org", "anna@x.org", "annie@old.org", "joann@x.org"]);
    expect(await callsOf(page, "search_contacts")).toEqual([{ query: "ann", limit: 8, sources: { contacts: true, google: true, microsoft: true, mail: true } }]);
    expect(await page.locator("[role=option][aria-selected=true]").textContent()).toBe("Ann, Leeann@home.org");
    await page.keyboard.press("ArrowUp");
    expect(await page.locator("[role=option][aria-selected=true]").textContent()).toBe("joann@x.org");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    expect(await page.inputValue("[aria-label=To]")).toBe("anna@x.org, ");
    expect(await list.count()).toBe(0);

    await page.keyboard.type("an");
    await expect.poll(() => page.locator("[role=option]").count()).toBeGreaterThan(0);
    expect(await page.locator("[role=option]").allTextContents()).not.toContain("anna@x.org");
    await page.keyboard.press("Tab");
    expect(await page.inputValue("[aria-label=To]")).toBe('anna@x.org, "Ann, Lee" <ann@home.org>, ');
  });

  test("Escape closes only the list; pointing selects and pressing takes; a finished address is not looked up", async () => {
    const page = await openCompose(initFor({ mode: "new" }), { answers: { search_contacts: [{ name: "Bo", email: "bo@x.org" }, { name: "Bea", email: "bea@x.org" }] } });
    await page.click("[aria-label=Cc]");
    await page.keyboard.type("b");
    await expect.poll(() => page.locator("[role=option]").count()).toBe(2);
    await page.keyboard.press("Escape");
    expect(await page.locator("[role=listbox]").count()).toBe(0);
    expect(await callsOf(page, "plugin:window|destroy")).toEqual([]);

    await page.keyboard.type("e");
    await expect.poll(() => page.locator("[role=option]").count()).toBe(2);
    await page.locator("[role=option]").nth(1).hover();
    expect(await page.locator("[role=option][aria-selected=true]").textContent()).toBe("Beabea@x.org");
    await page.locator("[role=option]").nth(1).click();
    expect(await page.inputValue("[aria-label=Cc]")).toBe("Bea <bea@x.org>, ");

    const before = (await callsOf(page, "search_contacts")).length;
    await page.fill("[aria-label=Cc]", "Bea <bea@x.org>");
    await page.waitForTimeout(300);
    expect((await callsOf(page, "search_contacts")).length).toBe(before);
  });

  test("an answer arriving after a newer lookup is dropped", async () => {
    const page = await openCompose(initFor({ mode: "new" }), {
      handler: (cmd, args) => {
        if (cmd !== "search_contacts") return undefined;
        const slow = args.query === "a";
        return new Promise((done) => setTimeout(() => done([{ name: "", email: slow ? "old@x.org" : "new@x.org" }]), slow ? 600 : 10));
      },
    });
    await page.click("[aria-label=To]");
    await page.keyboard.type("a");
    await expect.poll(() => callsOf(page, "search_contacts").then((c) => c.length)).toBe(1);
    await page.keyboard.type("b");
    await expect.poll(() => page.locator("[role=option]").allTextContents()).toEqual(["new@x.org"]);
    await page.waitForTimeout(800);
    expect(await page.locator("[role=option]").allTextContents()).toEqual(["new@x.org"]);
  });

  test("address-book access is asked once while undetermined; suggestions off asks nothing", async () => {
    const page = await openCompose(initFor({ mode: "new" }), { answers: { contacts_status: "notDetermined", request_contacts_access: true } });
    await page.click("[aria-label=To]");
    await page.keyboard.type("a");
    await expect.poll(() => callsOf(page, "search_contacts").then((c) => c.length)).toBe(1);
    await page.keyboard.type("b");
    await expect.poll(() => callsOf(page, "search_contacts").then((c) => c.length)).toBe(2);
    expect((await callsOf(page, "contacts_status")).length).toBe(1);
    expect((await callsOf(page, "request_contacts_access")).length).toBe(1);
    await session!.close();

    const off = await openCompose(initFor({ mode: "new" }, { contactSuggestions: false, knownAddresses: ["ab@x.org"] }));
    await off.click("[aria-label=To]");
    await off.keyboard.type("ab");
    await off.waitForTimeout(300);
    expect(await off.locator("[role=listbox]").count()).toBe(0);
    expect(await callsOf(off, "search_contacts")).toEqual([]);
  });
});

describe("attachments", () => {
  test("file-type icons; double-click opens a carried-over one by its ids and an added one by its bytes; failures show", async () => {
    const icon = "data:image/png;base64,iVBORw0KGgo=";
    const page = await openCompose(initFor({ mode: "forward", source }), { answers: { file_icon: icon } });
    await expect.poll(() => page.locator(".compose-attachments img.file-icon").count()).toBe(1);
    expect(await callsOf(page, "file_icon")).toEqual([{ extension: "pdf" }]);
    const carried = page.locator(".compose-attachments li", { hasText: "report.pdf" });
    expect(await carried.getAttribute("title")).toBe("Double-click to open report.pdf");
    await carried.dblclick();
    await expect.poll(() => callsOf(page, "open_attachment")).toEqual([{ accountId: "acc1", folderId: "inbox", messageId: "m1", attachmentId: "3" }]);

    await page.setInputFiles("input[type=file]", [{ name: "notes", mimeType: "text/plain", buffer: Buffer.from("ABC") }]);
    const added = page.locator(".compose-attachments li", { hasText: "notes" });
    await expect.poll(() => added.count()).toBe(1);
    expect(await added.locator(".file-icon.generic").count()).toBe(1);
    await fake(page, "fail", "open_file_data", "Network error: disk full");
    await added.dblclick();
    await expect.poll(() => callsOf(page, "open_file_data")).toEqual([{ name: "notes", data: "QUJD" }]);
    await expect.poll(() => page.textContent(".compose-error")).toBe("Network error: disk full");
  });
});

describe("AI drafting", () => {
  const aiCalls = (page: Page) => callsOf(page, "ai_complete");

  test("a new message needs an instruction or notes; a drafted subject and body go in, and Undo puts back exactly what was there", async () => {
    const page = await openCompose(initFor({ mode: "new", to: "Ann <ann@x.org>" }, { signatures }), {
      answers: { ai_complete: "\n subject:  Lunch on Friday\n\nHi Ann,\n<see> you & yours." },
    });
    await page.click("button:text('Draft with AI')");
    expect(await page.getAttribute("button:text('Draft with AI')", "aria-pressed")).toBe("true");
    const field = page.locator("[aria-label=Instruction]");
    expect(await field.getAttribute("placeholder")).toBe("What should the message say?");
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Instruction");
    await page.click(".ai-draft-panel button:text('Draft')");
    expect(await page.textContent(".ai-error")).toBe("Say what the message should be about, or type a few notes in the message first.");
    expect(await aiCalls(page)).toEqual([]);

    const before = await editorHtml(page);
    await field.fill("invite Ann to lunch");
    await field.press("Enter");
    await expect.poll(() => page.inputValue("[aria-label=Subject]")).toBe("Lunch on Friday");
    const [{ prompt, system }] = await aiCalls(page);
    expect(prompt).toBe(
      "Write a new email from the user.\n\nThe user: Me Myself <me@home.org>\nSending to: Ann <ann@x.org>\nWhat the user wants to say: invite Ann to lunch",
    );
    expect(system).toContain('Put a short subject on the first line as "Subject: …"');
    expect(system).toContain("because the user's signature, with its own sign-off, is added right after your text.");
    const after = await editorHtml(page);
    expect(after.startsWith("Hi Ann,<br>&lt;see&gt; you &amp; yours.<br><br>")).toBe(true);
    expect(after).toContain('<div class="lp-signature"');
    expect(await page.textContent(".ai-draft-panel button.primary")).toBe("Redraft");

    await page.click(".ai-draft-panel button:text('Undo')");
    expect(await editorHtml(page)).toBe(before);
    expect(await page.inputValue("[aria-label=Subject]")).toBe("");
    expect(await page.textContent(".ai-draft-panel button.primary")).toBe("Draft");
  });

  test("a typed subject is kept and sent along; a redraft works the first draft in as notes and Undo brings it back", async () => {
    const page = await openCompose(initFor({ mode: "new" }), { answers: { ai_complete: "First draft" } });
    await page.fill("[aria-label=Subject]", "Budget");
    await page.click(".compose-editor");
    await page.keyboard.type("numbers are in");
    await page.click("button:text('Draft with AI')");
    await page.click(".ai-draft-panel button:text('Draft')");
    await expect.poll(() => editorHtml(page)).toBe("First draft<br><br>");
    const [first] = await aiCalls(page);
    expect(first.prompt).toContain("Subject: Budget\n\nThe user's notes for the message (work these in):\nnumbers are in");
    expect(first.system).toContain("Reply with only the text of the message, with no subject line.");
    expect(first.system.endsWith("End with a short sign-off and the user's first name.")).toBe(true);
    expect(await page.inputValue("[aria-label=Subject]")).toBe("Budget");

    await fake(page, "answer", "ai_complete", "Second draft");
    await page.click(".ai-draft-panel button:text('Redraft')");
    await expect.poll(() => editorHtml(page)).toBe("Second draft<br><br>");
    expect((await aiCalls(page))[1].prompt).toContain("(work these in):\nFirst draft");
    await page.click(".ai-draft-panel button:text('Undo')");
    expect(await editorHtml(page)).toBe("First draft<br><br>");
  });

  test("a reply may be drafted without instruction; it carries the original; the quote stays", async () => {
    const page = await openCompose(initFor({ mode: "reply", source }), { answers: { ai_complete: "Subject: not read\nFriday works." } });
    await page.click("button:text('Draft with AI')");
    expect(await page.getAttribute("[aria-label=Instruction]", "placeholder")).toBe("What should the reply say? (optional)");
    await page.click(".ai-draft-panel button:text('Draft')");
    await expect.poll(() => aiCalls(page).then((c) => c.length)).toBe(1);
    const [{ prompt }] = await aiCalls(page);
    expect(prompt).toBe(
      "Write the user's reply to this email.\n\nThe user: Me Myself <me@home.org>\nSending to: Xena <x@other.org>\n\n--- Original email ---\nFrom: Xena <x@other.org>\nTo: Me Myself <me@home.org>\nDate: \nSubject: Plans\n\nShall we meet Friday?",
    );
    await expect.poll(() => editorHtml(page)).toMatch(/^Subject: not read<br>Friday works\.<br><br>.*<div data-quote-header=/);
    expect(await page.inputValue("[aria-label=Subject]")).toBe("Re: Plans");
  });

  test("a reply without a signature of the user's own asks for a sign-off, though the quote holds a signature block", async () => {
    const quoted = { ...source, html: '<p>Shall we meet?</p><div class="lp-signature" data-signature="s1"><p>Xena</p></div>' };
    const page = await openCompose(initFor({ mode: "reply", source: quoted }), { answers: { ai_complete: "Friday works." } });
    await page.click("button:text('Draft with AI')");
    await page.click(".ai-draft-panel button:text('Draft')");
    await expect.poll(() => aiCalls(page).then((c) => c.length)).toBe(1);
    const [{ system }] = await aiCalls(page);
    expect(system).toContain("End with a short sign-off and the user's first name.");
    expect(system).not.toContain("the user's signature, with its own sign-off, is added right after your text");
  });

  test("without a model the panel offers the set-up; a failure shows its text and leaves the editor alone", async () => {
    const page = await openCompose(initFor({ mode: "forward", source }), { answers: { get_ai_settings: { provider: null, model: "", baseUrl: "" } } });
    await page.click("button:text('Draft with AI')");
    expect(await page.getAttribute("[aria-label=Instruction]", "placeholder")).toBe("What should the note say? (optional)");
    await page.click(".ai-draft-panel button:text('Draft')");
    await expect.poll(() => page.textContent(".ai-draft-panel")).toContain("Choose an AI model to draft messages.");
    await page.click(".ai-draft-panel button:text('Set Up AI…')");
    await expect.poll(() => callsOf(page, "plugin:event|emit_to")).toContainEqual({ target: "main", event: "compose-open-ai-settings", payload: null });
    expect((await callsOf(page, "focus_main_window")).length).toBe(1);
    expect(await page.locator("[aria-label=Instruction]").count()).toBe(1);

    await fake(page, "answer", "get_ai_settings", { provider: "openai", model: "m", baseUrl: "" });
    await fake(page, "fail", "ai_complete", "The AI service answered 401: bad key. Check the key in Settings → AI");
    const before = await editorHtml(page);
    await page.click(".ai-draft-panel button:text('Draft')");
    await expect.poll(() => page.textContent(".ai-error")).toBe("The AI service answered 401: bad key. Check the key in Settings → AI");
    expect(await editorHtml(page)).toBe(before);
    expect(await page.isEnabled("[aria-label=Instruction]")).toBe(true);
  });

  test("Control-Return in the instruction sends instead of drafting", async () => {
    const page = await openCompose(initFor({ mode: "new", to: "a@x.org" }));
    await page.click("button:text('Draft with AI')");
    await page.fill("[aria-label=Instruction]", "hi");
    await page.press("[aria-label=Instruction]", "Control+Enter");
    await expect.poll(() => callsOf(page, "send_message").then((c) => c.length)).toBe(1);
    expect(await aiCalls(page)).toEqual([]);
  });
});
