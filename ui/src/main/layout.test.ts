import { expect, test } from "vitest";
import { clampList, clampSidebar } from "./layout";

test.each<[string, number, number]>([
  ["narrower than the sidebar's least", 100, 170],
  ["wider than its most", 900, 420],
  ["in between", 300, 300],
])("sidebar %s", (_, width, expected) => {
  expect(clampSidebar(width)).toBe(expected);
});

test.each<[string, number, number, number, number]>([
  ["fits", 500, 1400, 250, 500],
  ["leaves the reader 360 pixels", 1000, 1200, 250, 590],
  ["never below 280 in a narrow window", 600, 700, 250, 280],
  ["a hidden sidebar gives its room to the list", 1000, 1200, 0, 840],
])("list %s", (_, width, windowWidth, sidebar, expected) => {
  expect(clampList(width, windowWidth, sidebar)).toBe(expected);
});
