// Builds the page when it has not been built yet, then runs the browser tests against it.
import { spawnSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");

if (!existsSync(join(ui, "dist", "index.html"))) {
  const build = spawnSync("npm", ["run", "build"], { cwd: ui, stdio: "inherit" });
  if (build.status !== 0) {
    console.log("RESULT: 0 passed, 1 failed");
    process.exit(1);
  }
}

const run = spawnSync(
  process.execPath,
  [
    join(ui, "node_modules", "vitest", "vitest.mjs"),
    "run",
    "--config", "vitest.browser.config.ts",
    "--reporter=default",
    "--reporter=./tests/result-reporter.mjs",
  ],
  { cwd: ui, stdio: "inherit" },
);
process.exit(run.status ?? 1);
