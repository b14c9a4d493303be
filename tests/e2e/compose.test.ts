// The composer in the real application (WebKit's own contenteditable and editing commands), driven
// through WebKitWebDriver against a private dovecot and a loopback SMTP server: typing, formatting,
// the signature, draft autosave, closing with unsaved changes, and sending, with the delivered
// message and the Sent copy read back from the peers.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, spawn, execFileSync } from "node:child_process";
import { closeSync, mkdtempSync, readFileSync, readdirSync, existsSync, rmSync, openSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { descendants, localAccountInput, privateHome, sleep, startDriver, stopDriver, webDriverCall } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;
const peers = fileURLToPath(new URL("../peers", import.meta.url));
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

let driver: ChildProcess | undefined;
let smtp: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let dovecotDir = "";
let smtpDir = "";
let maildir = "";
let env: NodeJS.ProcessEnv = {};
let mainHandle = "";
let accountId = "";
let accountInput: Record<string, unknown> = {};

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);


async function until<T>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 150): Promise<T> {
  let last: T | undefined;
  for (let i = 0; i < tries; i++) {
    try {
      last = await probe();
      if (ok(last)) return last;
    } catch {
      // not there yet
    }
    await sleep(100);
  }
  throw new Error(`${what}: still ${JSON.stringify(last)}`);
}

function script(body: string, args: unknown[] = []): Promise<any> {
  return wd("POST", `/session/${session}/execute/sync`, { script: body, args });
}

async function command(cmd: string, args: Record<string, unknown>): Promise<{ ok: boolean; value?: any; error?: unknown }> {
  const reply = await wd("POST", `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.larkpost.postMessage({ key: window.__LARKPOST__.key, cmd: arguments[0], args: arguments[1] })
        .then(done, (e) => done("rejected: " + e));`,
    args: [cmd, args],
  });
  return JSON.parse(reply);
}

async function element(css: string): Promise<string> {
  const found = await wd("POST", `/session/${session}/element`, { using: "css selector", value: css });
  return found[ELEMENT];
}
const click = async (css: string) => wd("POST", `/session/${session}/element/${await element(css)}/click`, {});
const sendKeys = async (css: string, text: string) => wd("POST", `/session/${session}/element/${await element(css)}/value`, { text });

/** Types into whatever has the focus, as a keyboard would. */
async function typeKeys(text: string): Promise<void> {
  const actions = [...text].flatMap((ch) => [{ type: "keyDown", value: ch }, { type: "keyUp", value: ch }]);
  await wd("POST", `/session/${session}/actions`, { actions: [{ type: "key", id: "keyboard", actions }] });
  await wd("DELETE", `/session/${session}/actions`);
}

// --- peers ---

function startDovecot(): number {
  dovecotDir = mkdtempSync(join(tmpdir(), "larkpost-e2e-dovecot-"));
  // Its report goes to a file: the daemons it leaves running would hold a pipe open for ever.
  const report = join(tmpdir(), `larkpost-e2e-dovecot-${process.pid}.txt`);
  const fd = openSync(report, "w");
  try {
    execFileSync("/usr/bin/python3", [join(peers, "dovecot.py"), "start", dovecotDir], { stdio: ["ignore", fd, "inherit"], timeout: 60_000 });
  } finally {
    closeSync(fd);
  }
  const out = readFileSync(report, "utf8");
  rmSync(report, { force: true });
  const port = Number(/^imap_port (\d+)$/m.exec(out)?.[1]);
  maildir = /^user alice (\S+) /m.exec(out)?.[1] ?? "";
  if (!port || !maildir) throw new Error(`dovecot: ${out}`);
  return port;
}

async function startSmtp(): Promise<number> {
  smtpDir = mkdtempSync(join(tmpdir(), "larkpost-e2e-smtp-"));
  const certs = join(smtpDir, "certs");
  execFileSync(join(peers, "make-test-ca"), [certs]);
  smtp = spawn("/usr/bin/python3", [join(peers, "smtp.py"), smtpDir, join(certs, "server.pem"), join(certs, "server.key")], {
    stdio: ["pipe", "pipe", "ignore"],
  });
  let text = "";
  smtp.stdout!.on("data", (chunk) => (text += chunk.toString()));
  await until("smtp peer", () => text, (t) => /^ready$/m.test(t));
  return Number(/^plain (\d+)$/m.exec(text)?.[1]);
}

/** The messages of one of alice's folders, as stored by dovecot. */
function folderMessages(folder: string): string[] {
  const dir = folder === "INBOX" ? maildir : join(maildir, `.${folder}`);
  const out: string[] = [];
  for (const sub of ["new", "cur"]) {
    const path = join(dir, sub);
    if (!existsSync(path)) continue;
    for (const name of readdirSync(path)) if (!/:2,[A-Z]*T[A-Z]*$/.test(name)) out.push(readFileSync(join(path, name), "latin1"));
  }
  return out;
}

function delivered(): { eml: string; meta: any }[] {
  const dir = join(smtpDir, "mail");
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((n) => n.endsWith(".eml"))
    .sort()
    .map((n) => ({ eml: readFileSync(join(dir, n), "latin1"), meta: JSON.parse(readFileSync(join(dir, n.replace(/\.eml$/, ".json")), "utf8")) }));
}

/** A header's value, unfolded. */
function header(eml: string, name: string): string {
  const head = eml.split(/\r?\n\r?\n/)[0].replace(/\r?\n[ \t]+/g, " ");
  return new RegExp(`^${name}: (.*)$`, "im").exec(head)?.[1]?.trim() ?? "";
}

/** The decoded text of every text part, for searching. */
function decodedParts(eml: string): string {
  const parts: string[] = [];
  for (const chunk of eml.split(/\r?\n--[^\r\n]+/)) {
    const [head, ...rest] = chunk.split(/\r?\n\r?\n/);
    let body = rest.join("\n\n");
    if (/content-transfer-encoding:\s*base64/i.test(head)) body = Buffer.from(body.replace(/\s+/g, ""), "base64").toString("utf8");
    else if (/content-transfer-encoding:\s*quoted-printable/i.test(head))
      body = Buffer.from(body.replace(/=\r?\n/g, "").replace(/=([0-9A-F]{2})/gi, (_, h) => String.fromCharCode(parseInt(h, 16))), "latin1").toString("utf8");
    parts.push(body);
  }
  return parts.join("\n");
}

// --- the application ---

async function startApp(): Promise<void> {
  ({ driver, base, session } = await startDriver(bin, env, 150));
  mainHandle = await wd("GET", `/session/${session}/window`);
}

async function stopApp(): Promise<void> {
  await stopDriver(driver, base, session);
  session = "";
  driver = undefined;
}

beforeAll(async () => {
  ({ home, env } = privateHome("larkpost-e2e-compose-"));
  const imapPort = startDovecot();
  const smtpPort = await startSmtp();
  await startApp();

  accountInput = {
    ...localAccountInput(imapPort, smtpPort),
    name: "Wonderland",
    email: "alice@localhost",
    displayName: "Alice Liddell",
  };
  const added = await command("add_password_account", { input: accountInput });
  if (!added.ok) throw new Error(`add_password_account: ${JSON.stringify(added)}`);
  accountId = added.value.id;
  const saved = await command("save_signatures", {
    settings: {
      signatures: [{ id: "sig-1", name: "Work", html: "<p>Best regards,<br>Alice of <b>Wonderland</b></p>" }],
      accountDefaults: { [accountId]: "sig-1" },
      placeAboveQuote: true,
      matchFont: true,
    },
  });
  if (!saved.ok) throw new Error(`save_signatures: ${JSON.stringify(saved)}`);
  // The main window reads accounts and signatures when it loads.
  await script("location.reload(); return true;");
  await until("folders", () => script(`return !!document.querySelector(".sidebar-row[data-role=drafts]");`), (v) => v === true, 300);
}, 120_000);

afterAll(async () => {
  await stopApp();
  if (smtp && smtp.exitCode === null) {
    const exited = new Promise((r) => smtp!.once("exit", r));
    smtp.stdin?.end();
    smtp.kill();
    await exited;
  }
  if (dovecotDir) {
    try {
      execFileSync("/usr/bin/python3", [join(peers, "dovecot.py"), "stop", dovecotDir]);
    } catch {
      // already stopped
    }
  }
  for (const dir of [home, dovecotDir, smtpDir]) if (dir) rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

async function composeHandles(): Promise<Map<string, string>> {
  const out = new Map<string, string>();
  for (const h of await wd("GET", `/session/${session}/window/handles`)) {
    await wd("POST", `/session/${session}/window`, { handle: h });
    const url: string = await wd("GET", `/session/${session}/url`);
    const id = /[?&]compose=([^&]+)/.exec(url)?.[1];
    if (id) out.set(h, id);
  }
  return out;
}

/** Opens a new message from the main window and switches the driver to it. */
async function openNewMessage(): Promise<string> {
  const before = new Set((await composeHandles()).keys());
  let handles = new Map<string, string>();
  // The main window's New Message button; pressed again should the first press come too early.
  for (let attempt = 0; attempt < 3 && ![...handles.keys()].some((h) => !before.has(h)); attempt++) {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    // The button is there, and enabled, once the main window has drawn and knows the account.
    await until(
      "New Message button",
      () => script(`const b = document.querySelector("button.icon-btn[title='New Message']");
        if (!b || b.disabled) return false; b.click(); return true;`),
      (v) => v === true,
    );
    handles = await until("compose window", composeHandles, (m) => [...m.keys()].some((h) => !before.has(h)), 60).catch(() => handles);
  }
  const handle = [...handles.keys()].find((h) => !before.has(h));
  if (!handle) throw new Error("no compose window opened");
  await wd("POST", `/session/${session}/window`, { handle });
  await until("composer", () => script(`return !!document.querySelector(".compose-editor");`), (v) => v === true);
  return handle;
}

const editorHtml = () => script(`return document.querySelector(".compose-editor").innerHTML;`);

/** Puts the caret at the start of the editor. */
const caretAtStart = () =>
  script(`const e = document.querySelector(".compose-editor"); e.focus();
    const r = document.createRange(); r.setStart(e, 0); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r); return true;`);

const selectWord = (word: string) =>
  script(
    `const e = document.querySelector(".compose-editor");
    const w = document.createTreeWalker(e, NodeFilter.SHOW_TEXT);
    for (let n = w.nextNode(); n; n = w.nextNode()) {
      const at = n.textContent.indexOf(arguments[0]);
      if (at < 0) continue;
      const r = document.createRange(); r.setStart(n, at); r.setEnd(n, at + arguments[0].length);
      getSelection().removeAllRanges(); getSelection().addRange(r); return true;
    }
    return false;`,
    [word],
  );

/** WebKit's web processes of the application under the driver. */
function webProcesses(): number[] {
  return descendants(driver!.pid!)
    .filter((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0].endsWith("/WebKitWebProcess");
      } catch {
        return false;
      }
    })
    .sort((a, b) => a - b);
}

async function windowGone(handle: string): Promise<void> {
  await until("window closed", async () => (await wd("GET", `/session/${session}/window/handles`)).includes(handle), (open) => !open);
}

/** Opens the saved draft with this subject from the main window's Drafts folder; switches to its window. */
async function reopenDraft(subject: string): Promise<string> {
  await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  const before = new Set((await composeHandles()).keys());
  await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  await script(`document.querySelector(".sidebar-row[data-role=drafts]").click(); return true;`);
  await until(
    "the draft's row",
    () => script(`const row = [...document.querySelectorAll(".list-row")].find((r) => r.textContent.includes(arguments[0]));
      if (!row) return false; row.click(); return true;`, [subject]),
    (v) => v === true,
    300,
  );
  await until(
    "Edit Draft",
    () => script(`const b = document.querySelector("button[title='Edit Draft']"); if (!b) return false; b.click(); return true;`),
    (v) => v === true,
  );
  const handles = await until("compose window", composeHandles, (m) => [...m.keys()].some((h) => !before.has(h)), 100);
  const handle = [...handles.keys()].find((h) => !before.has(h))!;
  await wd("POST", `/session/${session}/window`, { handle });
  await until("composer", () => script(`return !!document.querySelector(".compose-editor");`), (v) => v === true);
  return handle;
}

const fieldValue = (label: string) => script(`return document.querySelector("[aria-label=${label}]").value;`);
const alertText = () => script(`const a = document.querySelector("[role=alert]"); return a ? a.textContent : "";`);

describe("composer in WebKit", () => {
  it("types, formats with WebKit's editing commands, signs, and sends to the SMTP peer with a Sent copy", async () => {
    const handle = await openNewMessage();
    const start = await editorHtml();
    expect(start).toMatch(/^<br><br><div class="lp-signature" data-signature="sig-1"><p>Best regards,<br>Alice of <b>Wonderland<\/b><\/p><\/div>$/);
    // A new message starts in the To field.
    expect(await script("return document.activeElement.getAttribute('aria-label');")).toBe("To");

    await sendKeys("[aria-label=To]", "Bob <bob@localhost>");
    await sendKeys("[aria-label=Subject]", "Tea at four");
    await caretAtStart();
    await typeKeys("Hello from the rabbit hole");
    expect(await selectWord("rabbit")).toBe(true);
    await click("button[title='Bold (Ctrl+B)']");
    expect(await script("return document.queryCommandState('bold');")).toBe(true);
    await until("pressed", () => script(`return document.querySelector("button[title='Bold (Ctrl+B)']").getAttribute("aria-pressed");`), (v) => v === "true");
    expect(await selectWord("hole")).toBe(true);
    await click("button[title='Italic (Ctrl+I)']");
    const html = await editorHtml();
    expect(html).toMatch(/Hello from the <(b|span style="font-weight: bold;")>rabbit<\/(b|span)> <(i|span style="font-style: italic;")>hole<\/(i|span)>/);
    expect(html).toContain('class="lp-signature"');

    await click("button.send");
    await windowGone(handle);
    const [mail] = await until("delivered", delivered, (d) => d.length === 1);
    expect(mail.meta.to).toEqual(["bob@localhost"]);
    expect(header(mail.eml, "Subject")).toBe("Tea at four");
    expect(header(mail.eml, "From")).toContain("alice@localhost");
    const parts = decodedParts(mail.eml);
    expect(parts).toMatch(/Hello from the <(b|span style="font-weight: bold;")>rabbit/);
    expect(parts).toContain("Hello from the rabbit hole");
    expect(parts).toContain("Best regards,");

    const sent = await until("sent copy", () => folderMessages("Sent"), (list) => list.some((m) => header(m, "Subject") === "Tea at four"));
    expect(decodedParts(sent.find((m) => header(m, "Subject") === "Tea at four")!)).toContain("Hello from the rabbit hole");
    // Nothing was left in Drafts by this message.
    expect(folderMessages("Drafts").filter((m) => header(m, "Subject") === "Tea at four")).toEqual([]);
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  });

  it("the Sent copy reads back through the reader's commands, and the application lives on", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    const page = await command("list_messages", { accountId, folderId: "Sent", offset: 0, limit: 10 });
    expect(page.ok).toBe(true);
    const summary = page.value.messages.find((m: { subject: string }) => m.subject === "Tea at four");
    expect(summary.to).toEqual([{ name: "Bob", email: "bob@localhost" }]);
    const detail = await command("get_message", { accountId, folderId: "Sent", messageId: summary.id });
    expect(detail.ok).toBe(true);
    expect(detail.value.text).toContain("Hello from the rabbit hole");
    const raw = await command("raw_message", { accountId, folderId: "Sent", messageId: summary.id });
    expect(String(raw.value)).toContain("Subject: Tea at four");
    expect(await command("set_read", { accountId, folderId: "Sent", messageIds: [summary.id], read: false })).toEqual({ ok: true, value: null });
    expect(await command("set_flag", { accountId, folderId: "Sent", messageIds: [summary.id], color: "red" })).toEqual({ ok: true, value: null });
    const found = await command("search_messages", { accountId, folderId: "Sent", query: "rabbit" });
    expect(found.value.messages.map((m: { subject: string }) => m.subject)).toContain("Tea at four");
    const made = await command("create_folder", { accountId, name: "Tea Room", parentId: null });
    expect(made.value.name).toBe("Tea Room");
    expect(await command("empty_folder", { accountId, folderId: "Tea Room" })).toEqual({ ok: true, value: null });
    expect((await command("app_info", {})).ok).toBe(true);
  });

  it("autosaves a draft, and a close with unsaved changes updates it before the window goes", async () => {
    const sentBefore = delivered().length;
    const handle = await openNewMessage();
    await sendKeys("[aria-label=To]", "carol@localhost");
    await sendKeys("[aria-label=Subject]", "Croquet");
    await caretAtStart();
    await typeKeys("Bring a flamingo");
    await until("draft saved", () => script(`return document.querySelector(".draft-state").textContent;`), (t) => t === "Draft saved", 150);
    const first = await until("draft in dovecot", () => folderMessages("Drafts"), (list) => list.some((m) => header(m, "Subject") === "Croquet"));
    expect(decodedParts(first.find((m) => header(m, "Subject") === "Croquet")!)).toContain("Bring a flamingo");

    await caretAtStart();
    await typeKeys("Please ");
    await sendKeys("[aria-label=Subject]", " on Sunday");
    // Closed at once, well within the autosave delay.
    await until("title", () => execFileSync(xwin, ["state", "Croquet on Sunday"], { env }).toString().trim(), (s) => s === "mapped");
    execFileSync(xwin, ["close", "Croquet on Sunday"], { env });
    await windowGone(handle);
    const drafts = await until(
      "updated draft",
      () => folderMessages("Drafts"),
      (list) => list.some((m) => header(m, "Subject") === "Croquet on Sunday") && !list.some((m) => header(m, "Subject") === "Croquet"),
    );
    expect(decodedParts(drafts.find((m) => header(m, "Subject") === "Croquet on Sunday")!)).toContain("Please Bring a flamingo");
    expect(delivered().length).toBe(sentBefore);
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  });

  it("closing an untouched message leaves nothing behind", async () => {
    const before = folderMessages("Drafts").length;
    const handle = await openNewMessage();
    await until("title", () => execFileSync(xwin, ["state", "New Message"], { env }).toString().trim(), (s) => s === "mapped");
    execFileSync(xwin, ["close", "New Message"], { env });
    await windowGone(handle);
    await sleep(500);
    expect(folderMessages("Drafts").length).toBe(before);
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  });

  it("two messages asked for at once each open with their own recipient, in the main window's web process", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    const before = new Set((await composeHandles()).keys());
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    const web = webProcesses();
    // Two mailto links followed one right after the other, as the core hands them to the main window:
    // the second is asked for before the first window has drawn anything.
    for (const to of ["dodo@localhost", "hatter@localhost"])
      expect(await command("plugin:event|emit_to", { target: "main", event: "compose-mailto", payload: `mailto:${to}` })).toEqual({ ok: true, value: null });
    const opened = await until("two compose windows", composeHandles, (m) => [...m.keys()].filter((h) => !before.has(h)).length === 2);
    const recipients: string[] = [];
    for (const handle of [...opened.keys()].filter((h) => !before.has(h))) {
      await wd("POST", `/session/${session}/window`, { handle });
      await until("composer", () => script(`return !!document.querySelector(".compose-editor");`), (v) => v === true);
      recipients.push(await script(`return document.querySelector("[aria-label=To]").value;`));
      expect(await script(`return document.querySelector("[aria-label=Subject]").value;`)).toBe("");
    }
    expect(recipients.sort()).toEqual(["dodo@localhost", "hatter@localhost"]);
    // No web process was started for them: a compose window's page shares the main window's.
    expect(webProcesses().filter((pid) => !web.includes(pid))).toEqual([]);
    for (const handle of [...opened.keys()].filter((h) => !before.has(h))) {
      await wd("POST", `/session/${session}/window`, { handle });
      // The window goes before it can answer.
      await command("plugin:window|destroy", {}).catch(() => undefined);
      await windowGone(handle);
    }
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  });

  it("a draft gives back its address fields exactly as typed, and Send refuses what is no address again", async () => {
    const sentBefore = delivered().length;
    const handle = await openNewMessage();
    await sendKeys("[aria-label=To]", "dora@example.com");
    await sendKeys("[aria-label=Cc]", "<>");
    await script(`[...document.querySelectorAll("button")].find((b) => b.textContent === "Bcc").click(); return true;`);
    await until("Bcc field", () => script(`return !!document.querySelector("[aria-label=Bcc]");`), (v) => v === true);
    await sendKeys("[aria-label=Bcc]", ";;; bob@@example..com, <>");
    await sendKeys("[aria-label=Subject]", "As typed");
    await until("title", () => execFileSync(xwin, ["state", "As typed"], { env }).toString().trim(), (s) => s === "mapped");
    execFileSync(xwin, ["close", "As typed"], { env });
    await windowGone(handle);
    const [draft] = await until("draft in dovecot", () => folderMessages("Drafts").filter((m) => header(m, "Subject") === "As typed"), (l) => l.length === 1);
    // No made-up address is among the draft's recipients' texts.
    expect(header(draft, "To")).toBe("dora@example.com");

    const reopened = await reopenDraft("As typed");
    expect(await fieldValue("To")).toBe("dora@example.com");
    expect(await fieldValue("Cc")).toBe("<>");
    expect(await fieldValue("Bcc")).toBe(";;; bob@@example..com, <>");

    await click("button.send");
    await until("refusal", alertText, (t) => t !== "");
    // As the same Cc typed directly is refused.
    expect(await alertText()).toBe("Invalid address : Missing domain or user");
    await sleep(500);
    expect(delivered().length).toBe(sentBefore);

    // Typed directly into a new message, the same Cc meets the same words.
    await wd("POST", `/session/${session}/window`, { handle: reopened });
    await command("plugin:window|destroy", {}).catch(() => undefined);
    await windowGone(reopened);
    const fresh = await openNewMessage();
    await sendKeys("[aria-label=To]", "dora@example.com");
    await sendKeys("[aria-label=Cc]", "<>");
    await click("button.send");
    await until("refusal", alertText, (t) => t !== "");
    expect(await alertText()).toBe("Invalid address : Missing domain or user");
    await command("plugin:window|destroy", {}).catch(() => undefined);
    await windowGone(fresh);
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  });

  // Last: it removes the account and adds it again, as the settings window does (its commands, then
  // its events to the main window).
  it("a compose window outlives its account's removal: it offers what exists and sends from the account added again", async () => {
    const sentBefore = delivered().length;
    const handle = await openNewMessage();
    await sendKeys("[aria-label=To]", "hatter@localhost");
    await sendKeys("[aria-label=Subject]", "Still here");
    await caretAtStart();
    await typeKeys("Written before the account went");
    await until("draft saved", () => script(`return document.querySelector(".draft-state").textContent;`), (t) => t === "Draft saved", 150);

    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    expect(await command("remove_account", { accountId })).toEqual({ ok: true, value: null });
    await command("plugin:event|emit_to", { target: "main", event: "settings-account-removed", payload: accountId });

    await wd("POST", `/session/${session}/window`, { handle });
    await until("the notice", alertText, (t) => t.includes("is no longer in Larkpost"));
    expect(await alertText()).toBe("The account alice@localhost is no longer in Larkpost. Choose an account to send this message from.");
    await click("button.send");
    await sleep(300);
    expect(await alertText()).not.toContain("Account not found");
    expect(delivered().length).toBe(sentBefore);

    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    const again = await command("add_password_account", { input: accountInput });
    expect(again.ok).toBe(true);
    const oldId = accountId;
    accountId = again.value.id;
    expect(accountId).not.toBe(oldId);
    await command("plugin:event|emit_to", { target: "main", event: "settings-account-added", payload: again.value });

    await wd("POST", `/session/${session}/window`, { handle });
    await until("the notice gone", alertText, (t) => t === "");
    expect(await fieldValue("To")).toBe("hatter@localhost");
    expect(await fieldValue("Subject")).toBe("Still here");
    expect(await script(`return document.querySelector(".compose-editor").textContent;`)).toContain("Written before the account went");
    await click("button.send");
    await windowGone(handle);
    const mail = await until("delivered", delivered, (d) => d.length === sentBefore + 1);
    expect(header(mail.at(-1)!.eml, "Subject")).toBe("Still here");
    expect(decodedParts(mail.at(-1)!.eml)).toContain("Written before the account went");
    // The draft it had saved was replaced, not left behind.
    await until("no draft left", () => folderMessages("Drafts").filter((m) => header(m, "Subject") === "Still here"), (l) => l.length === 0);
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  });
});
