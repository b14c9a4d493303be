import { expect, test } from "vitest";
import { clampList, clampSidebar, fitPanes, roomForSidebar } from "./layout";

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

test.each<[string, boolean, number, { sidebar: number; list: number }]>([
  ["a wide window draws the chosen widths", true, 1400, { sidebar: 250, list: 420 }],
  ["1024 pixels: the list gives way to the reader's least width", true, 1024, { sidebar: 250, list: 414 }],
  ["without the sidebar its room goes to the reader", false, 1024, { sidebar: 0, list: 420 }],
  ["512 pixels (1024 at 200 %): list and reader share evenly", false, 512, { sidebar: 0, list: 256 }],
  ["512 pixels with the sidebar asked for: a third for it", true, 512, { sidebar: 170, list: 171 }],
])("panes: %s", (_, shown, windowWidth, expected) => {
  expect(fitPanes({ sidebar: 250, list: 420 }, shown, windowWidth)).toEqual(expected);
});

test("the sidebar has room from 890 pixels on, with its chosen width", () => {
  expect(roomForSidebar({ sidebar: 250, list: 420 }, 890)).toBe(true);
  expect(roomForSidebar({ sidebar: 250, list: 420 }, 889)).toBe(false);
  expect(roomForSidebar({ sidebar: 400, list: 420 }, 1024)).toBe(false);
});
