// The real application's desktop side, driven through WebKitWebDriver and the application's own
// D-Bus action interface: compose and settings windows, the menu bar's actions and state, page
// zoom across a restart, and Paste and Match Style.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, execFileSync } from "node:child_process";
import { readFileSync, existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { privateHome, sleep, startDriver, stopDriver, until, webDriverCall } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mainHandle = "";

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);



function script(body: string, args: unknown[] = []): Promise<any> {
  return wd("POST", `/session/${session}/execute/sync`, { script: body, args });
}

// Calls a command the way the interface does; answers the decoded reply envelope.
async function command(cmd: string, args: Record<string, unknown>): Promise<{ ok: boolean; value?: unknown; error?: unknown }> {
  const reply = await wd("POST", `/session/${session}/execute/async`, {
    script: `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.larkpost.postMessage({ key: window.__LARKPOST__.key, cmd: arguments[0], args: arguments[1] })
        .then(done, (e) => done("rejected: " + e));`,
    args: [cmd, args],
  });
  return JSON.parse(reply);
}

// The application's actions, as the desktop's menu, a launcher or a remote would reach them.
function actions(method: "Activate" | "Describe", ...params: string[]): string {
  return execFileSync(
    "gdbus",
    ["call", "--session", "--dest", "com.larkpost.app", "--object-path", "/com/larkpost/app", "--method", `org.gtk.Actions.${method}`, ...params],
    { env },
  ).toString();
}
const activate = (id: string) => actions("Activate", id, "[]", "{}");
// The Appearance items are radio items of one action, "theme", whose state is the theme checked.
const chooseTheme = (theme: string) => actions("Activate", "theme", `[<'${theme}'>]`, "{}");
const themeChecked = () => describe_("theme").state;
// X as the user meets it: keys typed into a window (or into the menu that holds the keyboard), the
// menus open, and the top-level windows from the bottom of the stack to its top.
const typeInto = (title: string, chord: string) => execFileSync(xwin, ["keys", title, chord], { env });
const typeKeys = (...chords: string[]) => execFileSync(xwin, ["type", ...chords], { env });
const openMenus = () => Number(execFileSync(xwin, ["popups"], { env }).toString().trim());
const stack = () => execFileSync(xwin, ["stack"], { env }).toString().split("\n").filter(Boolean);
const mapped = (title: string) => execFileSync(xwin, ["state", title], { env }).toString().trim();
function describe_(id: string): { enabled: boolean; state: string } {
  const out = actions("Describe", id);
  const m = /^\(\((true|false), signature '[^']*', (?:@av )?\[(.*)\]\),\)/.exec(out.trim());
  if (!m) throw new Error(`Describe ${id}: ${out}`);
  return { enabled: m[1] === "true", state: m[2] };
}

async function startApp(): Promise<void> {
  ({ driver, base, session } = await startDriver(bin, env));
  mainHandle = await wd("GET", `/session/${session}/window`);
  // The application's actions are on the bus once it runs.
  await until("actions on the bus", () => {
    try {
      return describe_("new-message").enabled;
    } catch {
      return false;
    }
  }, (v) => v);
}

async function stopApp(): Promise<void> {
  await stopDriver(driver, base, session);
  session = "";
  driver = undefined;
}

beforeAll(async () => {
  ({ home, env } = privateHome("larkpost-e2e-desktop-"));
  await startApp();
}, 60_000);

afterAll(async () => {
  await stopApp();
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

// Collects the events the main window's page receives, and the commands it has had answered.
async function listen(): Promise<void> {
  await wd("POST", `/session/${session}/window`, { handle: mainHandle });
  await script(`window.__events = [];
    window.addEventListener("larkpost-event", (e) => window.__events.push([e.detail.event, e.detail.payload]));
    window.__answered = [];
    const channel = window.webkit.messageHandlers.larkpost;
    if (!window.__send) {
      window.__send = channel.postMessage.bind(channel);
      channel.postMessage = (message) => {
        const reply = window.__send(message);
        reply.then(() => window.__answered.push([message.cmd, message.args]), () => {});
        return reply;
      };
    }
    return true;`);
}
const received = (): Promise<[string, unknown][]> => script("return window.__events;");
const answered = (): Promise<[string, any][]> => script("return window.__answered;");

describe("menu bar", () => {
  it("sends chosen items to the main window as menu events, zoom items excepted", async () => {
    await listen();
    activate("new-message");
    activate("toggle-threading");
    activate("reply");
    const events = await until("menu events", received, (e) => e.filter(([n]) => n === "menu").length >= 2);
    // reply starts disabled (no selection), so the desktop refuses it.
    expect(events.filter(([n]) => n === "menu")).toEqual([
      ["menu", "new-message"],
      ["menu", "toggle-threading"],
    ]);
    // The mark is the page's to set: it follows the state the page sends back.
    await until("the page's menu state", answered, (sent) =>
      sent.some(([cmd, args]) => cmd === "update_menu_state" && args.state.threading === true));
    await until("the mark", () => describe_("toggle-threading").state, (s) => s === "<true>");
  });

  it("keeps the chosen theme checked when it is chosen again", async () => {
    await listen();
    expect(themeChecked()).toBe("<'system'>");
    // The page has nothing to change, so it sends no state: the mark must not have moved.
    chooseTheme("system");
    await until("the choice", received, (e) => e.some(([n, p]) => n === "menu" && p === "theme-system"));
    await sleep(300);
    expect(themeChecked()).toBe("<'system'>");
    chooseTheme("dark");
    await until("the page's theme", answered, (sent) =>
      sent.some(([cmd, args]) => cmd === "update_menu_state" && args.state.theme === "dark"));
    await until("dark", themeChecked, (s) => s === "<'dark'>");
    const dark = (e: [string, unknown][]) => e.filter(([n, p]) => n === "menu" && p === "theme-dark").length;
    const before = dark(await received());
    chooseTheme("dark");
    await until("the second choice", received, (e) => dark(e) > before);
    await sleep(300);
    expect(themeChecked()).toBe("<'dark'>");
    chooseTheme("system");
    // The page's own state must have landed before a later test sets one of its own.
    await until("the page's theme again", answered, (sent) =>
      sent.some(([cmd, args]) => cmd === "update_menu_state" && args.state.theme === "system"));
    await until("system again", themeChecked, (s) => s === "<'system'>");
  });

  it("follows update_menu_state, and refuses a state that is not one", async () => {
    const state = { sidebar: false, unreadOnly: true, threading: false, theme: "dark", lightReader: true, lightReaderAvailable: false, selection: 1 };
    expect(await command("update_menu_state", { state })).toEqual({ ok: true, value: null });
    expect(describe_("reply")).toEqual({ enabled: true, state: "" });
    expect(describe_("archive").enabled).toBe(true);
    expect(themeChecked()).toBe("<'dark'>");
    expect(describe_("toggle-sidebar").state).toBe("<false>");
    expect(describe_("toggle-light-reader")).toEqual({ enabled: false, state: "<true>" });
    expect(await command("update_menu_state", { state: { ...state, selection: 2 } })).toEqual({ ok: true, value: null });
    expect(describe_("reply").enabled).toBe(false);
    expect(describe_("flag-menu").enabled).toBe(true);

    const bad = await command("update_menu_state", { state: [true, false, false, "dark", true, false] });
    expect(bad.ok).toBe(false);
    expect(bad.error).toBe(
      "invalid args `state` for command `update_menu_state`: invalid length 6, expected struct MenuState with 7 elements",
    );
    const negative = await command("update_menu_state", { state: { ...state, selection: -1, theme: "light" } });
    expect(negative.ok).toBe(false);
    expect(themeChecked()).toBe("<'dark'>");
    expect(describe_("archive").enabled).toBe(true);

    await listen();
    activate("reply-all");
    await sleep(300);
    expect((await received()).filter(([n]) => n === "menu")).toEqual([]);
    activate("archive");
    await until("archive", received, (e) => e.some(([n, p]) => n === "menu" && p === "archive"));
  });
});

describe("the main window's menu bar", () => {
  it("opens with F10, and an item chosen with the keyboard acts", async () => {
    await listen();
    await until("no menu open", openMenus, (n) => n === 0);
    typeInto("Larkpost", "F10");
    await until("a menu open", openMenus, (n) => n > 0);
    // File, Edit, View: its first item, Show Sidebar.
    typeKeys("Right", "Right", "Down", "Return");
    await until("Show Sidebar", received, (e) => e.some(([n, p]) => n === "menu" && p === "toggle-sidebar"));
    await until("menus closed", openMenus, (n) => n === 0);
    await until("the sidebar hidden", () => describe_("toggle-sidebar").state, (s) => s === "<false>");
    activate("toggle-sidebar");
    await until("the sidebar back", () => describe_("toggle-sidebar").state, (s) => s === "<true>");
  });

  it("leaves Ctrl+C and Ctrl+V to the page in the main window, whose menu bar binds neither", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    await script(`document.body.insertAdjacentHTML("beforeend",
      '<textarea id="e2e-copy" style="position:fixed;left:10px;top:10px;z-index:99999">copied by the page</textarea>' +
      '<textarea id="e2e-paste" style="position:fixed;left:10px;top:80px;z-index:99999"></textarea>');
      window.__keys = [];
      window.addEventListener("keydown", (e) => { if (e.ctrlKey) window.__keys.push(e.key); });
      const a = document.getElementById("e2e-copy"); a.focus(); a.select(); return true;`);
    // Ctrl+C and Ctrl+V typed as a keyboard types them: GTK's accelerators would see them first.
    typeInto("Larkpost", "ctrl+c");
    await script(`document.getElementById("e2e-paste").focus(); return true;`);
    await sleep(200);
    execFileSync(xwin, ["type", "ctrl+v"], { env });
    // The page itself saw both keys: no accelerator took them on the way. (What the clipboard then
    // holds is X's business, and slow to settle on a loaded display.)
    await until("both keys", () => script(`return window.__keys;`), (keys: string[]) => keys.includes("c") && keys.includes("v"));
    await script(`document.getElementById("e2e-copy").remove(); document.getElementById("e2e-paste").remove(); return true;`);
  });
});

describe("key chords", () => {
  // Typed as a keyboard types them (XTest), so GTK's accelerators see them; WebDriver's keys go
  // to the web view past them.
  const press = (chord: string) => execFileSync(xwin, ["keys", "Larkpost", chord], { env });

  it("the chords the page shows for menu items choose those items", async () => {
    const state = { sidebar: true, unreadOnly: false, threading: false, theme: "system", lightReader: false, lightReaderAvailable: false, selection: 1 };
    expect(await command("update_menu_state", { state })).toEqual({ ok: true, value: null });
    await listen();
    // The context menu's hints for Show Raw Message and Pin to Top, and Get New Mail's.
    press("ctrl+alt+u");
    await until("Show Raw Message", received, (e) => e.some(([n, p]) => n === "menu" && p === "show-raw"));
    press("ctrl+shift+p");
    await until("Pin / Unpin", received, (e) => e.some(([n, p]) => n === "menu" && p === "toggle-pin"));
    press("ctrl+shift+n");
    await until("Get New Mail", received, (e) => e.some(([n, p]) => n === "menu" && p === "refresh"));
    expect(await command("update_menu_state", { state: { ...state, selection: 0 } })).toEqual({ ok: true, value: null });
  });
});

describe("zoom", () => {
  it("steps the page zoom, keeps it in zoom.json, and restores it after a restart", async () => {
    await listen();
    const zoomFile = join(home, "data", "com.larkpost.app", "zoom.json");
    const width0 = await script("return window.innerWidth;");
    activate("zoom-in");
    await until("zoom.json", () => (existsSync(zoomFile) ? readFileSync(zoomFile, "utf8") : ""), (t) => t === "1.1");
    const width1 = await until("zoomed", () => script("return window.innerWidth;"), (w: number) => w < width0);
    expect(width1 / width0).toBeCloseTo(1 / 1.1, 1);
    // Zoom items are handled natively and never reach the page.
    expect((await received()).filter(([n]) => n === "menu")).toEqual([]);

    await stopApp();
    await startApp();
    await until("restored", () => script("return window.innerWidth;"), (w: number) => w === width1);
    activate("zoom-in");
    await until("zoom.json", () => readFileSync(zoomFile, "utf8"), (t) => t === "1.2");
    activate("zoom-reset");
    await until("zoom.json", () => readFileSync(zoomFile, "utf8"), (t) => t === "1");
    await until("normal size", () => script("return window.innerWidth;"), (w: number) => w === width0);
  });
});

describe("paste and match style", () => {
  it("pastes the clipboard's text without its formatting", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    await script(`document.body.insertAdjacentHTML("beforeend",
      '<div id="e2e-src" contenteditable="true" style="position:fixed;left:10px;top:10px;z-index:99999;background:white"><b>Bold</b> and <i>italic</i></div>' +
      '<div id="e2e-dst" contenteditable="true" style="position:fixed;left:10px;top:80px;width:300px;height:40px;z-index:99999;background:white"></div>');
      return true;`);
    // Select the formatted text and copy it with the page's own Ctrl+C.
    const src = await wd("POST", `/session/${session}/element`, { using: "css selector", value: "#e2e-src" });
    await wd("POST", `/session/${session}/element/${Object.values(src)[0]}/click`, {});
    await script(`const r = document.createRange(); r.selectNodeContents(document.getElementById("e2e-src"));
      const s = getSelection(); s.removeAllRanges(); s.addRange(r); return true;`);
    const ctrl = "\uE009";
    await wd("POST", `/session/${session}/actions`, {
      actions: [{ type: "key", id: "kb", actions: [{ type: "keyDown", value: ctrl }, { type: "keyDown", value: "c" }, { type: "keyUp", value: "c" }, { type: "keyUp", value: ctrl }] }],
    });
    const dst = await wd("POST", `/session/${session}/element`, { using: "css selector", value: "#e2e-dst" });
    await wd("POST", `/session/${session}/element/${Object.values(dst)[0]}/click`, {});
    await script(`const d = document.getElementById("e2e-dst"); d.focus();
      const r = document.createRange(); r.selectNodeContents(d); r.collapse(false);
      const s = getSelection(); s.removeAllRanges(); s.addRange(r); return true;`);
    activate("paste-match-style");
    const html = await until("pasted", () => script(`return document.getElementById("e2e-dst").innerHTML;`), (h: string) => h.includes("Bold"));
    expect(html).not.toMatch(/<b>|<i>|font-weight|font-style/);
    expect(await script(`return document.getElementById("e2e-dst").textContent;`)).toBe("Bold and italic");
    await script(`document.getElementById("e2e-src").remove(); document.getElementById("e2e-dst").remove(); return true;`);
  });
});

describe("compose and settings windows", () => {
  async function handleFor(prefix: string): Promise<string[]> {
    const out: string[] = [];
    for (const h of await wd("GET", `/session/${session}/window/handles`)) {
      await wd("POST", `/session/${session}/window`, { handle: h });
      if ((await wd("GET", `/session/${session}/url`)).startsWith(prefix)) out.push(h);
    }
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    return out;
  }

  it("opens compose windows over the main window, each further one cascaded", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    expect(await command("open_compose_window", { id: "e2e-one" })).toEqual({ ok: true, value: null });
    expect(await command("open_compose_window", { id: "e2e-two" })).toEqual({ ok: true, value: null });
    const one = await until("first", () => handleFor("app://localhost/index.html?compose=e2e-one"), (h) => h.length === 1);
    const two = await until("second", () => handleFor("app://localhost/index.html?compose=e2e-two"), (h) => h.length === 1);
    const rect = async (h: string) => {
      await wd("POST", `/session/${session}/window`, { handle: h });
      return wd("GET", `/session/${session}/window/rect`);
    };
    const main = await rect(mainHandle);
    const r1 = await rect(one[0]);
    const r2 = await rect(two[0]);
    expect(r1.x).toBe(main.x + Math.max(Math.round((main.width - 760) / 2), 0));
    expect(r1.y).toBe(main.y + Math.max(Math.round((main.height - 640) / 2), 0));
    expect([r2.x - r1.x, r2.y - r1.y]).toEqual([24, 24]);
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });

    expect(await command("open_compose_window", { id: "e2e-one" })).toEqual({ ok: false, error: "a window with the label `compose-e2e-one` already exists" });
    expect(await command("open_compose_window", { id: "bad id" })).toEqual({ ok: false, error: "Invalid compose window id" });
    expect(await command("focus_compose_window", { id: "e2e-one" })).toEqual({ ok: true, value: null });
    expect(await command("focus_compose_window", { id: "e2e-gone" })).toEqual({ ok: false, error: "That message window is closed" });
  });

  it("keeps one settings window, focuses it and tells it the tab", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    expect(await command("open_settings_window", { tab: "" })).toEqual({ ok: true, value: null });
    const first = await until("settings", () => handleFor("app://localhost/index.html?settings=accounts"), (h) => h.length === 1);
    await wd("POST", `/session/${session}/window`, { handle: first[0] });
    await until("settings page", () => script(`const e = document.querySelector("[data-window=settings]"); return e ? e.dataset.tab : "";`), (t) => t === "accounts");
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    expect(await command("open_settings_window", { tab: "ai" })).toEqual({ ok: true, value: null });
    expect(await handleFor("app://localhost/index.html?settings=")).toEqual(first);
    await wd("POST", `/session/${session}/window`, { handle: first[0] });
    await until("tab event", () => script(`return document.querySelector("[data-window=settings]").dataset.tab;`), (t) => t === "ai");
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    expect(await command("open_settings_window", { tab: "a-b" })).toEqual({ ok: false, error: "Invalid settings tab" });
  });

  it("takes view choices made in a compose window's menu there and in every window, raising none", async () => {
    await listen();
    expect(await command("open_compose_window", { id: "e2e-view" })).toEqual({ ok: true, value: null });
    await until("compose window", () => handleFor("app://localhost/index.html?compose=e2e-view"), (h) => h.length === 1);
    const composes = await handleFor("app://localhost/index.html?compose=");
    const [settings] = await handleFor("app://localhost/index.html?settings=");
    const themeOf = async (handle: string) => {
      await wd("POST", `/session/${session}/window`, { handle });
      const theme = await script(`return document.documentElement.dataset.theme || "";`);
      await wd("POST", `/session/${session}/window`, { handle: mainHandle });
      return theme;
    };
    for (const h of [mainHandle, settings, ...composes]) await until("light at first", () => themeOf(h), (t) => t === "light");
    await until("the new window on top", () => mapped("New Message"), (m) => m === "mapped");
    const before = stack();
    expect(before.at(-1)).not.toBe("Larkpost");

    // View ▸ Appearance ▸ Dark in a compose window's own menu bar, with the keyboard: Appearance is
    // View's fourth item, Dark its submenu's third.
    typeInto("New Message", "F10");
    await until("a menu open", openMenus, (n) => n > 0);
    typeKeys("Right", "Right", "Down", "Down", "Down", "Down", "Right", "Down", "Down", "Return");
    await until("menus closed", openMenus, (n) => n === 0);
    for (const h of [...composes, mainHandle, settings]) await until("dark everywhere", () => themeOf(h), (t) => t === "dark");
    await until("Dark checked", themeChecked, (t) => t === "<'dark'>");
    expect(stack()).toEqual(before);

    // F9, Show Sidebar, from the compose window: the main window takes it where it is.
    typeInto("New Message", "F9");
    await until("Show Sidebar", received, (e) => e.some(([n, p]) => n === "menu" && p === "toggle-sidebar"));
    await sleep(300);
    expect(stack()).toEqual(before);

    chooseTheme("system");
    activate("toggle-sidebar");
    for (const h of [mainHandle, ...composes]) await until("light again", () => themeOf(h), (t) => t === "light");
  });

  it("answers file icons and plays sounds without failing", async () => {
    await wd("POST", `/session/${session}/window`, { handle: mainHandle });
    const icon = await command("file_icon", { extension: ".PDF" });
    expect(icon.ok).toBe(true);
    expect(String(icon.value)).toMatch(/^data:image\/png;base64,iVBORw0KGgo/);
    expect(await command("file_icon", { extension: "tar.gz" })).toEqual({ ok: true, value: null });
    for (const name of ["Bottle", "Bottle", "Nope", "Bot tle", ""])
      expect(await command("play_sound", { name })).toEqual({ ok: true, value: null });
  });
});
