import { describe, expect, test, vi } from "vitest";

vi.stubGlobal("window", {});
const { resolveTheme } = await import("./theme");
const { FLAG_COLORS, flagCss } = await import("./flags");
const { chooseWindow } = await import("./windowKind");

describe("resolveTheme", () => {
  test.each<[string | undefined, boolean, "light" | "dark"]>([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    [undefined, true, "dark"],
    ["sepia", false, "light"],
  ])("%s with a dark system: %s", (setting, prefersDark, expected) => {
    expect(resolveTheme(setting, prefersDark)).toBe(expected);
  });
});

describe("flag colours", () => {
  test("menu order", () => {
    expect(FLAG_COLORS.map((f) => f.color)).toEqual(["red", "orange", "yellow", "green", "blue", "purple", "gray"]);
  });
  test.each<[string | null, string]>([
    ["blue", "#007aff"],
    ["gray", "#8e8e93"],
    [null, "#ff3b30"],
    ["teal", "#ff3b30"],
  ])("flagCss %s", (color, css) => expect(flagCss(color)).toBe(css));
});

describe("chooseWindow", () => {
  test.each<[string, ReturnType<typeof chooseWindow>]>([
    ["", { kind: "main" }],
    ["?compose=", { kind: "main" }],
    ["?compose=&settings=", { kind: "settings", tab: "accounts" }],
    ["?settings=", { kind: "settings", tab: "accounts" }],
    ["?settings=signatures", { kind: "settings", tab: "signatures" }],
    ["?compose=ab-12", { kind: "compose", composeId: "ab-12" }],
    ["?settings=ai&compose=ab", { kind: "compose", composeId: "ab" }],
  ])("%j", (search, expected) => expect(chooseWindow(search)).toEqual(expected));
});
