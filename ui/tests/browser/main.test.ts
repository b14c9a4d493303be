import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";
import { ACCOUNT, folder, mailCore, message, OTHER_ACCOUNT, STANDARD_FOLDERS, type MailData, type Summary } from "./mail-core";

const browser = browserForFile();
let session: Session | null = null;

type OpenOptions = Parameters<Session["open"]>[1];

async function open(fake: FakeCoreConfig, options: OpenOptions = {}) {
  session = await browser.session(fake);
  return session.open("", options);
}

interface FakeCoreHandle {
  calls: { cmd: string; args: Record<string, unknown> }[];
  emit(event: string, payload: unknown, target?: string | null): void;
  hold(cmd: string): void;
  release(cmd: string): void;
  data: MailData;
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

const emit = (page: Page, event: string, payload: unknown) =>
  core(page, (c, a) => c.emit(a.event, a.payload, "main"), { event, payload });

const rowIds = (page: Page) => page.$$eval(".list-row", (rows) => rows.map((r) => (r as HTMLElement).dataset.id));
const selectedIds = (page: Page) => page.$$eval(".list-row.selected", (rows) => rows.map((r) => (r as HTMLElement).dataset.id));

function inbox(messages: Summary[], extra: Partial<MailData> = {}): MailData {
  return { folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": messages }, ...extra };
}

describe("loading", () => {
  test("the cached folders and first page paint before the server answers, then the answer is merged in", async () => {
    const cached = [message("30"), message("29"), message("28")];
    const data = inbox([message("31", { subject: "Fresh from the server" }), ...cached], {
      cachedFolders: { a1: [folder("INBOX", "inbox", { unread: 4 }), folder("Sent", "sent")] },
      cachedPages: { "a1|INBOX": { messages: cached, total: 3, hasMore: false } },
    });
    session = await browser.session(mailCore(data));
    const page = await session.context.newPage();
    await page.addInitScript(() => {
      const c = (window as unknown as { __fakeCore: { hold(cmd: string): void } }).__fakeCore;
      c.hold("list_folders");
      c.hold("list_messages");
    });
    await page.goto(`${browser.url()}/index.html`);
    await expect.poll(() => rowIds(page)).toEqual(["30", "29", "28"]);
    expect(await page.locator(".sidebar-row[data-role=inbox] .sidebar-count").textContent()).toBe("4");
    expect(await page.locator(".list-status").count()).toBe(0);

    await core(page, (c) => {
      c.release("list_messages");
      c.release("list_folders");
    });
    await expect.poll(() => rowIds(page)).toEqual(["31", "30", "29", "28"]);
    expect(await page.locator(".sidebar-row[data-role=drafts]").count()).toBe(1);
    const listed = await callsOf(page, "list_messages");
    expect(listed[0]).toEqual({ accountId: "a1", folderId: "INBOX", offset: 0, limit: 200 });
  });

  test("without a cached page the list says it is loading until the answer comes", async () => {
    session = await browser.session(mailCore(inbox([message("1")])));
    const page = await session.context.newPage();
    // Init scripts run in no fixed order: hold through the fake core when it is there, else leave
    // the hold for it to pick up when it is set up.
    await page.addInitScript(() => {
      const w = window as unknown as { __fakeCore?: { hold(cmd: string): void }; __holdAtStart?: string[] };
      if (w.__fakeCore) w.__fakeCore.hold("list_messages");
      else (w.__holdAtStart ??= []).push("list_messages");
    });
    await page.goto(`${browser.url()}/index.html`);
    await expect.poll(() => page.locator(".list-status").textContent()).toBe("Loading…");
    await core(page, (c) => c.release("list_messages"));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    expect(await page.locator(".list-status").count()).toBe(0);
  });

  test("a list not known yet asks the server beside its cache; the cached page still comes first, the answer quietly after", async () => {
    const cachedPage = [message("p2", { folderId: "Projects" }), message("p1", { folderId: "Projects" })];
    const data = inbox([message("1")], {
      boxes: { "a1|INBOX": [message("1")], "a1|Projects": [message("p3", { folderId: "Projects" }), ...cachedPage] },
      cachedPages: { "a1|Projects": { messages: cachedPage, total: 2, hasMore: false } },
    });
    const page = await open(mailCore(data));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    await core(page, (c) => {
      c.hold("cached_messages");
      c.hold("list_messages");
    });
    await page.locator(".sidebar-row[data-role=folder]", { hasText: "Projects" }).first().click();
    const projectLists = async () => (await callsOf(page, "list_messages")).filter((a) => a.folderId === "Projects");
    // Asked while the cache has not answered; its answer waits for the cached page.
    await expect.poll(projectLists).toEqual([{ accountId: "a1", folderId: "Projects", offset: 0, limit: 200 }]);
    await core(page, (c) => c.release("list_messages"));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await rowIds(page)).toEqual([]);

    await core(page, (c) => c.release("cached_messages"));
    await expect.poll(() => rowIds(page)).toEqual(["p3", "p2", "p1"]);
    expect(await projectLists()).toHaveLength(1);
    expect(await page.locator(".list-status").count()).toBe(0);
  });

  test("a mail-changed event adds the new rows and counts without asking the server", async () => {
    const old = [message("10"), message("9")];
    const page = await open(mailCore(inbox(old)));
    await expect.poll(() => rowIds(page)).toEqual(["10", "9"]);
    const before = (await callsOf(page, "list_messages")).length;
    const fresh = message("11", { unread: true, date: "2026-03-11T09:00:00Z" });
    await emit(page, "mail-changed", {
      accountId: "a1",
      folderId: "INBOX",
      page: { messages: [fresh, ...old], total: 3, hasMore: false },
      newMessages: [fresh],
      total: 3,
      unread: 1,
    });
    await expect.poll(() => rowIds(page)).toEqual(["11", "10", "9"]);
    expect(await page.locator(".list-row.unread").count()).toBe(1);
    expect(await page.locator(".sidebar-row[data-role=inbox] .sidebar-count").textContent()).toBe("1");
    expect((await callsOf(page, "list_messages")).length).toBe(before);
  });

  test("a mail-changed event for a folder that was never listed changes only the counts", async () => {
    const page = await open(mailCore(inbox([message("1")], { folders: { a1: STANDARD_FOLDERS, a2: STANDARD_FOLDERS } }), {
      answers: { list_accounts: [ACCOUNT, OTHER_ACCOUNT] },
    }));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    await emit(page, "mail-changed", {
      accountId: "a2", folderId: "INBOX", page: { messages: [message("x")], total: 1, hasMore: false }, newMessages: [], total: 1, unread: 7,
    });
    await expect.poll(() => page.locator(".sidebar-row[data-role=account]").nth(1).locator(".sidebar-count").textContent()).toBe("7");
    expect(await rowIds(page)).toEqual(["1"]);
  });

  test("polling refreshes quietly every minute; an answer for a list the user left is dropped", async () => {
    const data = inbox([message("2"), message("1")], { boxes: { "a1|INBOX": [message("2"), message("1")], "a1|Projects": [message("p1", { folderId: "Projects" })] } });
    const page = await open(mailCore(data), { clock: true });
    await expect.poll(() => rowIds(page)).toEqual(["2", "1"]);
    await page.clock.pauseAt(Date.now() + 5_000);
    const listed = async () => (await callsOf(page, "list_messages")).length;
    const folderCalls = async () => (await callsOf(page, "list_folders")).length;
    const [lists, folders] = [await listed(), await folderCalls()];

    await core(page, (c) => c.data.boxes["a1|INBOX"].unshift({ ...c.data.boxes["a1|INBOX"][0], id: "3", subject: "Polled" }));
    await page.clock.runFor(60_000);
    await expect.poll(() => rowIds(page)).toEqual(["3", "2", "1"]);
    expect(await listed()).toBe(lists + 1);
    expect(await folderCalls()).toBe(folders + 1);
    expect(await page.locator(".list-status").count()).toBe(0);

    // The next poll's answer arrives after the user moved to another folder.
    await core(page, (c) => c.hold("list_messages"));
    await page.clock.runFor(60_000);
    await expect.poll(listed).toBe(lists + 2);
    await page.locator(".sidebar-row[data-role=folder]", { hasText: "Projects" }).first().click();
    await core(page, (c) => c.release("list_messages"));
    await expect.poll(() => rowIds(page)).toEqual(["p1"]);
    await page.clock.runFor(1_000);
    expect(await rowIds(page)).toEqual(["p1"]);
  });

  test("a list of 10,000 messages keeps only the rows on screen in the page and loads more at its end", async () => {
    const data: MailData = { folders: { a1: STANDARD_FOLDERS }, boxes: {}, generated: { "a1|INBOX": 12_000 } };
    const page = await open(mailCore(data), { viewport: { width: 1280, height: 800 } });
    await expect.poll(() => page.locator(".list-row").count()).toBeGreaterThan(0);
    // The refreshed inbox brings 10,000 messages at once.
    await core(page, (c) => {
      const all = c.data.boxes["a1|INBOX"];
      c.emit("mail-changed", { accountId: "a1", folderId: "INBOX", page: { messages: all.slice(0, 10_000), total: all.length, hasMore: true }, newMessages: [], total: all.length, unread: 0 }, "main");
    });
    const canvas = () => page.locator(".list-canvas").evaluate((el) => el.getBoundingClientRect().height);
    await expect.poll(canvas).toBeGreaterThan(10_000 * 60);
    expect(await page.locator(".list-row").count()).toBeLessThan(60);
    const tall = await canvas();

    const toEnd = () => page.locator(".list-scroll").evaluate((el) => {
      el.scrollTop = el.scrollHeight;
    });
    await toEnd();
    await expect.poll(() => page.locator(".list-row[data-id='2001']").count()).toBe(1);
    await expect.poll(async () => (await callsOf(page, "list_messages")).some((a) => a.offset === 10_000 && a.limit === 50)).toBe(true);
    await expect.poll(canvas).toBeGreaterThan(tall);
    await toEnd();
    await expect.poll(() => page.locator(".list-row[data-id='1951']").count()).toBe(1);
    expect(await page.locator(".list-row").count()).toBeLessThan(60);
  });
});

describe("conversations", () => {
  const thread = (): MailData => ({
    folders: { a1: STANDARD_FOLDERS },
    boxes: {
      "a1|INBOX": [
        message("5", { threadKey: "t1", subject: "Plans", from: { name: "Ada Lovelace", email: "ada@x.org" }, unread: true, date: "2026-03-10T11:00:00Z" }),
        message("4", { subject: "No thread A" }),
        message("3", { subject: "No thread B" }),
      ],
      "a1|Sent": [
        message("s1", { folderId: "Sent", threadKey: "t1", subject: "Re: Plans", date: "2026-03-10T10:00:00Z",
          from: { name: "Me Myself", email: "ME@work.org" }, to: [{ name: "Ada", email: "ada@x.org" }] }),
      ],
    },
  });

  test("a conversation gathers its Sent reply; messages without a thread stay apart; switching threading off ungroups", async () => {
    const page = await open(mailCore(thread()), { storage: { "larkpost.settings": JSON.stringify({ threading: true }) } });
    await expect.poll(() => page.locator(".thread-count").count()).toBe(1);
    expect(await rowIds(page)).toEqual(["5", "4", "3"]);
    const first = page.locator(".list-row").first();
    expect(await first.locator(".row-sender").textContent()).toBe("Ada, Me");
    expect(await first.locator(".thread-count").textContent()).toBe("2");
    expect(await first.locator(".thread-count").getAttribute("title")).toBe("Show 2 messages (→)");

    await first.locator(".thread-count").click();
    const items = page.locator(".thread-item");
    await expect.poll(() => items.count()).toBe(2);
    expect(await items.nth(1).locator(".sent-tag").textContent()).toBe("Sent");
    expect(await first.locator(".thread-count").getAttribute("title")).toBe("Hide messages (←)");
    // Pressing the count does not select the row.
    expect(await selectedIds(page)).toEqual([]);

    await items.nth(1).click();
    await expect.poll(async () => (await callsOf(page, "get_message")).at(-1)).toEqual({ accountId: "a1", folderId: "Sent", messageId: "s1" });
    expect(await page.locator(".thread-item.selected").count()).toBe(1);
    await page.keyboard.press("ArrowLeft");
    await expect.poll(() => items.count()).toBe(0);
    await page.keyboard.press("ArrowRight");
    await expect.poll(() => items.count()).toBe(2);

    await emit(page, "settings-changed", { threading: false });
    await expect.poll(() => page.locator(".thread-count").count()).toBe(0);
    expect(await rowIds(page)).toEqual(["5", "4", "3"]);
  });

  test("a sender named \"Last, First\" shows in the conversation's label without a comma of its own", async () => {
    const data = thread();
    data.boxes["a1|INBOX"][0] = { ...data.boxes["a1|INBOX"][0], from: { name: "Doe, Jane", email: "jane@x.org" }, date: "2026-03-10T09:00:00Z" };
    data.boxes["a1|INBOX"].push(message("2", { threadKey: "t1", subject: "Re: Plans", from: { name: "Roe; Richard", email: "rr@x.org" }, date: "2026-03-10T08:00:00Z" }));
    const page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ threading: true }) } });
    await expect.poll(() => page.locator(".thread-count").count()).toBe(1);
    expect(await page.locator(".list-row").first().locator(".row-sender").textContent()).toBe("Me, Doe, Roe");
  });

  // What is seen of the name (its text, clipped by every box around it that hides overflow) ends
  // before the date begins, and the date lies inside the box.
  test.each([
    ["a conversation's item in the list", 0, ".thread-item", ".thread-sender", ".row-date"],
    ["a conversation's head in the reader", 0, ".conversation-head", ".conversation-sender", ".reader-date"],
    ["a single message's head in the reader", 1, ".reader-head", ".reader-from", ".reader-date"],
  ])("a sender's name of one endless word leaves the date in sight: %s", async (_name, row, boxSelector, senderSelector, dateSelector) => {
    const long = { name: "W".repeat(600), email: "w@x.org" };
    const data = thread();
    data.boxes["a1|INBOX"][row] = { ...data.boxes["a1|INBOX"][row], from: long };
    const page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ threading: true }) } });
    await expect.poll(() => page.locator(".thread-count").count()).toBe(1);
    await page.locator(".list-row").first().locator(".thread-count").click();
    await page.locator(".list-row").nth(row).click();
    const box = page.locator(boxSelector).first();
    await expect.poll(() => box.count()).toBe(1);
    const fits = await box.evaluate((item, selectors) => {
      const sender = item.querySelector(selectors[0])!;
      const date = item.querySelector(selectors[1])!.getBoundingClientRect();
      const walker = document.createTreeWalker(sender, NodeFilter.SHOW_TEXT);
      let text = walker.nextNode();
      while (text && !text.textContent!.startsWith("WWW")) text = walker.nextNode();
      const range = document.createRange();
      range.selectNodeContents(text!);
      let right = range.getBoundingClientRect().right;
      for (let el: Element | null = text!.parentElement; el && el !== item.parentElement; el = el.parentElement) {
        if (getComputedStyle(el).overflowX !== "visible") right = Math.min(right, el.getBoundingClientRect().right);
      }
      const outer = item.getBoundingClientRect();
      return { nameBeforeDate: right <= date.left, dateInside: date.left >= outer.left && date.right <= outer.right };
    }, [senderSelector, dateSelector]);
    expect(fits).toEqual({ nameBeforeDate: true, dateInside: true });
  });

  test("a Sent reply with the same UID as the inbox message is a message of its own everywhere", async () => {
    // IMAP UIDs count per folder: INBOX 12 and Sent 12 are two messages of one conversation.
    const data: MailData = {
      folders: { a1: STANDARD_FOLDERS },
      boxes: {
        "a1|INBOX": [
          message("12", { threadKey: "t", subject: "Plans", unread: true, date: "2026-03-10T09:00:00Z", from: { name: "Ada Lovelace", email: "ada@x.org" } }),
          message("7", { subject: "Other" }),
        ],
        "a1|Sent": [
          message("12", { folderId: "Sent", threadKey: "t", subject: "Re: Plans", date: "2026-03-10T10:00:00Z", unread: true,
            from: { name: "Me Myself", email: ACCOUNT.email }, to: [{ name: "Ada", email: "ada@x.org" }] }),
        ],
      },
      details: { "INBOX|12": { text: "The inbox question" }, "Sent|12": { text: "The sent answer" } },
    };
    const page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ threading: true }) } });
    await expect.poll(() => page.locator(".thread-count").count()).toBe(1);
    await page.locator(".list-row[data-id='12']").click();
    const items = page.locator(".conversation-item");
    await expect.poll(() => items.count()).toBe(2);
    const bodyOf = (i: number) =>
      items.nth(i).locator('iframe[title="Message body"]').evaluate((f) => (f as HTMLIFrameElement).contentDocument?.body?.textContent ?? "");
    // Newest first: the Sent reply, then the inbox message; both open, each with its own body.
    await expect.poll(() => bodyOf(0)).toBe("The sent answer");
    await expect.poll(() => bodyOf(1)).toBe("The inbox question");
    expect(await callsOf(page, "get_message")).toContainEqual({ accountId: "a1", folderId: "Sent", messageId: "12" });
    // Closing the Sent item leaves the inbox one open.
    await items.nth(0).locator(".conversation-head").click();
    await expect.poll(() => items.nth(0).getAttribute("class")).toBe("conversation-item");
    expect(await items.nth(1).getAttribute("class")).toBe("conversation-item open");
    // Marking the inbox message read marks only it: the Sent one in the expanded list stays unread.
    expect(await callsOf(page, "set_read")).toEqual([{ accountId: "a1", folderId: "INBOX", messageIds: ["12"], read: true }]);

    // Opened from inside the expanded conversation, the Sent reply is the one marked there, and
    // the inbox row is not the selected one.
    await page.locator(".list-row[data-id='12'] .thread-count").click();
    const threadItems = page.locator(".thread-item");
    await expect.poll(() => threadItems.count()).toBe(2);
    await threadItems.nth(0).click();
    await expect.poll(() => page.$$eval(".thread-item.selected", (e) => e.length)).toBe(1);
    expect(await threadItems.nth(0).getAttribute("class")).toContain("selected");
    expect(await threadItems.nth(1).getAttribute("class")).not.toContain("selected");
    const single = page.locator('.reader iframe[title="Message body"]');
    await expect.poll(() => single.count()).toBe(1);
    await expect
      .poll(() => single.evaluate((f) => (f as HTMLIFrameElement).contentDocument?.body?.textContent ?? ""))
      .toBe("The sent answer");
  });

  test("with conversations off, rows of one thread are marked related to the focused one", async () => {
    const data = inbox([message("3", { threadKey: "k" }), message("2"), message("1", { threadKey: "k" })]);
    const page = await open(mailCore(data));
    await expect.poll(() => rowIds(page)).toEqual(["3", "2", "1"]);
    await page.locator(".list-row[data-id='3']").click();
    await expect.poll(() => page.$$eval(".list-row.related", (r) => r.map((e) => (e as HTMLElement).dataset.id))).toEqual(["3", "1"]);
    expect(await page.locator(".list-row[data-id='1']").getAttribute("title")).toBe("In the same conversation as the selected message");
  });
});

describe("rows", () => {
  const LOGO = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

  test("what a row shows: sender or recipient, logo or initials, chips, marks", async () => {
    const data = inbox([
      message("3", {
        subject: "",
        logoDomain: "shop.com",
        from: { name: "Shop News", email: "news@shop.com" },
        hasAttachments: true,
        attachmentNames: ["a.pdf", "invite.ics", "c.txt", "d.txt", "e.txt"],
        flagged: true,
        flagColor: "green",
      }),
      message("2", { subject: "Cancelled: Lunch", from: { name: "Ada Lovelace", email: "ada@x.org" }, attachmentNames: ["cancel.ics"], hasAttachments: true }),
    ]);
    data.boxes["a1|Sent"] = [message("s1", { folderId: "Sent", logoDomain: "x.org", from: { name: "Me", email: ACCOUNT.email }, to: [{ name: null, email: "bob@x.org" }] })];
    const page = await open(mailCore(data, { answers: { sender_logo: LOGO } }));
    await expect.poll(() => rowIds(page)).toEqual(["3", "2"]);
    const first = page.locator(".list-row[data-id='3']");
    await expect.poll(() => first.locator(".avatar.logo img").getAttribute("src")).toBe(LOGO);
    expect(await first.locator(".row-subject").textContent()).toBe("(No Subject)");
    expect(await first.locator(".row-chip").allTextContents()).toEqual(["a.pdf", "Add to Calendar", "c.txt", "+2"]);
    expect(await first.locator(".row-chip.invite").getAttribute("title")).toBe("Click to add invite.ics to Calendar");
    expect(await first.evaluate((el) => getComputedStyle(el).getPropertyValue("--flag").trim())).toBe("#34c759");
    const second = page.locator(".list-row[data-id='2']");
    expect(await second.locator(".avatar").textContent()).toBe("AL");
    expect(await second.locator(".row-chip").allTextContents()).toEqual(["Cancelled Event"]);
    expect(await callsOf(page, "sender_logo")).toEqual([{ domain: "shop.com" }]);

    await page.locator(".sidebar-row[data-role=sent]").click();
    await expect.poll(() => rowIds(page)).toEqual(["s1"]);
    expect(await page.locator(".list-row .row-sender").textContent()).toBe("bob@x.org");
    expect(await page.locator(".list-row .avatar.logo").count()).toBe(0);

    await emit(page, "settings-changed", { showLogos: false, previewLines: 3 });
    await page.locator(".sidebar-row[data-role=inbox]").click();
    await expect.poll(() => rowIds(page)).toEqual(["3", "2"]);
    expect(await page.locator(".list-row[data-id='3'] .avatar").textContent()).toBe("SN");
    expect(await page.locator(".list-row[data-id='3'] .row-preview").evaluate((el) => getComputedStyle(el).webkitLineClamp)).toBe("3");
  });

  test("chips that do not fit go into a visible +N, and a shortened name keeps its extension", async () => {
    const many = Array.from({ length: 4997 }, (_, i) => `scan-${i}.png`);
    const data = inbox([
      message("2", {
        hasAttachments: true,
        attachmentNames: ["Quarterly-Report-Final-Version-2.pdf", "Invoice-March.pdf.desktop", "holiday-photos-2025-summer.zip", ...many],
      }),
      message("1", { hasAttachments: true, attachmentNames: ["Invoice-March.pdf.desktop", "b.txt"] }),
    ]);
    const page = await open(mailCore(data));
    await expect.poll(() => rowIds(page)).toEqual(["2", "1"]);
    // Every chip lies whole inside its row, and the last letter of each name is on screen: no
    // ancestor up to the chip cuts it off.
    const chips = (id: string) =>
      page.locator(`.list-row[data-id='${id}'] .row-chips`).evaluate((box) => {
        const edge = box.getBoundingClientRect();
        return [...box.querySelectorAll<HTMLElement>(".row-chip")].map((chip) => {
          const r = chip.getBoundingClientRect();
          let end = true;
          const texts = [...chip.querySelectorAll(".row-chip-name, .row-chip-name *")].flatMap((e) =>
            [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent),
          );
          const last = texts.at(-1);
          if (last) {
            const range = document.createRange();
            range.setStart(last, last.textContent!.length - 1);
            range.setEnd(last, last.textContent!.length);
            const letter = range.getBoundingClientRect();
            for (let e: HTMLElement | null = last.parentElement; e && e !== box; e = e.parentElement) {
              if (getComputedStyle(e).overflowX !== "visible" && letter.right > e.getBoundingClientRect().right + 0.5) end = false;
            }
          }
          return { text: chip.textContent, whole: r.left >= edge.left - 0.5 && r.right <= edge.right + 0.5, end };
        });
      });
    const first = await chips("2");
    const plus = first.at(-1)!;
    expect(plus.text).toBe(`+${5000 - (first.length - 1)}`);
    expect(first.length - 1).toBeGreaterThanOrEqual(1);
    expect(first.every((c) => c.whole && c.end), JSON.stringify(first)).toBe(true);
    // At the default width two of them fit, shortened.
    expect(first.map((c) => c.text)).toEqual(["Quarterly-Report-Final-Version-2.pdf", "Invoice-March.pdf.desktop", "+4998"]);
    const second = await chips("1");
    expect(second.map((c) => c.text)).toEqual(["Invoice-March.pdf.desktop", "b.txt"]);
    expect(second.every((c) => c.whole && c.end), JSON.stringify(second)).toBe(true);

    // A wider list shows more of them again.
    await page.setViewportSize({ width: 1600, height: 800 });
    await page.evaluate(() => localStorage.setItem("larkpost.layout", JSON.stringify({ sidebar: 250, list: 700 })));
    await page.reload();
    await expect.poll(() => rowIds(page)).toEqual(["2", "1"]);
    await expect.poll(async () => (await chips("2")).map((c) => c.text)).toEqual([
      "Quarterly-Report-Final-Version-2.pdf", "Invoice-March.pdf.desktop", "holiday-photos-2025-summer.zip", "+4997",
    ]);
    expect((await chips("2")).every((c) => c.whole && c.end)).toBe(true);
  });
});

describe("opening and marking read", () => {
  test("an unread message is marked read at once by default, with its folder's count", async () => {
    const data = inbox([message("2", { unread: true }), message("1")]);
    data.folders.a1 = [folder("INBOX", "inbox", { unread: 3 }), ...STANDARD_FOLDERS.slice(1)];
    const page = await open(mailCore(data));
    await expect.poll(() => rowIds(page)).toEqual(["2", "1"]);
    await page.locator(".list-row[data-id='2']").click();
    await expect.poll(() => callsOf(page, "set_read")).toEqual([{ accountId: "a1", folderId: "INBOX", messageIds: ["2"], read: true }]);
    expect(await page.locator(".list-row.unread").count()).toBe(0);
    expect(await page.locator(".sidebar-row[data-role=inbox] .sidebar-count").textContent()).toBe("2");
    await expect.poll(() => page.locator(".reader-subject").textContent()).toBe("Subject 2");
  });

  test("with a delay of 5 seconds, a message left sooner stays unread", async () => {
    const data = inbox([message("2", { unread: true }), message("1", { unread: true })]);
    const page = await open(mailCore(data), { clock: true, storage: { "larkpost.settings": JSON.stringify({ markReadDelay: 5 }) } });
    await expect.poll(() => rowIds(page)).toEqual(["2", "1"]);
    await page.clock.pauseAt(Date.now() + 5_000);
    await page.locator(".list-row[data-id='2']").click();
    await page.clock.runFor(4_000);
    await page.locator(".list-row[data-id='1']").click();
    await page.clock.runFor(4_000);
    expect(await callsOf(page, "set_read")).toEqual([]);
    await page.clock.runFor(1_500);
    await expect.poll(() => callsOf(page, "set_read")).toEqual([{ accountId: "a1", folderId: "INBOX", messageIds: ["1"], read: true }]);
    expect(await page.$$eval(".list-row.unread", (r) => r.map((e) => (e as HTMLElement).dataset.id))).toEqual(["2"]);
  });
});

describe("filters", () => {
  test("conditions, match and clearing; a selected row stays while it no longer matches", async () => {
    const data = inbox([
      message("4", { unread: true }),
      message("3", { flagged: true, flagColor: "blue" }),
      message("2", { unread: true, flagged: true, flagColor: "red" }),
      message("1"),
    ]);
    const page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ markReadDelay: -1 }) } });
    await expect.poll(() => rowIds(page)).toEqual(["4", "3", "2", "1"]);
    const button = page.locator(".filter > .icon-btn");
    expect(await button.getAttribute("title")).toBe("Filter messages");
    await button.click();
    const menu = page.locator(".filter-menu");
    await menu.getByLabel("Unread").check();
    await expect.poll(() => rowIds(page)).toEqual(["4", "2"]);
    expect(await menu.locator("input[type=radio]").first().isDisabled()).toBe(true);
    expect(await page.locator(".list-count").textContent()).toBe("2 Messages · Unread");

    await menu.getByLabel("Flagged").check();
    await expect.poll(() => rowIds(page)).toEqual(["4", "3", "2"]);
    expect(await button.getAttribute("title")).toBe("Filtered: Unread or Flagged");
    await menu.getByLabel("All").check();
    await expect.poll(() => rowIds(page)).toEqual(["2"]);
    expect(await page.locator(".list-count").textContent()).toBe("1 Message · Unread and Flagged");

    await page.keyboard.press("Escape");
    await expect.poll(() => menu.count()).toBe(0);
    await button.click();
    await page.locator(".filter-menu").getByText("Clear Filter").click();
    await expect.poll(() => rowIds(page)).toEqual(["4", "3", "2", "1"]);
    expect(await page.locator(".filter-menu .btn.link").isDisabled()).toBe(true);
    await page.mouse.click(900, 500);
    await expect.poll(() => page.locator(".filter-menu").count()).toBe(0);

    // Unread only, then the selected message is read: its row stays until another is opened.
    await button.click();
    await page.locator(".filter-menu").getByLabel("Unread").check();
    await page.keyboard.press("Escape");
    await page.locator(".list-row[data-id='4']").click();
    await core(page, (c) => c.emit("mail-changed", {
      accountId: "a1", folderId: "INBOX",
      page: { messages: c.data.boxes["a1|INBOX"].map((m) => ({ ...m, unread: false })), total: 4, hasMore: false },
      newMessages: [], total: 4, unread: 0,
    }, "main"));
    await expect.poll(() => rowIds(page)).toEqual(["4"]);
    expect(await page.locator(".list-status").count()).toBe(0);
  });
});

describe("keyboard selection", () => {
  test("j and k open rows, Shift extends from the anchor, Escape ends a multiple selection, Control-A selects all", async () => {
    const data = inbox([message("5"), message("4"), message("3"), message("2"), message("1")]);
    const page = await open(mailCore(data));
    await expect.poll(() => rowIds(page)).toEqual(["5", "4", "3", "2", "1"]);

    await page.keyboard.press("j");
    await expect.poll(() => selectedIds(page)).toEqual(["5"]);
    await expect.poll(() => page.locator(".reader-subject").textContent()).toBe("Subject 5");
    await page.keyboard.press("ArrowDown");
    await expect.poll(() => selectedIds(page)).toEqual(["4"]);
    await page.keyboard.press("Shift+ArrowDown");
    await page.keyboard.press("Shift+J");
    await expect.poll(() => selectedIds(page)).toEqual(["4", "3", "2"]);
    expect(await page.locator(".list-row.focused").getAttribute("data-id")).toBe("2");
    expect(await page.locator(".multi-selection h2").textContent()).toBe("3 Messages Selected");
    await page.keyboard.press("Shift+k");
    await expect.poll(() => selectedIds(page)).toEqual(["4", "3"]);

    await page.keyboard.press("Escape");
    await expect.poll(() => selectedIds(page)).toEqual(["3"]);
    await page.keyboard.press("k");
    await expect.poll(() => selectedIds(page)).toEqual(["4"]);

    await page.keyboard.press("Control+a");
    await expect.poll(() => selectedIds(page)).toEqual(["5", "4", "3", "2", "1"]);
    expect(await page.locator(".list-row.focused").getAttribute("data-id")).toBe("4");

    // Keys typed into the search box are the box's.
    await page.locator(".search-box input").click();
    await page.keyboard.press("j");
    expect(await page.locator(".search-box input").inputValue()).toBe("j");
  });

  test("clicks: Shift takes a range, Control toggles, a plain click opens", async () => {
    const data = inbox([message("4"), message("3"), message("2"), message("1")]);
    const page = await open(mailCore(data));
    await expect.poll(() => rowIds(page)).toEqual(["4", "3", "2", "1"]);
    await page.locator(".list-row[data-id='3']").click();
    await page.locator(".list-row[data-id='1']").click({ modifiers: ["Shift"] });
    await expect.poll(() => selectedIds(page)).toEqual(["3", "2", "1"]);
    await page.locator(".list-row[data-id='2']").click({ modifiers: ["Control"] });
    await expect.poll(() => selectedIds(page)).toEqual(["3", "1"]);
    await page.locator(".list-row[data-id='4']").click();
    await expect.poll(() => selectedIds(page)).toEqual(["4"]);
  });

  test("the focused row keeps its place when new mail arrives above it", async () => {
    const data = inbox(Array.from({ length: 30 }, (_, i) => message(String(100 - i))));
    const page = await open(mailCore(data), { viewport: { width: 1280, height: 700 } });
    await expect.poll(() => rowIds(page).then((r) => r.length)).toBeGreaterThan(5);
    await page.locator(".list-row[data-id='97']").click();
    const top = () => page.locator(".list-row[data-id='97']").evaluate((el) => Math.round(el.getBoundingClientRect().top));
    const before = await top();
    const height = () => page.locator(".list-canvas").evaluate((el) => el.getBoundingClientRect().height);
    const tall = await height();
    await core(page, (c) => {
      const box = c.data.boxes["a1|INBOX"];
      const fresh = [1, 2, 3].map((n) => ({ ...box[0], id: `n${n}`, subject: `New ${n}` }));
      c.emit("mail-changed", { accountId: "a1", folderId: "INBOX", page: { messages: [...fresh, ...box], total: box.length + 3, hasMore: false }, newMessages: fresh, total: box.length + 3, unread: 0 }, "main");
    });
    await expect.poll(height).toBeGreaterThan(tall);
    expect(await top()).toBe(before);
    expect(await page.locator(".list-scroll").evaluate((el) => el.scrollTop)).toBeGreaterThan(0);
  });
});

describe("Smart Inbox", () => {
  const SENDERS: Array<[string, Partial<Summary>, string]> = [
    ["placed@shop.com", { mailKind: "newsletter" }, "personal"],
    ["boss@work.org", {}, "vip"],
    ["friend@x.org", { mailKind: "notification" }, "personal"],
    ["alerts@bank.com", { mailKind: "notification", mailKindReason: "Sent by a no-reply address" }, "notifications"],
    ["digest@news.com", { mailKind: "newsletter" }, "newsletters"],
    ["thread@news.com", { mailKind: "newsletter", threadKey: "replied" }, "personal"],
    ["stranger@x.org", {}, "personal"],
    ["vip-placed@x.org", {}, "newsletters"],
  ];

  function smartData() {
    const messages = SENDERS.map(([email, over], i) => message(`m${i}`, { from: { name: null, email }, unread: i % 2 === 0, ...over }));
    const data = inbox(messages);
    data.boxes["a1|Sent"] = [
      message("s1", { folderId: "Sent", threadKey: "replied", from: { name: null, email: ACCOUNT.email }, to: [{ name: null, email: "friend@x.org" }] }),
    ];
    return data;
  }
  const smartStorage = (tab = "personal") => ({
    "larkpost.settings": JSON.stringify({
      smartInbox: true,
      smartInboxTab: tab,
      smartInboxSenders: { "placed@shop.com": "personal", "vip-placed@x.org": "newsletters" },
    }),
    "larkpost.vip.a1": JSON.stringify(["boss@work.org", "vip-placed@x.org"]),
  });

  test("each sender lands in its section; tabs, counts, reasons and the sidebar follow", async () => {
    const page = await open(mailCore(smartData()), { storage: smartStorage() });
    await expect.poll(() => page.locator(".smart-tab").count()).toBe(4);
    expect(await page.$$eval(".smart-tab", (t) => t.map((e) => (e as HTMLElement).dataset.section))).toEqual(["vip", "personal", "notifications", "newsletters"]);

    for (const section of ["vip", "personal", "notifications", "newsletters"]) {
      await page.locator(`.smart-tab[data-section=${section}]`).click();
      const expected = SENDERS.map(([, , s], i) => [s, `m${i}`]).filter(([s]) => s === section).map(([, id]) => id);
      await expect.poll(() => rowIds(page), { message: section }).toEqual(expected);
      expect(await page.locator(".smart-tab.on").getAttribute("data-section")).toBe(section);
    }
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("larkpost.settings")!).smartInboxTab);
    expect(stored).toBe("newsletters");
    expect(await page.locator(".smart-tab[data-section=newsletters]").getAttribute("title")).toBe("Newsletters: 2 messages, 1 unread");
    expect(await page.locator(".smart-actions .btn").allTextContents()).toEqual(["Mark All Read", "Archive All", "Delete All"]);

    await page.locator(".smart-tab[data-section=notifications]").click();
    expect(await page.locator(".list-row").first().getAttribute("title")).toBe("Smart Inbox: Sent by a no-reply address");
    // The sidebar lists the sections under the inbox, the active one marked; the inbox row is not.
    expect(await page.locator(".sidebar-row[data-role^=smart-]").count()).toBe(4);
    expect(await page.locator(".sidebar-row.active").getAttribute("data-role")).toBe("smart-notifications");

    // Searching leaves the Smart Inbox.
    await page.locator(".search-box input").fill("Subject");
    await page.keyboard.press("Enter");
    await expect.poll(() => page.locator(".smart-tab").count()).toBe(0);
    expect(await page.locator(".list-title").textContent()).toBe("Search Results");
  });

  test("an empty VIP tab stays chosen and says so; a stored tab without rows gives way", async () => {
    const data = inbox([message("1", { mailKind: "newsletter", from: { name: null, email: "n@x.org" } })]);
    let page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ smartInbox: true, smartInboxTab: "vip" }) } });
    await expect.poll(() => page.locator(".list-status").textContent()).toBe("No messages from your VIPs");
    expect(await page.locator(".smart-tab.on").getAttribute("data-section")).toBe("vip");
    await session!.close();
    page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ smartInbox: true, smartInboxTab: "personal" }) } });
    await expect.poll(() => page.locator(".smart-tab.on").getAttribute("data-section")).toBe("newsletters");
    expect(await rowIds(page)).toEqual(["1"]);
  });

  test("Delete All without a Trash asks first, then deletes the section's messages for good", async () => {
    const data = inbox([
      message("3", { mailKind: "notification", from: { name: null, email: "a@bank.com" } }),
      message("2", { from: { name: null, email: "friend@x.org" } }),
      message("1", { mailKind: "notification", from: { name: null, email: "b@bank.com" } }),
    ]);
    data.folders.a1 = [folder("INBOX", "inbox")];
    const page = await open(mailCore(data, { answers: { delete_messages: null } }), {
      storage: { "larkpost.settings": JSON.stringify({ smartInbox: true, smartInboxTab: "notifications" }) },
    });
    await expect.poll(() => rowIds(page)).toEqual(["3", "1"]);
    await page.getByRole("button", { name: "Delete All" }).click();
    await expect.poll(() => callsOf(page, "delete_messages")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["3", "1"], trashFolderId: null },
    ]);
    const [question] = await callsOf(page, "plugin:dialog|message");
    expect(question).toMatchObject({ message: "Permanently delete 2 notifications?", okLabel: "Delete", title: "Larkpost", kind: "warning" });
    await expect.poll(() => page.locator(".smart-tab.on").getAttribute("data-section")).toBe("personal");
    expect(await rowIds(page)).toEqual(["2"]);
  });

  test("a large inbox is filled 200 at a time up to 1,000, then a note says so", async () => {
    const data: MailData = { folders: { a1: STANDARD_FOLDERS }, boxes: {}, generated: { "a1|INBOX": 5_000 } };
    const page = await open(mailCore(data), { storage: { "larkpost.settings": JSON.stringify({ smartInbox: true }) } });
    await expect.poll(() => page.locator(".list-status.note").textContent(), { timeout: 20_000 })
      .toBe("Sections cover the newest 1,000 of 5,000 messages.");
    const inboxCalls = (await callsOf(page, "list_messages")).filter((a) => a.folderId === "INBOX");
    expect(inboxCalls.map((a) => [a.offset, a.limit])).toEqual([[0, 200], [0, 400], [0, 600], [0, 800], [0, 1000]]);
  });
});

describe("pins and VIPs", () => {
  test("stored pins and VIPs show, and are there again after a reload", async () => {
    const data = inbox([message("3", { from: { name: "Boss", email: "boss@work.org" } }), message("2"), message("1")]);
    const storage = {
      "larkpost.pins": JSON.stringify({
        a1: [
          { folderId: "INBOX", id: "1", summary: message("1") },
          { folderId: "INBOX", id: "old", summary: message("old", { subject: "An old pinned message" }) },
          { folderId: "Projects", id: "2", summary: message("2") },
        ],
      }),
      "larkpost.vip.a1": JSON.stringify(["boss@work.org"]),
    };
    const page = await open(mailCore(data), { storage });
    const check = async () => {
      await expect.poll(() => rowIds(page)).toEqual(["1", "old", "3", "2"]);
      expect(await page.locator(".list-heading").allTextContents()).toEqual(["Pinned", "Messages"]);
      expect(await page.locator(".list-row.pinned").count()).toBe(2);
      expect(await page.locator(".list-row[data-id='old'] .row-subject").textContent()).toBe("An old pinned message");
      expect(await page.locator(".list-row[data-id='3'] .row-vip").count()).toBe(1);
      expect(await page.locator(".row-vip").count()).toBe(1);
    };
    await check();
    await page.reload();
    await check();

    // The VIP view lists the inbox's VIP messages.
    await page.locator(".sidebar-row[data-role=vip]").click();
    await expect.poll(() => page.locator(".list-title").textContent()).toBe("VIP");
    await expect.poll(() => rowIds(page)).toEqual(["1", "old", "3"]);
    await page.reload();
    await expect.poll(() => page.locator(".list-title").textContent()).toBe("VIP");

    // The settings window changed the list: the main window reads it again.
    await page.evaluate(() => localStorage.setItem("larkpost.vip.a1", JSON.stringify(["sender2@example.org"])));
    await emit(page, "settings-vips", "a1");
    await expect.poll(() => rowIds(page)).toEqual(["1", "old", "2"]);
  });
});

describe("sidebar and layout", () => {
  test("accounts, mailboxes and folders; choosing one lists it and is remembered", async () => {
    const data: MailData = {
      folders: { a1: STANDARD_FOLDERS, a2: [folder("INBOX", "inbox", { unread: 5 }), folder("[Gmail]/All Mail", "all")] },
      boxes: {
        "a1|INBOX": [message("1")],
        "a1|Projects": [message("p1", { folderId: "Projects" })],
        "a2|INBOX": [message("h1")],
        "a2|[Gmail]/All Mail": [message("all1")],
      },
    };
    const page = await open(mailCore(data, { answers: { list_accounts: [ACCOUNT, OTHER_ACCOUNT] } }));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    expect(await page.locator(".sidebar-heading").allTextContents()).toEqual(["Accounts", "Mailboxes", "Folders"]);
    expect(await page.locator(".sidebar-row[data-role=account] .sidebar-label").allTextContents()).toEqual(["Work", "Home"]);
    expect(await page.locator(".sidebar-row[data-role=folder]").nth(1).isDisabled()).toBe(true);
    expect(await page.locator(".sidebar-row[data-role=folder]").nth(1).evaluate((el) => (el as HTMLElement).style.paddingLeft)).toBe("30px");

    await page.locator(".sidebar-row[data-role=folder]").first().click();
    await expect.poll(() => rowIds(page)).toEqual(["p1"]);
    expect(await page.locator(".list-title").textContent()).toBe("Projects");
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("larkpost.lastViews")))!)).toEqual({ a1: { type: "folder", id: "Projects" } });

    await page.locator(".sidebar-row[data-role=account]", { hasText: "Home" }).click();
    await expect.poll(() => rowIds(page)).toEqual(["h1"]);
    await expect.poll(() => page.locator(".sidebar-row[data-role=account]", { hasText: "Home" }).locator(".sidebar-count").textContent()).toBe("5");
    expect(await page.locator(".sidebar-row[data-role=archive]").count()).toBe(0);
    await emit(page, "menu", "go-archive");
    await expect.poll(() => rowIds(page)).toEqual(["all1"]);
    expect(await page.evaluate(() => localStorage.getItem("larkpost.lastAccount"))).toBe('"a2"');

    // Back on the first account, its remembered folder is shown; after a restart too.
    await page.locator(".sidebar-row[data-role=account]", { hasText: "Work" }).click();
    await expect.poll(() => rowIds(page)).toEqual(["p1"]);
    await page.reload();
    await expect.poll(() => rowIds(page)).toEqual(["p1"]);
  });

  test("a remembered folder that is gone gives the inbox", async () => {
    const page = await open(mailCore(inbox([message("1")])), {
      storage: { "larkpost.lastViews": JSON.stringify({ a1: { type: "folder", id: "Deleted" } }) },
    });
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    expect(await page.locator(".sidebar-row.active").getAttribute("data-role")).toBe("inbox");
  });

  test("panes resize within their bounds, reset on double-click, and hide with the sidebar", async () => {
    const page = await open(mailCore(inbox([message("1")])), { viewport: { width: 1200, height: 800 } });
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    const columns = () => page.locator(".panes").evaluate((el) => (el as HTMLElement).style.gridTemplateColumns);
    expect(await columns()).toBe("250px 420px minmax(0px, 1fr)");
    const handle = page.getByRole("separator", { name: "Resize message list" });
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 4, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 804, box.y + 100, { steps: 4 });
    expect(await page.evaluate(() => document.body.classList.contains("resizing"))).toBe(true);
    await page.mouse.up();
    expect(await columns()).toBe("250px 590px minmax(0px, 1fr)");
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem("larkpost.layout")))!)).toEqual({ sidebar: 250, list: 590 });
    await handle.dblclick();
    expect(await columns()).toBe("250px 420px minmax(0px, 1fr)");

    await page.getByRole("button", { name: "Hide sidebar" }).click();
    expect(await columns()).toBe("420px minmax(0px, 1fr)");
    expect(await page.getByRole("separator").count()).toBe(1);
    await page.getByRole("button", { name: "Show sidebar" }).click();
    expect(await page.getByRole("separator").count()).toBe(2);
  });
});

describe("new compose windows", () => {
  test("a compose window that reports ready gets its data; a mailto link opens one to the decoded address", async () => {
    const page = await open(mailCore(inbox([message("1")])));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    await emit(page, "compose-mailto", "mailto:Ann%20O%27Neil%20%3Cann@x.org%3E?subject=Hi&cc=b@x.org");
    await expect.poll(() => callsOf(page, "open_compose_window").then((c) => c.length)).toBe(1);
    const [{ id }] = (await callsOf(page, "open_compose_window")) as Array<{ id: string }>;
    const second = await session!.open(`?compose=${id}`);
    const init = second.evaluate(
      () =>
        new Promise((resolve) =>
          window.addEventListener("larkpost-event", (e) => {
            const detail = (e as CustomEvent<{ event: string; payload: unknown }>).detail;
            if (detail.event === "compose-init") resolve(detail.payload);
          }),
        ),
    );
    await core(second, (c, composeId) => c.emit("compose-ready", composeId, "main"), id);
    const payload = (await init) as { request: unknown; account: { id: string }; sentFolderId: string; draftsFolderId: string };
    expect(payload.request).toEqual({ mode: "new", to: "Ann O'Neil <ann@x.org>" });
    expect(payload.account.id).toBe("a1");
    expect([payload.sentFolderId, payload.draftsFolderId]).toEqual(["Sent", "Drafts"]);
  });
});

describe("what compose windows report", () => {
  test.each([
    [{}, "Message sent"],
    [{ noSentCopy: "Network error: Connection refused." }, "Message sent, but no copy was saved in Sent: the folder list couldn't be read (Network error: Connection refused)."],
  ])("a sent message is announced, with a missed Sent copy said: %j", async (extra, shown) => {
    const page = await open(mailCore(inbox([message("1")])));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    await emit(page, "compose-sent", { accountId: "a1", recipients: ["ann@x.org"], ...extra });
    await expect.poll(() => page.locator(".toast").textContent()).toBe(shown);
  });
});
