// Runs the browser tests against the built page and ends with the line scripts/test reads.
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const ui = resolve(fileURLToPath(new URL(".", import.meta.url)), "../..");
const vitest = join(ui, "node_modules", "vitest", "vitest.mjs");

if (!existsSync(join(ui, "dist", "index.html"))) {
  const build = spawnSync("npm", ["run", "build"], { cwd: ui, stdio: "inherit" });
  if (build.status !== 0) {
    console.log("RESULT: 0 passed, 1 failed");
    process.exit(1);
  }
}

const out = mkdtempSync(join(tmpdir(), "larkpost-browser-tests-"));
const report = join(out, "report.json");
const run = spawnSync(
  process.execPath,
  [vitest, "run", "--config", "vitest.browser.config.ts", "--reporter=default", "--reporter=json", `--outputFile.json=${report}`],
  { cwd: ui, stdio: "inherit" },
);

let passed = 0;
let failed = 0;
try {
  const json = JSON.parse(readFileSync(report, "utf8"));
  passed = json.numPassedTests ?? 0;
  failed = (json.numFailedTests ?? 0) + (json.numFailedTestSuites ?? 0);
} catch {
  failed = 1;
}
if (run.status !== 0 && failed === 0) failed = 1;
rmSync(out, { recursive: true, force: true });
console.log(`RESULT: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
