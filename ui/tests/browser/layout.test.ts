// The first-run window and the main window at a small screen's size (1024×640) and at 200 % (the
// same window zoomed: 512×320 CSS pixels, drawn at twice the density). Each is saved as a
// screenshot to look at (ui/test-results/screens), and checked for what reads badly: a page that
// scrolls, a control that leaves the window or is cut off by the box it sits in.
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, test } from "vitest";
import type { Page } from "playwright-core";
import { browserForFile, type FakeCoreConfig, type Session } from "./harness";
import { mailCore, message, STANDARD_FOLDERS, type MailData } from "./mail-core";

const browser = browserForFile();
let session: Session | null = null;

const SCREENS = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../test-results/screens");

const SIZES = [
  { name: "1024x640", width: 1024, height: 640, scale: 1 },
  { name: "200pct", width: 512, height: 320, scale: 2 },
] as const;

async function open(fake: FakeCoreConfig, size: (typeof SIZES)[number], colorScheme: "light" | "dark" = "light") {
  session = await browser.session(fake, { scale: size.scale });
  return session.open("", { viewport: { width: size.width, height: size.height }, colorScheme });
}

async function shoot(page: Page, name: string) {
  mkdirSync(SCREENS, { recursive: true });
  // Fonts and images settle, then two frames are drawn.
  await page.evaluate(async () => {
    await document.fonts.ready;
    for (let i = 0; i < 2; i++) await new Promise((r) => requestAnimationFrame(() => r(null)));
  });
  await page.screenshot({ path: join(SCREENS, `${name}.png`) });
}

/**
 * What reads badly: the page scrolls, or a control or heading shown is cut off. Sideways nothing
 * may be cut, by the window or by the box it sits in, unless that box is a strip made to scroll
 * sideways; up and down, a box that scrolls is read by scrolling it.
 */
function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const faults: string[] = [];
    const root = document.documentElement;
    if (root.scrollWidth > innerWidth + 1 || root.scrollHeight > innerHeight + 1)
      faults.push(`the page scrolls: ${root.scrollWidth}×${root.scrollHeight} in ${innerWidth}×${innerHeight}`);
    const name = (e: Element) =>
      `${e.tagName.toLowerCase()}${e.className && typeof e.className === "string" ? "." + e.className.trim().split(/\s+/).join(".") : ""}` +
      `[${(e.getAttribute("aria-label") ?? e.getAttribute("title") ?? e.textContent ?? "").trim().slice(0, 30)}]`;
    const scrolls = (v: string) => v === "auto" || v === "scroll";
    const shown = document.querySelectorAll("button, input, select, textarea, [role=button], [role=tab], a[href], .brand, h1, h2, p, kbd");
    for (const el of Array.from(shown)) {
      const r = el.getBoundingClientRect();
      if (r.width === 0 || r.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
      let sideways = true;
      let upright = true;
      let fault: string | null = null;
      for (let p = el.parentElement; p && p !== document.body && !fault; p = p.parentElement) {
        const s = getComputedStyle(p);
        if (s.overflowX === "visible" && s.overflowY === "visible") continue;
        const b = p.getBoundingClientRect();
        const strip = scrolls(s.overflowX) && !scrolls(s.overflowY);
        if (sideways && !strip && (r.left < b.left - 0.5 || r.right > b.right + 0.5)) fault = `${name(el)} is cut off sideways by ${name(p)}`;
        else if (upright && !scrolls(s.overflowY) && (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5)) fault = `${name(el)} is cut off by ${name(p)}`;
        if (strip) sideways = false;
        if (scrolls(s.overflowY)) upright = false;
      }
      if (!fault && sideways && (r.left < -0.5 || r.right > innerWidth + 0.5)) fault = `${name(el)} leaves the window sideways`;
      if (!fault && upright && (r.top < -0.5 || r.bottom > innerHeight + 0.5)) fault = `${name(el)} leaves the window`;
      if (fault) faults.push(fault);
    }
    return faults;
  });
}

function mailbox(): MailData {
  const long = "A rather long subject line about the quarterly planning meeting and its many follow-ups";
  return {
    folders: { a1: [...STANDARD_FOLDERS, { id: "Receipts and Invoices 2026", name: "Receipts and Invoices 2026", role: null, unread: 3, total: 40, depth: 0, selectable: true }] },
    boxes: {
      "a1|INBOX": [
        message("5", { subject: long, unread: true, from: { name: "Ada Lovelace", email: "ada@example.org" }, hasAttachments: true,
          attachmentNames: ["Quarterly-Report-Final-Version-2.pdf", "Invoice-March.pdf.desktop", "photos.zip", "notes.txt"] }),
        message("4", { subject: "Lunch?", from: { name: "Grace Hopper", email: "grace@example.org" } }),
        message("3", { subject: "Your order has shipped", from: { name: "Shop", email: "orders@shop.example" }, mailKind: "notification" }),
        message("2", { subject: "Weekly digest", from: { name: "News", email: "news@example.org" }, mailKind: "newsletter" }),
        message("1", { subject: "Hello", from: { name: "Alan Turing", email: "alan@example.org" } }),
      ],
    },
    details: {
      "5": {
        text: "Hi,\n\nhere are the figures for the quarter, and the invoice from March.\n\nAda",
        cc: [{ name: "Grace Hopper", email: "grace@example.org" }],
        attachments: [
          { id: "0", name: "Quarterly-Report-Final-Version-2.pdf", size: 204800, mimeType: "application/pdf" },
          { id: "1", name: "Invoice-March.pdf.desktop", size: 1200, mimeType: "application/x-desktop" },
          { id: "2", name: "photos.zip", size: 3_000_000, mimeType: "application/zip" },
        ],
      },
    },
  };
}

describe.each(SIZES)("at $name", (size) => {
  test("the first-run window", async () => {
    const page = await open({ answers: { list_accounts: [], get_signatures: null } }, size);
    await page.waitForSelector(".dialog, .settings-sheet, [role=dialog]");
    await shoot(page, `first-run-${size.name}`);
    expect(await layoutFaults(page)).toEqual([]);
  });

  test("the main window with a message open", async () => {
    const page = await open(mailCore(mailbox(), { answers: { file_icon: null } }), size);
    await page.waitForSelector(".list-row");
    await page.keyboard.press("j");
    await page.waitForSelector(".reader-subject");
    await shoot(page, `main-${size.name}`);
    expect(await layoutFaults(page)).toEqual([]);
  });

  test("the main window in the dark theme, several messages selected", async () => {
    const page = await open(mailCore(mailbox()), size, "dark");
    await page.waitForSelector(".list-row");
    await page.keyboard.press("j");
    await page.keyboard.press("Shift+J");
    await page.waitForSelector(".multi-selection");
    await shoot(page, `main-dark-selection-${size.name}`);
    expect(await layoutFaults(page)).toEqual([]);
  });
});
