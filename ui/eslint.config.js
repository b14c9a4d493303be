// Lint for the interface: typescript-eslint's recommended rules and React's Rules of Hooks. A
// warning fails the run too (npm run lint), so none piles up unseen.
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

export default defineConfig(
  { ignores: ["dist/", "node_modules/"] },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    extends: [tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    // The hook rules themselves. The plugin's React Compiler rules are left out: the interface is
    // not built with the compiler, and it keeps the latest props in refs during render on purpose.
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
    },
  },
  {
    // Tests reach into the page's globals and the fake core's loosely typed records.
    files: ["tests/**", "src/**/*.test.ts"],
    rules: { "@typescript-eslint/no-explicit-any": "off" },
  },
);
