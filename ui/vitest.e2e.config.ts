// End-to-end tests of the real application (tests/e2e), run by tests/e2e/run.
import { defineConfig } from "vitest/config";
import { fileURLToPath } from "node:url";

const repo = fileURLToPath(new URL("..", import.meta.url));

export default defineConfig({
  root: repo,
  test: {
    include: ["tests/e2e/**/*.test.ts"],
    globals: true,
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
