// The settings window's other tabs against the fake core, and the About dialog of the main window.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { type FakeCoreConfig, type Session } from "./harness";
import { calls, callsOf, sentToMain, emit, stored, settingsBrowser } from "./settings-page";

const open = settingsBrowser();
const storedSettings = async (page: Page) => JSON.parse((await stored(page, "larkpost.settings")) ?? "null");

const icloud = { id: "i1", kind: "icloud", name: "Home", email: "ann@icloud.com", displayName: "Ann A." };
const gmail = { id: "g1", kind: "gmail", name: "Personal", email: "ann@gmail.com", displayName: "Ann", googleClientId: "x.apps.googleusercontent.com" };
const outlook = { id: "m1", kind: "microsoft", name: "Work", email: "ann@contoso.com", displayName: "Ann C." };
const accounts = [icloud, gmail, outlook];

const onTab = (tab: string, fake: FakeCoreConfig = {}, options: Parameters<Session["open"]>[1] = {}) =>
  open(`?settings=${tab}`, { ...fake, answers: { list_accounts: accounts, ...fake.answers } }, options).then(async (page) => {
    await page.locator(".settings-tabs").waitFor();
    return page;
  });
const switchOf = (page: Page, name: string) => page.getByRole("switch", { name, exact: true });
const rowOf = (page: Page, title: string) => page.locator(".setting-row").filter({ has: page.locator(".setting-title", { hasText: title }) });

/** The last settings object the window sent to the main window (it is also what it stored). */
const lastSent = async (page: Page) => (await sentToMain(page, "settings-changed")).at(-1) as Record<string, unknown> | undefined;

describe("Appearance", () => {
  test("switches and menus store their settings and send the whole object", async () => {
    const page = await onTab("appearance", {}, { colorScheme: "light" });
    await page.getByRole("radiogroup", { name: "Theme" }).getByRole("radio", { name: "Dark" }).click();
    await expect.poll(async () => (await lastSent(page))?.theme).toBe("dark");
    expect((await storedSettings(page)).theme).toBe("dark");
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe("dark");
    expect(await rowOf(page, "Light reading pane in dark mode").locator(".note").textContent()).toBe("Shows messages on a light background.");
    await switchOf(page, "Light reading pane in dark mode").click();
    await page.getByRole("radiogroup", { name: "List preview" }).getByRole("radio", { name: "3 lines" }).click();
    await page.getByLabel("Mark as read").selectOption({ label: "Never" });
    await page.getByLabel("Compose messages in").selectOption({ label: "Plain Text" });
    await page.getByLabel("Always show Bcc").check();
    await expect.poll(async () => (await lastSent(page))?.alwaysShowBcc).toBe(true);
    const sent = (await lastSent(page))!;
    expect(sent).toMatchObject({ theme: "dark", lightReader: true, previewLines: 3, markReadDelay: -1, composeFormat: "plain", alwaysShowBcc: true });
    expect(await storedSettings(page)).toEqual(sent);
    expect(await page.getByLabel("Mark as read").locator("option").allTextContents()).toEqual([
      "Immediately", "After 1 second", "After 2 seconds", "After 3 seconds", "After 5 seconds", "After 10 seconds", "After 30 seconds", "Never",
    ]);
  });

  test("the light-pane switch is dimmed and disabled under a light theme", async () => {
    const page = await onTab("appearance", {}, { colorScheme: "light" });
    const row = rowOf(page, "Light reading pane in dark mode");
    expect(await row.getAttribute("class")).toContain("disabled");
    expect(await switchOf(page, "Light reading pane in dark mode").isDisabled()).toBe(true);
    expect(await row.locator(".note").textContent()).toBe("Applies when the theme is dark.");
  });

  test("without threading the reading pane shows the single message chosen and disabled, the stored value untouched", async () => {
    const storage = { "larkpost.settings": JSON.stringify({ threading: true, readingPane: "conversation" }) };
    const page = await onTab("appearance", {}, { storage });
    const whole = page.getByRole("radio", { name: "Show all messages from selected conversation" });
    const single = page.getByRole("radio", { name: "Show only selected message" });
    expect(await whole.isChecked()).toBe(true);
    await switchOf(page, "Organize by conversation").click();
    await expect.poll(() => single.isChecked()).toBe(true);
    expect(await single.isDisabled()).toBe(true);
    expect(await switchOf(page, "Expand conversations by default").isDisabled()).toBe(true);
    expect((await storedSettings(page)).readingPane).toBe("conversation");
    expect(await rowOf(page, "How do you want your reading pane to be organized?").locator(".note").textContent()).toBe(
      "Applies when Organize by conversation is on.",
    );
  });

  test.each<[string, string, string[]]>([
    ["the address book is there", "authorized", ["Contacts (the address book on this computer)", "People you've written to", "People in your mail (from the past year)"]],
    ["the address book is missing", "unsupported", ["Gmail", "Microsoft", "People you've written to", "People in your mail (from the past year)"]],
  ])("suggestion sources when %s", async (_, status, labels) => {
    const page = await onTab("appearance", { answers: { contacts_status: status, account_contacts: [] } });
    const group = page.getByRole("group", { name: "Suggest from" });
    await group.waitFor();
    await expect.poll(() => group.locator(".check").allTextContents()).toEqual(labels);
    await switchOf(page, "Suggest addresses as you type").click();
    await expect.poll(() => group.count()).toBe(0);
  });

  test("address book access: asking, then refused", async () => {
    const page = await onTab("appearance", {
      handler: (cmd, _args, data) => {
        if (cmd === "contacts_status") return data.asked ? "denied" : "notDetermined";
        if (cmd === "request_contacts_access") {
          data.asked = true;
          return false;
        }
        return undefined;
      },
      data: { asked: false },
    });
    await page.getByRole("button", { name: "Allow Access to Contacts…" }).click();
    await page.getByText("Larkpost doesn't have access to your address book. Allow it in your system settings.").waitFor();
    expect((await calls(page)).map((c) => c.cmd).filter((c) => c.startsWith("contacts_") || c.startsWith("request_"))).toEqual([
      "contacts_status", "request_contacts_access", "contacts_status",
    ]);
  });

  test("account contacts: statuses, connecting and removing", async () => {
    const page = await onTab("appearance", {
      handler: (cmd, args, data) => {
        if (cmd === "contacts_status") return "unsupported";
        if (cmd === "account_contacts") return data.list;
        if (cmd === "connect_account_contacts") {
          data.list = data.list.map((e: { accountId: string }) => (e.accountId === args.accountId ? { ...e, connected: true } : e));
          return 1;
        }
        if (cmd === "disconnect_account_contacts") {
          data.list = data.list.map((e: { accountId: string }) => (e.accountId === args.accountId ? { ...e, connected: false } : e));
          return null;
        }
        return undefined;
      },
      data: {
        list: [
          { accountId: "g1", connected: false, unavailable: null },
          { accountId: "m1", connected: false, unavailable: "Your organisation doesn't allow this." },
        ],
      },
    });
    const rows = page.locator(".account-contact-row");
    await rows.first().waitFor();
    expect(await rows.locator(".contact-status").allTextContents()).toEqual(["Contacts not connected", "Your organisation doesn't allow this."]);
    expect(await rows.nth(1).getByRole("button").count()).toBe(0);
    await rows.first().getByRole("button", { name: "Allow Contacts…" }).click();
    await expect.poll(() => rows.first().locator(".contact-status").textContent()).toBe("Connected. 1 address found.");
    await rows.first().getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => rows.first().locator(".contact-status").textContent()).toBe("Contacts not connected");
    expect(await callsOf(page, "connect_account_contacts")).toEqual([{ accountId: "g1" }]);
    expect(await callsOf(page, "disconnect_account_contacts")).toEqual([{ accountId: "g1" }]);
    // Unchecking Gmail leaves only the Microsoft row.
    await page.getByRole("checkbox", { name: "Gmail" }).uncheck();
    await expect.poll(() => rows.count()).toBe(1);
  });

  test("a failing connection shows its text as an error; no account of the kinds says so", async () => {
    const page = await onTab("appearance", {
      answers: { contacts_status: "unsupported", account_contacts: [{ accountId: "g1", connected: false, unavailable: null }] },
      failures: { connect_account_contacts: "Google refused: access_denied" },
    });
    await page.getByRole("button", { name: "Allow Contacts…" }).click();
    const status = page.locator(".contact-status.error");
    await status.waitFor();
    expect(await status.textContent()).toBe("Google refused: access_denied");

    const empty = await onTab("appearance", { answers: { contacts_status: "unsupported", account_contacts: [] } });
    await empty.getByText("Add a Gmail or Microsoft account to use its contacts.").waitFor();
  });
});

describe("Fonts & Colors", () => {
  test("font rows write complete font objects; a custom family asks for its name", async () => {
    const page = await onTab("fonts");
    expect(await page.getByLabel("Reading font").locator("option").allTextContents()).toEqual([
      "System", "Helvetica", "Avenir", "Verdana", "Georgia", "Charter", "Palatino", "Times", "Monospace", "Custom…",
    ]);
    await page.getByLabel("Writing size").selectOption("20");
    await page.getByLabel("Reading font").selectOption({ label: "Custom…" });
    await page.getByLabel("Reading custom font name").fill("IBM Plex Sans");
    await expect.poll(async () => (await lastSent(page))?.readingFont).toEqual({ family: "custom", size: 15, custom: "IBM Plex Sans" });
    expect((await lastSent(page))?.writingFont).toEqual({ family: "system", size: 20 });
    const preview = page.locator(".font-preview").first();
    expect(await preview.textContent()).toBe("Thanks for the update. I'll review the itinerary tonight and confirm by morning.");
    expect(await preview.evaluate((el) => getComputedStyle(el).fontFamily)).toMatch(/^"IBM Plex Sans"/);
    expect(await page.locator(".font-preview").nth(1).evaluate((el) => getComputedStyle(el).fontSize)).toBe("20px");
  });

  test("quote colours: pickers follow the switch and the preview", async () => {
    const page = await onTab("fonts");
    await page.getByLabel("Level Two color").selectOption({ label: "Red" });
    await expect.poll(async () => (await lastSent(page))?.quoteColors).toEqual({ enabled: true, levels: ["purple", "red", "green"] });
    const third = page.locator(".quote-level").nth(2);
    expect(await third.locator(".quote-bar").evaluateAll((bars) => bars.map((b) => getComputedStyle(b).backgroundColor))).toEqual([
      "rgb(200, 79, 224)", "rgb(239, 68, 68)", "rgb(79, 197, 106)",
    ]);
    await page.getByLabel("Color quoted text").uncheck();
    await expect.poll(() => page.getByLabel("Level One color").isDisabled()).toBe(true);
    expect((await lastSent(page))?.quoteColors).toEqual({ enabled: false, levels: ["purple", "red", "green"] });
  });
});

const signatureSettings = {
  signatures: [
    { id: "s1", name: "Work", html: "<div>Ann Example</div><div>CEO<br>Acme</div>" },
    { id: "s2", name: "", html: "" },
  ],
  accountDefaults: { i1: "s1", g1: "s1", m1: "s2" },
  placeAboveQuote: false,
  matchFont: true,
};
type Signatures = typeof signatureSettings;
const lastSignatures = async (page: Page) => (await sentToMain(page, "settings-signatures")).at(-1) as Signatures | undefined;
const onSignatures = (fake: FakeCoreConfig = {}, options: Parameters<Session["open"]>[1] = {}) =>
  onTab("signatures", { ...fake, answers: { get_signatures: signatureSettings, save_signatures: null, ...fake.answers } }, options);

describe("Signatures", () => {
  test("the list, the selected signature and the account defaults", async () => {
    const page = await onSignatures();
    const items = page.getByRole("listbox", { name: "Signatures" }).getByRole("option");
    await items.first().waitFor();
    expect(await items.locator(".signature-name").allTextContents()).toEqual(["Work", "Untitled"]);
    expect(await items.locator(".signature-preview").allTextContents()).toEqual(["Ann Example CEO Acme", "Empty signature"]);
    expect(await items.locator(".signature-users").allTextContents()).toEqual([" Home, Personal", " Work"]);
    expect(await items.first().getAttribute("aria-selected")).toBe("true");
    expect(await page.getByLabel("Signature name").inputValue()).toBe("Work");
    expect(await page.getByRole("textbox", { name: "Signature", exact: true }).innerHTML()).toBe(signatureSettings.signatures[0].html);
    expect(await page.locator(".check", { hasText: "Always match my writing font" }).textContent()).toBe("Always match my writing font (System 14)");
    expect(await page.getByLabel("Default signature for Work").locator("option").allTextContents()).toEqual(["None", "Work", "Untitled"]);
    await page.getByLabel("Default signature for Home").selectOption({ label: "None" });
    await page.getByLabel("Place signature above quoted text in replies and forwards").check();
    await expect.poll(async () => (await lastSignatures(page))?.placeAboveQuote).toBe(true);
    expect((await lastSignatures(page))?.accountDefaults).toEqual({ g1: "s1", m1: "s2" });
    expect(await page.locator(".dialog.settings.signatures").count()).toBe(1);
  });

  test("edits go to the main window at once and are saved once, 400 ms after the last", async () => {
    const page = await onSignatures({}, { clock: true });
    await page.getByLabel("Signature name").waitFor();
    await page.clock.pauseAt(Date.now() + 5_000);
    await page.getByLabel("Signature name").click();
    await page.keyboard.press("End");
    await page.getByLabel("Signature name").pressSequentially("!!");
    const editor = page.getByRole("textbox", { name: "Signature", exact: true });
    await editor.click();
    await page.keyboard.press("End");
    await page.keyboard.type("x");
    await expect.poll(async () => (await lastSignatures(page))?.signatures[0].html).toContain("x");
    expect((await lastSignatures(page))?.signatures[0].name).toBe("Work!!");
    await page.clock.runFor(399);
    expect(await callsOf(page, "save_signatures")).toEqual([]);
    await page.clock.runFor(2);
    await expect.poll(() => callsOf(page, "save_signatures")).toHaveLength(1);
    expect((await callsOf(page, "save_signatures"))[0]).toEqual({ settings: await lastSignatures(page) });
  });

  test("a failed save only reaches the console", async () => {
    const page = await onSignatures({ failures: { save_signatures: "Network error: disk full" } });
    const errors: string[] = [];
    page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
    await page.getByLabel("Signature name").fill("Home");
    await expect.poll(() => errors).toContain("Couldn't save signatures");
    expect(await page.getByRole("alert").count()).toBe(0);
  });

  test("adding names the signature by count and selects its name; deleting the last shows the empty state", async () => {
    const page = await onSignatures();
    await page.getByRole("button", { name: "Add signature" }).click();
    await expect.poll(() => page.getByLabel("Signature name").inputValue()).toBe("Signature 3");
    expect(await page.getByLabel("Signature name").evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 11]);
    const added = (await lastSignatures(page))!.signatures[2];
    expect(added.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(added.html).toBe("");
    await page.getByRole("button", { name: "Delete signature" }).click();
    await expect.poll(() => page.getByLabel("Signature name").inputValue()).toBe("");
    expect(await page.getByRole("option", { selected: true }).locator(".signature-name").textContent()).toBe("Untitled");
    expect((await callsOf(page, "plugin:dialog|message"))[0]).toMatchObject({ message: 'Delete the signature "Signature 3"?', okLabel: "Delete" });
  });

  test("deleting the only signature leaves the empty state and no defaults naming it", async () => {
    const one = { ...signatureSettings, signatures: [signatureSettings.signatures[0]], accountDefaults: { i1: "s1", g1: "s1" } };
    const page = await onSignatures({ answers: { get_signatures: one } });
    await page.getByRole("button", { name: "Delete signature" }).click();
    await page.getByText("No signatures yet.").waitFor();
    expect(await page.getByRole("button", { name: "Create a Signature" }).count()).toBe(1);
    expect(await page.getByRole("button", { name: "Import from an HTML file…" }).count()).toBe(1);
    expect(await lastSignatures(page)).toMatchObject({ signatures: [], accountDefaults: {} });
    expect(await page.getByRole("button", { name: "Delete signature" }).isDisabled()).toBe(true);
  });

  test.each<[string, string, string, string]>([
    ["Work.HTM", "<html><head><style>p{color:red}</style></head><body>\n<div>Ann</div>\n</body></html>", "Work", "<div>Ann</div>"],
    ["a.b.html", "<p onclick=\"steal()\">Hi<script>steal()</script></p>", "a.b", "<p>Hi</p>"],
    [".html", "<style>*{display:none}</style><b>Bold</b>", "Imported signature", "<b>Bold</b>"],
    ["links.htm", "<a href=\"javascript:steal()\">x</a> <a href=\"https://e.org\">e</a>", "links",
      "<a>x</a> <a href=\"https://e.org\" target=\"_blank\" rel=\"noopener noreferrer\">e</a>"],
    ["forms.html", "<form action=\"https://evil.org\"><input name=\"p\"><button>Go</button></form><iframe src=\"https://evil.org\"></iframe><object data=\"x\"></object><embed src=\"x\">ok",
      "forms", "Gook"],
    ["img.html", "<img src=\"cid:logo\" onerror=\"steal()\" alt=\"Logo\">", "img", "<img src=\"cid:logo\" alt=\"Logo\">"],
  ])("importing %s", async (file, content, name, html) => {
    const page = await onSignatures();
    await page.getByLabel("Signature name").waitFor();
    await page.locator("input[data-role=signature-import]").setInputFiles({ name: file, mimeType: "text/html", buffer: Buffer.from(content) });
    await expect.poll(async () => (await lastSignatures(page))?.signatures.length).toBe(3);
    const added = (await lastSignatures(page))!.signatures[2];
    expect(added).toMatchObject({ name, html });
    expect(await page.getByLabel("Signature name").inputValue()).toBe(name);
  });

  test.each<[string, string | null, boolean]>([
    ["a web address", "https://larkpost.example/ ", true],
    ["a telephone number", "TEL:+441234", true],
    ["a script", "javascript:steal()", false],
    ["a cancelled question", null, false],
  ])("Link with %s", async (_, answer, linked) => {
    const page = await onSignatures();
    const editor = page.getByRole("textbox", { name: "Signature", exact: true });
    await editor.waitFor();
    await editor.click();
    await page.keyboard.press("Control+A");
    page.once("dialog", (dialog) => {
      expect(dialog.message()).toBe("Link address");
      expect(dialog.defaultValue()).toBe("https://");
      return answer === null ? dialog.dismiss() : dialog.accept(answer);
    });
    await page.getByRole("button", { name: "Link" }).click();
    await page.waitForTimeout(100);
    // The selection spans two blocks, so a link is made in each.
    const links = await editor.locator("a").evaluateAll((as) => as.map((a) => a.getAttribute("href")));
    expect(links).toEqual(linked ? [answer!.trim(), answer!.trim()] : []);
    if (linked) expect((await lastSignatures(page))?.signatures[0].html).toContain(`href="${answer!.trim()}"`);
  });
});

describe("Smart Inbox", () => {
  test("VIPs per account: added trimmed and lower-cased, sorted, removable; each change tells the main window", async () => {
    const page = await onTab("smart", {}, { storage: { "larkpost.vip.g1": JSON.stringify(["zed@x.org"]) } });
    expect(await page.getByLabel("Account").locator("option").allTextContents()).toEqual([
      "Home (ann@icloud.com)", "Personal (ann@gmail.com)", "Work (ann@contoso.com)",
    ]);
    await page.getByText("No VIPs yet. Add an address, or use Add Sender to VIP on a message.").waitFor();
    await page.getByLabel("Account").selectOption("g1");
    const add = page.getByRole("button", { name: "Add VIP" });
    expect(await add.isDisabled()).toBe(true);
    await page.getByLabel("Add a VIP").fill("  Bob@Example.COM ");
    await add.click();
    expect(await page.getByLabel("Add a VIP").inputValue()).toBe("");
    expect(await page.locator(".vip-row span").allTextContents()).toEqual(["bob@example.com", "zed@x.org"]);
    expect(JSON.parse((await stored(page, "larkpost.vip.g1"))!)).toEqual(["zed@x.org", "bob@example.com"]);
    await page.getByLabel("Add a VIP").fill("not an address");
    await add.click();
    expect(JSON.parse((await stored(page, "larkpost.vip.g1"))!)).toHaveLength(2);
    await page.getByRole("button", { name: "Remove zed@x.org" }).click();
    expect(JSON.parse((await stored(page, "larkpost.vip.g1"))!)).toEqual(["bob@example.com"]);
    expect(await sentToMain(page, "settings-vips")).toEqual(["g1", "g1"]);
  });

  test("a VIP added in the main window shows up", async () => {
    const page = await onTab("smart");
    await page.getByText("No VIPs yet. Add an address, or use Add Sender to VIP on a message.").waitFor();
    await page.evaluate(() => localStorage.setItem("larkpost.vip.i1", JSON.stringify(["vip@x.org"])));
    await emit(page, "settings-vips", "i1", "settings");
    await expect.poll(() => page.locator(".vip-row span").allTextContents()).toEqual(["vip@x.org"]);
  });

  test("placed senders in order, moved and released", async () => {
    const storage = { "larkpost.settings": JSON.stringify({ smartInboxSenders: { "news@b.org": "newsletters", "amy@a.org": "personal" } }) };
    const page = await onTab("smart", {}, { storage });
    const menus = page.getByRole("combobox", { name: /^Bucket for / });
    await menus.first().waitFor();
    expect(await menus.evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")))).toEqual(["Bucket for amy@a.org", "Bucket for news@b.org"]);
    await page.getByLabel("Bucket for amy@a.org").selectOption({ label: "Notifications" });
    await page.getByRole("button", { name: "Let Smart Inbox decide for news@b.org" }).click();
    await expect.poll(async () => (await lastSent(page))?.smartInboxSenders).toEqual({ "amy@a.org": "notifications" });
    expect(await rowOf(page, "Smart Inbox").count()).toBe(1);
    expect(await page.locator(".smart-explanation").getAttribute("class")).toContain("disabled");
    await switchOf(page, "Smart Inbox").click();
    await expect.poll(() => page.locator(".smart-explanation").getAttribute("class")).toBe("smart-explanation");
  });
});

describe("Notifications", () => {
  test("without Smart Inbox: notify for all or VIPs, with the link to the Smart Inbox tab", async () => {
    const page = await onTab("notifications");
    await page.getByRole("radiogroup", { name: "Notify for" }).getByRole("radio", { name: "VIPs only" }).click();
    await expect.poll(async () => ((await lastSent(page))?.notifications as { from: string }).from).toBe("vip");
    await page.getByRole("button", { name: "Smart Inbox" }).click();
    await expect.poll(() => page.getByRole("tab", { selected: true }).textContent()).toBe("Smart Inbox");
  });

  test("with Smart Inbox: one switch per section; everything off with notifications off", async () => {
    const page = await onTab("notifications", {}, { storage: { "larkpost.settings": JSON.stringify({ smartInbox: true }) } });
    await switchOf(page, "Notify for Newsletters").click();
    await expect.poll(async () => ((await lastSent(page))?.notifications as { sections: unknown }).sections).toEqual({
      vip: true, personal: true, notifications: false, newsletters: true,
    });
    await switchOf(page, "New mail notifications").click();
    for (const name of ["Notify for VIP", "Notify for Personal", "Notify for Notifications", "Notify for Newsletters"]) {
      expect(await switchOf(page, name).isDisabled()).toBe(true);
    }
    expect(await page.getByLabel("Sound").isDisabled()).toBe(true);
    expect(await page.getByRole("button", { name: "Send Test Notification" }).isDisabled()).toBe(true);
  });

  test("choosing a sound plays it; None plays nothing", async () => {
    const page = await onTab("notifications", { answers: { play_sound: null } });
    expect(await page.getByLabel("Sound").locator("option").allTextContents()).toEqual([
      "None", "Basso", "Blow", "Bottle", "Frog", "Funk", "Glass", "Hero", "Morse", "Ping", "Pop", "Purr", "Sosumi", "Submarine", "Tink",
    ]);
    await page.getByLabel("Sound").selectOption("Glass");
    await page.getByLabel("Sound").selectOption("");
    await expect.poll(async () => ((await lastSent(page))?.notifications as { sound: string }).sound).toBe("");
    expect(await callsOf(page, "play_sound")).toEqual([{ name: "Glass" }]);
  });

  test("the test notification, refused and then allowed", async () => {
    const page = await onTab("notifications", { notificationPermission: "prompt" });
    const note = rowOf(page, "Try it").locator(".note");
    expect(await note.textContent()).toBe("Banners and Do Not Disturb are set in your system settings, under Notifications.");
    await page.getByRole("button", { name: "Send Test Notification" }).click();
    await expect.poll(() => note.textContent()).toBe(
      "Notifications are turned off for Larkpost. Turn them on in your system settings, under Notifications.",
    );
    expect(await callsOf(page, "plugin:notification|notify")).toEqual([]);

    const allowed = await onTab("notifications", { notificationPermission: "granted" }, {
      storage: { "larkpost.settings": JSON.stringify({ notifications: { sound: "Ping" } }) },
    });
    await allowed.getByRole("button", { name: "Send Test Notification" }).click();
    await expect.poll(() => callsOf(allowed, "plugin:notification|notify")).toEqual([
      { title: "Larkpost", body: "This is how new mail will appear.", sound: "Ping" },
    ]);
  });

  test("a desktop without a notification service says so, and a later success restores the note", async () => {
    const page = await onTab("notifications", {
      notificationPermission: "granted",
      failures: { "plugin:notification|notify": "Notifications are not available on this desktop." },
    });
    const note = rowOf(page, "Try it").locator(".note");
    await page.getByRole("button", { name: "Send Test Notification" }).click();
    await expect.poll(() => note.textContent()).toBe("Notifications are not available on this desktop.");
    await page.evaluate(() => (window as unknown as { __fakeCore: { answer: (c: string, v: unknown) => void } }).__fakeCore.answer("plugin:notification|notify", null));
    await page.getByRole("button", { name: "Send Test Notification" }).click();
    await expect.poll(() => note.textContent()).toBe("Banners and Do Not Disturb are set in your system settings, under Notifications.");
  });
});

const aiOff = { provider: null, model: "", baseUrl: "" };
const onAi = (fake: FakeCoreConfig = {}) =>
  onTab("ai", { ...fake, answers: { get_ai_settings: aiOff, detect_ai_tools: [], save_ai_settings: null, ai_has_key: false, ...fake.answers } });
const status = (page: Page) => page.locator(".tab-ai .status");
const lastSaved = async (page: Page) => (await callsOf(page, "save_ai_settings")).at(-1)?.settings;

describe("AI", () => {
  test("Loading… until the settings arrive; Off explains the two ways", async () => {
    const page = await onTab("ai", {
      answers: { list_accounts: accounts, detect_ai_tools: [] },
      handler: (cmd) => (cmd === "get_ai_settings" ? new Promise(() => {}) : undefined),
    });
    await page.getByText("Loading…").waitFor();
    const off = await onAi();
    await off.getByRole("radiogroup", { name: "AI model source" }).waitFor();
    expect(await off.getByRole("radio", { name: "Off" }).getAttribute("aria-checked")).toBe("true");
    expect(await off.locator(".tab-ai > .help").textContent()).toBe(
      "Choose API key to use your own Anthropic, OpenAI or Google key, or On this computer to use Claude Code, Codex, Gemini CLI or Ollama with the account you already have.",
    );
  });

  test.each<[string, unknown[], string]>([
    ["only codex found picks codex", [{ provider: "codex", path: "/home/u/.npm/bin/codex", version: "codex-cli 0.46.0" }], "codex"],
    ["nothing found picks Claude Code", [], "claude-code"],
  ])("On this computer: %s", async (_, tools, provider) => {
    const page = await onAi({ answers: { detect_ai_tools: tools } });
    await page.getByRole("radio", { name: "On this computer" }).click();
    await expect.poll(() => lastSaved(page)).toEqual({ provider, model: "", baseUrl: "" });
    const choices = page.getByRole("radiogroup", { name: "AI tool" }).getByRole("radio");
    expect(await choices.locator(".ai-tool-label").allTextContents()).toEqual(["Claude Code", "OpenAI Codex", "Gemini CLI", "Ollama"]);
    expect(await choices.locator(".ai-tool-state").allTextContents()).toEqual(
      tools.length ? ["Not installed", "0.46.0", "Not installed", "Local server"] : ["Not installed", "Not installed", "Not installed", "Local server"],
    );
    expect(await page.getByRole("radio", { name: /OpenAI Codex/ }).getAttribute("aria-checked")).toBe(String(provider === "codex"));
    if (tools.length) await page.getByText("Found at /home/u/.npm/bin/codex").waitFor();
    // A tool's model menu starts with its default, which means the empty model.
    const model = page.getByRole("combobox", { name: "Model" });
    expect(await model.inputValue()).toBe("");
    expect(await callsOf(page, "list_ai_models")).toEqual([]);
    expect(await page.getByRole("button", { name: "Load Models" }).count()).toBe(0);
  });

  test("Claude Code suggests its model names and Other… switches to a field", async () => {
    const page = await onAi({ answers: { get_ai_settings: { provider: "claude-code", model: "", baseUrl: "" } } });
    const model = page.getByRole("combobox", { name: "Model" });
    await model.waitFor();
    expect(await model.locator("option").allTextContents()).toEqual(["Claude Code's default", "sonnet", "opus", "haiku", "Other…"]);
    await model.selectOption("opus");
    await expect.poll(() => lastSaved(page)).toEqual({ provider: "claude-code", model: "opus", baseUrl: "" });
    await model.selectOption({ label: "Other…" });
    const field = page.getByRole("textbox", { name: "Model" });
    expect(await field.getAttribute("placeholder")).toBe("Claude Code's default");
    await page.getByRole("button", { name: "List" }).click();
    await page.getByRole("combobox", { name: "Model" }).waitFor();
    expect(await page.locator(".tab-ai > .note").last().textContent()).toBe("The messages you use with AI features are sent to Anthropic.");
  });

  test("API key: a key saved in the keyring, models loaded, the first one chosen", async () => {
    const page = await onAi({
      handler: (cmd, _args, data) => {
        if (cmd === "ai_has_key") return data.hasKey;
        if (cmd === "set_ai_key") {
          data.hasKey = true;
          return null;
        }
        if (cmd === "list_ai_models") return ["claude-b", "claude-a"];
        return undefined;
      },
      data: { hasKey: false },
    });
    await page.getByRole("radio", { name: "API key" }).click();
    await expect.poll(() => lastSaved(page)).toEqual({ provider: "anthropic", model: "", baseUrl: "" });
    expect(await page.getByLabel("Provider").locator("option").allTextContents()).toEqual([
      "Anthropic (Claude)", "OpenAI", "Google Gemini", "OpenAI-compatible server",
    ]);
    await expect.poll(() => callsOf(page, "ai_has_key")).toEqual([{ provider: "anthropic" }]);
    // Without a stored key nothing is listed on its own.
    expect(await callsOf(page, "list_ai_models")).toEqual([]);
    expect(await page.getByLabel("API key", { exact: true }).getAttribute("placeholder")).toBe("Paste your key");
    const save = page.getByRole("button", { name: "Save" });
    await page.getByLabel("API key", { exact: true }).fill("   ");
    expect(await save.isDisabled()).toBe(true);
    await page.getByLabel("API key", { exact: true }).fill("sk-ant-123");
    await save.click();
    await expect.poll(() => status(page).textContent()).toBe("Key saved in your keyring.");
    expect(await callsOf(page, "set_ai_key")).toEqual([{ provider: "anthropic", key: "sk-ant-123" }]);
    expect(await page.locator(".key-saved").textContent()).toBe("Saved in your keyring Replace Remove");
    await page.getByRole("button", { name: "Load Models" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Connected. 2 models available.");
    expect(await callsOf(page, "list_ai_models")).toEqual([{ provider: "anthropic" }]);
    expect(await lastSaved(page)).toEqual({ provider: "anthropic", model: "claude-b", baseUrl: "" });
    expect(await status(page).getAttribute("class")).toBe("status ok");
    await page.getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => callsOf(page, "delete_ai_key")).toEqual([{ provider: "anthropic" }]);
    await page.getByLabel("API key", { exact: true }).waitFor();
    expect(await status(page).textContent()).toBe("");
  });

  test("an OpenAI-compatible server lists its models at once from the saved address", async () => {
    const page = await onAi({
      answers: {
        get_ai_settings: { provider: "openai-compatible", model: "", baseUrl: "http://127.0.0.1:8080/v1" },
        list_ai_models: ["local-7b"],
      },
    });
    await expect.poll(() => callsOf(page, "list_ai_models")).toEqual([{ provider: "openai-compatible", baseUrl: "http://127.0.0.1:8080/v1" }]);
    const model = page.getByRole("combobox", { name: "Model" });
    await expect.poll(() => model.locator("option").allTextContents()).toEqual(["Model name", "local-7b", "Other…"]);
    expect(await page.getByLabel("Server").inputValue()).toBe("http://127.0.0.1:8080/v1");
    expect(await page.getByLabel("API key", { exact: true }).getAttribute("placeholder")).toBe("Optional");
    await page.getByLabel("Server").fill("");
    expect(await page.getByLabel("Server").getAttribute("placeholder")).toBe("http://localhost:1234/v1");
    expect(await page.locator(".tab-ai > .note").last().textContent()).toBe(
      "The messages you use with AI features are sent to the server you enter.",
    );
  });

  test.each<[string, unknown, string, string]>([
    ["a long reply is cut to 80 characters", "y".repeat(200), `Working. The model replied: “${"y".repeat(80)}…”`, "status ok"],
    ["a failure shows its text", new Error("x"), "Choose a model in Settings → AI", "status error"],
  ])("Test: %s", async (_, reply, text, kind) => {
    const failing = reply instanceof Error;
    const page = await onAi({
      answers: { get_ai_settings: { provider: "ollama", model: "llama3.2", baseUrl: "" }, list_ai_models: ["llama3.2"], ...(failing ? {} : { test_ai: reply }) },
      failures: failing ? { test_ai: "Choose a model in Settings → AI" } : {},
    });
    await page.getByRole("button", { name: "Test" }).click();
    await expect.poll(() => status(page).textContent()).toBe(text);
    expect(await status(page).getAttribute("class")).toBe(kind);
    expect(await callsOf(page, "test_ai")).toEqual([{ settings: { provider: "ollama", model: "llama3.2", baseUrl: "" } }]);
    expect(await page.getByLabel("Server").getAttribute("placeholder")).toBe("http://localhost:11434");
    expect(await page.locator(".tab-ai > .note").last().textContent()).toBe(
      "Ollama runs on your computer, so the messages you use with AI features stay here.",
    );
  });

  test("a failing save shows its text; a late model list of an earlier provider is dropped", async () => {
    const page = await onAi({
      answers: { get_ai_settings: { provider: "openai-compatible", model: "", baseUrl: "" } },
      failures: { save_ai_settings: "Network error: read-only file system" },
      handler: (cmd, args) => (cmd === "list_ai_models" && args.provider === "openai-compatible" ? new Promise((ok) => setTimeout(() => ok(["late"]), 400)) : undefined),
    });
    await page.getByRole("radio", { name: "Off" }).click();
    await expect.poll(() => status(page).textContent()).toBe("Network error: read-only file system");
    await page.getByRole("radio", { name: "API key" }).click();
    await page.waitForTimeout(600);
    expect(await page.getByRole("combobox", { name: "Model" }).count()).toBe(0);
  });
});

describe("Updates", () => {
  test("the version, Check Now, and the automatic switch", async () => {
    const page = await onTab("updates", { answers: { app_info: { version: "1.4.2", build: "88" } } });
    await expect.poll(() => page.locator(".tab-updates .setting-title").first().textContent()).toBe("Larkpost 1.4.2");
    await page.getByRole("button", { name: "Check Now" }).click();
    await expect.poll(() => sentToMain(page, "settings-check-updates")).toEqual([null]);
    // The check is the main window's, its outcome shown here: no other window comes forward.
    expect(await callsOf(page, "focus_main_window")).toEqual([]);
    const outcome = page.locator(".tab-updates .update-outcome");
    await expect.poll(() => outcome.textContent()).toBe("Checking for Updates…");
    await page.evaluate(() =>
      (window as unknown as { __fakeCore: { emit: (e: string, p: unknown, t: string) => void } }).__fakeCore.emit(
        "settings-update-state", { status: "current", version: "1.4.2" }, "settings"));
    await expect.poll(() => outcome.locator(".update-outcome-title").textContent()).toBe("You're up to date");
    expect(await outcome.locator(".note").textContent()).toBe("Larkpost 1.4.2 is the newest version.");
    await page.evaluate(() =>
      (window as unknown as { __fakeCore: { emit: (e: string, p: unknown, t: string) => void } }).__fakeCore.emit(
        "settings-update-state", { status: "error", message: "Couldn't reach the update server. Check your connection and try again.", version: null }, "settings"));
    await expect.poll(() => outcome.locator(".update-outcome-title").textContent()).toBe("Couldn't check for updates");
    expect(await outcome.getAttribute("class")).toBe("update-outcome error");
    await switchOf(page, "Check for updates automatically").click();
    await expect.poll(async () => (await lastSent(page))?.checkForUpdates).toBe(false);
    expect(await rowOf(page, "Check for updates automatically").locator(".note").textContent()).toBe(
      "Looks for a new version every few hours and lets you know. Nothing installs until you choose Install.",
    );
    const failing = await onTab("updates", { failures: { app_info: "no" } });
    await failing.waitForTimeout(100);
    expect(await failing.locator(".tab-updates .setting-title").first().textContent()).toBe("Larkpost …");
  });
});

describe("the window", () => {
  test("Select All from the menu selects the focused field", async () => {
    const page = await onTab("accounts");
    await page.getByRole("button", { name: "Edit" }).first().click();
    const field = page.getByLabel("Description");
    await field.click();
    await field.evaluate((el: HTMLInputElement) => el.setSelectionRange(0, 0));
    await emit(page, "compose-menu", "select-all", "settings");
    await expect.poll(() => field.evaluate((el: HTMLInputElement) => [el.selectionStart, el.selectionEnd])).toEqual([0, 4]);
  });

  test("settings from the main window replace the window's copy", async () => {
    const page = await onTab("appearance");
    await emit(page, "settings-changed", { threading: true }, "settings");
    await expect.poll(() => switchOf(page, "Organize by conversation").getAttribute("aria-checked")).toBe("true");
  });
});

describe("the sheet over the main window", () => {
  test("with no account the main window shows Add iCloud Mail; the added account closes the sheet", async () => {
    const added = { id: "n1", kind: "icloud", name: "Mine", email: "zoe@icloud.com", displayName: "Zoe" };
    const page = await open("", { answers: { add_password_account: added } });
    await page.locator(".settings-sheet").getByRole("heading", { name: "Add iCloud Mail" }).waitFor();
    expect(await page.locator(".settings-sheet").getByRole("button", { name: "Close" }).count()).toBe(0);
    await page.getByLabel("Email address").fill("zoe@icloud.com");
    await page.getByLabel("App-specific password").fill("pw");
    await page.getByRole("button", { name: "Add Account" }).click();
    await expect.poll(() => page.locator(".settings-sheet").count()).toBe(0);
    expect(await callsOf(page, "plugin:window|close")).toEqual([]);
    expect(await callsOf(page, "plugin:event|emit_to")).toEqual([]);
  });
});

describe("About", () => {
  test.each<[string, FakeCoreConfig, string]>([
    ["version and build", { answers: { app_info: { version: "1.4.2", build: "88" } } }, "Version 1.4.2 (Build 88)"],
    ["a failing query", { failures: { app_info: "no" } }, "Version ? (Build ?)"],
  ])("%s", async (_, fake, line) => {
    const page = await open("", { ...fake, answers: { list_accounts: accounts, ...fake.answers } });
    await emit(page, "menu", "about", "main");
    const dialog = page.getByRole("dialog", { name: "About Larkpost" });
    await dialog.waitFor();
    await expect.poll(() => dialog.locator(".about-version").textContent()).toBe(line);
    expect(await dialog.locator(".about-name").textContent()).toBe("Larkpost");
    expect(await dialog.locator(".about-name .brand-mail").textContent()).toBe("post");
    const items = await dialog.locator(".about-news li").allTextContents();
    expect(items).toHaveLength(45);
    expect(items.filter((i) => i.endsWith("."))).toEqual([]);
    expect(await dialog.locator(".about-scroll h2").allTextContents()).toEqual(["What's New", "Acknowledgements"]);
    const first = dialog.locator(".about-component").first();
    expect(await first.locator("span").evaluateAll((s) => s.map((e) => e.className))).toEqual(["lic-name", "lic-owner", "lic-license"]);
    expect(await dialog.locator(".lic-name").allTextContents()).toEqual(expect.arrayContaining(["GTK", "WebKitGTK", "React", "DOMPurify"]));
    expect((await dialog.locator(".about-trademarks").textContent())?.length).toBeGreaterThan(0);
  });

  test("the window's shortcuts wait while it is open", async () => {
    const page = await open("", { answers: { list_accounts: accounts, app_info: { version: "1", build: "1" } } });
    await page.locator(".sidebar").getByText("Home").waitFor();
    await emit(page, "menu", "about", "main");
    await page.getByRole("dialog", { name: "About Larkpost" }).waitFor();
    await page.keyboard.press("Control+n");
    await page.waitForTimeout(200);
    expect(await callsOf(page, "open_compose_window")).toEqual([]);
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+n");
    await expect.poll(() => callsOf(page, "open_compose_window")).toHaveLength(1);
  });

  test("closes with its button, Escape and a click outside", async () => {
    const page = await open("", { answers: { list_accounts: accounts, app_info: { version: "1", build: "1" } } });
    const dialog = page.getByRole("dialog", { name: "About Larkpost" });
    for (const close of [
      () => dialog.getByRole("button", { name: "Close" }).click(),
      () => page.keyboard.press("Escape"),
      () => page.mouse.click(5, 5),
    ]) {
      await emit(page, "menu", "about", "main");
      await dialog.waitFor();
      await close();
      await expect.poll(() => dialog.count()).toBe(0);
    }
  });
});
