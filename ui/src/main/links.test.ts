import { describe, expect, test } from "vitest";
import { linkAction, type LinkAction } from "./links";

describe("a link clicked in a message", () => {
  test.each<[string, string, LinkAction]>([
    ["a web page opens as written", "https://example.com/a?b=c#d", { kind: "open", url: "https://example.com/a?b=c#d" }],
    ["plain http too", "http://example.com/", { kind: "open", url: "http://example.com/" }],
    // The system looks a handler up by the scheme as written, and the opener takes only lower case.
    ["a scheme in capitals is opened in lower case", "HTTPS://Example.COM/Path", { kind: "open", url: "https://example.com/Path" }],
    // Browsers drop the blanks around an address, and mail written by templates is full of them.
    ["blanks around the address are dropped", " \n https://example.com/x \t", { kind: "open", url: "https://example.com/x" }],
    ["line breaks inside the address are dropped", "https://exam\nple.com/\tx", { kind: "open", url: "https://example.com/x" }],
    ["mailto opens a message to the decoded address", "mailto:Bob%20Smith%20%3Cb@x.org%3E?subject=Hi", { kind: "compose", to: "Bob Smith <b@x.org>" }],
    ["mailto in capitals after a blank", " MAILTO:a@x.org", { kind: "compose", to: "a@x.org" }],
    ["a broken escape in mailto is taken as written", "mailto:a%zz@x.org", { kind: "compose", to: "a%zz@x.org" }],
    ["mailto without an address", "mailto:?subject=x", { kind: "compose", to: "" }],
    ["script does nothing", "javascript:alert(1)", null],
    ["script behind a blank does nothing", " javascript:alert(1)", null],
    ["a file does nothing", "file:///etc/passwd", null],
    ["a relative address does nothing", "page.html", null],
  ])("%s", (_name, url, expected) => {
    expect(linkAction(url)).toEqual(expected);
  });
});
