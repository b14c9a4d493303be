// The reader's AI summary in chromium with the fake mail core.
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";
import { mailCore, message, STANDARD_FOLDERS, type MailData, type Summary } from "./mail-core";

const browser = browserForFile();
let session: Session | null = null;

type Core = {
  calls: { cmd: string; args: any }[];
  answer(cmd: string, value: unknown): void;
  fail(cmd: string, error: unknown): void;
  hold(cmd: string): void;
  release(cmd: string): void;
};

const callsOf = (page: Page, cmd: string) =>
  page.evaluate((name) => (window as unknown as { __fakeCore: Core }).__fakeCore.calls.filter((c) => c.cmd === name).map((c) => c.args), cmd);
const holding = (page: Page, method: "hold" | "release", cmd: string) =>
  page.evaluate(({ method, cmd }) => (window as unknown as { __fakeCore: Core }).__fakeCore[method](cmd), { method, cmd });
const fake = (page: Page, method: "answer" | "fail", cmd: string, value: unknown) =>
  page.evaluate(({ method, cmd, value }) => (window as unknown as { __fakeCore: Core }).__fakeCore[method](cmd, value), { method, cmd, value });

function inbox(messages: Summary[], extra: Partial<MailData> = {}): MailData {
  return { folders: { a1: STANDARD_FOLDERS }, boxes: { "a1|INBOX": messages }, ...extra };
}

async function open(data: MailData, extra: Partial<FakeCoreConfig> = {}, storage?: Record<string, string>) {
  session = await browser.session(
    mailCore(data, { ...extra, answers: { get_ai_settings: { provider: "anthropic", model: "m", baseUrl: "" }, ai_complete: "About lunch.\n• Friday", ...extra.answers } }),
  );
  return session.open("", storage ? { storage } : {});
}

const summarize = "button[title='Summarize with AI']";

describe("AI summary in the reader", () => {
  test("summarises the open message, keeps it while another is read, and hides it on a second press", async () => {
    const data = inbox([message("2"), message("1", { subject: "Lunch" })], { details: { "1": { text: "x".repeat(15_000) } } });
    const page = await open(data);
    await page.locator(".list-row[data-id='1']").click();
    await expect.poll(() => page.locator(".reader-subject").textContent()).toBe("Lunch");
    await page.click(summarize);
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("About lunch.\n• Friday");
    expect(await page.getAttribute(summarize, "aria-pressed")).toBe("true");
    expect(await page.getAttribute(".ai-summary", "aria-live")).toBe("polite");
    const [{ prompt, system }] = await callsOf(page, "ai_complete");
    expect(prompt.startsWith("Summarize this email.\n\n--- Email ---\nFrom: Sender 1 <sender1@example.org>\n")).toBe(true);
    expect(prompt.endsWith("\nSubject: Lunch\n\n" + "x".repeat(12_000) + "\n[…cut off]")).toBe(true);
    expect(system.startsWith("You summarize email for the person who received it.")).toBe(true);

    await page.locator(".list-row[data-id='2']").click();
    await expect.poll(() => page.locator(".reader-subject").textContent()).toBe("Subject 2");
    expect(await page.locator(".ai-summary").count()).toBe(0);
    expect(await page.getAttribute(summarize, "aria-pressed")).toBe("false");
    await page.locator(".list-row[data-id='1']").click();
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("About lunch.");
    expect((await callsOf(page, "ai_complete")).length).toBe(1);

    await page.click(summarize);
    expect(await page.locator(".ai-summary").count()).toBe(0);
    await page.locator(".list-row[data-id='2']").click();
    await page.locator(".list-row[data-id='1']").click();
    await expect.poll(() => page.locator(".reader-subject").textContent()).toBe("Lunch");
    expect(await page.locator(".ai-summary").count()).toBe(0);
  });

  test("an answer for a message no longer shown is kept for it but does not replace what is shown", async () => {
    const page = await open(inbox([message("2"), message("1", { subject: "Lunch" })]));
    await holding(page, "hold", "ai_complete");
    await page.locator(".list-row[data-id='1']").click();
    await page.click(summarize);
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("Summarizing…");
    await page.locator(".list-row[data-id='2']").click();
    await expect.poll(() => page.locator(".reader-subject").textContent()).toBe("Subject 2");
    await holding(page, "release", "ai_complete");
    await expect.poll(() => callsOf(page, "ai_complete").then((c) => c.length)).toBe(1);
    await page.waitForTimeout(200);
    expect(await page.locator(".ai-summary").count()).toBe(0);
    await page.locator(".list-row[data-id='1']").click();
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("About lunch.");
  });

  test("a conversation is sent oldest first, loading the other messages", async () => {
    const data = inbox([message("3", { threadKey: "t", subject: "Re: Plan" }), message("2"), message("1", { threadKey: "t", subject: "Plan" })]);
    const page = await open(data, {}, { "larkpost.settings": JSON.stringify({ threading: true, readingPane: "conversation" }) });
    await page.locator(".list-row[data-id='3']").click();
    await expect.poll(() => page.locator(".conversation-item").count()).toBe(2);
    await page.click(summarize);
    await expect.poll(() => callsOf(page, "ai_complete").then((c) => c.length)).toBe(1);
    const [{ prompt }] = await callsOf(page, "ai_complete");
    expect(prompt.startsWith("Summarize this email conversation (oldest message first).\n\n--- Message 1 of 2 ---\nFrom: Sender 1")).toBe(true);
    expect(prompt).toContain("\n\n--- Message 2 of 2 ---\nFrom: Sender 3");
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("About lunch.");
  });

  test("without a model it offers the set-up; a failure is shown in the error colour and not kept", async () => {
    const data = inbox([message("1")]);
    const page = await open(data, { answers: { get_ai_settings: { provider: null, model: "", baseUrl: "" } } });
    await page.locator(".list-row[data-id='1']").click();
    await page.click(summarize);
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("Choose an AI model to summarize mail.");
    await page.click(".ai-summary button:text('Set Up AI…')");
    await expect.poll(() => callsOf(page, "open_settings_window")).toEqual([{ tab: "ai" }]);

    await page.click("button[title='Close Summary']");
    await fake(page, "answer", "get_ai_settings", { provider: "ollama", model: "m", baseUrl: "" });
    await fake(page, "fail", "ai_complete", "The model service did not answer in time.");
    await page.click(summarize);
    await expect.poll(() => page.locator(".ai-summary .error").textContent()).toBe("The model service did not answer in time.");
    await page.click(summarize);
    await fake(page, "answer", "ai_complete", "Second try");
    await page.click(summarize);
    await expect.poll(() => page.locator(".ai-summary").textContent()).toContain("Second try");
  });
});
