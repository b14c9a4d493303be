// The real application under a virtual display, driven through WebKitWebDriver: the command
// bridge, the main window's life and link handling.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, spawn, execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, chmodSync, openSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, "127.0.0.1", () => {
      const addr = srv.address();
      srv.close(() => (typeof addr === "object" && addr ? resolve(addr.port) : reject(new Error("no port"))));
    });
  });
}

async function wd(method: string, path: string, body?: unknown): Promise<any> {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${JSON.stringify(json)}`);
  return json.value;
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function until<T>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean): Promise<T> {
  let last: T | undefined;
  for (let i = 0; i < 100; i++) {
    last = await probe();
    if (ok(last)) return last;
    await sleep(100);
  }
  throw new Error(`${what}: still ${JSON.stringify(last)}`);
}

// Calls the bridge the way the interface does; answers the raw reply envelope.
function bridgeCall(message: unknown): Promise<string> {
  return wd("POST", `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      const msg = arguments[0];
      if (msg && msg.key === "__KEY__") msg.key = window.__LARKPOST__.key;
      window.webkit.messageHandlers.larkpost.postMessage(msg).then(done, (e) => done("rejected: " + e));`,
    args: [message],
  });
}

function windowState(): string {
  return execFileSync(xwin, ["state", "Larkpost"], { env }).toString().trim();
}

beforeAll(async () => {
  home = mkdtempSync(join(tmpdir(), "larkpost-e2e-"));
  const dataHome = join(home, "data");
  const configHome = join(home, "config");
  mkdirSync(join(dataHome, "applications"), { recursive: true });
  mkdirSync(configHome, { recursive: true });
  // Links handed to the system land in a recorder instead of a browser: the user's default
  // handler for http, https and tel in this private home writes the URL it is given to a file.
  const recorder = join(home, "record-url");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${join(home, "opened.txt")}'\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(
    join(dataHome, "applications", "larkpost-test-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/tel;\n`,
  );
  writeFileSync(
    join(configHome, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=larkpost-test-recorder.desktop\nx-scheme-handler/https=larkpost-test-recorder.desktop\nx-scheme-handler/tel=larkpost-test-recorder.desktop\n",
  );
  env = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: configHome,
    XDG_CACHE_HOME: join(home, "cache"),
  };

  const port = await freePort();
  base = `http://127.0.0.1:${port}`;
  const log = openSync(process.env.LARKPOST_E2E_LOG ?? "/dev/null", "a");
  driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=local"], { env, stdio: ["ignore", log, log] });
  await until("driver", async () => {
    try {
      return (await fetch(`${base}/status`)).ok;
    } catch {
      return false;
    }
  }, (v) => v);
  const created = await wd("POST", "/session", {
    capabilities: {
      alwaysMatch: { "webkitgtk:browserOptions": { binary: bin, args: ["--automation"] } },
    },
  });
  session = created.sessionId;
  await until("interface", () => wd("GET", `/session/${session}/url`), (u: string) => u.startsWith("app://"));
}, 60_000);

// The processes below a process (the application the driver started, and its WebKit helpers).
function descendants(pid: number): number[] {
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

afterAll(async () => {
  const started = driver?.pid ? descendants(driver.pid) : [];
  if (session) await wd("DELETE", `/session/${session}`).catch(() => undefined);
  // Ending the session quits the application; anything of ours still running is stopped.
  for (let i = 0; i < 50 && started.some((p) => existsSync(`/proc/${p}/stat`) && !readFileSync(`/proc/${p}/stat`, "utf8").includes(") Z ")); i++) await sleep(100);
  for (const p of started) {
    try {
      process.kill(p, "SIGTERM");
    } catch {
      // already gone
    }
  }
  if (driver && driver.exitCode === null) {
    const exited = new Promise((r) => driver!.once("exit", r));
    driver.kill();
    await exited;
  }
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe("command bridge", () => {
  it("answers app_info through the bridge", async () => {
    const reply = await bridgeCall({ key: "__KEY__", cmd: "app_info", args: {} });
    expect(JSON.parse(reply)).toEqual({ ok: true, value: { version: "0.1.83", build: "94e7dbd" } });
    expect(reply).toBe('{"ok":true,"value":{"version":"0.1.83","build":"94e7dbd"}}');
  });

  it("refuses an unknown command with the not-found text", async () => {
    const reply = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "list_message", args: {} }));
    expect(reply).toEqual({ ok: false, error: "Command list_message not found" });
  });

  it("refuses a call without the invoke key, or with a wrong one", async () => {
    for (const msg of [{ cmd: "app_info", args: {} }, { key: "0".repeat(64), cmd: "app_info", args: {} }]) {
      const reply = JSON.parse(await bridgeCall(msg));
      expect(reply.ok).toBe(false);
      expect(reply.error).toBe("this page may not call Larkpost commands");
    }
  });

  it("answers argument errors with the invalid-args text", async () => {
    const reply = JSON.parse(
      await bridgeCall({ key: "__KEY__", cmd: "plugin:event|emit", args: {} }),
    );
    expect(reply).toEqual({ ok: false, error: "an event needs a name" });
  });

  it("delivers events emitted by a page to the pages", async () => {
    const got = await wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.addEventListener("larkpost-event", (e) => {
          if (e.detail.event === "e2e-ping") done({ name: e.detail.event, payload: e.detail.payload });
        });
        window.webkit.messageHandlers.larkpost.postMessage({ key: window.__LARKPOST__.key,
          cmd: "plugin:event|emit", args: { event: "e2e-ping", payload: { n: 1 } } });`,
      args: [],
    });
    expect(got).toEqual({ name: "e2e-ping", payload: { n: 1 } });
  });
});

describe("main window", () => {
  it("is hidden, not closed, by a close request, and comes back when the app is activated again", async () => {
    await until("shown", windowState, (s) => s === "mapped");
    execFileSync(xwin, ["close", "Larkpost"], { env });
    await until("hidden", windowState, (s) => s === "unmapped");
    // The page lives on while hidden.
    const reply = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "app_info", args: {} }));
    expect(reply.ok).toBe(true);
    // Starting the program again activates the running instance, which shows its window.
    execFileSync(bin, [], { env, timeout: 20_000 });
    await until("shown again", windowState, (s) => s === "mapped");
  });

  it("is only hidden by a page's plugin:window|destroy, and reopening shows it", async () => {
    await until("shown", windowState, (s) => s === "mapped");
    const reply = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "plugin:window|destroy", args: {} }));
    expect(reply).toEqual({ ok: true, value: null });
    await until("hidden", windowState, (s) => s === "unmapped");
    execFileSync(bin, [], { env, timeout: 20_000 });
    await until("shown again", windowState, (s) => s === "mapped");
    const after = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "app_info", args: {} }));
    expect(after.ok).toBe(true);
  });

  it("is shown again by focus_main_window", async () => {
    execFileSync(xwin, ["close", "Larkpost"], { env });
    await until("hidden", windowState, (s) => s === "unmapped");
    const reply = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "focus_main_window", args: {} }));
    expect(reply).toEqual({ ok: true, value: null });
    await until("shown", windowState, (s) => s === "mapped");
  });
});

describe("links", () => {
  it("keeps foreign pages out of the window and hands them to the system", async () => {
    const opened = join(home, "opened.txt");
    await wd("POST", `/session/${session}/execute/sync`, {
      script: `location.href = "https://127.0.0.1:8443/from-a-message"; return true;`,
      args: [],
    });
    await until("handed to the system", () => (existsSync(opened) ? readFileSync(opened, "utf8") : ""), (t) =>
      t.includes("https://127.0.0.1:8443/from-a-message"),
    );
    expect(await wd("GET", `/session/${session}/url`)).toMatch(/^app:\/\/localhost\//);
  });

  it("opens no window for target=_blank and turns mailto links into compose-mailto", async () => {
    const got = await wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.addEventListener("larkpost-event", (e) => {
          if (e.detail.event === "compose-mailto") done(e.detail.payload);
        });
        const a = document.createElement("a");
        a.href = "mailto:ann@example.com?subject=Hi%20there&cc=bo@example.com";
        document.body.appendChild(a);
        a.click();
        a.remove();`,
      args: [],
    });
    expect(got).toBe("mailto:ann@example.com?subject=Hi%20there&cc=bo@example.com");
    const handles = await wd("GET", `/session/${session}/window/handles`);
    // A real click (a user gesture), as in a message; scripted clicks may not open windows at all.
    await wd("POST", `/session/${session}/execute/sync`, {
      script: `const a = document.createElement("a"); a.id = "e2e-blank"; a.textContent = "a link";
        a.href = "http://127.0.0.1:8443/blank"; a.target = "_blank";
        a.style = "position:fixed;left:10px;top:10px;z-index:99999;font-size:40px;background:white";
        document.body.appendChild(a); return true;`,
      args: [],
    });
    const link = await wd("POST", `/session/${session}/element`, { using: "css selector", value: "#e2e-blank" });
    await wd("POST", `/session/${session}/element/${Object.values(link)[0]}/click`, {});
    const opened = join(home, "opened.txt");
    await until("handed to the system", () => (existsSync(opened) ? readFileSync(opened, "utf8") : ""), (t) =>
      t.includes("http://127.0.0.1:8443/blank"),
    );
    expect(await wd("GET", `/session/${session}/window/handles`)).toEqual(handles);
  });
});
