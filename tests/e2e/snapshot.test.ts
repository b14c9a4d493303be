// The main window's picture of its first screen, shown by the window itself before the web process
// is up: kept when the program quits and when the window closes, shown at the next launch only when
// it was made for that launch's accounts, the window's size, scale and theme, and gone with the
// account. What the window shows is read from the X server, as a user sees it (larkpost_xwin frames).
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32, deflateSync } from "node:zlib";
import { startDriver, startSmtpPeer, stopDriver, type SmtpPeer, until as waitUntil, pageCommand, pageScript, deliverPlain, localAccountInput, mailHome, endMailHome } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const xwin = process.env.LARKPOST_XWIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mailDir = "";
let smtp: SmtpPeer | undefined;
let accountId = "";
let imapPort = 0;

const until = <T,>(what: string, probe: () => T | Promise<T>, ok: (v: T) => boolean, tries = 200) =>
  waitUntil(what, probe, ok, tries);
const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);
const command = (cmd: string, args: Record<string, unknown>) => pageCommand(base, session, cmd, args);
const subjects = () =>
  script<string[]>(`return [...document.querySelectorAll(".row-subject")].map((e) => e.textContent);`);

// The interface's own two inbox rows: the copy's, painted before them, answer no pointer.
const liveRows = () =>
  until(
    "the interface's inbox rows",
    () => script<number>(`return document.querySelectorAll("#root > [data-window] .list-row").length;`),
    (n) => n === 2,
  );

const pictureFile = () => join(home, "cache", "com.larkpost.app", "first-screen-v1.snapshot");

// As the settings do: the stored setting, and the windows' theme through the window plug-in.
async function chooseTheme(theme: "dark" | "light") {
  await script(
    `const s = JSON.parse(localStorage.getItem("larkpost.settings") ?? "{}"); s.theme = arguments[0];
     localStorage.setItem("larkpost.settings", JSON.stringify(s));`,
    theme,
  );
  await command("plugin:window|set_theme", { theme });
}

async function startApp() {
  ({ driver, base, session } = await startDriver(bin, env, 200));
}

async function stopApp() {
  await stopDriver(driver, base, session);
  session = "";
  driver = undefined;
}

// Quits as a user does, with the menu's key chord (GTK's accelerator), and waits for the program
// to be gone; a session ended by WebDriver alone ends the program without its quit.
async function quitApp() {
  const mainTitle = () =>
    execFileSync(xwin, ["stack"], { env, encoding: "utf8" }).split("\n").find((t) => /^(\(\d+\) )?Larkpost$/.test(t));
  const typed = () => {
    const title = mainTitle();
    if (!title) return false;
    try {
      execFileSync(xwin, ["keys", title, "ctrl+q"], { env });
      return true;
    } catch {
      return false;
    }
  };
  try {
    await until("the quit chord typed", typed, (t) => t, 20);
    await until("the program gone", mainTitle, (t) => t === undefined, 50);
  } finally {
    await stopApp();
  }
}

let delivered = 0;
function deliver(subject: string) {
  deliverPlain(mailDir, env, home, subject, delivered++);
}

interface Facts {
  key: string;
  width: number;
  height: number;
  scale: number;
  theme: string;
}

// The kept file: its mark, one line of facts, then the PNG.
function readPicture(): { facts: Facts; png: Buffer } {
  const bytes = readFileSync(pictureFile());
  const mark = "LPSNAP1\n";
  expect(bytes.subarray(0, mark.length).toString()).toBe(mark);
  const end = bytes.indexOf(10, mark.length);
  return { facts: JSON.parse(bytes.subarray(mark.length, end).toString()) as Facts, png: bytes.subarray(end + 1) };
}

function pictureBytes(facts: Facts, png: Buffer): Buffer {
  return Buffer.concat([Buffer.from(`LPSNAP1\n${JSON.stringify(facts)}\n`), png]);
}

// A PNG of one colour, or of two with `top` for its first row.
function solidPng(width: number, height: number, rgb: [number, number, number], top = rgb): Buffer {
  const line = (colour: [number, number, number]) => {
    const row = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) row.set(colour, 1 + x * 3);
    return row;
  };
  const row = line(rgb);
  const chunk = (type: string, data: Buffer) => {
    const length = Buffer.alloc(4);
    length.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(crc32(body));
    return Buffer.concat([length, body, crc]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(Buffer.concat(Array.from({ length: height }, (_, y) => (y === 0 ? line(top) : row))))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

interface Frame {
  at: number; // ms since the epoch
  width: number;
  height: number;
  rgb: Buffer;
}

// Every different look of the main window for `ms` from now, as the X server has it.
function watchFrames(ms: number): Promise<Frame[]> {
  const dir = mkdtempSync(join(home, "frames-"));
  const watcher = spawn(xwin, ["frames", "Larkpost", String(ms), dir], { env, stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  watcher.stdout!.on("data", (d: Buffer) => (out += d.toString()));
  return new Promise((resolve, reject) => {
    watcher.once("error", reject);
    watcher.once("exit", () => {
      const frames = out
        .split("\n")
        .filter((l) => l.trim())
        .map((line) => {
          const [index, at] = line.split(" ");
          const ppm = readFileSync(join(dir, `${index}.ppm`));
          // "P6\n<w> <h>\n255\n" then the pixels.
          const [width, height] = ppm.toString("latin1", 0, 64).split("\n")[1].split(" ").map(Number);
          return { at: Number(at), width, height, rgb: ppm.subarray(ppm.length - width * height * 3) };
        });
      rmSync(dir, { recursive: true, force: true });
      resolve(frames);
    });
  });
}

// The share of a frame's pixels in this colour.
function share(frame: Frame, rgb: [number, number, number]): number {
  let n = 0;
  for (let i = 0; i < frame.rgb.length; i += 3)
    if (frame.rgb[i] === rgb[0] && frame.rgb[i + 1] === rgb[1] && frame.rgb[i + 2] === rgb[2]) n++;
  return n / (frame.rgb.length / 3);
}

const oneColour = (frame: Frame) => share(frame, [frame.rgb[0], frame.rgb[1], frame.rgb[2]]) === 1;

// Where two frames differ: how many pixels, and the rectangle that holds them.
function difference(a: Frame, b: Frame): { pixels: number; box: number[] } {
  if (a.width !== b.width || a.height !== b.height) return { pixels: Infinity, box: [] };
  let pixels = 0;
  const box = [Infinity, Infinity, -1, -1];
  for (let i = 0; i < a.rgb.length; i += 3)
    if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) {
      pixels++;
      const x = (i / 3) % a.width, y = Math.floor(i / 3 / a.width);
      box[0] = Math.min(box[0], x), box[1] = Math.min(box[1], y), box[2] = Math.max(box[2], x), box[3] = Math.max(box[3], y);
    }
  return { pixels, box: pixels ? box : [] };
}

// A launch watched from before the program starts until its list is drawn and has settled. The
// pointer waits away from the window: a row under it is drawn hovered once the page is live, which
// no picture of a start shows.
async function watchedLaunch(): Promise<{ frames: Frame[]; commit: number }> {
  execFileSync(xwin, ["park"], { env });
  const watching = watchFrames(9000);
  await startApp();
  await until("inbox rows", subjects, (s) => s.includes("Quarterly figures"));
  const commit = await until(
    "the interface's first commit",
    () => script<number | null>(`const m = performance.getEntriesByName("larkpost:first-commit")[0];
      return m ? performance.timeOrigin + m.startTime : null;`),
    (t) => t !== null,
  );
  return { frames: await watching, commit: commit! };
}

beforeAll(async () => {
  ({ home, env, mailDir, imapPort } = mailHome("larkpost-e2e-snapshot-"));
  smtp = await startSmtpPeer(join(home, "smtp"));
  deliver("Quarterly figures");
  deliver("Plans for next year");
  await startApp();
  const account = (await command("add_password_account", { input: localAccountInput(imapPort, smtp.port) })) as {
    id: string;
  };
  accountId = account.id;
  await command("plugin:event|emit", { event: "settings-account-added", payload: account });
  await until("inbox rows", subjects, (s) => s.length === 2);
  await stopApp();
  // A launch with the account from its start: its picture, kept at the quit, is for that account.
  await startApp();
  await until("inbox rows", subjects, (s) => s.length === 2);
  await new Promise((r) => setTimeout(r, 1000));
  await quitApp();
}, 120_000);

afterAll(async () => {
  await stopApp();
  await endMailHome(home, env, mailDir, smtp);
});

describe("the main window's picture of its first screen", () => {
  it("is kept, private, when the program quits and when the window closes, for what the window showed", async () => {
    expect(existsSync(pictureFile())).toBe(true);
    expect(statSync(pictureFile()).mode & 0o777).toBe(0o600);
    const { facts } = readPicture();
    expect(facts).toMatchObject({ key: JSON.stringify([accountId]), scale: 1, theme: "light" });
    expect(facts.width).toBeGreaterThan(800);
    expect(facts.height).toBeGreaterThan(400);

    await startApp();
    try {
      await liveRows();
      rmSync(pictureFile());
      // The pointer rests on a row, drawn as under it, as the window closes: it leaves with the
      // window, and what is kept is the screen a start draws.
      // The view sits under the window's menu bar.
      const [x, y] = await script<[number, number]>(
        `const r = document.querySelector("#root > [data-window] .list-row").getBoundingClientRect();
         return [Math.round(r.left + r.width / 2), Math.round(window.outerHeight - window.innerHeight + r.top + r.height / 2)];`,
      );
      execFileSync(xwin, ["point", "Larkpost", String(x), String(y)], { env });
      await until("the row under the pointer", () => script<boolean>(`return !!document.querySelector(".list-row:hover");`), (h) => h);
      // Closed as a window manager closes it: the main window hides.
      execFileSync(xwin, ["close", "Larkpost"], { env });
      await until("the picture kept as the window hid", () => existsSync(pictureFile()), (kept) => kept, 50);
      expect(readPicture().facts).toEqual(facts);
    } finally {
      await stopApp();
    }
  }, 120_000);

  // Dark last: the later cases expect the light theme's picture.
  it.each(["dark", "light"] as const)(
    "is the first thing the window shows in the %s theme, pixel for pixel the interface's own frame of the same data",
    async (theme) => {
      // A picture of the settled screen in that theme (the window closed above may have hidden
      // before it settled).
      await startApp();
      try {
        await chooseTheme(theme);
      } finally {
        await stopApp();
      }
      await startApp();
      await until("inbox rows", subjects, (s) => s.length === 2);
      expect(await script<string | null>(`return document.documentElement.getAttribute("data-theme");`)).toBe(theme);
      await new Promise((r) => setTimeout(r, 1500));
      await quitApp();
      expect(readPicture().facts.theme).toBe(theme);
      const { frames, commit } = await watchedLaunch();
      await quitApp();
      const drawn = frames.filter((f) => !oneColour(f));
      expect(drawn.length).toBeGreaterThan(0);
      const first = drawn[0];
      const last = frames[frames.length - 1];
      // Shown before the interface had rendered anything of its own.
      expect(first.at).toBeLessThan(commit);
      if (process.env.LARKPOST_E2E_FRAMES)
        for (const [name, f] of [["first", first], ["last", last]] as const)
          writeFileSync(join(process.env.LARKPOST_E2E_FRAMES, `${theme}-${name}.ppm`), Buffer.concat([Buffer.from(`P6\n${f.width} ${f.height}\n255\n`), f.rgb]));
      expect(difference(first, last)).toEqual({ pixels: 0, box: [] });
    },
    120_000,
  );

  it("is not shown when made for another account list, window size, scale or theme", async () => {
    const kept = readFileSync(pictureFile());
    const { facts } = readPicture();
    const magenta: [number, number, number] = [255, 0, 255];
    const cases = [
      { name: "as kept", facts, shown: true },
      { name: "another account", facts: { ...facts, key: JSON.stringify(["someone-else"]) }, shown: false },
      { name: "one more account", facts: { ...facts, key: JSON.stringify([accountId, "someone-else"]) }, shown: false },
      { name: "a wider window", facts: { ...facts, width: facts.width + 10 }, shown: false },
      { name: "another scale", facts: { ...facts, scale: 2 }, shown: false },
      { name: "the other theme", facts: { ...facts, theme: "dark" }, shown: false },
    ];
    try {
      for (const c of cases) {
        const png = solidPng(c.facts.width * c.facts.scale, c.facts.height * c.facts.scale, magenta);
        writeFileSync(pictureFile(), pictureBytes(c.facts, png), { mode: 0o600 });
        let frames: Frame[] = [];
        let copyServed = false;
        try {
          ({ frames } = await watchedLaunch());
          copyServed = await script<boolean>(`return performance.getEntriesByName("larkpost:first-screen-copy").length > 0;`);
        } finally {
          await stopApp();
        }
        const shown = frames.some((f) => share(f, magenta) > 0.5);
        expect(shown, c.name).toBe(c.shown);
        // The page came with the first screen's copy only where no picture covered it.
        expect(copyServed, c.name).toBe(!c.shown);
        // However it went, the page is what the window ends with.
        expect(share(frames[frames.length - 1], magenta), c.name).toBe(0);
      }
    } finally {
      writeFileSync(pictureFile(), kept, { mode: 0o600 });
    }
  }, 240_000);

  it("holds a click on it for the page, which gets it only where it drew the very same pixels", async () => {
    const kept = readFileSync(pictureFile());
    const { facts } = readPicture();
    // The second row, where the window shows it (the view sits under the window's menu bar).
    let row = { subject: "", x: 0, y: 0 };
    await startApp();
    try {
      await liveRows();
      row = await script<typeof row>(
        `const e = document.querySelectorAll("#root > [data-window] .list-row")[1], r = e.getBoundingClientRect();
         return { subject: e.querySelector(".row-subject").textContent, x: Math.round(r.left + r.width / 2),
                  y: Math.round(window.outerHeight - window.innerHeight + r.top + r.height / 2) };`,
      );
    } finally {
      await stopApp();
    }
    const selected = () =>
      script<string[]>(`return [...document.querySelectorAll(".list-row.selected .row-subject")].map((e) => e.textContent);`);
    const cases = [
      { name: "the picture of the screen the page draws", picture: kept, handed: true },
      {
        name: "a picture of other pixels",
        picture: pictureBytes(facts, solidPng(facts.width * facts.scale, facts.height * facts.scale, [255, 0, 255], [0, 0, 0])),
        handed: false,
      },
    ];
    try {
      for (const c of cases) {
        writeFileSync(pictureFile(), c.picture, { mode: 0o600 });
        // The click must reach the window before the interface has rendered: a later one is
        // the live page's, and the launch is tried again.
        let before = false;
        for (let attempt = 0; attempt < 4 && !before; attempt++) {
          const clicked = new Promise<number>((resolve) => {
            const click = spawn(xwin, ["click", "Larkpost", String(row.x), String(row.y), "20000"], { env, stdio: ["ignore", "pipe", "inherit"] });
            let out = "";
            click.stdout!.on("data", (d: Buffer) => (out += d.toString()));
            click.once("exit", () => resolve(Number(out.trim()) || Infinity));
          });
          await startApp();
          try {
            const at = await clicked;
            await liveRows();
            const commit = await script<number>(
              `return performance.timeOrigin + performance.getEntriesByName("larkpost:first-commit")[0].startTime;`,
            );
            before = at < commit;
            if (!before) continue;
            if (c.handed) await until("the clicked row selected", selected, (s) => s.length > 0);
            // A click that is not handed over has nothing to wait for: the page, shown, has its own look.
            else await new Promise((r) => setTimeout(r, 1500));
            expect(await selected(), c.name).toEqual(c.handed ? [row.subject] : []);
          } finally {
            await stopApp();
          }
        }
        expect(before, `${c.name}: a click before the interface rendered`).toBe(true);
      }
    } finally {
      writeFileSync(pictureFile(), kept, { mode: 0o600 });
    }
  }, 240_000);

  it("is not kept of a window that shows what a start does not draw, and no older one is left", async () => {
    const kept = readFileSync(pictureFile());
    const cases = [
      { name: "quit with a message selected", end: quitApp },
      {
        name: "closed with a message selected",
        end: async () => {
          try {
            execFileSync(xwin, ["close", "Larkpost"], { env });
            await until("the older picture removed as the window hid", () => existsSync(pictureFile()), (k) => !k, 50);
          } finally {
            await stopApp();
          }
        },
      },
    ];
    try {
      for (const c of cases) {
        writeFileSync(pictureFile(), kept, { mode: 0o600 });
        await startApp();
        try {
          await liveRows();
          await script(`document.querySelector("#root > [data-window] .list-row").click();`);
          await until("the message selected", () => script<boolean>(`return !!document.querySelector(".list-row.selected");`), (o) => o);
        } catch (e) {
          await stopApp();
          throw e;
        }
        await c.end();
        expect(existsSync(pictureFile()), c.name).toBe(false);
      }
    } finally {
      writeFileSync(pictureFile(), kept, { mode: 0o600 });
    }
  }, 120_000);

  it("is left as it was by a window whose interface cannot tell yet", async () => {
    const kept = readFileSync(pictureFile());
    // Bytes no picture has: any picture made now would replace them, any "no" would remove them.
    const older = Buffer.from("an older picture, left alone");
    try {
      writeFileSync(pictureFile(), older, { mode: 0o600 });
      await startApp();
      try {
        await liveRows();
        // As before the interface is mounted: the page has no answer.
        await script(`delete window.larkpostStartLike; return true;`);
      } catch (e) {
        await stopApp();
        throw e;
      }
      await quitApp();
      expect(readFileSync(pictureFile())).toEqual(older);
    } finally {
      writeFileSync(pictureFile(), kept, { mode: 0o600 });
    }
  }, 120_000);

  it("shows the senders' logos the program keeps as the interface then draws them, with no frame between", async () => {
    const kept = readFileSync(pictureFile());
    // A sender whose domain the receiving server confirmed, and its logo kept from an earlier lookup.
    const subject = "Signed by its domain";
    deliverPlain(mailDir, env, home, subject, delivered++, "Ada Lovelace", [
      "Authentication-Results: mx.example.com; dmarc=pass header.from=example.com",
    ]);
    const logos = join(home, "cache", "com.larkpost.app", "logos");
    mkdirSync(logos, { recursive: true });
    writeFileSync(join(logos, "example.com.url"), `data:image/png;base64,${solidPng(40, 40, [200, 30, 30]).toString("base64")}`);
    const logoShown = () => script<boolean>(`return !!document.querySelector("#root > [data-window] .list-row .avatar.logo img");`);
    try {
      await startApp();
      try {
        await until("the new row", subjects, (s) => s[0] === subject);
        await until("its logo", logoShown, (shown) => shown);
        await new Promise((r) => setTimeout(r, 1500));
      } catch (e) {
        await stopApp();
        throw e;
      }
      await quitApp();
      const { frames } = await watchedLaunch();
      expect(await logoShown()).toBe(true);
      await quitApp();
      const drawn = frames.filter((f) => !oneColour(f));
      const last = frames[frames.length - 1];
      // Every frame that showed anything, the picture's first, is the interface's last.
      expect(drawn.map((f) => difference(f, last).pixels)).toEqual(drawn.map(() => 0));
    } finally {
      // The mailbox as the other cases know it: the message, its logo and the picture go again.
      for (const sub of ["new", "cur"]) {
        const box = join(mailDir, "home", "alice", "Maildir", sub);
        for (const name of existsSync(box) ? readdirSync(box) : [])
          if (readFileSync(join(box, name), "utf8").includes(`Subject: ${subject}`)) rmSync(join(box, name));
      }
      rmSync(join(logos, "example.com.url"), { force: true });
      writeFileSync(pictureFile(), kept, { mode: 0o600 });
    }
  }, 120_000);

  // Last: it removes the account.
  it("goes with the account", async () => {
    await startApp();
    try {
      await until("inbox rows", subjects, (s) => s.length === 2);
      expect(existsSync(pictureFile())).toBe(true);
      await command("remove_account", { accountId });
      expect(existsSync(pictureFile())).toBe(false);
    } finally {
      await stopApp();
    }
    // Nor does the quit keep one of the removed account's screen.
    expect(existsSync(pictureFile())).toBe(false);
    expect(readdirSync(join(home, "cache", "com.larkpost.app")).filter((f) => f.includes("snapshot"))).toEqual([]);
  }, 120_000);
});
