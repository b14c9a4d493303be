// The web content's confinement in the real application: the WebKit web process that parses mail
// runs in bubblewrap's namespaces under a seccomp filter, and a message opened in the reader
// fetches no remote media or fonts (a loopback HTTP server records what is asked of it), while
// its remote images and style sheets still load.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess, spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, readlinkSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { descendants, startDriver, startSmtpPeer, stopDriver, type SmtpPeer, until, webDriverCall, pageCommand, pageScript, deliverToDovecot, localAccountInput, mailHome, endMailHome } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let env: NodeJS.ProcessEnv = {};
let mailDir = "";
let smtp: SmtpPeer | undefined;
let logger: Server | undefined;
let loggerPort = 0;
const requested: string[] = [];

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);
const script = <T,>(source: string, ...args: unknown[]) => pageScript<T>(base, session, source, ...args);

// Calls a command the way the interface does; resolves with the value or rejects with the error.
const command = (cmd: string, args: Record<string, unknown>) => pageCommand(base, session, cmd, args);

// The same trial the application makes before it turns the sandbox on: bubblewrap with the
// namespaces of WebKit's web process. Answers what bubblewrap said when it cannot.
function bubblewrapRefusal(): string | null {
  const trial = spawnSync(
    "/usr/bin/bwrap",
    ["--unshare-pid", "--unshare-net", "--unshare-uts", "--die-with-parent", "--ro-bind", "/", "/",
      "--proc", "/proc", "--dev", "/dev", "true"],
    { encoding: "utf8" },
  );
  if (trial.error) throw trial.error;
  return trial.status === 0 ? null : trial.stderr.trim() || `bwrap exited with ${trial.status}`;
}

function program(pid: number): string {
  try {
    const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
    return argv0.slice(argv0.lastIndexOf("/") + 1);
  } catch {
    return "";
  }
}

function statusField(pid: number, field: string): string {
  const line = readFileSync(`/proc/${pid}/status`, "utf8")
    .split("\n")
    .find((l) => l.startsWith(`${field}:`));
  return line ? line.slice(field.length + 1).trim() : "";
}

const processesNamed = (name: string) => descendants(driver!.pid!).filter((p) => program(p) === name);

// Every kind of remote media and font a message can name, each at its own path, beside a remote
// image and a remote style sheet, which the reader still loads.
const forbidden = [
  "/video-poster.png",
  "/video-src.mp4",
  "/video-source.mp4",
  "/video-track.vtt",
  "/audio-src.mp3",
  "/audio-source.ogg",
  "/face.woff2",
  "/imported-face.woff2",
];

// A real font file of the system's, the smallest found: inlined in a message as a data: URL, it
// would reach the font decoder without any fetch.
function smallestSystemFont(): Buffer {
  const found = spawnSync("find", ["/usr/share/fonts", "-type", "f", "(", "-name", "*.ttf", "-o", "-name", "*.otf", ")", "-printf", "%s %p\n"], { encoding: "utf8" });
  const [smallest] = found.stdout
    .split("\n")
    .filter(Boolean)
    .map((line) => ({ size: Number(line.slice(0, line.indexOf(" "))), path: line.slice(line.indexOf(" ") + 1) }))
    .sort((a, b) => a.size - b.size);
  if (!smallest) throw new Error("no font file under /usr/share/fonts");
  return readFileSync(smallest.path);
}

function richMessage(origin: string): string {
  const inlined = `data:font/ttf;base64,${smallestSystemFont().toString("base64")}`;
  const html = `<!doctype html><html><head><style>
@import url("${origin}/imported.css");
@font-face { font-family: "Remote Face"; src: url("${origin}/face.woff2") format("woff2"); }
@font-face { font-family: "Inlined Face"; src: url("${inlined}"); }
body { font-family: "Remote Face", sans-serif; }
.inlined { font-family: "Inlined Face", serif; }
</style></head><body>
<p>Our quarter on film.</p>
<p class="inlined">Set in a font the message carries.</p>
<video poster="${origin}/video-poster.png" src="${origin}/video-src.mp4" preload="auto" autoplay muted controls>
<source src="${origin}/video-source.mp4" type="video/mp4">
<track src="${origin}/video-track.vtt" kind="subtitles" srclang="en" default>
</video>
<audio src="${origin}/audio-src.mp3" preload="auto" autoplay controls><source src="${origin}/audio-source.ogg" type="audio/ogg"></audio>
<p class="imported">Set in a downloaded typeface.</p>
<img src="${origin}/image.png" alt="chart" width="20" height="20">
</body></html>`;
  return [
    "From: Film Club <club@example.com>",
    "To: Alice <alice@example.com>",
    "Subject: Remote media and fonts",
    "Date: Mon, 7 Dec 2026 10:00:00 +0000",
    "Message-ID: <remote-media@example.com>",
    "MIME-Version: 1.0",
    "Content-Type: text/html; charset=utf-8",
    "",
    html,
    "",
  ].join("\r\n");
}

// A 1×1 transparent PNG, for the image the reader still shows.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=",
  "base64",
);

beforeAll(async () => {
  logger = createServer((req, res) => {
    requested.push(req.url ?? "");
    if (req.url === "/imported.css") {
      res.writeHead(200, { "content-type": "text/css" });
      res.end(`@font-face { font-family: "Imported Face"; src: url("/imported-face.woff2") format("woff2"); }
.imported { font-family: "Imported Face", serif; }`);
    } else if (req.url === "/image.png") {
      res.writeHead(200, { "content-type": "image/png" });
      res.end(PNG);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise<void>((resolve) => logger!.listen(0, "127.0.0.1", resolve));
  loggerPort = (logger.address() as { port: number }).port;

  const { imapPort, ...bed } = mailHome("larkpost-e2e-sandbox-");
  ({ home, env, mailDir } = bed);
  const file = join(home, "message.eml");
  writeFileSync(file, richMessage(`http://127.0.0.1:${loggerPort}`));
  deliverToDovecot(mailDir, env, "alice", file);

  smtp = await startSmtpPeer(join(home, "smtp"));
  ({ driver, base, session } = await startDriver(bin, env, 200));
  const account = await command("add_password_account", {
    input: localAccountInput(imapPort, smtp.port),
  });
  await command("plugin:event|emit", { event: "settings-account-added", payload: account });
}, 120_000);

afterAll(async () => {
  await stopDriver(driver, base, session);
  await new Promise((resolve) => (logger ? logger.close(resolve) : resolve(undefined)));
  await endMailHome(home, env, mailDir, smtp);
});

describe("the web process", () => {
  it("runs in its own namespaces under a seccomp filter", async (ctx) => {
    const refusal = bubblewrapRefusal();
    if (refusal) ctx.skip(`bubblewrap can build no namespaces here, so the application runs without the sandbox: ${refusal}`);
    const [app] = processesNamed("larkpost");
    expect(app).toBeDefined();
    const web = await until("web processes", () => processesNamed("WebKitWebProcess"), (p) => p.length > 0);
    for (const pid of web) {
      expect({ pid, seccomp: statusField(pid, "Seccomp"), noNewPrivs: statusField(pid, "NoNewPrivs") }).toEqual({
        pid,
        seccomp: "2",
        noNewPrivs: "1",
      });
      for (const ns of ["net", "mnt", "pid", "uts"])
        expect(readlinkSync(`/proc/${pid}/ns/${ns}`), `${ns} namespace of ${pid}`).not.toBe(readlinkSync(`/proc/${app}/ns/${ns}`));
    }
    // The interface still answers through the bridge and its app:// page.
    expect(await command("app_info", {})).toHaveProperty("version");
    expect(await wd("GET", `/session/${session}/url`)).toMatch(/^app:\/\//);
  });
});

describe("a message naming remote media and fonts", () => {
  it("loads its remote image and style sheet in the reader, but none of its media or fonts", async () => {
    await until(
      "inbox row",
      () => script<number>(`return document.querySelectorAll(".list-row").length;`),
      (n) => n === 1,
      300,
    );
    await script(`document.querySelector(".list-row").click(); return true;`);
    // The image and the imported style sheet prove that the message was laid out with its
    // remote parts; whatever else it could fetch is asked for by then or soon after.
    await until("image and style sheet", () => [...requested], (r) => r.includes("/image.png") && r.includes("/imported.css"), 300);
    // Fonts are asked for once text is laid out in them: wait until the frame has settled every
    // font load, whatever its outcome, and give media a moment more.
    const frame = `document.querySelector('iframe[title="Message body"]').contentDocument`;
    await until("fonts settled", () => script<string>(`return ${frame}.fonts.status;`), (s) => s === "loaded");
    await new Promise((r) => setTimeout(r, 1000));
    expect(requested.filter((path) => forbidden.includes(path))).toEqual([]);
    // Nor a font the message carries inline: it never loads.
    const inlined = await script<string[]>(`return [...${frame}.fonts].filter((f) => f.family.includes("Inlined Face")).map((f) => f.status);`);
    // WebKit leaves a face its policy refused either failed or never loaded: never loaded is what counts.
    expect(inlined).toHaveLength(1);
    expect(inlined[0]).not.toBe("loaded");
    const shown = await script<{ text: string; media: number }>(`
      const doc = ${frame};
      return { text: doc.body.textContent, media: doc.querySelectorAll("video, audio, source, track").length };`);
    expect(shown.text).toContain("Set in a downloaded typeface.");
    expect(shown.media).toBe(0);
  });
});

describe("the application's cache folder", () => {
  it("is out of the web process's sight, cached mail and first screen included", async (ctx) => {
    const refusal = bubblewrapRefusal();
    if (refusal) ctx.skip(`bubblewrap can build no namespaces here, so the application runs without the sandbox: ${refusal}`);
    const cache = join(home, "cache", "com.larkpost.app");
    // The mail above was listed, so the core has cached it.
    await until("cached mail", () => existsSync(join(cache, "mailboxes")), (v) => v, 300);
    const web = await until("web processes", () => processesNamed("WebKitWebProcess"), (p) => p.length > 0);
    for (const pid of web) {
      // The process's own view of the file system, as its mount namespace shows it.
      const seen = (path: string) => existsSync(`/proc/${pid}/root${path}`);
      expect({ pid, cache: seen(cache), root: seen(join(home, "cache")) && readdirSync(`/proc/${pid}/root${join(home, "cache")}`) }).toEqual({
        pid,
        cache: false,
        root: expect.not.arrayContaining(["com.larkpost.app"]),
      });
    }
  });
});
