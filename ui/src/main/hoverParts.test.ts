import { describe, expect, test } from "vitest";
import { hoverParts } from "./hoverParts";

describe("hoverParts", () => {
  test.each([
    ["one rule", ".row:hover", [".row:hover"]],
    ["a list keeps only its pointer selectors", ".row:hover, .row.selected", [".row:hover"]],
    ["a pseudo-element is dropped, as no element matches it", ".resizer:hover::after, .resizer.active::after", [".resizer:hover"]],
    ["commas inside a function are not a list's", ":is(.a, .b):hover, .c", [":is(.a, .b):hover"]],
    ["commas and brackets inside a quoted value", '[title="a, (b"]:hover, .d', ['[title="a, (b"]:hover']],
    ["no pointer selector", ".a, .b::before", []],
  ])("%s", (_name, selector, expected) => {
    expect(hoverParts(selector)).toEqual(expected);
  });
});
