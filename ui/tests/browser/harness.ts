// Serves the built page on loopback and opens it in Debian's chromium with the fake core behind the
// bridge. Everything started here is stopped by the tests that start it.
import { createServer, type Server } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { afterAll, afterEach, beforeAll } from "vitest";

const here = fileURLToPath(new URL(".", import.meta.url));
export const distDir = resolve(here, "../../dist");

const CHROMIUM = process.env.LARKPOST_CHROMIUM ?? "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".json": "application/json",
};

export async function startStaticServer(root: string): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer(async (req, res) => {
    try {
      const path = decodeURIComponent(new URL(req.url ?? "/", "http://127.0.0.1").pathname);
      const file = resolve(root, "." + (path.endsWith("/") ? path + "index.html" : path));
      if (file !== root && !file.startsWith(root + sep)) throw new Error("outside");
      if (!(await stat(file)).isFile()) throw new Error("not a file");
      res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream", "cache-control": "no-store" });
      res.end(await readFile(file));
    } catch {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
    }
  });
  await new Promise<void>((ok, fail) => {
    server.once("error", fail);
    server.listen(0, "127.0.0.1", () => ok());
  });
  const address = server.address();
  if (!address || typeof address === "string") throw new Error("no port");
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise<void>((ok) => server.close(() => ok())),
  };
}

export interface FakeCoreConfig {
  answers?: Record<string, unknown>;
  /**
   * Answers commands from their arguments inside the page; it is copied there as source text, so it
   * may use only its own arguments (`data` is the config's data).
   */
  handler?: (cmd: string, args: Record<string, unknown>, data: any) => unknown;
  data?: unknown;
  failures?: Record<string, unknown>;
  notificationPermission?: "granted" | "denied" | "prompt";
  dialogAnswer?: boolean;
  systemAppearance?: "light" | "dark";
  /** First-screen data injected with the handle into the main window (as the core does at start). */
  start?: unknown;
}

let fakeCoreSource: string | null = null;
async function fakeCoreScript(config: FakeCoreConfig): Promise<string> {
  if (fakeCoreSource === null) {
    const source = await readFile(join(here, "fake-core.ts"), "utf8");
    fakeCoreSource = ts.transpileModule(source, {
      compilerOptions: { target: ts.ScriptTarget.ES2022, module: ts.ModuleKind.None },
    }).outputText;
  }
  const full = {
    answers: { list_accounts: [], get_signatures: null, ...config.answers },
    data: config.data ?? null,
    failures: config.failures ?? {},
    notificationPermission: config.notificationPermission ?? "granted",
    dialogAnswer: config.dialogAnswer ?? true,
    systemAppearance: config.systemAppearance ?? "light",
    ...(config.start !== undefined ? { start: config.start } : {}),
  };
  const handler = config.handler ? `(${config.handler.toString()})` : "null";
  // Test code may come through a transform that wraps functions in __name(); the page has none.
  return `(() => {\nvar __name = (f) => f;\n${fakeCoreSource}\ninstallFakeCore(${JSON.stringify(full)}, ${handler});\n})();`;
}

export interface Session {
  context: BrowserContext;
  open(
    query: string,
    options?: {
      colorScheme?: "light" | "dark";
      storage?: Record<string, string>;
      clock?: boolean;
      viewport?: { width: number; height: number };
      /** A fixed time the page's clock reads, while its timers still run. */
      now?: number;
    },
  ): Promise<Page>;
  close(): Promise<void>;
}

export interface SessionOptions {
  /** Device pixels per CSS pixel: 2 draws a window at 200 % as a page zoom of 2 lays it out. */
  scale?: number;
}

export interface TestBrowser {
  /**
   * A fresh browser context: its pages share local storage and the fake core's event channel, as the
   * application's windows do, and nothing with other contexts. `fake: null` opens pages with no bridge.
   */
  session(fake?: FakeCoreConfig | null, options?: SessionOptions): Promise<Session>;
  close(): Promise<void>;
}

/** Debian's chromium, headless, kept off the network; Playwright gives it a fresh temporary profile. */
export async function startBrowser(baseUrl: string): Promise<TestBrowser> {
  const browser: Browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    // Nothing but the loopback server may be reached.
    proxy: { server: "http://127.0.0.1:9", bypass: "127.0.0.1" },
  });
  return {
    async session(fake = {}, options = {}) {
      const context = await browser.newContext(options.scale ? { deviceScaleFactor: options.scale } : {});
      if (fake) await context.addInitScript({ content: await fakeCoreScript(fake) });
      return {
        context,
        async open(query, options = {}) {
          const page = await context.newPage();
          if (options.viewport) await page.setViewportSize(options.viewport);
          // Timers of the page then move only when the test moves the clock.
          if (options.clock) await page.clock.install();
          if (options.now !== undefined) await page.clock.setFixedTime(options.now);
          await page.emulateMedia({ colorScheme: options.colorScheme ?? "light" });
          if (options.storage) {
            // Local storage belongs to the origin: fill it from a page of that origin before the window loads.
            await page.goto(`${baseUrl}/nothing-here`);
            await page.evaluate((items) => {
              for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
            }, options.storage);
          }
          await page.goto(`${baseUrl}/index.html${query}`);
          await page.waitForSelector("#root > [data-window]");
          // The window's event listeners are added by effects, which React runs in a task of its own
          // after the commit that drew the window: an event sent before that task is lost. React's
          // scheduler queues its tasks as channel messages (which the test clock leaves alone), so two
          // messages through a channel of ours arrive after it.
          for (let i = 0; i < 2; i++) {
            await page.evaluate(
              () =>
                new Promise<void>((done) => {
                  const { port1, port2 } = new MessageChannel();
                  port1.onmessage = () => {
                    port1.close();
                    done();
                  };
                  port2.postMessage(null);
                }),
            );
          }
          return page;
        },
        async close() {
          await context.close().catch(() => {});
        },
      };
    },
    async close() {
      await browser.close().catch(() => {});
    },
  };
}

export interface FileBrowser {
  /** A fresh session of the file's browser; the latest one is closed after each test. */
  session(fake?: FakeCoreConfig | null, options?: SessionOptions): Promise<Session>;
  /** The address the built page is served at. */
  url(): string;
}

/**
 * One static server and one browser for a test file, started before its first test and closed
 * after its last. Call at the file's top level.
 */
export function browserForFile(): FileBrowser {
  let server: Awaited<ReturnType<typeof startStaticServer>> | undefined;
  let browser: TestBrowser | undefined;
  let latest: Session | null = null;
  beforeAll(async () => {
    server = await startStaticServer(distDir);
    browser = await startBrowser(server.url);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    await latest?.close();
    latest = null;
  });
  return {
    async session(fake, options) {
      latest = await browser!.session(fake, options);
      return latest;
    },
    url: () => server!.url,
  };
}
