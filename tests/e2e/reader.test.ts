// The reader in the real application against a private dovecot: a message of several body parts
// reads in full, in order, with its pictures where they stand; and a message that names one large
// picture two thousand times opens without the page's memory growing by the picture each time.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { descendants, startDriver, startSmtpPeer, stopDriver, type SmtpPeer, until as waitUntil, webDriverCall, pageCommand, pageScript, deliverToDovecot, localAccountInput, mailHome, endMailHome } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mailDir = "";
let smtp: SmtpPeer | undefined;

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);
const until = <T,>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 300) =>
  waitUntil(what, probe, ok, tries);

const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);

// Calls a command the way the interface does; resolves with the value or rejects with the error.
const command = (cmd: string, args: Record<string, unknown>) => pageCommand(base, session, cmd, args);

/** A PNG of `side` × `side` pixels; with `noise` its pixels do not compress, so its size is about 3 × side² bytes. */
function png(side: number, noise: boolean): Buffer {
  const chunk = (type: string, data: Buffer) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, "ascii");
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])) >>> 0, 0);
    return Buffer.concat([head, data, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(side, 0);
  ihdr.writeUInt32BE(side, 4);
  ihdr.set([8, 2, 0, 0, 0], 8); // 8-bit RGB
  const rows = Buffer.alloc(side * (1 + 3 * side));
  let seed = 12345;
  for (let y = 0; y < side; y++) {
    for (let x = 0; x < 3 * side; x++) {
      seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
      rows[y * (1 + 3 * side) + 1 + x] = noise ? seed >>> 24 : x % 3 === 0 ? 200 : 40;
    }
  }
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  return Buffer.concat([signature, chunk("IHDR", ihdr), chunk("IDAT", deflateSync(rows)), chunk("IEND", Buffer.alloc(0))]);
}

const base64Lines = (bytes: Buffer) => (bytes.toString("base64").match(/.{1,76}/g) ?? []).join("\r\n");

function message(subject: string, type: string, parts: string[]): string {
  return [
    "From: Ada Lovelace <ada@example.com>",
    "To: Alice <alice@example.com>",
    `Subject: ${subject}`,
    "Date: Mon, 7 Dec 2026 10:00:00 +0000",
    `Message-ID: <${subject.replace(/\W+/g, "-")}@example.com>`,
    "MIME-Version: 1.0",
    `Content-Type: ${type}; boundary="b0"`,
    "",
    ...parts.map((p) => `--b0\r\n${p}`),
    "--b0--",
    "",
  ].join("\r\n");
}

const FOOTER = "Footer in another charset";
const PICTURE = "Text around a picture";
const HEAVY = "One picture named often";

function footerMessage(): string {
  const alternative = [
    'Content-Type: multipart/alternative; boundary="b1"',
    "",
    "--b1",
    "Content-Type: text/plain; charset=utf-8",
    "",
    "The plain alternative of the announcement",
    "--b1",
    "Content-Type: text/html; charset=utf-8",
    "",
    "<html><head><style>p{margin:0 0 8px}</style></head><body><p>The <b>announcement</b> itself</p></body></html>",
    "--b1--",
  ].join("\r\n");
  const footer = [
    "Content-Type: text/plain; charset=iso-8859-1",
    "Content-Transfer-Encoding: quoted-printable",
    "",
    "Liste de diffusion: d=E9sabonnement =E0 la fin <ici>",
  ].join("\r\n");
  return message(FOOTER, "multipart/mixed", [alternative, footer]);
}

function pictureMessage(): string {
  return message(PICTURE, "multipart/mixed", [
    "Content-Type: text/plain; charset=utf-8\r\n\r\nBefore the picture",
    `Content-Type: image/png\r\nContent-Disposition: inline; filename="dot.png"\r\nContent-Transfer-Encoding: base64\r\n\r\n${base64Lines(png(4, false))}`,
    "Content-Type: text/plain; charset=utf-8\r\n\r\nAfter the picture",
  ]);
}

const HEAVY_REFERENCES = 2000;

function heavyMessage(): string {
  const html = `<html><body><p>Heavy</p>${'<img src="cid:big@x" width="16" height="16">'.repeat(HEAVY_REFERENCES)}</body></html>`;
  return message(HEAVY, "multipart/related", [
    `Content-Type: text/html; charset=utf-8\r\n\r\n${html}`,
    `Content-Type: image/png\r\nContent-ID: <big@x>\r\nContent-Transfer-Encoding: base64\r\n\r\n${base64Lines(png(184, true))}`,
  ]);
}

function deliver(source: string) {
  const file = join(home, "message.eml");
  writeFileSync(file, source);
  deliverToDovecot(mailDir, env, "alice", file);
}

/** The resident memory, in KiB, of each WebKit web process below the driver. */
function webProcessMemory(): number[] {
  const out: number[] = [];
  for (const pid of driver?.pid ? descendants(driver.pid) : []) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) continue;
      const rss = /^VmRSS:\s+(\d+) kB$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) out.push(Number(rss[1]));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

const mib = (kib: number) => Math.round(kib / 102.4) / 10;

/** Opens the row with this subject and waits, inside the page, until its frame shows; answers the milliseconds that took. */
async function openMessage(subject: string): Promise<number> {
  return wd("POST", `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const row = [...document.querySelectorAll(".list-row")].find((r) => r.textContent.includes(arguments[0]));
      const start = performance.now();
      row.click();
      const check = () => {
        const frame = document.querySelector("main.reader iframe.message-frame");
        const doc = frame && frame.contentDocument;
        const ready = frame && frame.style.visibility === "visible" && doc && doc.body && doc.body.textContent.includes(arguments[1]);
        const images = doc ? [...doc.images] : [];
        if (ready && images.every((i) => i.complete)) done(performance.now() - start);
        else requestAnimationFrame(check);
      };
      check();`,
    args: [subject, subject === HEAVY ? "Heavy" : subject === FOOTER ? "announcement" : "Before"],
  });
}

const frameText = () =>
  script<string>(`return document.querySelector("main.reader iframe.message-frame").contentDocument.body.innerText;`);

beforeAll(async () => {
  const { imapPort, ...bed } = mailHome("larkpost-e2e-reader-");
  ({ home, env, mailDir } = bed);
  deliver(footerMessage());
  deliver(pictureMessage());
  deliver(heavyMessage());
  smtp = await startSmtpPeer(join(home, "smtp"));
  ({ driver, base, session } = await startDriver(bin, env, 200));
  // Opening a message is awaited inside the page; give a slow one room rather than fail on time.
  await wd("POST", `/session/${session}/timeouts`, { script: 300_000 });
  const account = await command("add_password_account", {
    input: localAccountInput(imapPort, smtp.port),
  });
  await command("plugin:event|emit", { event: "settings-account-added", payload: account });
  await until("inbox rows", () => script<number>(`return document.querySelectorAll(".list-row").length;`), (n) => n === 3);
}, 120_000);

afterAll(async () => {
  await stopDriver(driver, base, session);
  await endMailHome(home, env, mailDir, smtp);
});

describe("the reader with a real IMAP server", () => {
  it("reads a list footer in another charset after the chosen alternative", async () => {
    await openMessage(FOOTER);
    const text = await frameText();
    expect(text).toContain("The announcement itself");
    expect(text).toContain("Liste de diffusion: désabonnement à la fin <ici>");
    expect(text.indexOf("announcement itself")).toBeLessThan(text.indexOf("Liste de diffusion"));
    expect(text).not.toContain("The plain alternative");
  });

  it("shows a picture between two texts where it stands", async () => {
    await openMessage(PICTURE);
    const seen = await script<{ text: string; order: string[]; src: string; width: number }>(`
      const doc = document.querySelector("main.reader iframe.message-frame").contentDocument;
      const img = doc.querySelector("img");
      const order = [];
      const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_ELEMENT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (n.nodeType === 3 && n.textContent.trim()) order.push(n.textContent.trim());
        else if (n.nodeName === "IMG") order.push("[picture]");
      }
      return { text: doc.body.innerText, order, src: img ? img.getAttribute("src") : "", width: img ? img.naturalWidth : 0 };`);
    expect(seen.order).toEqual(["Before the picture", "[picture]", "After the picture"]);
    expect(seen.src).toMatch(/^blob:/);
    expect(seen.width).toBe(4);
  });

  it("opens a message that names one picture two thousand times without a copy per name", async () => {
    const source = heavyMessage();
    // The read-ahead has had the first rows since the inbox showed; let it settle.
    await new Promise((r) => setTimeout(r, 3000));
    const before = webProcessMemory();
    const openMs = await openMessage(HEAVY);
    const after = webProcessMemory();
    const page = await script<{ html: number; blobs: number; distinct: number; width: number }>(`
      const doc = document.querySelector("main.reader iframe.message-frame").contentDocument;
      const srcs = [...doc.images].map((i) => i.getAttribute("src") || "");
      return { html: doc.documentElement.outerHTML.length, blobs: srcs.filter((s) => s.startsWith("blob:")).length,
               distinct: new Set(srcs).size, width: doc.images[0] ? doc.images[0].naturalWidth : 0 };`);
    // The page still answers a round trip through the core.
    expect(await command("app_info", {})).toHaveProperty("version");
    console.log(
      `[reader e2e] source ${source.length} bytes; opened in ${Math.round(openMs)} ms; frame HTML ${page.html} characters; ` +
        `web process RSS ${before.map(mib).join("+")} MiB before, ${after.map(mib).join("+")} MiB after`,
    );
    expect(page.blobs).toBe(HEAVY_REFERENCES);
    expect(page.distinct).toBe(1);
    expect(page.width).toBe(184);
    // Sizes, not times: the page holds the picture once, not once per reference.
    expect(page.html).toBeLessThan(2 * source.length);
    const grown = Math.max(...after) - Math.max(...before);
    expect(grown).toBeLessThan(200 * 1024);
  });
});
