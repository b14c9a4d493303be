// The settings window against the fake core: every tab's forms and texts, and what each change sends.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { type FakeCoreConfig } from "./harness";
import { callsOf, sentToMain, emit, stored, settingsBrowser } from "./settings-page";

const open = settingsBrowser();

const gmail = {
  id: "g1",
  kind: "gmail",
  name: "Personal",
  email: "ann@gmail.com",
  displayName: "Ann",
  googleClientId: "123-abc.apps.googleusercontent.com",
  aliases: [{ email: "ann@work.org", name: "Ann at Work" }],
  defaultFrom: "ann@work.org",
};
const icloud = { id: "i1", kind: "icloud", name: "Home", email: "ann@icloud.com", displayName: "Ann A." };
const outlook = { id: "m1", kind: "microsoft", name: "Work", email: "ann@contoso.com", displayName: "Ann C." };
const accounts = [icloud, gmail, outlook];

describe("starting the window", () => {
  test("the tab row in order, opening on the query's tab", async () => {
    const page = await open("?settings=fonts", { answers: { list_accounts: accounts } });
    const tabs = page.getByRole("tablist", { name: "Settings" }).getByRole("tab");
    expect(await tabs.allTextContents()).toEqual([
      "Accounts", "Appearance", "Fonts & Colors", "Signatures", "Smart Inbox", "Notifications", "AI", "Updates",
    ]);
    expect(await page.getByRole("tab", { selected: true }).textContent()).toBe("Fonts & Colors");
    await emit(page, "settings-tab", "ai", "settings");
    await expect.poll(() => page.getByRole("tab", { selected: true }).textContent()).toBe("AI");
  });

  test("nothing shows until the account list has arrived; a failing list counts as none", async () => {
    const page = await open("?settings=", {
      handler: (cmd) => (cmd === "list_accounts" ? new Promise(() => {}) : undefined),
    });
    await page.waitForTimeout(200);
    expect(await page.locator(".settings-tabs").count()).toBe(0);
    expect(await page.locator(".settings-panel").count()).toBe(0);

    const failing = await open("?settings=", { failures: { list_accounts: "Network error: x" } });
    await failing.getByRole("heading", { name: "Add iCloud Mail" }).waitFor();
  });
});

describe("adding accounts", () => {
  test("with no account the window opens on Add iCloud Mail; adding the first closes it and brings the main window", async () => {
    const added = { id: "new1", kind: "icloud", name: "Mine", email: "zoe@icloud.com", displayName: "Zoe" };
    const page = await open("?settings=", { answers: { add_password_account: added } });
    await page.getByRole("heading", { name: "Add iCloud Mail" }).waitFor();
    expect(await page.getByRole("tablist", { name: "Account kind" }).getByRole("tab").allTextContents()).toEqual([
      " iCloud Mail", " Gmail", " Microsoft 365 / Outlook", " Other IMAP Account",
    ]);
    expect(await page.locator(".help").textContent()).toBe(
      "iCloud Mail uses IMAP with an app-specific password. Create one at account.apple.com → Sign-In and Security → App-Specific Passwords.",
    );
    expect(await page.getByRole("button", { name: "Back" }).count()).toBe(0);
    await page.getByLabel("Email address").fill("zoe@icloud.com");
    await page.getByLabel("App-specific password").fill("abcd-efgh");
    await page.getByLabel("Account label").fill("Mine");
    await page.getByRole("button", { name: "Add Account" }).click();
    await expect.poll(() => callsOf(page, "add_password_account")).toEqual([
      { input: { kind: "icloud", name: "Mine", email: "zoe@icloud.com", displayName: "zoe@icloud.com", password: "abcd-efgh" } },
    ]);
    await expect.poll(() => sentToMain(page, "settings-account-added")).toEqual([added]);
    await expect.poll(() => callsOf(page, "focus_main_window")).toHaveLength(1);
    await expect.poll(() => callsOf(page, "plugin:window|close")).toHaveLength(1);
  });

  test("other IMAP: the servers follow the address until a server field is edited", async () => {
    const page = await open("?settings=");
    await page.getByRole("tab", { name: "Other IMAP Account" }).click();
    const hosts = async () => [await page.getByLabel("IMAP host").inputValue(), await page.getByLabel("SMTP host").inputValue()];
    await page.getByLabel("Email address").fill("bo@mail.example.org");
    expect(await hosts()).toEqual(["imap.mail.example.org", "smtp.mail.example.org"]);
    expect(await page.getByLabel("IMAP port").inputValue()).toBe("993");
    expect(await page.getByLabel("SMTP port").inputValue()).toBe("587");
    expect(await page.getByLabel("IMAP security").inputValue()).toBe("tls");
    expect(await page.getByLabel("SMTP security").inputValue()).toBe("starttls");
    await page.getByLabel("SMTP port").fill("2525");
    await page.getByLabel("Email address").fill("bo@other.net");
    expect(await hosts()).toEqual(["imap.mail.example.org", "smtp.mail.example.org"]);

    await page.getByLabel("Full name").fill("Bo");
    await page.getByLabel("Username", { exact: false }).fill("bo");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    await page.getByLabel("IMAP host").fill(" imap.other.net ");
    await page.getByLabel("SMTP security").selectOption("none");
    await page.getByRole("button", { name: "Add Account" }).click();
    await expect.poll(() => callsOf(page, "add_password_account")).toEqual([
      {
        input: {
          kind: "imap",
          email: "bo@other.net",
          displayName: "Bo",
          username: "bo",
          password: "pw",
          imap: { host: "imap.other.net", port: 993, security: "tls" },
          smtp: { host: "smtp.mail.example.org", port: 2525, security: "none" },
        },
      },
    ]);
  });

  test("a failure shows its text and keeps the form", async () => {
    const page = await open("?settings=", { failures: { add_password_account: "Login failed: <b>AUTHENTICATIONFAILED</b>" } });
    await page.getByLabel("Email address").fill("zoe@icloud.com");
    await page.getByLabel("App-specific password").fill("x");
    await page.getByRole("button", { name: "Add Account" }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe("Login failed: <b>AUTHENTICATIONFAILED</b>");
    expect(await page.getByLabel("Email address").inputValue()).toBe("zoe@icloud.com");
    expect(await callsOf(page, "plugin:window|close")).toEqual([]);
  });

  test("a cleared port takes what is typed next, without a 0 in front", async () => {
    const page = await open("?settings=");
    await page.getByRole("tab", { name: "Other IMAP Account" }).click();
    await page.getByLabel("Email address").fill("bo@example.org");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    const port = page.getByLabel("SMTP port");
    await port.fill("");
    expect(await port.inputValue()).toBe("");
    await port.pressSequentially("51977");
    expect(await port.inputValue()).toBe("51977");
    await page.getByRole("button", { name: "Add Account" }).click();
    await expect.poll(async () => ((await callsOf(page, "add_password_account"))[0]?.input as { smtp?: unknown })?.smtp).toEqual({
      host: "smtp.example.org",
      port: 51977,
      security: "starttls",
    });
  });

  test("a cleared port is left to the browser's check; nothing is sent", async () => {
    const page = await open("?settings=");
    await page.getByRole("tab", { name: "Other IMAP Account" }).click();
    await page.getByLabel("Email address").fill("bo@example.org");
    await page.getByLabel("Password", { exact: true }).fill("pw");
    await page.getByLabel("IMAP port").fill("");
    await page.getByRole("button", { name: "Add Account" }).click();
    await page.waitForTimeout(100);
    expect(await page.getByLabel("IMAP port").evaluate((el) => (el as HTMLInputElement).validity.valueMissing)).toBe(true);
    expect(await callsOf(page, "add_password_account")).toEqual([]);
  });

  test("an earlier error goes when the browser's own check stops the next attempt", async () => {
    const page = await open("?settings=", { failures: { add_password_account: "Couldn't connect to the SMTP server smtp.x.org on port 1." } });
    await page.getByLabel("Email address").fill("zoe@icloud.com");
    await page.getByLabel("App-specific password").fill("x");
    await page.getByRole("button", { name: "Add Account" }).click();
    await page.getByRole("alert").waitFor();
    await page.getByLabel("Email address").fill("a@");
    await page.getByRole("button", { name: "Add Account" }).click();
    await expect.poll(() => page.getByRole("alert").count()).toBe(0);
    expect(await page.getByLabel("Email address").evaluate((el) => (el as HTMLInputElement).validity.valid)).toBe(false);
    expect(await callsOf(page, "add_password_account")).toHaveLength(1);
  });

  test("a required field left empty sends nothing", async () => {
    const page = await open("?settings=");
    await page.getByLabel("App-specific password").fill("x");
    await page.getByRole("button", { name: "Add Account" }).click();
    await page.waitForTimeout(100);
    expect(await callsOf(page, "add_password_account")).toEqual([]);
  });

  test.each<[string, Record<string, unknown>, Record<string, string>, (page: Page) => Promise<void>, string, Record<string, unknown>, Record<string, string | null>]>([
    [
      "Microsoft with the built-in registration",
      { builtin_oauth_clients: { google: true, microsoft: true } },
      {},
      async (page) => {
        await page.getByRole("button", { name: "Use a different app registration…" }).waitFor();
        await page.getByLabel("Tenant").selectOption("organizations");
      },
      "add_microsoft_account",
      { tenant: "organizations" },
      { "larkpost.msClientId": null },
    ],
    [
      "Microsoft with a registration of one's own",
      { builtin_oauth_clients: { google: false, microsoft: true } },
      { "larkpost.msClientId": "old-id" },
      async (page) => {
        await page.getByRole("button", { name: "Use a different app registration…" }).click();
        expect(await page.getByLabel("Application (client) ID").inputValue()).toBe("old-id");
        await page.getByLabel("Application (client) ID").fill(" 1111-2222 ");
        await page.getByLabel("Account label").fill("Office");
      },
      "add_microsoft_account",
      { clientId: " 1111-2222 ", tenant: "common", name: "Office" },
      { "larkpost.msClientId": "1111-2222" },
    ],
    [
      "Google without a built-in client asks for one, prefilled",
      { builtin_oauth_clients: { google: false, microsoft: false } },
      { "larkpost.googleClient": JSON.stringify({ id: "stored.apps.googleusercontent.com", secret: "" }) },
      async (page) => {
        await page.getByRole("tab", { name: "Gmail" }).click();
        expect(await page.getByLabel("OAuth client ID").inputValue()).toBe("stored.apps.googleusercontent.com");
        await page.getByLabel("OAuth client ID").fill("typed.apps.googleusercontent.com ");
      },
      "add_google_account",
      { clientId: "typed.apps.googleusercontent.com " },
      { "larkpost.googleClient": JSON.stringify({ id: "typed.apps.googleusercontent.com", secret: "" }) },
    ],
  ])("%s", async (_, answers, storage, fill, command, args, after) => {
    const added = { id: "o1", kind: command === "add_google_account" ? "gmail" : "microsoft", name: "X", email: "x@x.org", displayName: "X" };
    const page = await open("?settings=", { answers: { ...answers, [command]: added } }, { storage });
    if (command === "add_microsoft_account") await page.getByRole("tab", { name: "Microsoft 365 / Outlook" }).click();
    await fill(page);
    const submit = command === "add_google_account" ? "Sign in with Google" : "Sign in with Microsoft";
    await page.evaluate((c) => (window as unknown as { __fakeCore: { hold(c: string): void } }).__fakeCore.hold(c), command);
    await page.getByRole("button", { name: submit }).click();
    await page.getByRole("button", { name: "Waiting for browser sign-in…" }).waitFor();
    expect(await page.getByRole("button", { name: "Waiting for browser sign-in…" }).isDisabled()).toBe(true);
    await page.evaluate((c) => (window as unknown as { __fakeCore: { release(c: string): void } }).__fakeCore.release(c), command);
    await expect.poll(() => callsOf(page, command)).toEqual([args]);
    for (const [key, value] of Object.entries(after)) expect(await stored(page, key)).toBe(value);
    await expect.poll(() => sentToMain(page, "settings-account-added")).toEqual([added]);
  });

  test("Gmail's two ways and their help texts", async () => {
    const page = await open("?settings=", { answers: { builtin_oauth_clients: { google: true, microsoft: true } } });
    await page.getByRole("tab", { name: "Gmail" }).click();
    expect(await page.locator(".help").textContent()).toBe(
      "Signs in through Google in your browser (OAuth 2.0 + PKCE) and connects over IMAP/SMTP with XOAUTH2. Works with Gmail and Google Workspace. Requires a Google Cloud OAuth client — see the README.",
    );
    await page.getByRole("tab", { name: "App password" }).click();
    expect(await page.locator(".help").textContent()).toBe(
      "Requires 2-Step Verification. Create a 16-character app password at myaccount.google.com/apppasswords. Workspace admins can disable app passwords.",
    );
    await page.getByRole("link", { name: "myaccount.google.com/apppasswords" }).click();
    expect(await page.getByRole("link", { name: "the README" }).count()).toBe(0);
    await expect.poll(() => callsOf(page, "plugin:opener|open_url")).toEqual([{ url: "https://myaccount.google.com/apppasswords" }]);
    expect(await page.getByLabel("App password").count()).toBe(1);
    expect(await page.getByLabel("Email address").getAttribute("placeholder")).toMatch(/@gmail\.com$/);
  });
});

describe("the sign-in help", () => {
  test.each<[string, string, string, string, string]>([
    ["Gmail", "Gmail", "Google", "Desktop app", "Mobile and desktop applications"],
    ["Microsoft", "Microsoft 365 / Outlook", "Microsoft", "Mobile and desktop applications", "Desktop app"],
  ])("%s: the README link opens its part of the README's sign-in section", async (_, tab, part, own, other) => {
    const page = await open("?settings=");
    await page.getByRole("tab", { name: tab }).click();
    const link = page.getByRole("link", { name: "the README" });
    expect(await link.getAttribute("aria-expanded")).toBe("false");
    await link.click();
    const help = page.getByRole("region", { name: "Signing in with Google and Microsoft" });
    await help.waitFor();
    expect(await link.getAttribute("aria-expanded")).toBe("true");
    const text = (await help.textContent()) ?? "";
    expect(text).toContain("http://localhost:PORT");
    expect(text).toContain(own);
    expect(text).not.toContain(other);
    expect(await help.locator(".sign-in-help-part").allTextContents()).toEqual([part, "Built-in clients"]);
    expect(await help.locator("code", { hasText: "oauth-clients.json" }).count()).toBeGreaterThan(0);
    // Its web addresses open in the browser like the forms' other links.
    await help.getByRole("link").first().click();
    await expect.poll(() => callsOf(page, "plugin:opener|open_url")).toHaveLength(1);
    expect(((await callsOf(page, "plugin:opener|open_url"))[0].url as string).startsWith("https://")).toBe(true);
    // Following the link again, or Hide, closes it.
    await link.click();
    expect(await help.count()).toBe(0);
    await link.click();
    await help.getByRole("button", { name: "Hide" }).click();
    expect(await help.count()).toBe(0);
  });
});

describe("the account list", () => {
  test("rows, add buttons, and removing after the question", async () => {
    const page = await open("?settings=", { answers: { list_accounts: accounts, remove_account: null } });
    const rows = page.locator(".account-row");
    await rows.first().waitFor();
    expect(await rows.locator(".account-name").allTextContents()).toEqual(["Home", "Personal", "Work"]);
    expect(await rows.locator(".note").allTextContents()).toEqual([
      "ann@icloud.com · iCloud Mail", "ann@gmail.com · Gmail", "ann@contoso.com · Microsoft 365 / Outlook",
    ]);
    expect(await page.locator(".add-account").allTextContents()).toEqual([
      "Add iCloud Mail", "Add Gmail", "Add Microsoft 365 / Outlook", "Add Other IMAP Account",
    ]);
    await rows.nth(1).getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => callsOf(page, "remove_account")).toEqual([{ accountId: "g1" }]);
    const [question] = await callsOf(page, "plugin:dialog|message");
    expect(question).toMatchObject({ message: "Remove ann@gmail.com from Larkpost? Mail on the server is not affected.", okLabel: "Remove" });
    await expect.poll(() => rows.count()).toBe(2);
    expect(await sentToMain(page, "settings-account-removed")).toEqual(["g1"]);
  });

  test("removal declined or failing leaves the row", async () => {
    const declined = await open("?settings=", { answers: { list_accounts: accounts }, dialogAnswer: false });
    await declined.locator(".account-row").first().getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => callsOf(declined, "plugin:dialog|message")).toHaveLength(1);
    expect(await callsOf(declined, "remove_account")).toEqual([]);

    const failing = await open("?settings=", { answers: { list_accounts: accounts }, failures: { remove_account: "nope" } });
    await failing.locator(".account-row").first().getByRole("button", { name: "Remove" }).click();
    await expect.poll(() => callsOf(failing, "remove_account")).toHaveLength(1);
    await failing.waitForTimeout(50);
    expect(await failing.locator(".account-row").count()).toBe(3);
    expect(await sentToMain(failing, "settings-account-removed")).toEqual([]);
    expect(await failing.getByRole("alert").count()).toBe(0);
  });

  test("Add opens the kind's form with a Back button that returns to the tabs", async () => {
    const page = await open("?settings=", { answers: { list_accounts: accounts } });
    await page.getByRole("button", { name: "Add Other IMAP Account" }).click();
    await page.getByRole("heading", { name: "Add Other IMAP Account" }).waitFor();
    expect(await page.locator(".settings-tabs").count()).toBe(0);
    expect(await page.getByRole("tablist", { name: "Account kind" }).count()).toBe(0);
    await page.getByRole("button", { name: "Back" }).click();
    await page.locator(".settings-tabs").waitFor();
  });
});

describe("editing an account", () => {
  const openEditor = async (account: Record<string, unknown>, fake: FakeCoreConfig = {}) => {
    const page = await open("?settings=", { ...fake, answers: { list_accounts: [account], ...fake.answers } });
    await page.getByRole("button", { name: "Edit" }).click();
    await page.locator(".account-editor").waitFor();
    return page;
  };

  test("saving unchanged sends an empty change", async () => {
    const page = await openEditor(gmail, { answers: { update_account: gmail } });
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => callsOf(page, "update_account")).toEqual([{ accountId: "g1", changes: {} }]);
    await expect.poll(() => sentToMain(page, "settings-account-updated")).toEqual([gmail]);
    await page.locator(".account-row").waitFor();
  });

  test("only what changed is sent; the answer replaces the row", async () => {
    const answer = { ...icloud, name: "Family" };
    const page = await openEditor(icloud, { answers: { update_account: answer } });
    expect(await page.getByLabel("App-specific password").getAttribute("placeholder")).toBe("Unchanged");
    await page.getByLabel("Description").fill("Family");
    await page.getByLabel("App-specific password").fill("new-pass");
    await page.evaluate(() => (window as unknown as { __fakeCore: { hold(c: string): void } }).__fakeCore.hold("update_account"));
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Checking password…" }).waitFor();
    await page.evaluate(() => (window as unknown as { __fakeCore: { release(c: string): void } }).__fakeCore.release("update_account"));
    await expect.poll(() => callsOf(page, "update_account")).toEqual([
      { accountId: "i1", changes: { name: "Family", password: "new-pass" } },
    ]);
    await expect.poll(() => page.locator(".account-row .account-name").textContent()).toBe("Family");
  });

  test("Save is disabled while the description or name is blank", async () => {
    const page = await openEditor(icloud);
    await page.getByLabel("Your name").fill("   ");
    expect(await page.getByRole("button", { name: "Save" }).isDisabled()).toBe(true);
  });

  test("making an alias the default and then deleting it clears the default", async () => {
    const page = await openEditor(gmail, { answers: { update_account: gmail } });
    const note = await page.locator(".send-from > .note").textContent();
    expect(note).toBe("Addresses set up in Gmail under Settings → Accounts → Send mail as. New messages come from the selected address.");
    expect(await page.getByRole("radio", { name: "Send new messages from ann@work.org" }).isChecked()).toBe(true);
    await page.getByRole("button", { name: "Add Address" }).click();
    const fresh = page.getByRole("textbox", { name: "Address", exact: true }).last();
    expect(await fresh.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await page.getByRole("radio", { name: "Send new messages from this address" }).isDisabled()).toBe(true);
    await fresh.fill("ann@side.org");
    await page.getByRole("radio", { name: "Send new messages from ann@side.org" }).check();
    await page.getByRole("button", { name: "Remove ann@side.org" }).click();
    expect(await page.getByRole("radio", { name: "Send new messages from ann@gmail.com" }).isChecked()).toBe(true);
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => callsOf(page, "update_account")).toEqual([{ accountId: "g1", changes: { defaultFrom: "" } }]);
  });

  test("editing the default alias's address moves the default along", async () => {
    const page = await openEditor(gmail, { answers: { update_account: gmail } });
    await page.getByRole("textbox", { name: "Address", exact: true }).fill("Ann@Work2.org ");
    await page.getByRole("button", { name: "Save" }).click();
    await expect.poll(() => callsOf(page, "update_account")).toEqual([
      { accountId: "g1", changes: { aliases: [{ email: "Ann@Work2.org", name: "Ann at Work" }], defaultFrom: "Ann@Work2.org" } },
    ]);
  });

  test("an alias that isn't an address is refused before anything is sent", async () => {
    const page = await openEditor(icloud);
    await page.getByRole("button", { name: "Add Address" }).click();
    await page.getByRole("textbox", { name: "Address", exact: true }).fill("someone at home");
    await page.getByRole("button", { name: "Save" }).click();
    expect(await page.getByRole("alert").textContent()).toBe("“someone at home” isn't an email address.");
    expect(await callsOf(page, "update_account")).toEqual([]);
  });

  test.each<[string, unknown, string, string[]]>([
    ["only addresses already listed", [{ name: "", email: "ANN@gmail.com" }, { name: "", email: "ann@work.org" }], "No new addresses found.", ["ann@work.org"]],
    ["none at all", [], "No other addresses found. You can add them yourself.", ["ann@work.org"]],
    ["new ones", [{ name: "Team", email: "team@x.org" }, { name: "", email: "b@x.org" }], "Found 2 addresses. Save to keep them.",
      ["ann@work.org", "team@x.org", "b@x.org"]],
  ])("Find in Gmail: %s", async (_, found, note, rows) => {
    const page = await openEditor(gmail, { answers: { find_send_addresses: found } });
    await page.getByRole("button", { name: "Find in Gmail" }).click();
    await page.getByText(note).waitFor();
    const values = await page.getByRole("textbox", { name: "Address", exact: true }).evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
    expect(values).toEqual(rows);
    expect(await callsOf(page, "find_send_addresses")).toEqual([{ accountId: "g1" }]);
  });

  test("signing in again, with its texts and failure", async () => {
    const page = await openEditor(outlook, { failures: { reauthorize_account: "Sign-in was cancelled." } });
    expect(await page.locator(".reauthorize .help").textContent()).toBe(
      "This account signs in with Microsoft, so Larkpost has no password for it. If Larkpost says the sign-in has expired or was revoked, sign in again as ann@contoso.com. To use a different account, add it as a new one.",
    );
    expect(await page.getByLabel("Password").count()).toBe(0);
    await page.getByRole("button", { name: "Sign In Again with Microsoft…" }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe("Sign-in was cancelled.");
    await page.evaluate(() => (window as unknown as { __fakeCore: { answer(c: string, v: unknown): void } }).__fakeCore.answer("reauthorize_account", null));
    await page.getByRole("button", { name: "Sign In Again with Microsoft…" }).click();
    await page.getByText("Signed in. Mail will refresh shortly.").waitFor();
    expect(await callsOf(page, "reauthorize_account")).toEqual([{ accountId: "m1" }, { accountId: "m1" }]);
    expect(await page.getByRole("button", { name: "Find in Microsoft" }).count()).toBe(1);
  });

  test("an IMAP account's servers can be changed; saving sends only the changed one", async () => {
    const imap = {
      id: "x1",
      kind: "imap",
      name: "Own",
      email: "ann@own.org",
      displayName: "Ann",
      imap: { host: "imap.own.org", port: 993, security: "tls" },
      smtp: { host: "smtp.own.org", port: 25, security: "none" },
    };
    const answer = { ...imap, smtp: { host: "smtp.own.org", port: 465, security: "tls" } };
    const page = await openEditor(imap, { answers: { update_account: answer } });
    expect(await page.getByLabel("IMAP host").inputValue()).toBe("imap.own.org");
    expect(await page.getByLabel("SMTP port").inputValue()).toBe("25");
    await page.getByLabel("SMTP port").fill("");
    await page.getByLabel("SMTP port").pressSequentially("465");
    await page.getByLabel("SMTP security").selectOption("tls");
    await page.evaluate(() => (window as unknown as { __fakeCore: { hold(c: string): void } }).__fakeCore.hold("update_account"));
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("button", { name: "Checking servers…" }).waitFor();
    await page.evaluate(() => (window as unknown as { __fakeCore: { release(c: string): void } }).__fakeCore.release("update_account"));
    await expect.poll(() => callsOf(page, "update_account")).toEqual([
      { accountId: "x1", changes: { smtp: { host: "smtp.own.org", port: 465, security: "tls" } } },
    ]);
    await expect.poll(() => sentToMain(page, "settings-account-updated")).toEqual([answer]);
  });

  test("a refused server change shows the core's sentence and keeps the editor", async () => {
    const imap = {
      id: "x1", kind: "imap", name: "Own", email: "ann@own.org", displayName: "Ann",
      imap: { host: "imap.own.org", port: 993, security: "tls" },
      smtp: { host: "smtp.own.org", port: 587, security: "starttls" },
    };
    const sentence = "Couldn't make a secure connection to the SMTP server smtp.own.org on port 587. Check the security setting: port 465 usually takes SSL/TLS, port 587 STARTTLS.";
    const page = await openEditor(imap, { failures: { update_account: sentence } });
    await page.getByLabel("SMTP security").selectOption("tls");
    await page.getByRole("button", { name: "Save" }).click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").textContent()).toBe(sentence);
    expect(await page.getByLabel("SMTP security").inputValue()).toBe("tls");
  });

  test("accounts with their provider's servers show no server rows", async () => {
    for (const account of [icloud, gmail, outlook]) {
      const page = await openEditor(account);
      expect(await page.getByLabel("IMAP host").count()).toBe(0);
      expect(await page.getByLabel("SMTP port").count()).toBe(0);
    }
  });

  test("a password Gmail account has no sign-in and no Find", async () => {
    const page = await openEditor({ ...gmail, googleClientId: undefined });
    expect(await page.getByLabel("App password").count()).toBe(1);
    expect(await page.getByRole("button", { name: "Find in Gmail" }).count()).toBe(0);
  });
});
