// The real application under a virtual display, driven through WebKitWebDriver: the command
// bridge, the main window's life and link handling.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, spawn, execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, chmodSync } from "node:fs";
import { join } from "node:path";
import { descendants, privateHome, sleep, startDriver, stopDriver, until, webDriverCall } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);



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
  ({ home, env } = privateHome("larkpost-e2e-"));
  const dataHome = join(home, "data");
  const configHome = join(home, "config");
  mkdirSync(join(dataHome, "applications"), { recursive: true });
  // Links handed to the system land in a recorder instead of a browser: the user's default
  // handler for http, https and tel in this private home writes the URL it is given to a file.
  const recorder = join(home, "record-url");
  // It also keeps, first, the variables of its environment that the application may set for its own
  // helpers: once the URL is in its file, they are in theirs.
  writeFileSync(
    recorder,
    `#!/bin/sh\nenv | grep -E '^(JSC_|GDK_GL=|WEBKIT_)' >> '${join(home, "opened-env.txt")}'\n` +
      `printf '%s\\n' "$1" >> '${join(home, "opened.txt")}'\n`,
  );
  chmodSync(recorder, 0o755);
  writeFileSync(
    join(dataHome, "applications", "larkpost-test-recorder.desktop"),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/tel;\n`,
  );
  writeFileSync(
    join(configHome, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=larkpost-test-recorder.desktop\nx-scheme-handler/https=larkpost-test-recorder.desktop\nx-scheme-handler/tel=larkpost-test-recorder.desktop\n",
  );

  ({ driver, base, session } = await startDriver(bin, env));
}, 60_000);

afterAll(async () => {
  // Ending the session quits the application; anything of ours still running is stopped.
  await stopDriver(driver, base, session);
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe("command bridge", () => {
  it("answers app_info through the bridge", async () => {
    const reply = await bridgeCall({ key: "__KEY__", cmd: "app_info", args: {} });
    const build = readFileSync(process.env.LARKPOST_BUILD_ID_FILE!, "utf8").trim();
    const version = readFileSync(process.env.LARKPOST_VERSION_FILE!, "utf8").trim();
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(JSON.parse(reply)).toEqual({ ok: true, value: { version, build } });
    expect(reply).toBe(`{"ok":true,"value":{"version":"${version}","build":"${build}"}}`);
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

  it("asks the update server named in updater.json, and installs only a found update", async () => {
    const check = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "plugin:updater|check", args: { timeout: 5000 } }));
    expect(check.ok).toBe(false);
    expect(check.error).toMatch(/127\.0\.0\.1.*connect/i);
    const install = JSON.parse(
      await bridgeCall({ key: "__KEY__", cmd: "plugin:updater|download_and_install", args: { rid: 7 } }),
    );
    expect(install).toEqual({ ok: false, error: "This update is no longer available; check for updates again." });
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

describe("motion", () => {
  // Drawn in software, each animation frame repaints the whole window, so the application asks
  // for reduced motion there; with a GPU the desktop's own choice stands.
  it("asks its pages for reduced motion when there is no GPU to draw with, and only then", async () => {
    const software = !(existsSync("/dev/dri") && readdirSync("/dev/dri").some((n) => n.startsWith("renderD")));
    const reduced = await wd("POST", `/session/${session}/execute/sync`, {
      script: "return matchMedia('(prefers-reduced-motion: reduce)').matches;",
      args: [],
    });
    expect(reduced).toBe(software);
  });
});

describe("drawing in software", () => {
  // Without a GPU nothing in the application's own process draws with GL, so it loads no GL
  // driver: the software one costs about a tenth of a second on the way to the first frame.
  it("loads no GL driver into the application's process when there is no GPU", async () => {
    const software = !(existsSync("/dev/dri") && readdirSync("/dev/dri").some((n) => n.startsWith("renderD")));
    if (!software) return;
    const painted = await wd("POST", `/session/${session}/execute/sync`, {
      script: "return document.body.getBoundingClientRect().width > 0;",
      args: [],
    });
    expect(painted).toBe(true);
    const app = descendants(driver!.pid!).find((pid) => {
      try {
        const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
        return argv0 === bin;
      } catch {
        return false;
      }
    });
    expect(app).toBeDefined();
    const maps = readFileSync(`/proc/${app}/maps`, "utf8");
    const drivers = [...new Set(maps.split("\n").map((l) => l.slice(l.lastIndexOf(" ") + 1)))].filter((file) =>
      /(_dri\.so|libLLVM|libGLX_mesa|libEGL_mesa)/.test(file),
    );
    expect(drivers).toEqual([]);
  });
});

describe("interface font", () => {
  // The core names the family system-ui stands for, so pages ask for it by name: it must be the
  // very font system-ui gives, at every size and weight the interface uses.
  it("is the system-ui font, named", async () => {
    const got = await wd("POST", `/session/${session}/execute/sync`, {
      script: `const named = getComputedStyle(document.documentElement).getPropertyValue("--system-ui-family").trim();
        const text = "The quick brown fox jumps over the lazy dog 0123456789 — Åß";
        const widths = (family) => [400, 500, 600, 700].flatMap((weight) => [12, 13.5, 15, 21].map((size) => {
          const span = document.createElement("span");
          span.style.cssText = "position:absolute;white-space:nowrap;font:" + weight + " " + size + "px " + family;
          span.textContent = text;
          document.body.appendChild(span);
          const width = span.getBoundingClientRect().width;
          span.remove();
          return width;
        }));
        return { named, system: widths("system-ui"), font: widths("var(--font)") };`,
      args: [],
    });
    expect(got.named).toMatch(/^".+", ?system-ui$/);
    expect(got.font).toEqual(got.system);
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

// Clicks an element through WebDriver: real input events, so a user gesture as far as WebKit knows.
async function realClick(css: string) {
  const found = await wd("POST", `/session/${session}/element`, { using: "css selector", value: css });
  await wd("POST", `/session/${session}/element/${Object.values(found)[0]}/click`, {});
}

async function addFixedLink(id: string, href: string, target: string | null) {
  await wd("POST", `/session/${session}/execute/sync`, {
    script: `const a = document.createElement("a"); a.id = arguments[0]; a.textContent = "a link";
      a.href = arguments[1]; if (arguments[2]) a.target = arguments[2];
      a.style = "position:fixed;left:10px;top:10px;z-index:99999;font-size:40px;background:white";
      document.body.appendChild(a); return true;`,
    args: [id, href, target],
  });
}

const openedText = () => {
  const opened = join(home, "opened.txt");
  return existsSync(opened) ? readFileSync(opened, "utf8") : "";
};

describe("links", () => {
  it("keeps foreign pages out of the window; a clicked link goes to the system, a scripted one nowhere", async () => {
    await wd("POST", `/session/${session}/execute/sync`, {
      script: `location.href = "https://127.0.0.1:8443/scripted"; return true;`,
      args: [],
    });
    await addFixedLink("e2e-self", "https://127.0.0.1:8443/from-a-message", null);
    await realClick("#e2e-self");
    await until("handed to the system", openedText, (t) => t.includes("https://127.0.0.1:8443/from-a-message"));
    expect(openedText()).not.toContain("/scripted");
    expect(await wd("GET", `/session/${session}/url`)).toMatch(/^app:\/\/localhost\//);
    await wd("POST", `/session/${session}/execute/sync`, { script: `document.getElementById("e2e-self").remove(); return true;`, args: [] });
  });

  it("opens no window for target=_blank and turns clicked mailto links into compose-mailto", async () => {
    await addFixedLink("e2e-mailto", "mailto:ann@example.com?subject=Hi%20there&cc=bo@example.com", null);
    const got = wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.addEventListener("larkpost-event", (e) => {
          if (e.detail.event === "compose-mailto") done(e.detail.payload);
        });`,
      args: [],
    });
    await sleep(200);
    await realClick("#e2e-mailto");
    expect(await got).toBe("mailto:ann@example.com?subject=Hi%20there&cc=bo@example.com");
    await wd("POST", `/session/${session}/execute/sync`, { script: `document.getElementById("e2e-mailto").remove(); return true;`, args: [] });
    const handles = await wd("GET", `/session/${session}/window/handles`);
    // A real click (a user gesture), as in a message; scripted clicks may not open windows at all.
    await addFixedLink("e2e-blank", "http://127.0.0.1:8443/blank", "_blank");
    await realClick("#e2e-blank");
    await until("handed to the system", openedText, (t) => t.includes("http://127.0.0.1:8443/blank"));
    expect(await wd("GET", `/session/${session}/window/handles`)).toEqual(handles);
    await wd("POST", `/session/${session}/execute/sync`, { script: `document.getElementById("e2e-blank").remove(); return true;`, args: [] });
  });
});

describe("settings for the web processes", () => {
  // The script engine's settings, and those for drawing without a GPU, reach WebKit's processes
  // through the environment; a program opened from the application gets the user's environment.
  it("reach the web process, not the program a link opens", async () => {
    const webProcess = descendants(driver!.pid!).find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0].endsWith("/WebKitWebProcess");
      } catch {
        return false;
      }
    });
    const app = descendants(driver!.pid!).find((pid) => {
      try {
        return readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] === bin;
      } catch {
        return false;
      }
    });
    expect(webProcess).toBeDefined();
    expect(app).toBeDefined();
    const environ = readFileSync(`/proc/${webProcess}/environ`, "utf8").split("\0");
    // What the application was started with (the file keeps the environment given at exec).
    const given = readFileSync(`/proc/${app}/environ`, "utf8").split("\0");
    expect(environ).toContain("JSC_useDFGJIT=false");

    await addFixedLink("e2e-env", "https://127.0.0.1:8443/environment", null);
    await realClick("#e2e-env");
    await until("handed to the system", openedText, (t) => t.includes("https://127.0.0.1:8443/environment"));
    const opened = readFileSync(join(home, "opened-env.txt"), "utf8").split("\n").filter(Boolean);
    // Only what the application was given, as the user's own, may pass on.
    const own = environ.filter((e) => /^(JSC_|GDK_GL=|WEBKIT_)/.test(e) && !given.includes(e));
    expect(own).toContain("JSC_useDFGJIT=false");
    for (const variable of own) expect(opened).not.toContain(variable);
    await wd("POST", `/session/${session}/execute/sync`, { script: `document.getElementById("e2e-env").remove(); return true;`, args: [] });
  });
});

// The reader's frame in WebKit itself. The application has no mail here, so the test puts a frame
// with the reader's sandbox into the page under test and fills it with hostile mail as it arrives
// (not even sanitised): WebKit's sandbox and the navigation guard alone must hold it.
describe("reader frame", () => {
  const hostile = [
    ["script", `<script>parent.postMessage("ran", "*"); parent.__e2e_pwned = "script";</script>`],
    ["event handler", `<img src="data:," onerror="parent.__e2e_pwned = 'onerror'"><svg onload="parent.__e2e_pwned = 'svg'"></svg>`],
    ["bridge", `<script>window.webkit.messageHandlers.larkpost.postMessage({cmd: "app_info"}); parent.__e2e_pwned = "bridge";</script>`],
    ["meta refresh", `<meta http-equiv="refresh" content="0;url=https://127.0.0.1:8443/refreshed">`],
    ["form", `<form id="f" action="https://127.0.0.1:8443/posted" method="post"><input name="q" value="x"></form><script>document.getElementById("f").submit()</script>`],
    ["auto form", `<form action="https://127.0.0.1:8443/autoform"><input autofocus onfocus="this.form.submit()"></form>`],
    ["script navigation", `<script>location.href = "https://127.0.0.1:8443/scripted-frame"</script>`],
  ] as const;

  it("runs nothing and navigates nowhere, whatever the mail carries", async () => {
    const html = hostile.map(([, h]) => h).join("\n") +
      `<p id="hello">Hello</p><a id="js" href="javascript:parent.__e2e_pwned='js'">js</a>` +
      `<div style="height:2400px">tall</div>`;
    const result = await wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.__e2e_pwned = null;
        const f = document.createElement("iframe");
        f.id = "e2e-reader"; f.title = "Message body";
        f.setAttribute("sandbox", "allow-same-origin allow-popups");
        f.style = "position:fixed;left:0;top:0;width:600px;height:400px;z-index:99999;background:white";
        f.srcdoc = '<!doctype html><html><head><meta charset="utf-8"><base target="_blank"></head><body>' + arguments[0] + '</body></html>';
        f.addEventListener("load", () => setTimeout(() => {
          const doc = f.contentDocument;
          done({ hello: doc && doc.getElementById("hello") ? doc.getElementById("hello").textContent : null,
                 pwned: window.__e2e_pwned, key: !!(f.contentWindow && f.contentWindow.__LARKPOST__),
                 height: doc ? doc.body.scrollHeight : 0 });
        }, 1500));
        document.body.appendChild(f);`,
      args: [html],
    });
    expect(result).toEqual({ hello: "Hello", pwned: null, key: false, height: expect.any(Number) });
    expect(result.height).toBeGreaterThan(2400);
    // A javascript: link clicked by the user runs nothing either.
    const frame = await wd("POST", `/session/${session}/element`, { using: "css selector", value: "#e2e-reader" });
    await wd("POST", `/session/${session}/frame`, { id: frame });
    await realClick("#js");
    await wd("POST", `/session/${session}/frame/parent`, {});
    await sleep(1000);
    const after = await wd("POST", `/session/${session}/execute/sync`, {
      script: `const r = { pwned: window.__e2e_pwned, url: location.href }; document.getElementById("e2e-reader").remove(); return r;`,
      args: [],
    });
    expect(after.pwned).toBeNull();
    expect(after.url).toMatch(/^app:\/\/localhost\//);
    const opened = openedText();
    for (const path of ["/refreshed", "/posted", "/autoform", "/scripted-frame"]) expect(opened).not.toContain(path);
  });
});

// The launcher-entry signal docks and panels read the badge from, seen on the test session's bus.
describe("badge", () => {
  it("sets and removes the launcher-entry count of the desktop file", async () => {
    const monitor = spawn("dbus-monitor", ["--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"], {
      env,
      stdio: ["ignore", "pipe", "ignore"],
    });
    let seen = "";
    monitor.stdout!.on("data", (chunk) => (seen += chunk.toString()));
    try {
      await sleep(500);
      const set = JSON.parse(await bridgeCall({ key: "__KEY__", cmd: "plugin:window|set_badge_count", args: { count: 7 } }));
      expect(set).toEqual({ ok: true, value: null });
      await until("count 7", () => seen, (t) => /int64 7/.test(t));
      expect(seen).toContain('string "application://com.larkpost.app.desktop"');
      expect(seen).toMatch(/"count-visible"\s+variant\s+boolean true/);
      seen = "";
      await bridgeCall({ key: "__KEY__", cmd: "plugin:window|set_badge_count", args: { count: null } });
      await until("removed", () => seen, (t) => /boolean false/.test(t));
      expect(seen).toMatch(/"count"\s+variant\s+int64 0/);
    } finally {
      monitor.kill();
    }
  });
});
