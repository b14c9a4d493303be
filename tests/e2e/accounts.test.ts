// The add-account form in the real application (WebKit): the sign-in help the Google form's link
// opens, a port field that is cleared and typed again, and the error line of an earlier attempt
// when WebKit's own check stops the next one. With no account the main window shows the form.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess } from "node:child_process";
import { rmSync } from "node:fs";
import { privateHome, startDriver, stopDriver, until, webDriverCall, pageScript } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);

const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);

async function element(css: string): Promise<string> {
  const found = await wd("POST", `/session/${session}/element`, { using: "css selector", value: css });
  return found[ELEMENT];
}
// Real input events, as a user's would be.
const click = async (css: string) => wd("POST", `/session/${session}/element/${await element(css)}/click`, {});
const clear = async (css: string) => wd("POST", `/session/${session}/element/${await element(css)}/clear`, {});
const type = async (css: string, text: string) => wd("POST", `/session/${session}/element/${await element(css)}/value`, { text });
const value = (css: string) => script<string>(`return document.querySelector(arguments[0]).value;`, css);
const count = (css: string) => script<number>(`return document.querySelectorAll(arguments[0]).length;`, css);

async function kind(label: string) {
  const index = await script<number>(
    `return [...document.querySelectorAll(".account-kinds [role=tab]")].findIndex((t) => t.textContent.trim() === arguments[0]);`,
    label,
  );
  expect(index).toBeGreaterThanOrEqual(0);
  await click(`.account-kinds [role=tab]:nth-child(${index + 1})`);
}

beforeAll(async () => {
  ({ home, env } = privateHome("larkpost-e2e-accounts-"));
  ({ driver, base, session } = await startDriver(bin, env));
  await until("the add form", () => count(".account-form"), (n) => n === 1);
}, 60_000);

afterAll(async () => {
  await stopDriver(driver, base, session);
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe("adding an account in WebKit", () => {
  it("the Google form's README link opens the README's sign-in section in the form", async () => {
    await kind("Gmail");
    const link = ".help a[aria-controls=sign-in-help-google]";
    expect(await script<string>(`return document.querySelector(arguments[0]).textContent;`, link)).toBe("the README");
    const before = await script<string>(`return location.href;`);
    await click(link);
    await until("the section", () => count("section.sign-in-help"), (n) => n === 1);
    const text = await script<string>(`return document.querySelector("section.sign-in-help").textContent;`);
    expect(text).toContain("http://localhost:PORT");
    expect(text).toContain("Desktop app");
    expect(text).toContain("oauth-clients.json");
    expect(text).not.toContain("Mobile and desktop applications");
    // Its style sheet came with it, and the window did not go anywhere.
    expect(await script<string>(`return getComputedStyle(document.querySelector("section.sign-in-help")).borderTopLeftRadius;`)).toBe("8px");
    expect(await script<string>(`return location.href;`)).toBe(before);
  });

  it("a cleared port takes the digits typed next", async () => {
    await kind("Other IMAP Account");
    const port = "input[aria-label='SMTP port']";
    expect(await value(port)).toBe("587");
    await clear(port);
    expect(await value(port)).toBe("");
    await type(port, "51977");
    expect(await value(port)).toBe("51977");
  });

  it("an earlier error goes when WebKit's own check stops the next attempt", async () => {
    await type("input[type=email]", "bo@example.org");
    await type("input[type=password]", "pw");
    await clear("input[aria-label='IMAP host']");
    await type("input[aria-label='IMAP host']", "127.0.0.1");
    await clear("input[aria-label='IMAP port']");
    await type("input[aria-label='IMAP port']", "1");
    await click("button[type=submit]");
    // Nothing listens on port 1: the core answers at once.
    await until("the error line", () => count(".form-error"), (n) => n === 1);
    await clear("input[type=email]");
    await type("input[type=email]", "a@");
    await click("button[type=submit]");
    await until("no error line", () => count(".form-error"), (n) => n === 0);
    expect(await script<boolean>(`return document.querySelector("input[type=email]").validity.valid;`)).toBe(false);
  });
});
