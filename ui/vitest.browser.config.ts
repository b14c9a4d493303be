import { defineConfig } from "vitest/config";

// The browser tests drive the built page in a real chromium; they run one file at a time.
export default defineConfig({
  test: {
    include: ["tests/browser/**/*.test.ts"],
    environment: "node",
    fileParallelism: false,
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
