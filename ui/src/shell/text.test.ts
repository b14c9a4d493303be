import { describe, expect, test } from "vitest";
import {
  addressLabel,
  escapeHtml,
  formatAddresses,
  formatListDate,
  formatLongDate,
  formatSize,
  initials,
  parseAddresses,
  prefixSubject,
  quotedBody,
  quoteHeader,
  splitExtension,
  textToHtml,
  type EmailAddress,
  type QuotableMessage,
} from "./text";

describe("splitExtension", () => {
  test.each<[string, string, string]>([
    ["Invoice-March.pdf.desktop", "Invoice-March.pdf", ".desktop"],
    ["report.PDF", "report", ".PDF"],
    ["README", "README", ""],
    [".bashrc", ".bashrc", ""],
    ["trailing.", "trailing.", ""],
    ["name.this-is-no-extension", "name.this-is-no-extension", ""],
    ["long.abcdefghijklmnopq", "long.abcdefghijklmnopq", ""],
    ["two\nlines.txt", "two\nlines.txt", ""],
  ])("%j", (name, stem, extension) => {
    expect(splitExtension(name)).toEqual([stem, extension]);
  });
  test("a huge name is split in linear time", () => {
    const name = ".".repeat(200_000) + "x";
    expect(splitExtension(name)).toEqual([".".repeat(199_999), ".x"]);
  });
});

describe("initials", () => {
  test.each<[string, EmailAddress | null, string]>([
    ["one word padded with blanks", { name: "   ada   ", email: "a@x.org" }, "A"],
    ["two words", { name: "Ada Lovelace", email: "a@x.org" }, "AL"],
    ["hyphenated first word", { name: "Jean-Luc Picard", email: "j@x.org" }, "JP"],
    ["first and last of three", { name: "Grace Brewster Hopper", email: "g@x.org" }, "GH"],
    ["words without a letter are skipped", { name: "(Ops) — Team", email: "o@x.org" }, "T"],
    ["other scripts", { name: "Élodie Œuvre", email: "e@x.org" }, "ÉŒ"],
    ["Greek", { name: "σοφία παππά", email: "s@x.org" }, "ΣΠ"],
    ["digits count", { name: "3M Support", email: "m@x.org" }, "3S"],
    ["no name: the address", { name: null, email: "zed@x.org" }, "Z"],
    ["blank name: the address", { name: "  ", email: "bob@x.org" }, "B"],
    ["name of symbols only: the address", { name: "--", email: "kim@x.org" }, "K"],
    ["nothing", null, "?"],
    ["empty address", { name: "", email: "" }, "?"],
  ])("%s", (_, address, expected) => {
    expect(initials(address)).toBe(expected);
  });
});

describe("addressLabel", () => {
  test.each<[EmailAddress | null, string]>([
    [{ name: "  Ada  ", email: "a@x.org" }, "Ada"],
    [{ name: " ", email: "a@x.org" }, "a@x.org"],
    [null, "(unknown sender)"],
  ])("%j", (address, expected) => expect(addressLabel(address)).toBe(expected));
});

describe("formatListDate", () => {
  // Local times, so the table holds in any time zone.
  const now = new Date(2025, 2, 12, 9, 30); // Wednesday 12 March 2025, 09:30
  const at = (...parts: [number, number, number, number?, number?]) =>
    new Date(parts[0], parts[1], parts[2], parts[3] ?? 0, parts[4] ?? 0).toISOString();

  test.each<[string, string | null, string]>([
    ["no date", null, ""],
    ["empty text", "", ""],
    ["not a date", "garbage", ""],
    ["earlier today", at(2025, 2, 12, 7, 5), "7:05 AM"],
    ["later today", at(2025, 2, 12, 23, 59), "11:59 PM"],
    ["yesterday", at(2025, 2, 11, 23, 0), "Yesterday"],
    ["two days ago", at(2025, 2, 10, 12), "Monday"],
    ["six days ago", at(2025, 2, 6, 12), "Thursday"],
    ["a week ago", at(2025, 2, 5, 12), "3/5/2025"],
    ["tomorrow", at(2025, 2, 13, 8), "3/13/2025"],
    ["next year", at(2026, 0, 1), "1/1/2026"],
  ])("%s", (_, date, expected) => {
    expect(formatListDate(date, now, "en-US")).toBe(expected);
  });

  test("keeps each locale's own formats when calls alternate between locales", () => {
    const weekAgo = at(2025, 2, 5, 12);
    expect(formatListDate(weekAgo, now, "en-US")).toBe("3/5/2025");
    expect(formatListDate(weekAgo, now, "de-DE")).toBe("5.3.2025");
    expect(formatListDate(weekAgo, now, "en-US")).toBe("3/5/2025");
    expect(formatListDate(at(2025, 2, 12, 15, 7), now, "de-DE")).toBe("15:07");
    expect(formatListDate(at(2025, 2, 10, 12), now, "de-DE")).toBe("Montag");
  });
});

describe("prefixSubject", () => {
  test.each<[string, string, string]>([
    ["Re", "Lunch", "Re: Lunch"],
    ["Re", "re: Lunch", "re: Lunch"],
    ["Re", "  RE:Lunch", "  RE:Lunch"],
    ["Re", "Regarding lunch", "Re: Regarding lunch"],
    ["Fwd", "Re: Lunch", "Fwd: Re: Lunch"],
    ["Fwd", "fwd: Lunch", "fwd: Lunch"],
    ["Re", "", "Re: "],
  ])("%s + %j", (prefix, subject, expected) => {
    expect(prefixSubject(prefix, subject)).toBe(expected);
  });
});

describe("parseAddresses", () => {
  test.each<[string, string, EmailAddress[]]>([
    ["empty", "", []],
    ["only separators", " , ; ,", []],
    ["bare addresses, both separators", "a@x.org, b@y.org;c@z.org", [
      { name: null, email: "a@x.org" },
      { name: null, email: "b@y.org" },
      { name: null, email: "c@z.org" },
    ]],
    ["name and address", "Ada Lovelace <ada@x.org>", [{ name: "Ada Lovelace", email: "ada@x.org" }]],
    ["quoted name", '"Ada Lovelace" < ada@x.org >', [{ name: "Ada Lovelace", email: "ada@x.org" }]],
    ["empty name", "<ada@x.org>", [{ name: null, email: "ada@x.org" }]],
    ["empty quoted name", '"" <ada@x.org>', [{ name: null, email: "ada@x.org" }]],
    ["a comma inside quotes stays in the name", '"Lovelace, Ada" <ada@x.org>', [{ name: "Lovelace, Ada", email: "ada@x.org" }]],
  ])("%s", (_, text, expected) => {
    expect(parseAddresses(text)).toEqual(expected);
  });

  test("formatAddresses writes back what parseAddresses reads", () => {
    const text = "Ada <ada@x.org>, bob@y.org";
    expect(formatAddresses(parseAddresses(text))).toBe(text);
  });
});

describe("escapeHtml, textToHtml and formatSize", () => {
  test.each<[string, string]>([
    [`<a href="x">Tom & Jerry's</a>`, "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"],
  ])("escapeHtml %j", (text, expected) => expect(escapeHtml(text)).toBe(expected));

  test.each<[string, string]>([
    ["line one\nline two", "line one<br>line two"],
    ["see https://x.org/a?b=1&c=2 now", 'see <a href="https://x.org/a?b=1&amp;c=2">https://x.org/a?b=1&amp;c=2</a> now'],
    ["<http://x.org/a>", '&lt;<a href="http://x.org/a">http://x.org/a</a>&gt;'],
    ['"https://x.org"', '&quot;<a href="https://x.org">https://x.org</a>&quot;'],
    ['http://x.org/"onmouseover=alert(1)', '<a href="http://x.org/">http://x.org/</a>&quot;onmouseover=alert(1)'],
    ["http://x.org/it's", '<a href="http://x.org/it&#39;s">http://x.org/it&#39;s</a>'],
    ["a\r\nb\rc", "a<br>b<br>c"],
    ["javascript:alert(1)", "javascript:alert(1)"],
  ])("textToHtml %j", (text, expected) => expect(textToHtml(text)).toBe(expected));

  test.each<[number, string]>([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1_048_575, "1024 KB"],
    [1_048_576, "1.0 MB"],
    [5_500_000, "5.2 MB"],
  ])("formatSize %d", (bytes, expected) => expect(formatSize(bytes)).toBe(expected));
});

describe("quotedBody", () => {
  const date = new Date(2025, 2, 5, 15, 7).toISOString();
  const message: QuotableMessage = {
    from: { name: "Ada <Admin>", email: "ada@x.org" },
    to: [{ name: "Bob", email: "bob@y.org" }, { email: "c@z.org" }],
    subject: "Plans & <ideas>",
    date,
    html: null,
    text: "Hello\nworld <3",
  };
  // The quoting helpers write dates in the user's locale.
  const long = formatLongDate(date);
  const cite = '<blockquote type="cite" style="margin:8px 0 0 4px;padding-left:12px;border-left:2px solid #8a8af0">';

  test.each<[string, string, QuotableMessage, string, string]>([
    ["reply quotes the text", "reply", message, "",
      `<br><br><div data-quote-header>On ${long}, Ada &lt;Admin&gt; &lt;ada@x.org&gt; wrote:</div>${cite}Hello<br>world &lt;3</blockquote>`],
    ["reply quotes the prepared HTML", "reply", { ...message, html: "<p>raw</p>" }, "<p>clean</p>",
      `<br><br><div data-quote-header>On ${long}, Ada &lt;Admin&gt; &lt;ada@x.org&gt; wrote:</div>${cite}<p>clean</p></blockquote>`],
    ["forward", "forward", message, "",
      "<br><br><div data-quote-header>Begin forwarded message:<br><br>" +
      "<b>From:</b> &quot;Ada &lt;Admin&gt;&quot; &lt;ada@x.org&gt;<br><b>Subject:</b> Plans &amp; &lt;ideas&gt;<br>" +
      `<b>Date:</b> ${long}<br>` + "<b>To:</b> Bob &lt;bob@y.org&gt;, c@z.org</div>" +
      `${cite}Hello<br>world &lt;3</blockquote>`],
  ])("%s", (_, mode, msg, html, expected) => {
    expect(quotedBody(mode, msg, html)).toBe(expected);
  });

  test("the long date reads like English prose in an English locale", () => {
    expect(formatLongDate(date, "en-US").replace(/\u202f/g, " ")).toBe("Mar 5, 2025 at 3:07 PM");
    expect(formatLongDate(null)).toBe("");
  });

  test("an absent sender", () => {
    expect(quoteHeader({ from: null, date: null })).toBe("On , (unknown sender) &lt;&gt; wrote:");
  });
});
