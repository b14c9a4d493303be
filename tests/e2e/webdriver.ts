// What every end-to-end file needs to drive the real application through WebKitWebDriver.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

/** A TCP port free on the loopback interface just now. */
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === "object" && addr ? resolve(addr.port) : reject(new Error("no port"))));
    });
  });
}

export const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** One WebDriver request to the driver at `base`; its `value`, or an error naming the request. */
export async function webDriverCall(base: string, method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json)}`);
  return json.value;
}

/** The processes below a process (the application the driver started, and its WebKit helpers). */
export function descendants(pid: number): number[] {
  const parents = new Map<number, number[]>();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      parents.set(ppid, [...(parents.get(ppid) ?? []), Number(entry)]);
    } catch {
      // gone meanwhile
    }
  }
  const out: number[] = [];
  const walk = (p: number) => (parents.get(p) ?? []).forEach((c) => (out.push(c), walk(c)));
  walk(pid);
  return out;
}

/** Whether a process still runs; one that ends between the two looks is gone, not alive. */
export function alive(p: number): boolean {
  try {
    return !readFileSync(`/proc/${p}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
}

/**
 * A private home for one test file, with its data, config and cache folders, and the
 * environment the driver and the application run with. The interface's automatic update check
 * is pointed at a closed loopback port, so it stays on this machine.
 */
export function privateHome(prefix: string): { home: string; env: NodeJS.ProcessEnv } {
  const home = mkdtempSync(join(tmpdir(), prefix));
  mkdirSync(join(home, "config"), { recursive: true });
  mkdirSync(join(home, "data", "com.larkpost.app"), { recursive: true });
  writeFileSync(join(home, "data", "com.larkpost.app", "updater.json"), '{"server":"https://127.0.0.1:9"}');
  const env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_CACHE_HOME: join(home, "cache"),
  };
  return { home, env };
}

/** Asks `probe` every 100 ms until `ok` accepts its answer; fails with the last answer after `tries`. */
export async function until<T>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 100): Promise<T> {
  let last: T | undefined;
  for (let i = 0; i < tries; i++) {
    last = await probe();
    if (ok(last)) return last;
    await sleep(100);
  }
  throw new Error(`${what}: still ${JSON.stringify(last)}`);
}

export interface Driven {
  driver: ChildProcess;
  base: string;
  session: string;
}

/** A WebKitWebDriver on a free loopback port and a session on the application `bin`, once its interface has loaded. */
export async function startDriver(bin: string, env: NodeJS.ProcessEnv, tries = 100): Promise<Driven> {
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const log = openSync(process.env.LARKPOST_E2E_LOG ?? "/dev/null", "a");
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], { env, stdio: ["ignore", log, log] });
  let session = "";
  try {
    await until("driver", async () => {
      try {
        return (await fetch(`${base}/status`)).ok;
      } catch {
        return false;
      }
    }, (v) => v, tries);
    const created = await webDriverCall(base, "POST", "/session", {
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: bin, args: ["--automation"] } } },
    });
    session = created.sessionId;
    await until("interface", () => webDriverCall(base, "GET", `/session/${session}/url`), (u: string) => u.startsWith("app://"), tries);
  } catch (error) {
    // A start that fails leaves neither the driver nor an application running behind it.
    await stopDriver(driver, base, session);
    throw error;
  }
  return { driver, base, session };
}

/**
 * Ends the session, which quits the application; whatever of ours still runs below the driver
 * after that is stopped, then the driver itself.
 */
export async function stopDriver(driver: ChildProcess | undefined, base: string, session: string): Promise<void> {
  const started = driver?.pid ? descendants(driver.pid) : [];
  if (session) await webDriverCall(base, "DELETE", `/session/${session}`).catch(() => undefined);
  for (let i = 0; i < 50 && started.some(alive); i++) await sleep(100);
  for (const p of started) {
    try {
      process.kill(p, "SIGTERM");
    } catch {
      // already gone
    }
  }
  for (let i = 0; i < 50 && started.some(alive); i++) await sleep(100);
  if (driver && driver.exitCode === null) {
    const exited = new Promise((r) => driver.once("exit", r));
    driver.kill();
    await exited;
  }
}

export interface SmtpPeer {
  port: number;
  stop: () => Promise<void>;
}

/**
 * The test SMTP peer (tests/peers/smtp.py) on its plain loopback listener, with a certificate
 * made for this run under `dir`. Adding an account proves its outgoing server, so every file that
 * adds one needs a real SMTP server beside dovecot.
 */
export async function startSmtpPeer(dir: string): Promise<SmtpPeer> {
  const peers = join(new URL("../peers", import.meta.url).pathname);
  mkdirSync(dir, { recursive: true });
  execFileSync(join(peers, "make-test-ca"), [join(dir, "certs")]);
  const child = spawn("/usr/bin/python3", [join(peers, "smtp.py"), dir, join(dir, "certs", "server.pem"), join(dir, "certs", "server.key")], {
    stdio: ["pipe", "pipe", "ignore"],
  });
  let out = "";
  child.stdout!.on("data", (chunk) => (out += chunk.toString()));
  await until("smtp peer", () => out, (t) => /^ready$/m.test(t));
  const port = Number(/^plain (\d+)$/m.exec(out)?.[1] ?? 0);
  const stop = async () => {
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once("exit", r));
    child.stdin?.end();
    child.kill();
    await exited;
  };
  if (!port) {
    await stop();
    throw new Error(`smtp peer did not start: ${out}`);
  }
  return { port, stop };
}

/** Runs `source` in the session's page and answers what it returns. */
export function pageScript<T>(base: string, session: string, source: string, ...args: unknown[]): Promise<T> {
  return webDriverCall(base, "POST", `/session/${session}/execute/sync`, { script: source, args });
}

/** Calls a core command the way the interface does; resolves with its value or rejects with its error. */
export async function pageCommand(base: string, session: string, cmd: string, args: Record<string, unknown>): Promise<any> {
  const reply: string = await webDriverCall(base, "POST", `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.larkpost.postMessage({ key: window.__LARKPOST__.key, cmd: arguments[0], args: arguments[1] })
        .then(done, (e) => done(JSON.stringify({ ok: false, error: "rejected: " + e })));`,
    args: [cmd, args],
  });
  const envelope = JSON.parse(reply);
  if (!envelope.ok) throw new Error(`${cmd}: ${JSON.stringify(envelope.error)}`);
  return envelope.value;
}

const dovecotPy = fileURLToPath(new URL("../peers/dovecot.py", import.meta.url));

/**
 * Starts a private dovecot in `dir` (made here; its parent must be reachable by dovecot's mail
 * user) and answers its IMAP port. dovecot keeps the standard output it was started with, so its
 * answer goes through a file and the call does not wait for the server to end.
 */
export function startDovecot(dir: string, env: NodeJS.ProcessEnv): number {
  mkdirSync(dir);
  const answer = `${dir}-start.txt`;
  const fd = openSync(answer, "w");
  try {
    execFileSync("/usr/bin/python3", [dovecotPy, "start", dir], { env, stdio: ["ignore", fd, "inherit"] });
  } finally {
    closeSync(fd);
  }
  const out = readFileSync(answer, "utf8");
  const port = Number(/^imap_port (\d+)$/m.exec(out)?.[1] ?? 0);
  if (!port) throw new Error(`dovecot did not start: ${out}`);
  return port;
}

/** Delivers the message in `file` to a user's folder (the inbox when none is named). */
export function deliverToDovecot(dir: string, env: NodeJS.ProcessEnv, user: string, file: string, folder?: string) {
  execFileSync("/usr/bin/python3", [dovecotPy, "deliver", dir, user, file, ...(folder ? [folder] : [])], {
    env,
    stdio: ["ignore", "ignore", "inherit"],
  });
}

/**
 * Delivers a short plain-text message to alice's inbox from `from` <ada@example.com>, dated
 * 2026-12-07 10:00 UTC plus `minute` minutes, so a test's deliveries list in their order.
 */
export function deliverPlain(
  dir: string,
  env: NodeJS.ProcessEnv,
  home: string,
  subject: string,
  minute: number,
  from = "Ada Lovelace",
  headers: string[] = [],
) {
  const date = new Date(Date.UTC(2026, 11, 7, 10, minute)).toUTCString().replace("GMT", "+0000");
  const text = [
    ...headers,
    `From: ${from} <ada@example.com>`,
    "To: Alice <alice@example.com>",
    `Subject: ${subject}`,
    `Date: ${date}`,
    `Message-ID: <${subject.replace(/\W+/g, "-")}@example.com>`,
    "MIME-Version: 1.0",
    "Content-Type: text/plain; charset=utf-8",
    "",
    `The body of ${subject}.`,
    "",
  ].join("\r\n");
  const file = join(home, "message.eml");
  writeFileSync(file, text);
  deliverToDovecot(dir, env, "alice", file);
}

export function stopDovecot(dir: string, env: NodeJS.ProcessEnv) {
  execFileSync("/usr/bin/python3", [dovecotPy, "stop", dir], { env, stdio: ["ignore", "ignore", "inherit"] });
}

/**
 * A private home (privateHome) whose own dovecot serves alice's mail on loopback; `dovecotEnv` is
 * added to the environment dovecot starts with.
 */
export function mailHome(prefix: string, dovecotEnv: NodeJS.ProcessEnv = {}) {
  const { home, env } = privateHome(prefix);
  const mailDir = join(home, "dovecot");
  // As root, dovecot's mail processes run as another user, who must reach the mail folder.
  chmodSync(home, 0o755);
  const imapPort = startDovecot(mailDir, { ...env, ...dovecotEnv });
  return { home, env, mailDir, imapPort };
}

/** Stops the SMTP peer and the dovecot of a mailHome, and removes the home: after the application. */
export async function endMailHome(home: string, env: NodeJS.ProcessEnv, mailDir: string, smtp?: SmtpPeer) {
  await smtp?.stop();
  if (mailDir) stopDovecot(mailDir, env);
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

/** The password account of the private dovecot's user alice, sending through the SMTP peer. */
export function localAccountInput(imapPort: number, smtpPort: number) {
  return {
    kind: "imap",
    name: "Local",
    email: "alice@example.com",
    displayName: "Alice",
    username: "alice",
    password: "alice-secret",
    imap: { host: "127.0.0.1", port: imapPort, security: "none" },
    smtp: { host: "127.0.0.1", port: smtpPort, security: "none" },
  };
}
