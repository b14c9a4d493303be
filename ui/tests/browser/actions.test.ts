// The main window's actions, keys, context menu, new-mail notifications, badge, dialogs and reader,
// against the fake core's mailboxes.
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

const core = <T>(page: Page, fn: (core: any, arg: any) => T, arg?: unknown) =>
  page.evaluate(
    ({ source, arg }) => {
      const run = new Function("core", "arg", `return (${source})(core, arg);`);
      return run((window as unknown as { __fakeCore: unknown }).__fakeCore, arg);
    },
    { source: fn.toString(), arg },
  ) as Promise<Awaited<T>>;

const callsOf = (page: Page, cmd: string): Promise<any[]> =>
  core(page, (c, name) => c.calls.filter((x: any) => x.cmd === name).map((x: any) => x.args), cmd);

const emit = (page: Page, event: string, payload: unknown) =>
  core(page, (c, a) => c.emit(a.event, a.payload, "main"), { event, payload });

const rowIds = (page: Page) => page.$$eval(".list-row", (rows) => rows.map((r) => (r as HTMLElement).dataset.id));
const selectedIds = (page: Page) => page.$$eval(".list-row.selected", (rows) => rows.map((r) => (r as HTMLElement).dataset.id));

function box(messages: Summary[], folders = STANDARD_FOLDERS, extra: Partial<MailData> = {}): MailData {
  return { folders: { a1: folders }, boxes: { "a1|INBOX": messages }, ...extra };
}

async function openFirst(page: Page, expected: string[]) {
  await expect.poll(() => rowIds(page)).toEqual(expected);
  await page.keyboard.press("j");
  await expect.poll(() => selectedIds(page)).toEqual([expected[0]]);
}

describe("actions", () => {
  test("Delete outside the Trash moves there without a question; in a folder without a Trash it asks first", async () => {
    const page = await open(mailCore(box([message("2"), message("1")])));
    await openFirst(page, ["2", "1"]);
    await page.keyboard.press("Delete");
    await expect.poll(() => callsOf(page, "delete_messages")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["2"], trashFolderId: "Trash" },
    ]);
    expect(await callsOf(page, "plugin:dialog|message")).toEqual([]);
    await expect.poll(() => rowIds(page)).toEqual(["1"]);

    const noTrash = STANDARD_FOLDERS.filter((f) => f.role !== "trash");
    const second = await open(mailCore(box([message("4"), message("3")], noTrash)), {});
    await openFirst(second, ["4", "3"]);
    await second.keyboard.press("Shift+ArrowDown");
    await expect.poll(() => selectedIds(second)).toEqual(["4", "3"]);
    await second.keyboard.press("Backspace");
    await expect.poll(() => callsOf(second, "plugin:dialog|message")).toHaveLength(1);
    const [question] = await callsOf(second, "plugin:dialog|message");
    expect(question.message).toBe("Permanently delete these 2 messages?");
    expect(question.okLabel).toBe("Delete");
    await expect.poll(() => callsOf(second, "delete_messages")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["4", "3"], trashFolderId: null },
    ]);
  });

  test("a declined question does nothing", async () => {
    const noTrash = STANDARD_FOLDERS.filter((f) => f.role !== "trash");
    const page = await open({ ...mailCore(box([message("1")], noTrash)), dialogAnswer: false });
    await openFirst(page, ["1"]);
    await emit(page, "menu", "delete");
    await expect.poll(() => callsOf(page, "plugin:dialog|message")).toHaveLength(1);
    expect((await callsOf(page, "plugin:dialog|message"))[0].message).toBe("Permanently delete this message?");
    expect(await callsOf(page, "delete_messages")).toEqual([]);
    expect(await rowIds(page)).toEqual(["1"]);
  });

  test("Archive without an archive folder creates one, then moves; E with Shift does nothing", async () => {
    const page = await open(mailCore(box([message("2"), message("1")])));
    await openFirst(page, ["2", "1"]);
    await page.keyboard.press("Shift+E");
    expect(await callsOf(page, "create_folder")).toEqual([]);
    await page.keyboard.press("e");
    await expect.poll(() => callsOf(page, "move_messages")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["2"], destFolderId: "Archive" },
    ]);
    expect(await callsOf(page, "create_folder")).toEqual([{ accountId: "a1", name: "Archive", parentId: null }]);
  });

  test("flag and read changes from the menu: toggle flags both red, Mark as Read on read mail sends nothing", async () => {
    const page = await open(mailCore(box([message("2", { flagged: true, flagColor: "blue" }), message("1")])));
    await openFirst(page, ["2", "1"]);
    await page.keyboard.press("Shift+ArrowDown");
    await expect.poll(() => selectedIds(page)).toEqual(["2", "1"]);
    await page.locator('.reader-toolbar button[aria-label="More"]').click();
    await page.locator(".toolbar-menu .menu-item", { hasText: /^Flag$/ }).click();
    await expect.poll(() => callsOf(page, "set_flag")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["2", "1"], color: "red" },
    ]);
    await emit(page, "menu", "mark-read");
    await emit(page, "menu", "flag-green");
    await expect.poll(() => callsOf(page, "set_flag")).toHaveLength(2);
    expect((await callsOf(page, "set_flag"))[1].color).toBe("green");
    expect(await callsOf(page, "set_read")).toEqual([]);
    await emit(page, "menu", "mark-unread");
    await expect.poll(() => callsOf(page, "set_read")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["2", "1"], read: false },
    ]);
  });

  test("reply keys: r replies, Shift+R replies to all, f forwards, Shift+F does nothing", async () => {
    const page = await open(mailCore(box([message("1")])));
    await openFirst(page, ["1"]);
    await expect.poll(() => page.locator(".reader-subject").first().textContent()).toBe("Subject 1");
    await page.keyboard.press("Shift+F");
    expect(await callsOf(page, "open_compose_window")).toHaveLength(0);
    for (const key of ["r", "Shift+R", "f"]) await page.keyboard.press(key);
    await expect.poll(() => callsOf(page, "open_compose_window")).toHaveLength(3);
  });

  test("the menu bar hears the selection, and the settings changed from the menu are stored", async () => {
    const page = await open(mailCore(box([message("1")])));
    await openFirst(page, ["1"]);
    await expect.poll(async () => (await callsOf(page, "update_menu_state")).at(-1)?.state.selection).toBe(1);
    await emit(page, "menu", "toggle-threading");
    await emit(page, "menu", "theme-dark");
    await expect.poll(async () => (await callsOf(page, "update_menu_state")).at(-1)?.state).toMatchObject({
      threading: true,
      theme: "dark",
      lightReaderAvailable: true,
    });
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("larkpost.settings") ?? "{}"));
    expect(stored).toMatchObject({ threading: true, theme: "dark" });
  });
});

describe("context menu", () => {
  test("offers the actions of one message and stays inside the window near the corner", async () => {
    const many = Array.from({ length: 12 }, (_, i) => message(String(12 - i)));
    const page = await open(mailCore(box(many)), { viewport: { width: 1100, height: 700 } });
    await expect.poll(() => rowIds(page).then((r) => r.length)).toBeGreaterThan(3);
    const row = page.locator('.list-row[data-id="10"]');
    await row.click({ button: "right" });
    await expect.poll(() => selectedIds(page)).toEqual(["10"]);
    const labels = await page.$$eval(".context-menu-root > .context-menu > .menu-item .menu-label", (els) => els.map((e) => e.textContent));
    expect(labels).toEqual([
      "Reply", "Reply All", "Forward", "Show Raw Message", "Add Sender to VIP", "Archive", "Delete", "Pin to Top",
      "Mark as Read", "Mark as Unread", "Move to", "Flag",
    ]);
    await page.keyboard.press("Escape");
    await expect.poll(() => page.locator(".context-menu-root").count()).toBe(0);
    expect(await selectedIds(page)).toEqual(["10"]);

    // A right click whose pointer stands at the window's corner.
    await row.evaluate((el) =>
      el.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 1095, clientY: 695, button: 2 })),
    );
    const box1 = await page.locator(".context-menu-root").boundingBox();
    expect(box1).not.toBeNull();
    expect(box1!.x).toBeGreaterThan(500);
    expect(box1!.x + box1!.width).toBeLessThanOrEqual(1100 - 8 + 0.5);
    expect(box1!.y + box1!.height).toBeLessThanOrEqual(700 - 8 + 0.5);
    await page.locator(".context-menu-root .menu-item", { hasText: "Flag" }).last().hover();
    const sub = page.locator(".context-menu.submenu");
    await expect.poll(() => sub.getAttribute("class")).toContain("to-left");
    expect(await sub.getAttribute("class")).toContain("upwards");
    await sub.locator(".menu-item", { hasText: "Purple" }).click();
    await expect.poll(() => callsOf(page, "set_flag")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["10"], color: "purple" },
    ]);
    expect(await page.locator(".context-menu-root").count()).toBe(0);
  });
});

describe("key hints", () => {
  // The chords the native menu bar binds for these items (src/menu/chords.json, its "menu" rows).
  const MENU_CHORDS = { "Show Raw Message": "Ctrl+Alt+U", "Pin to Top": "Ctrl+Shift+P" };

  test("every hint is a Linux chord: the menu bar's for its items, and the page's own keys work", async () => {
    const page = await open(mailCore(box([message("2"), message("1")], STANDARD_FOLDERS, { raw: { "2": "a x x x" } })));
    await expect.poll(() => rowIds(page)).toEqual(["2", "1"]);
    expect(await page.locator(".empty-state .key-hint").allTextContents()).toEqual(["↑↓Browse", "RReply", "EArchive", "CtrlNNew"]);
    await page.locator('.list-row[data-id="2"]').click({ button: "right" });
    const hints = await page.$$eval(".context-menu-root > .context-menu > .menu-item", (items) =>
      Object.fromEntries(items.map((i) => [i.querySelector(".menu-label")?.textContent, i.querySelector(".menu-hint")?.textContent ?? null])),
    );
    expect(hints).toEqual({
      Reply: "R", "Reply All": "Shift+R", Forward: "F", ...MENU_CHORDS, "Add Sender to VIP": null, Archive: "E", Delete: "Delete",
      "Mark as Read": null, "Mark as Unread": null, "Move to": null, Flag: null,
    });
    await page.keyboard.press("Escape");
    const titles = await page.$$eval(".reader-toolbar button", (b) => b.map((e) => e.getAttribute("title")));
    expect(titles).toEqual(expect.arrayContaining(["Reply (R)", "Archive (E)", "New Message (Ctrl+N)"]));
    expect(titles.join(" ")).not.toMatch(/[⌘⌥⇧⌫↩]/);

    // The page's chords do what their hints say.
    await page.keyboard.press("Control+n");
    await expect.poll(() => callsOf(page, "open_compose_window")).toHaveLength(1);
    await page.keyboard.press("Shift+R");
    await expect.poll(() => callsOf(page, "open_compose_window")).toHaveLength(2);

    await page.locator('.list-row[data-id="2"]').click();
    await emit(page, "menu", "show-raw");
    const dialog = page.locator(".dialog.raw-source");
    await expect.poll(() => dialog.locator("pre").textContent()).toBe("a x x x");
    expect(await dialog.locator('button[aria-label="Previous Match"]').getAttribute("title")).toBe("Previous Match (Ctrl+Shift+G)");
    expect(await dialog.locator('button[aria-label="Next Match"]').getAttribute("title")).toBe("Next Match (Ctrl+G)");
    await dialog.locator('input[placeholder="Find in Source"]').fill("x");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("1 of 3");
    await page.keyboard.press("Control+g");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("2 of 3");
    await page.keyboard.press("Control+Shift+G");
    await page.keyboard.press("Control+Shift+G");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("3 of 3");
  });
});

describe("notifications and badge", () => {
  const changed = (n: number, accountId = "a1") => ({
    accountId,
    folderId: "INBOX",
    page: { messages: [], total: 10, hasMore: false },
    newMessages: Array.from({ length: n }, (_, i) => message(`n${i}`, { subject: `New ${i}` })),
    total: 10,
    unread: 7,
  });

  test.each([
    [1, [{ title: "Sender n0", body: "New 0", sound: "Glass" }]],
    [3, [{ title: "Sender n0", body: "New 0", sound: "Glass" }, { title: "Sender n1", body: "New 1" }, { title: "Sender n2", body: "New 2" }]],
    [4, [{ title: "Work", body: "4 new messages", sound: "Glass" }]],
  ])("%d new messages in another account's inbox", async (n, expected) => {
    const data: MailData = { folders: { a1: STANDARD_FOLDERS, a2: STANDARD_FOLDERS }, boxes: { "a1|INBOX": [message("1")] } };
    const settings = JSON.stringify({ notifications: { enabled: true, from: "all", sections: {}, sound: "Glass" } });
    const page = await open(
      { ...mailCore(data, { answers: { list_accounts: [OTHER_ACCOUNT, ACCOUNT] } }) },
      { storage: { "larkpost.settings": settings, "larkpost.lastAccount": JSON.stringify("a2") } },
    );
    await expect.poll(() => callsOf(page, "list_folders")).not.toHaveLength(0);
    await emit(page, "mail-changed", changed(n));
    const suffix = " · Work";
    await expect.poll(() => callsOf(page, "plugin:notification|notify")).toEqual(
      expected.map((e) => (n > 3 ? e : { ...e, body: e.body + suffix })),
    );
  });

  test("no notification for the inbox being looked at, but the badge follows; the badge sums every inbox", async () => {
    const folders = [folder("INBOX", "inbox", { unread: 2 }), folder("Trash", "trash")];
    const data: MailData = { folders: { a1: folders, a2: [folder("INBOX", "inbox", { unread: 5 })] }, boxes: { "a1|INBOX": [message("1")] } };
    const page = await open(mailCore(data, { answers: { list_accounts: [ACCOUNT, OTHER_ACCOUNT] } }));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    await page.bringToFront();
    await page.locator(".list-row").first().click();
    await expect.poll(async () => (await callsOf(page, "plugin:window|set_badge_count")).at(-1)?.count).toBe(2);
    await emit(page, "mail-changed", { ...changed(1), unread: 3 });
    await expect.poll(async () => (await callsOf(page, "plugin:window|set_badge_count")).at(-1)?.count).toBe(3);
    // The other account's list is not loaded: its last event counts.
    await emit(page, "mail-changed", { ...changed(1, "a2"), unread: 4 });
    await expect.poll(async () => (await callsOf(page, "plugin:window|set_badge_count")).at(-1)?.count).toBe(7);
    const notes = await callsOf(page, "plugin:notification|notify");
    expect(notes.map((n) => n.body)).toEqual(["New 0 · Home"]);
    await emit(page, "mail-changed", { ...changed(0), unread: 0 });
    await emit(page, "mail-changed", { ...changed(0, "a2"), unread: 0 });
    await expect.poll(async () => (await callsOf(page, "plugin:window|set_badge_count")).at(-1)?.count).toBeNull();
  });

  test("with the Smart Inbox on and only people chosen, a newsletter raises nothing", async () => {
    const settings = JSON.stringify({
      smartInbox: true,
      notifications: { enabled: true, from: "all", sections: { vip: true, personal: true, notifications: false, newsletters: false }, sound: "" },
    });
    const data: MailData = { folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": [] } };
    const page = await open(mailCore(data), { storage: { "larkpost.settings": settings } });
    await expect.poll(() => callsOf(page, "list_folders")).not.toHaveLength(0);
    await page.evaluate(() => (document as any).hasFocus = () => false);
    await emit(page, "mail-changed", {
      ...changed(0),
      newMessages: [message("x", { mailKind: "newsletter", subject: "Weekly" }), message("y", { subject: "Hello" })],
    });
    await expect.poll(() => callsOf(page, "plugin:notification|notify")).toEqual([{ title: "Sender y", body: "Hello" }]);
  });
});

describe("dialogs", () => {
  test("raw source: loading, literal search with a capped count, keys, copy", async () => {
    const source = "Subject: a.b [x]\r\n\r\n" + "e".repeat(2500) + " A.B";
    const page = await open(mailCore(box([message("1")], STANDARD_FOLDERS, { raw: { "1": source } })));
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await core(page, (c) => c.hold("raw_message"));
    await openFirst(page, ["1"]);
    await emit(page, "menu", "show-raw");
    const dialog = page.locator(".dialog.raw-source");
    await expect.poll(() => dialog.locator(".reader-empty").textContent()).toBe("Loading…");
    expect(await dialog.locator("button", { hasText: "Copy" }).isDisabled()).toBe(true);
    await core(page, (c) => c.release("raw_message"));
    await expect.poll(() => dialog.locator("pre").textContent()).toBe(source.replace(/\r/g, "\r"));
    const boxInput = dialog.locator('input[placeholder="Find in Source"]');
    await boxInput.fill("a.b");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("1 of 2");
    await boxInput.press("Enter");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("2 of 2");
    await boxInput.press("Enter");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("1 of 2");
    await boxInput.fill("[x]");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("1 of 1");
    await boxInput.fill("e");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("1 of 2000+");
    expect(await dialog.locator("mark").count()).toBe(2000);
    await boxInput.fill("zzz");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("No matches");
    expect(await dialog.locator('button[aria-label="Next Match"]').isDisabled()).toBe(true);
    await dialog.locator("button", { hasText: "Copy" }).click();
    await expect.poll(() => dialog.locator("button", { hasText: /^Copied$/ }).count()).toBe(1);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(source);
    await boxInput.press("Escape");
    expect(await boxInput.inputValue()).toBe("");
    expect(await dialog.count()).toBe(1);
    await boxInput.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await callsOf(page, "raw_message")).toEqual([{ accountId: "a1", folderId: "INBOX", messageId: "1" }]);
  });

  test("raw source: the marks cover the matches themselves, whatever letters come before them", async () => {
    const source = "Subject: İyi günler İstanbul İzmir İzmit İnegöl\r\n\r\nMerhaba STRASSE Straße\r\nmerhaba";
    const page = await open(mailCore(box([message("1")], STANDARD_FOLDERS, { raw: { "1": source } })));
    await openFirst(page, ["1"]);
    await emit(page, "menu", "show-raw");
    const dialog = page.locator(".dialog.raw-source");
    const boxInput = dialog.locator('input[placeholder="Find in Source"]');
    await expect.poll(() => dialog.locator("pre").textContent()).toBe(source);
    await boxInput.fill("MERHABA");
    await expect.poll(() => dialog.locator(".find-count").textContent()).toBe("1 of 2");
    expect(await dialog.locator("mark").allTextContents()).toEqual(["Merhaba", "merhaba"]);
    await boxInput.fill("straße");
    await expect.poll(() => dialog.locator("mark").allTextContents()).toEqual(["Straße"]);
    await boxInput.fill("i̇zmir");
    await expect.poll(() => dialog.locator("mark").allTextContents()).toEqual(["İzmir"]);
    expect(await dialog.locator("pre").textContent()).toBe(source);
  });

  test("a failing raw source shows its error", async () => {
    const page = await open({ ...mailCore(box([message("1")])), failures: { raw_message: "Network error: gone" } });
    await openFirst(page, ["1"]);
    await emit(page, "menu", "show-raw");
    await expect.poll(() => page.locator(".dialog.raw-source .error").textContent()).toBe("Network error: gone");
  });

  test("new folder: a taken name is refused in any case; creating with two messages moves both", async () => {
    const folders = [...STANDARD_FOLDERS, folder("Projects/Receipts", null, { name: "Receipts", depth: 1 })];
    const page = await open(mailCore(box([message("2"), message("1")], folders)));
    await openFirst(page, ["2", "1"]);
    await page.keyboard.press("Shift+ArrowDown");
    await page.locator('.reader-toolbar button[aria-label="Move to…"]').click();
    await page.locator(".toolbar-menu .menu-item", { hasText: "New Folder…" }).click();
    const dialog = page.locator(".dialog.new-folder");
    await expect.poll(() => dialog.locator(".note").textContent()).toBe("The 2 messages will move into the new folder.");
    const name = dialog.locator('input[placeholder="Receipts"]');
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).placeholder)).toBe("Receipts");
    await name.fill("inbox");
    await expect.poll(() => dialog.locator(".error").textContent()).toBe("A folder named “inbox” is already there.");
    expect(await dialog.locator('button[type="submit"]').isDisabled()).toBe(true);
    await name.fill("receipts");
    expect(await dialog.locator(".error").count()).toBe(0);
    await dialog.locator("select").selectOption("Projects");
    await expect.poll(() => dialog.locator(".error").textContent()).toBe("A folder named “receipts” is already there.");
    await dialog.locator("select").selectOption("");
    expect(await dialog.locator('button[type="submit"]').textContent()).toBe("Create and Move");
    await dialog.locator('button[type="submit"]').click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await callsOf(page, "create_folder")).toEqual([{ accountId: "a1", name: "receipts", parentId: null }]);
    expect(await callsOf(page, "move_messages")).toEqual([
      { accountId: "a1", folderId: "INBOX", messageIds: ["2", "1"], destFolderId: "receipts" },
    ]);
  });

  test("new folder from the sidebar: a failure stays in the dialog", async () => {
    const page = await open({ ...mailCore(box([message("1")])), failures: { create_folder: "Folder exists on the server" } });
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    await page.locator(".sidebar").getByTitle("New Folder").click();
    const dialog = page.locator(".dialog.new-folder");
    expect(await dialog.locator('button[type="submit"]').textContent()).toBe("Create");
    await dialog.locator("input").fill("Bills");
    await dialog.locator("input").press("Enter");
    await expect.poll(() => dialog.locator(".error").textContent()).toBe("Folder exists on the server");
    await page.keyboard.press("Escape");
    await expect.poll(() => dialog.count()).toBe(0);
  });
});

describe("reader", () => {
  const hostile =
    '<html><head><meta http-equiv="refresh" content="0;url=https://127.0.0.1:9/refresh"><script>parent.__pwned = 1</script></head>' +
    '<body><p id="hi">Hello <b>there</b></p><img src="x" onerror="parent.__pwned = 2">' +
    '<a id="js" href="javascript:parent.__pwned=3">js</a><a id="web" href="https://127.0.0.1:9/page">web</a>' +
    '<form action="https://127.0.0.1:9/post"><input name="q"><button>go</button></form>' +
    '<iframe src="https://127.0.0.1:9/frame"></iframe><div onclick="parent.__pwned=4">click</div></body></html>';

  test("hostile mail shows sanitised content in a script-less frame, and only clicked links leave", async () => {
    const page = await open(mailCore(box([message("1")], STANDARD_FOLDERS, { details: { "1": { html: hostile } } })));
    await openFirst(page, ["1"]);
    const frame = page.locator('iframe[title="Message body"]');
    await expect.poll(() => frame.evaluate((f) => (f as HTMLIFrameElement).style.visibility)).toBe("visible");
    expect(await frame.getAttribute("sandbox")).toBe("allow-same-origin allow-popups");
    const inner = await frame.evaluate((f) => {
      const doc = (f as HTMLIFrameElement).contentDocument!;
      return {
        text: doc.getElementById("hi")?.textContent,
        scripts: doc.querySelectorAll("script, form, input, button, iframe, meta[http-equiv]").length,
        handlers: [...doc.querySelectorAll("*")].filter((e) => [...e.attributes].some((a) => a.name.startsWith("on"))).length,
        js: doc.getElementById("js")?.getAttribute("href") ?? null,
        web: [doc.getElementById("web")?.getAttribute("target"), doc.getElementById("web")?.getAttribute("rel")],
      };
    });
    expect(inner).toEqual({ text: "Hello there", scripts: 0, handlers: 0, js: null, web: ["_blank", "noopener noreferrer"] });
    await page.frameLocator('iframe[title="Message body"]').locator("#web").click();
    await expect.poll(() => callsOf(page, "plugin:opener|open_url")).toEqual([{ url: "https://127.0.0.1:9/page" }]);
    await page.frameLocator('iframe[title="Message body"]').locator("#js").click();
    await page.waitForTimeout(300);
    expect(await page.evaluate(() => (window as any).__pwned)).toBeUndefined();
    expect(await callsOf(page, "plugin:opener|open_url")).toHaveLength(1);
    expect(page.url()).toMatch(/index\.html$/);
  });

  test("a link written with line breaks or a scheme in capitals opens as the browser reads it", async () => {
    const html =
      '<p><a id="blank" href="https://127.0.0.1:9/bl\n\tank">blank</a> <a id="caps" href="HTTPS://127.0.0.1:9/Caps">caps</a>' +
      ' <a id="mail" href=" MAILTO:someone@x.org">mail</a></p>';
    const page = await open(mailCore(box([message("1")], STANDARD_FOLDERS, { details: { "1": { html } } })));
    await openFirst(page, ["1"]);
    const frame = page.locator('iframe[title="Message body"]');
    await expect.poll(() => frame.evaluate((f) => (f as HTMLIFrameElement).style.visibility)).toBe("visible");
    const body = page.frameLocator('iframe[title="Message body"]');
    await body.locator("#blank").click();
    await body.locator("#caps").click();
    await expect.poll(() => callsOf(page, "plugin:opener|open_url")).toEqual([
      { url: "https://127.0.0.1:9/blank" },
      { url: "https://127.0.0.1:9/Caps" },
    ]);
    await body.locator("#mail").click();
    await expect.poll(() => callsOf(page, "open_compose_window")).toHaveLength(1);
  });

  test("a right-to-left override in a name turns only that name, never the addresses beside it", async () => {
    const from = { name: "\u202eAlice", email: "alice@x.org" };
    const to = [{ name: "\u202eBob", email: "bob@x.org" }, { name: "Carol", email: "carol@x.org" }];
    const page = await open(mailCore(box([message("1", { from, to })], STANDARD_FOLDERS, { details: { "1": { from, to, text: "Hi" } } })));
    await openFirst(page, ["1"]);
    await page.locator(".reader-when .btn.link").click();
    // Where two words of a line are drawn: the first word must stand left of the second.
    const order = (selector: string, first: string, second: string) =>
      page.locator(selector).evaluate(
        (el, words) => {
          const rectOf = (word: string) => {
            const walker = el.ownerDocument.createTreeWalker(el, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode()) {
              const at = node.textContent!.indexOf(word);
              if (at < 0) continue;
              const range = el.ownerDocument.createRange();
              range.setStart(node, at);
              range.setEnd(node, at + word.length);
              return range.getBoundingClientRect();
            }
            throw new Error(`no ${word}`);
          };
          return rectOf(words[0]).right <= rectOf(words[1]).left;
        },
        [first, second],
      );
    expect(await page.locator(".reader-to").textContent()).toBe("To: \u202eBob, Carol");
    expect(await order(".reader-to", "Bob", "Carol")).toBe(true);
    const details = page.locator(".reader-details > div");
    expect(await details.nth(0).textContent()).toBe("From: \u202eAlice <alice@x.org>");
    expect(await order(".reader-details > div:nth-child(1)", "Alice", "alice@x.org")).toBe(true);
    expect(await order(".reader-details > div:nth-child(2)", "bob@x.org", "Carol")).toBe(true);
  });

  test.each([
    ["greys on white", '<div style="color:#333;background:#fff">grey</div>', "false"],
    ["a coloured table", '<table bgcolor="#336699"><tr><td>blue</td></tr></table>', "true"],
    ["a background image", '<div style="background-image:url(x.png)">img</div>', "true"],
    ["a link colour rule only", "<style>a:hover{color:#0366d6}</style><p>text</p>", "false"],
    ["a transparent rgba background", '<p style="background:rgba(255,255,255,0)">t</p>', "true"],
  ])("in the dark theme, %s is on white: %s", async (_name, html, white) => {
    const page = await open(mailCore(box([message("1")], STANDARD_FOLDERS, { details: { "1": { html } } })), { colorScheme: "dark" });
    await openFirst(page, ["1"]);
    await expect.poll(() => page.locator('iframe[title="Message body"]').getAttribute("data-white")).toBe(white);
  });

  test("a tall message gets the frame's height; attachments open, save and show invitations", async () => {
    const html = `<div style="height:3000px">tall</div>`;
    const attachments = [
      { id: "0", name: "report.pdf", size: 2048, mimeType: "application/pdf" },
      { id: "1", name: "invite.ics", size: 300, mimeType: "text/calendar" },
    ];
    const page = await open({
      ...mailCore(box([message("1")], STANDARD_FOLDERS, { details: { "1": { html, attachments } } })),
      answers: {
        list_accounts: [ACCOUNT],
        get_signatures: null,
        sender_logo: null,
        file_icon: null,
        calendar_invite: { title: "Standup", start: "2026-06-10", end: "2026-06-11", allDay: true, location: "Room 1", method: "REQUEST", cancelled: false },
      },
    });
    await openFirst(page, ["1"]);
    const frame = page.locator('iframe[title="Message body"]');
    await expect.poll(async () => (await frame.boundingBox())?.height ?? 0).toBeGreaterThan(3000);
    const tile = page.locator(".attachment", { hasText: "report.pdf" });
    expect(await tile.getAttribute("title")).toBe("Double-click to open report.pdf");
    await tile.dblclick();
    await expect.poll(() => callsOf(page, "open_attachment")).toEqual([{ accountId: "a1", folderId: "INBOX", messageId: "1", attachmentId: "0" }]);
    await tile.getByTitle("Save to Downloads").click();
    await expect.poll(() => page.locator(".toast").textContent()).toBe("Saved to /home/me/Downloads/0");
    const card = page.locator(".attachment.invite");
    expect(await card.getAttribute("title")).toBe("Click to add invite.ics to Calendar");
    await expect.poll(() => card.locator(".invite-title").textContent()).toBe("Standup");
    expect(await card.locator(".invite-details").textContent()).toMatch(/ · All day · Room 1$/);
    expect(await card.locator(".invite-action").textContent()).toBe("Click to add to Calendar");
    expect(await callsOf(page, "file_icon")).toEqual([{ extension: "pdf" }]);
  });

  test("huge headers show their first few and 'and N more'; the body stays in sight", async () => {
    const to = Array.from({ length: 10_000 }, (_, i) => ({ name: `Person ${i}`, email: `p${i}@x.org` }));
    // Every attachment of its own type, so that each shown one asks for its own icon.
    const attachments = Array.from({ length: 5000 }, (_, i) => ({ id: String(i), name: `file-${i}.t${i}`, size: 100, mimeType: "application/octet-stream" }));
    const page = await open(
      mailCore(box([message("1", { to: to.slice(0, 3) })], STANDARD_FOLDERS, { details: { "1": { to, cc: to.slice(0, 7), text: "The body", attachments } } })),
      { viewport: { width: 1280, height: 720 } },
    );
    await openFirst(page, ["1"]);
    const head = page.locator(".reader-to");
    await expect.poll(() => head.textContent()).toBe("To: Person 0, Person 1, Person 2, Person 3, Person 4 and 9,995 more");
    expect(await page.locator(".attachment").count()).toBe(6);
    expect(await page.locator(".attachments > .more").textContent()).toBe("and 4,994 more");
    // Only the tiles shown ask for their icons.
    expect((await callsOf(page, "file_icon")).length).toBeLessThanOrEqual(6);
    const frame = page.locator('.reader iframe[title="Message body"]');
    await expect.poll(() => frame.evaluate((f) => (f as HTMLIFrameElement).contentDocument?.body?.textContent ?? "")).toBe("The body");
    expect((await frame.boundingBox())!.y).toBeLessThan(720);

    await page.locator(".reader-when .btn.link").click();
    const details = page.locator(".reader-details");
    expect(await details.textContent()).toContain("To: Person 0 <p0@x.org>, Person 1 <p1@x.org>, Person 2 <p2@x.org>, Person 3 <p3@x.org>, Person 4 <p4@x.org> and 9,995 more");
    expect(await details.textContent()).toContain("Cc: Person 0 <p0@x.org>, Person 1 <p1@x.org>, Person 2 <p2@x.org>, Person 3 <p3@x.org>, Person 4 <p4@x.org> and 2 more");

    // Expanding draws what is in sight within a frame; the rest follows as the reader scrolls.
    const expand = (selector: string) =>
      page.evaluate(
        (sel) =>
          new Promise<number>((done) => {
            const start = performance.now();
            (document.querySelector(sel) as HTMLElement).click();
            requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
          }),
        selector,
      );
    // Scrolls the reader to its end, a frame at a time, until `selector` matches `count` elements.
    const scrollToEnd = (selector: string, count: number) =>
      page.evaluate(
        async ({ selector, count }) => {
          const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          for (let i = 0; i < 400 && document.querySelectorAll(selector).length < count; i++) {
            const scroll = document.querySelector(".reader-scroll")!;
            scroll.scrollTop = scroll.scrollHeight;
            await frame();
          }
        },
        { selector, count },
      );
    const recipientsMs = await expand(".reader-to .more");
    const drawnTo = await head.evaluate((e) => e.querySelectorAll("bdi").length);
    expect(drawnTo).toBeLessThan(10_000);
    expect(await head.textContent()).toMatch(/^To: Person 0, Person 1, .*, …$/);
    await scrollToEnd(".reader-to bdi", 10_000);
    expect(await head.textContent()).toMatch(/^To: Person 0, .*, Person 9999$/);

    const attachmentsMs = await expand(".attachments > .more");
    const drawnTiles = await page.locator(".attachment").count();
    expect(drawnTiles).toBeLessThan(5000);
    await scrollToEnd(".attachment", 5000);
    expect(await page.locator(".attachment").count()).toBe(5000);
    expect(await page.locator(".attachments > .more-pending").count()).toBe(0);
    console.log(
      `[and N more] 10,000 recipients: ${Math.round(recipientsMs)} ms to the next frame (${drawnTo} drawn); ` +
        `5,000 attachments: ${Math.round(attachmentsMs)} ms to the next frame (${drawnTiles} drawn)`,
    );
  });

  test("an inline picture named twice is given once and shown from the reader's own object URL", async () => {
    const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    const html = '<p><img id="a" src="cid:logo@x"><img id="b" src="cid:logo@x"><img id="c" src="blob:https://127.0.0.1:9/x"></p>';
    const inlineParts = [{ contentId: "logo@x", mimeType: "image/png", data: png }];
    const page = await open(mailCore(box([message("1")], STANDARD_FOLDERS, { details: { "1": { html, inlineParts } } })));
    await openFirst(page, ["1"]);
    const frame = page.locator('iframe[title="Message body"]');
    await expect.poll(() => frame.evaluate((f) => (f as HTMLIFrameElement).style.visibility)).toBe("visible");
    const images = () =>
      frame.evaluate((f) => {
        const doc = (f as HTMLIFrameElement).contentDocument!;
        const img = (id: string) => doc.getElementById(id) as HTMLImageElement;
        return { a: img("a").getAttribute("src"), b: img("b").getAttribute("src"), c: img("c").getAttribute("src"), width: img("a").naturalWidth };
      });
    await expect.poll(async () => (await images()).width).toBe(1);
    const seen = await images();
    expect(seen.a).toMatch(/^blob:/);
    expect(seen.b).toBe(seen.a);
    // A blob: URL that the mail writes itself is not one of the reader's and does not survive.
    expect(seen.c).toBeNull();
  });

  test("the empty reader greets by name and counts the view", async () => {
    const page = await open(mailCore(box([message("1", { unread: true })], [folder("INBOX", "inbox", { unread: 1, total: 1 })])));
    await expect.poll(() => rowIds(page)).toEqual(["1"]);
    expect(await page.locator(".empty-state h2").textContent()).toMatch(/^(Working late|Good morning|Good afternoon|Good evening), Me$/);
    expect(await page.locator(".empty-status").textContent()).toBe("1 unread message in Inbox.");
  });
});
