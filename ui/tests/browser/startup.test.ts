// The main window's first screen drawn from the data the core injects with the bridge's handle:
// the account, its folders and the cached inbox show before any command is answered; the answers
// then replace them.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type Session } from "./harness";
import { decodePng, differingPixels } from "./png";
import { ACCOUNT, folder, mailCore, message, OTHER_ACCOUNT, STANDARD_FOLDERS } from "./mail-core";

const browser = browserForFile();
let session: Session | null = null;

type Core = {
  calls: { cmd: string }[];
  hold(cmd: string): void;
  release(cmd: string): void;
};

const HELD = ["get_signatures", "list_accounts", "cached_folders", "cached_messages", "list_folders", "list_messages"];

// The page's code files each window asked for, by file name.
const requested = new WeakMap<Page, string[]>();
const chunks = (page: Page) => (requested.get(page) ?? []).filter((name) => name.endsWith(".js"));

const rowIds = (page: Page) => page.$$eval(".list-row", (rows) => rows.map((r) => (r as HTMLElement).dataset.id));
const commands = (page: Page) =>
  page.evaluate(() => (window as unknown as { __fakeCore: Core }).__fakeCore.calls.map((c) => c.cmd));
const folderLists = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __fakeCore: { calls: { cmd: string; args: unknown }[] } }).__fakeCore.calls
      .filter((c) => c.cmd === "list_folders")
      .map((c) => c.args),
  );

async function openHeld(start: unknown, storage: Record<string, string> = {}, init?: () => void) {
  const cached = [message("30"), message("29")];
  const data = {
    folders: { a1: STANDARD_FOLDERS, a2: [folder("INBOX", "inbox")] },
    boxes: { "a1|INBOX": [message("31", { subject: "From the server" }), ...cached], "a2|INBOX": [message("90")] },
  };
  session = await browser.session({
    ...mailCore(data, { answers: { list_accounts: [ACCOUNT, OTHER_ACCOUNT] } }),
    start,
  });
  const page = await session.context.newPage();
  const names: string[] = [];
  requested.set(page, names);
  page.on("request", (r) => names.push(new URL(r.url()).pathname.split("/").pop() ?? ""));
  if (Object.keys(storage).length > 0) {
    await page.goto(`${browser.url()}/nothing-here`);
    await page.evaluate((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  }
  await page.addInitScript((held) => {
    const c = (window as unknown as { __fakeCore: Core }).__fakeCore;
    for (const cmd of held) c.hold(cmd);
  }, HELD);
  if (init) await page.addInitScript(init);
  await page.goto(`${browser.url()}/index.html`);
  return page;
}

const START = {
  signatures: null,
  accounts: [ACCOUNT, OTHER_ACCOUNT],
  folders: { a1: [folder("INBOX", "inbox", { unread: 7 }), folder("Sent", "sent"), folder("Projects", null)], a2: [folder("INBOX", "inbox")] },
  pages: {
    a1: { INBOX: { messages: [message("30"), message("29")], total: 2, hasMore: false } },
    a2: { INBOX: { messages: [message("90")], total: 1, hasMore: false } },
  },
};

describe("first screen", () => {
  test("draws the account, its folders and the cached inbox with every command still unanswered, then merges the answers", async () => {
    const page = await openHeld(START);
    await expect.poll(() => rowIds(page)).toEqual(["30", "29"]);
    expect(await page.locator(".sidebar-row[data-role=inbox] .sidebar-count").textContent()).toBe("7");
    expect(await page.locator(".sidebar-row", { hasText: "Projects" }).count()).toBe(1);
    // Nothing had to be read from the disk cache through the bridge.
    const sent = await commands(page);
    expect(sent).not.toContain("cached_folders");
    expect(sent).not.toContain("cached_messages");
    // The settings sheet is not on this screen: its code is not loaded.
    expect(chunks(page)).not.toContain("SettingsSheet.js");

    // The start account's folders were asked before anything else, while the first screen was drawn.
    expect(sent[0]).toBe("list_folders");

    await page.evaluate((held) => {
      const c = (window as unknown as { __fakeCore: Core }).__fakeCore;
      for (const cmd of held) c.release(cmd);
    }, HELD);
    await expect.poll(() => rowIds(page)).toEqual(["31", "30", "29"]);
    // That answer is the one the window adopts: it is not asked for a second time.
    await expect.poll(() => page.locator(".sidebar-row[data-role=drafts]").count()).toBe(1);
    expect(await folderLists(page)).toEqual([{ accountId: "a1" }]);
  });

  test("the first screen is in the document when the page's script ends, before any task React schedules", async () => {
    // React's scheduler does its work in MessageChannel tasks: note how many rows the list holds
    // when the first of them runs. A first render left to such a task would give the browser a
    // turn on the empty page first.
    const page = await openHeld(START, {}, () => {
      const w = window as unknown as { MessageChannel: typeof MessageChannel; __rowsAtFirstTask?: number };
      const Native = w.MessageChannel;
      const slot = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage")!;
      w.MessageChannel = class extends Native {
        constructor() {
          super();
          const port = this.port1;
          Object.defineProperty(port, "onmessage", {
            get: () => slot.get!.call(port),
            set: (handler: ((e: MessageEvent) => void) | null) =>
              slot.set!.call(
                port,
                handler &&
                  ((e: MessageEvent) => {
                    w.__rowsAtFirstTask ??= document.querySelectorAll(".list-row").length;
                    handler(e);
                  }),
              ),
          });
        }
      };
    });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __rowsAtFirstTask?: number }).__rowsAtFirstTask)).toBe(2);
  });

  test("the list's date formatter is built while the main chunk arrives, and the list builds no other for it", async () => {
    // When each date formatter was built, on the page's clock.
    const page = await openHeld(START, {}, () => {
      const w = window as unknown as { __formatters: { at: number; shape: string }[] };
      w.__formatters = [];
      const Native = Intl.DateTimeFormat;
      Object.defineProperty(Intl, "DateTimeFormat", {
        configurable: true,
        writable: true,
        value: class extends Native {
          constructor(...args: ConstructorParameters<typeof Intl.DateTimeFormat>) {
            super(...args);
            w.__formatters.push({ at: performance.now(), shape: JSON.stringify(args[1] ?? {}) });
          }
        },
      });
    });
    await expect.poll(() => rowIds(page)).toEqual(["30", "29"]);
    const { built, asked, script } = await page.evaluate(() => ({
      built: (window as unknown as { __formatters: { at: number; shape: string }[] }).__formatters,
      asked: performance.getEntriesByName("larkpost:main-asked")[0]?.startTime ?? -1,
      script: performance.getEntriesByName("larkpost:main-script")[0]?.startTime ?? -1,
    }));
    expect(built.length).toBeGreaterThan(0);
    expect(asked).toBeGreaterThanOrEqual(0);
    expect(built[0].at).toBeGreaterThanOrEqual(asked);
    expect(built[0].at).toBeLessThanOrEqual(script);
    // Every shape once: the rows of today reuse the one built ahead.
    const shapes = built.map((b) => b.shape);
    expect(new Set(shapes).size).toBe(shapes.length);
  });

  test("the first frame draws only the rows the window shows; the rows below follow, and keys reach them", async () => {
    const many = Array.from({ length: 40 }, (_, i) => message(String(100 - i)));
    const long = { ...START, pages: { ...START.pages, a1: { INBOX: { messages: many, total: 40, hasMore: false } } } };
    // Where each row of the first frame stands in the list, noted as soon as the rows are there.
    const page = await openHeld(long, {}, () => {
      const w = window as unknown as { __firstRows?: number[] };
      new MutationObserver((_, observer) => {
        const items = Array.from(document.querySelectorAll<HTMLElement>(".list-item"));
        if (items.length === 0) return;
        observer.disconnect();
        w.__firstRows = items.map((item) => item.offsetTop);
      }).observe(document, { childList: true, subtree: true });
    });
    const first = () => page.evaluate(() => (window as unknown as { __firstRows?: number[] }).__firstRows ?? []);
    await expect.poll(() => first().then((rows) => rows.length)).toBeGreaterThan(0);
    const height = await page.evaluate(() => window.innerHeight);
    expect((await first()).filter((top) => top >= height)).toEqual([]);
    // The rows below the window come once that frame is painted.
    const below = () => page.$$eval(".list-item", (items) => items.filter((el) => (el as HTMLElement).offsetTop >= window.innerHeight).length);
    await expect.poll(below).toBeGreaterThan(0);

    // Moving down by keys goes on past the rows of the first frame and keeps the focused row in view.
    await page.locator(".list-row[data-id='100']").click();
    for (let i = 0; i < 20; i++) await page.keyboard.press("ArrowDown");
    await expect.poll(() => page.locator(".list-row.focused").getAttribute("data-id")).toBe("80");
    const inView = await page.evaluate(() => {
      const row = document.querySelector(".list-row.focused")!.getBoundingClientRect();
      const list = document.querySelector(".list-scroll")!.getBoundingClientRect();
      return row.top >= list.top && row.bottom <= list.bottom;
    });
    expect(inView).toBe(true);
  });

  test("the first frame draws the logos the core keeps of its senders, before any lookup is answered", async () => {
    const logo =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";
    const withLogos = {
      ...START,
      pages: { ...START.pages, a1: { INBOX: { messages: [message("30", { logoDomain: "example.org" }), message("29", { logoDomain: "other.example" })], total: 2, hasMore: false } } },
      logos: { "example.org": logo },
    };
    // Each row's avatar as the first rows are put in the document.
    const page = await openHeld(withLogos, {}, () => {
      const w = window as unknown as { __firstAvatars?: (string | null)[]; __fakeCore: Core };
      w.__fakeCore.hold("sender_logo");
      new MutationObserver((_, observer) => {
        const rows = Array.from(document.querySelectorAll(".list-row"));
        if (rows.length === 0) return;
        observer.disconnect();
        w.__firstAvatars = rows.map((row) => row.querySelector<HTMLImageElement>(".avatar.logo img")?.getAttribute("src") ?? null);
      }).observe(document, { childList: true, subtree: true });
    });
    await expect.poll(() => page.evaluate(() => (window as unknown as { __firstAvatars?: unknown }).__firstAvatars ?? null)).toEqual([logo, null]);
  });

  test("a first page shorter than the list asks for the next one without a scroll, once", async () => {
    // The list is measured once the browser has laid it out: that measure, which keeps the rows
    // drawn, still has to notice that the rows end on screen.
    const short = { ...START, pages: { ...START.pages, a1: { INBOX: { messages: [message("30"), message("29")], total: 40, hasMore: true } } } };
    // Whichever comes first, the page's effects or the observer's first report, the ask is made:
    // here the report comes a little later.
    const page = await openHeld(short, {}, () => {
      const Native = window.ResizeObserver;
      window.ResizeObserver = class extends Native {
        constructor(callback: ResizeObserverCallback) {
          super((entries, observer) => setTimeout(() => callback(entries, observer), 100));
        }
      };
    });
    await expect.poll(() => rowIds(page)).toEqual(["30", "29"]);
    const nextPages = () =>
      page.evaluate(() =>
        (window as unknown as { __fakeCore: { calls: { cmd: string; args: { offset?: number } }[] } }).__fakeCore.calls
          .filter((c) => c.cmd === "list_messages" && c.args.offset === 2).length,
      );
    await expect.poll(nextPages).toBe(1);
    await page.waitForTimeout(300);
    expect(await nextPages()).toBe(1);
  });

  test("follows the stored last account and view", async () => {
    const page = await openHeld(START, {
      "larkpost.lastAccount": JSON.stringify("a2"),
      "larkpost.lastViews": JSON.stringify({ a2: { type: "folder", id: "INBOX" } }),
    });
    await expect.poll(() => rowIds(page)).toEqual(["90"]);
    expect(await folderLists(page)).toEqual([{ accountId: "a2" }]);
  });

  test("with no account the settings sheet is the first screen", async () => {
    const page = await openHeld({ signatures: null, accounts: [], folders: {}, pages: {} });
    await expect.poll(() => page.locator(".settings-sheet").count()).toBe(1);
  });

  test("damaged data is ignored: the window loads through the bridge as without it", async () => {
    const page = await openHeld({ accounts: "not a list" });
    expect(await rowIds(page)).toEqual([]);
    await page.evaluate((held) => {
      const c = (window as unknown as { __fakeCore: Core }).__fakeCore;
      for (const cmd of held) c.release(cmd);
    }, HELD);
    await expect.poll(() => rowIds(page)).toEqual(["31", "30", "29"]);
  });
});

describe("before the first answer", () => {
  const status = (page: Page) => page.locator(".list-status").first().textContent({ timeout: 5_000 }).catch(() => null);
  const release = (page: Page) =>
    page.evaluate((held) => {
      const c = (window as unknown as { __fakeCore: Core }).__fakeCore;
      for (const cmd of held) c.release(cmd);
    }, HELD);

  const cases: { name: string; start: unknown; storage: Record<string, string>; after: string }[] = [
    { name: "the folders are known, the inbox's page is not", start: { ...START, pages: {} }, storage: {}, after: "rows" },
    {
      name: "an empty folder the cache knows nothing of",
      start: { ...START, pages: {} },
      storage: { "larkpost.lastViews": JSON.stringify({ a1: { type: "folder", id: "Projects" } }) },
      after: "No messages",
    },
    { name: "the folders are not known yet", start: { ...START, folders: {}, pages: {} }, storage: {}, after: "rows" },
  ];
  for (const c of cases) {
    test(`the list says it is loading, never that it is empty: ${c.name}`, async () => {
      const page = await openHeld(c.start, c.storage);
      await expect.poll(() => page.locator(".sidebar").count()).toBe(1);
      expect(await status(page)).toBe("Loading…");
      await page.waitForTimeout(300);
      expect(await status(page)).toBe("Loading…");
      await release(page);
      if (c.after === "rows") await expect.poll(() => rowIds(page)).toEqual(["31", "30", "29"]);
      else await expect.poll(() => status(page)).toBe(c.after);
    });
  }

  test("reading ahead waits until the list has been drawn from the server's answer, and the core hears of it", async () => {
    const page = await openHeld(START);
    await expect.poll(() => rowIds(page)).toEqual(["30", "29"]);
    // Longer than the read-ahead's own delay after a list changes.
    await page.waitForTimeout(800);
    expect(await commands(page)).not.toContain("prefetch_messages");
    expect(await commands(page)).not.toContain("first_page_painted");
    await release(page);
    await expect.poll(() => rowIds(page)).toEqual(["31", "30", "29"]);
    await expect.poll(() => commands(page)).toContain("prefetch_messages");
    const sent = await commands(page);
    expect(sent.filter((c) => c === "first_page_painted")).toHaveLength(1);
    expect(sent.indexOf("first_page_painted")).toBeLessThan(sent.indexOf("prefetch_messages"));
  });
});

describe("the first screen's copy", () => {
  type Node = string | { t: string; c?: string; k?: Node[] };
  const textsOf = (node: Node, cls: string, into: string[] = [], inside = false): string[] => {
    if (typeof node === "string") {
      if (inside) into.push(node);
      return into;
    }
    const here = inside || (node.c ?? "").split(" ").includes(cls);
    for (const child of node.k ?? []) textsOf(child, cls, into, here);
    return into;
  };
  const tagsOf = (node: Node, into = new Set<string>()): Set<string> => {
    if (typeof node === "string") return into;
    into.add(node.t);
    for (const child of node.k ?? []) tagsOf(child, into);
    return into;
  };

  test("a page served with a copy paints it before it reads the interface's code, which then takes the copy's place", async () => {
    session = await browser.session(mailCore({ folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": [message("40")] } }));
    const page = await session.context.newPage();
    // The page as the core serves it with a copy inside the root.
    await page.route("**/index.html", async (route) => {
      const served = await route.fetch();
      const body = (await served.text()).replace(
        '<div id="root">',
        '<div id="root"><div data-first-screen-copy=""><span class="row-subject">From the copy</span></div>',
      );
      await route.fulfill({ response: served, body });
    });
    await page.addInitScript(() => {
      requestAnimationFrame(() => ((window as unknown as { __firstFrameAt: number }).__firstFrameAt = performance.now()));
    });
    await page.goto(`${browser.url()}/index.html`);
    await page.waitForSelector("#root > [data-window]");
    await expect.poll(() => rowIds(page)).toEqual(["40"]);
    expect(await page.locator("[data-first-screen-copy]").count()).toBe(0);
    // Before the first frame the page asked only for its small entry; the interface's code (React and
    // the window) was asked for after it.
    const code = await page.evaluate(() => {
      const frame = (window as unknown as { __firstFrameAt?: number }).__firstFrameAt ?? Infinity;
      const files = performance.getEntriesByType("resource").filter((e) => e.name.endsWith(".js")) as PerformanceResourceTiming[];
      const bytes = (list: PerformanceResourceTiming[]) => list.reduce((sum, e) => sum + e.decodedBodySize, 0);
      return {
        frame,
        before: bytes(files.filter((e) => e.startTime < frame)),
        after: bytes(files.filter((e) => e.startTime >= frame)),
      };
    });
    expect(code.frame).toBeLessThan(Infinity);
    expect(code.before).toBeLessThan(10_000);
    expect(code.after).toBeGreaterThan(100_000);
  });

  test("holds the list's subjects and senders as texts, whatever they say", async () => {
    const hostile = ["<img src=x onerror=alert(1)>", "</div>", "<script>alert(1)</script>"];
    const messages = hostile.map((text, i) => message(String(40 - i), { subject: text, from: { name: text, email: `s${i}@example.org` } }));
    session = await browser.session(mailCore({ folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": messages } }));
    const page = await session.open("");
    await expect.poll(() => rowIds(page)).toEqual(["40", "39", "38"]);
    const saved = () =>
      page.evaluate(() =>
        (window as unknown as { __fakeCore: { calls: { cmd: string; args: { copy: unknown } }[] } }).__fakeCore.calls
          .filter((c) => c.cmd === "save_first_screen")
          .map((c) => c.args.copy),
      );
    await expect.poll(async () => (await saved()).length).toBeGreaterThan(0);
    const copy = (await saved())[0] as { v: number; accounts: string[]; theme: string; tree: Node };
    expect(copy.v).toBe(1);
    expect(copy.accounts).toEqual(["a1"]);
    expect(copy.theme).toBe("light");
    expect(textsOf(copy.tree, "row-subject")).toEqual(hostile);
    expect(textsOf(copy.tree, "row-sender")).toEqual(hostile);
    // What the page drew as elements it copied as elements of the listed kinds only.
    const allowed = ["div", "span", "ul", "li", "button", "header", "nav", "main", "section", "aside", "h1", "h2", "h3", "p",
      "kbd", "strong", "svg", "path", "g", "circle", "rect", "line", "polyline"];
    expect([...tagsOf(copy.tree)].filter((t) => !allowed.includes(t))).toEqual([]);
  });

  // The core keeps a picture of the window as it hides or the program quits only when the page says
  // its screen is what a start draws; any part the next start would not draw says no.
  test("the page says whether its screen is what a start draws", async () => {
    const messages = [message("42", { threadKey: "t1" }), message("41", { threadKey: "t1", subject: "Re: Message 42" }), message("40")];
    session = await browser.session(mailCore({ folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": messages } }));
    const startLike = (p: Page) => p.evaluate(() => (window as unknown as { larkpostStartLike?: () => boolean }).larkpostStartLike?.() ?? null);
    const screens: { screen: string; reach: (p: Page) => Promise<void>; expected: boolean }[] = [
      { screen: "as it starts", reach: async () => {}, expected: true },
      {
        screen: "a message open",
        reach: async (p) => {
          await p.click('.list-row[data-id="40"]');
          await p.waitForSelector(".list-row.selected");
        },
        expected: false,
      },
      {
        screen: "a conversation expanded",
        reach: async (p) => {
          await p.click('.list-row[data-id="42"] .thread-count');
          await p.waitForSelector(".thread-items");
        },
        expected: false,
      },
      {
        screen: "the pointer on a row",
        reach: async (p) => {
          await p.hover('.list-row[data-id="40"]');
        },
        expected: false,
      },
      {
        screen: "a keyboard's focus ring on a button",
        reach: async (p) => {
          await p.locator(".toolbar button, header button").first().focus();
          await p.keyboard.press("Tab");
        },
        expected: false,
      },
      {
        screen: "a search typed",
        reach: async (p) => {
          await p.fill(".search-box input", "Message");
        },
        expected: false,
      },
    ];
    for (const { screen, reach, expected } of screens) {
      const page = await session.open("", { storage: { "larkpost.settings": JSON.stringify({ threading: true }) } });
      await expect.poll(() => rowIds(page)).toContain("40");
      await reach(page);
      if (!screen.startsWith("the pointer")) await page.mouse.move(0, 0);
      await expect.poll(() => startLike(page), { message: screen }).toBe(expected);
      await page.close();
    }
  });

  // The core's own rendering of a copy (tests/app/first_copy_render.cpp), from the C++ build.
  const RENDER =
    process.env.LARKPOST_COPY_RENDER ?? resolve(fileURLToPath(new URL(".", import.meta.url)), "../../../build/tests/app/first_copy_render");

  // How a run ends: a row open with its actions shown, or a conversation expanded. Neither is part
  // of a start, so the copy kept is what a start draws.
  const endings = [
    { theme: "light", ending: "a row's actions shown" },
    { theme: "dark", ending: "a row's actions shown" },
    { theme: "light", ending: "a conversation expanded" },
  ] as const;
  for (const { theme, ending } of endings) {
    test(`the first frame the core serves is the interface's own frame of the same rows, pixel for pixel: ${theme}, ${ending}`, async () => {
      expect(existsSync(RENDER), `${RENDER} (build the C++ tests first)`).toBe(true);
      const conversation = ending === "a conversation expanded";
      const messages = [
        message("43", { unread: true, subject: "Unread, with a long subject that the row cuts at its end before the date" }),
        message("42", { flagged: true, flagColor: "red", ...(conversation ? { threadKey: "t1" } : {}) }),
        ...(conversation ? [message("39", { threadKey: "t1", subject: "Re: Message 42", date: "2020-01-01T00:00:00Z" })] : []),
        message("41", { attachmentNames: ["figures.pdf"] }),
        message("40"),
      ];
      session = await browser.session(mailCore({ folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": messages } }));
      // The system prefers the other theme: only the user's choice may decide.
      const system = theme === "dark" ? "light" : "dark";
      const storage = { "larkpost.settings": JSON.stringify(conversation ? { theme, threading: true } : { theme }) };
      const page = await session.open("", { colorScheme: system, storage });
      await expect.poll(() => rowIds(page)).toEqual(["43", "42", "41", "40"]);
      const saved = () =>
        page.evaluate(() =>
          (window as unknown as { __fakeCore: { calls: { cmd: string; args: { copy: unknown } }[] } }).__fakeCore.calls
            .filter((c) => c.cmd === "save_first_screen" && c.args.copy)
            .map((c) => c.args.copy),
        );
      await expect.poll(async () => (await saved()).length).toBeGreaterThan(0);
      const before = (await saved()).length;
      if (conversation) {
        await page.click('.list-row[data-id="42"] .thread-count');
        await page.waitForSelector(".thread-items");
      } else {
        await page.click('.list-row[data-id="42"]');
        await page.waitForSelector(".row-actions");
      }
      await page.mouse.move(0, 0);
      if (conversation) {
        // The copy of the window with the conversation expanded is the one kept before: nothing new
        // is sent once the window has settled (a few seconds after its last change).
        await page.waitForTimeout(3_500);
        expect((await saved()).length).toBeGreaterThan(0);
      } else {
        await expect.poll(async () => (await saved()).length, { timeout: 10_000 }).toBeGreaterThan(before);
      }
      const copy = (await saved()).at(-1) as { theme: string };
      expect(copy.theme).toBe(theme);
      expect(JSON.stringify(copy)).not.toMatch(/thread-item|row-actions/);

      // The next start's interface frame of the same rows.
      const next = await session.open("", { colorScheme: system });
      await expect.poll(() => rowIds(next)).toEqual(["43", "42", "41", "40"]);
      await next.mouse.move(0, 0);
      const box = (await next.locator(".list-scroll").boundingBox())!;
      const live = decodePng(await next.screenshot({ clip: box }));

      // The same page as the core serves it with that copy, before any script has run: the theme on
      // the document element, the copy in the root, and no script at all.
      const rendered = spawnSync(RENDER, [theme], { input: JSON.stringify(copy), encoding: "utf8" });
      expect(rendered.status).toBe(0);
      const first = await session.context.newPage();
      await first.emulateMedia({ colorScheme: system });
      await first.route("**/index.html", async (route) => {
        const served = await route.fetch();
        const body = (await served.text())
          .replace("<html", `<html data-theme="${theme}"`)
          .replace('<div id="root">', `<div id="root">${rendered.stdout}`)
          .replace(/<script\b[^>]*>[^<]*<\/script>/g, "");
        await route.fulfill({ response: served, body });
      });
      await first.goto(`${browser.url()}/index.html`);
      await first.waitForSelector("[data-first-screen-copy] .list-row");
      expect(await first.evaluate(() => document.querySelectorAll("script").length)).toBe(0);
      const painted = decodePng(await first.screenshot({ clip: box }));
      // Text edges may be smoothed a shade apart between two pages; no pixel moves further.
      expect(differingPixels(painted, live, 24)).toBe(0);
    });
  }
});
