import { defineConfig } from "vitest/config";

// The page is served from the app:// scheme under a content security policy that allows no inline
// script, so the build must emit only external files with a relative base and stable names.
export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: "assets/index.js",
        // The core names assets/main.js (the entry's import of ./main) for preloading.
        chunkFileNames: "assets/[name].js",
        assetFileNames: "assets/[name][extname]",
      },
    },
  },
  test: {
    include: ["src/**/*.test.ts"],
  },
});
