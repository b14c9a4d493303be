// The real application where bubblewrap can build no namespaces (tests/e2e/no_namespaces.py
// refuses them to it and every process it starts, as a locked-down container does): it says why
// on standard error, once, and runs with its web content unsandboxed instead of losing it.
// describe, it, expect, beforeAll and afterAll are the runner's globals (ui/vitest.e2e.config.ts).
import { ChildProcess } from "node:child_process";
import { chmodSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { descendants, privateHome, startDriver, stopDriver, until, webDriverCall } from "./webdriver";

const bin = process.env.LARKPOST_BIN!;
const noNamespaces = fileURLToPath(new URL("./no_namespaces.py", import.meta.url));

let driver: ChildProcess | undefined;
let base = "";
let session = "";
let home = "";
let stderrFile = "";

const wd = (method: string, path: string, body?: unknown) => webDriverCall(base, method, path, body);

function program(pid: number): string {
  try {
    const argv0 = readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0];
    return argv0.slice(argv0.lastIndexOf("/") + 1);
  } catch {
    return "";
  }
}

beforeAll(async () => {
  let env: NodeJS.ProcessEnv;
  ({ home, env } = privateHome("larkpost-e2e-nosandbox-"));
  stderrFile = join(home, "larkpost.stderr");
  // The driver starts this in place of the application, with the arguments it would give it.
  const launcher = join(home, "larkpost-without-namespaces");
  writeFileSync(launcher, `#!/bin/sh\nexec /usr/bin/python3 '${noNamespaces}' '${stderrFile}' '${bin}' "$@"\n`);
  chmodSync(launcher, 0o755);
  ({ driver, base, session } = await startDriver(launcher, env));
}, 60_000);

afterAll(async () => {
  await stopDriver(driver, base, session);
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

describe("without namespaces for bubblewrap", () => {
  it("says so once and shows the interface with an unsandboxed web process", async () => {
    const rendered = await until(
      "first render",
      () => wd("POST", `/session/${session}/execute/sync`, { script: `return document.getElementById("root").childElementCount;`, args: [] }),
      (n: number) => n > 0,
    );
    expect(rendered).toBeGreaterThan(0);
    const reply = await wd("POST", `/session/${session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        window.webkit.messageHandlers.larkpost.postMessage({ key: window.__LARKPOST__.key, cmd: "app_info", args: {} }).then(done);`,
      args: [],
    });
    expect(JSON.parse(reply)).toMatchObject({ ok: true });

    const lines = readFileSync(stderrFile, "utf8").split("\n").filter((l) => l.startsWith("[sandbox]"));
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(
      /^\[sandbox\] web content runs without WebKit's sandbox: bubblewrap cannot create its namespaces here \(bwrap: .+\)$/,
    );

    const tree = descendants(driver!.pid!);
    const app = tree.find((p) => program(p) === "larkpost")!;
    const web = tree.filter((p) => program(p) === "WebKitWebProcess");
    expect(web.length).toBeGreaterThan(0);
    expect(tree.filter((p) => program(p) === "bwrap")).toEqual([]);
    for (const pid of web) expect(readlinkSync(`/proc/${pid}/ns/net`)).toBe(readlinkSync(`/proc/${app}/ns/net`));
  });
});
