import { describe, expect, it } from "vitest";
import {
  declarationsFitDark,
  formatEventTime,
  iconExtension,
  isNeutralColor,
  isWhiteBackground,
  parseColor,
  plainTextToHtml,
  quoteStyles,
} from "./mail";
import { HeightFitter } from "./MessageFrame";

describe("parseColor", () => {
  it.each([
    ["black", [0, 0, 0]],
    [" WindowText ", [0, 0, 0]],
    ["window", [255, 255, 255]],
    ["silver", [192, 192, 192]],
    ["grey", [128, 128, 128]],
    ["#fff", [255, 255, 255]],
    ["#1A2b3C", [26, 43, 60]],
    ["#abc def", [170, 187, 204]],
    ["rgb(10, 20, 30)", [10, 20, 30]],
    ["rgb(10 20 30)", [10, 20, 30]],
    ["rgba(10,20,30,0.5)", [10, 20, 30]],
    ["rgb(10 20 30 / 50%)", [10, 20, 30]],
    ["rgba(255,255,255,0)", null],
    ["rgb(1 2 3 / 0%)", null],
    ["#abcd", null],
    ["#abcdefg", null],
    ["red", null],
    ["hsl(0, 0%, 100%)", null],
    ["", null],
  ] as const)("%j", (text, expected) => expect(parseColor(text)).toEqual(expected));

  it("answers quickly for a long hostile value", () => {
    const text = "rgb(1" + " ".repeat(50_000) + "x";
    expect(parseColor(text)).toBeNull();
    expect(declarationsFitDark(`color:${text}`)).toBe(false);
  });
});

describe("colour tests", () => {
  it.each([
    ["inherit", true],
    ["CurrentColor", true],
    ["#333", true],
    ["#181818", true],
    ["rgb(100, 110, 124)", true],
    ["rgb(100, 110, 125)", false],
    ["#ff0000", false],
    ["navy", false],
  ])("isNeutralColor %j is %s", (value, expected) => expect(isNeutralColor(value)).toBe(expected));

  it.each([
    ["transparent", true],
    ["#fff", true],
    ["#e6e6e6 none", true],
    ["rgb(230,230,229)", false],
    ["#f0f0f0 url(x.png) no-repeat", false],
    ["linear-gradient(#fff, #fff)", false],
    ["#336699", false],
    ["rgba(255,255,255,0)", false],
    ["whatever", false],
  ])("isWhiteBackground %j is %s", (value, expected) => expect(isWhiteBackground(value)).toBe(expected));

  it.each([
    ["color:#222;background:#fff", true],
    ["COLOR: #222 !important; background-color: white", true],
    ["font-size: 12px; border: 1px solid red", true],
    ["color:#0366d6", false],
    ["caret-color: blue", false],
    ["background:#fafafa url(a.png)", false],
    ["background-image:url(a.png)", false],
    ["background-image:none", true],
    ["background-color:rgba(0,0,0,0)", false],
    [";;:red;nocolon;color:#000", true],
  ])("declarations %j fit dark: %s", (list, expected) => expect(declarationsFitDark(list)).toBe(expected));
});

describe("plain text and quotes", () => {
  it("escapes, and marks quoted lines by depth with quote colours on", () => {
    expect(plainTextToHtml("a<b>\n> one\n >> two\n>>>three\n>>>>four", true)).toBe(
      'a&lt;b&gt;<br><span class="q1">&gt; one</span><br><span class="q2"> &gt;&gt; two</span><br>' +
        '<span class="q3">&gt;&gt;&gt;three</span><br><span class="q1">&gt;&gt;&gt;&gt;four</span>',
    );
  });

  it("leaves quotes alone with quote colours off", () => {
    expect(plainTextToHtml("> hi\nthere", false)).toBe("&gt; hi\nthere");
    expect(quoteStyles(null)).toBe("");
  });

  it("colours six levels of nested quotes in turn", () => {
    const css = quoteStyles(["#a", "#b", "#c"]);
    expect(css.startsWith("blockquote{border-left:2px solid #a!important;color:#a!important;margin-left:0!important;padding-left:12px!important}")).toBe(true);
    expect(css).toContain("blockquote blockquote blockquote blockquote{border-left:2px solid #a!important");
    expect(css).toContain("blockquote blockquote blockquote blockquote blockquote blockquote{border-left:2px solid #c!important");
    expect(css.endsWith(".q1{color:#a}.q2{color:#b}.q3{color:#c}")).toBe(true);
  });
});

describe("formatEventTime", () => {
  const now = new Date(2026, 5, 1);
  it("shows an all-day event whose end is the next day as one day", () => {
    expect(formatEventTime("2026-06-10", "2026-06-11", true, now)).toMatch(/ · All day$/);
  });
  it("shows a multi-day all-day event as a range", () => {
    expect(formatEventTime("2026-06-10", "2026-06-13", true, now)).toMatch(/ – .*12/);
  });
  it("drops the start's AM when the end is in the morning too", () => {
    const start = new Date(2026, 5, 10, 9, 0).toISOString();
    const end = new Date(2026, 5, 10, 10, 0).toISOString();
    const text = formatEventTime(start, end, false, now);
    if (new Date(start).toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" }).endsWith("AM")) {
      expect(text).toMatch(/ · 9:00 – 10:00\sAM$/);
    } else {
      expect(text).toMatch(/ · 0?9:00 – 10:00$/);
    }
  });
  it("names both days of an event across midnight, and the year only when it differs", () => {
    const start = new Date(2027, 0, 1, 22, 0).toISOString();
    const end = new Date(2027, 0, 2, 1, 0).toISOString();
    const text = formatEventTime(start, end, false, now);
    expect(text.split(", ").length).toBeGreaterThanOrEqual(3);
    expect(text).toContain("2027");
    expect(formatEventTime(null, null, false, now)).toBe("");
  });
});

describe("file icons", () => {
  it.each([
    ["report.PDF", "pdf"],
    ["archive.tar.gz", "gz"],
    ["noext", null],
    ["trailing.", null],
    ["x.abcdefghijklmnopq", null],
    ["x.abcdefghijklmnop", "abcdefghijklmnop"],
    ["x.pdf ", null],
  ])("%j asks for %j", (name, ext) => expect(iconExtension(name)).toBe(ext));
});

describe("HeightFitter", () => {
  it("follows growth and refuses to shrink back into an oscillation", () => {
    const f = new HeightFitter();
    f.last = 200;
    expect(f.next(200)).toBeNull();
    expect(f.next(480.2)).toBe(481);
    expect(f.next(300)).toBe(300);
    // 481 was set before: oscillation; growing back is allowed, shrinking from then on is not.
    expect(f.next(481)).toBe(481);
    expect(f.next(300)).toBeNull();
  });

  it("stops a steady growth from the third equal step on", () => {
    const f = new HeightFitter();
    f.last = 200;
    expect(f.next(220)).toBe(220);
    expect(f.next(240)).toBe(240);
    expect(f.next(260)).toBeNull();
  });
});
