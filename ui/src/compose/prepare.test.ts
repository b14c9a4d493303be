import { describe, expect, it } from "vitest";
import type { EmailAddress } from "../shell/records";
import { editorToText, type TextTreeNode } from "./plainText";
import {
  bodyContent,
  defaultSender,
  prepareAnswer,
  replyRecipients,
  replySender,
  replySubject,
  senderIdentities,
  threading,
  type ComposeMode,
  type QuoteSource,
  type Threading,
} from "./prepare";

const a = (email: string, name: string | null = null): EmailAddress => ({ name, email });

const account = {
  email: "me@home.org",
  displayName: "Me Myself",
  aliases: [a("alias@home.org", ""), a("work@job.org", "Worker")],
  defaultFrom: "",
};
const ids = senderIdentities(account);

describe("sender identities", () => {
  it("lists the main address, then aliases with the display name for an unnamed one", () => {
    expect(ids).toEqual([a("me@home.org", "Me Myself"), a("alias@home.org", "Me Myself"), a("work@job.org", "Worker")]);
  });
  it.each([
    ["", "me@home.org"],
    ["WORK@job.org", "work@job.org"],
    ["gone@nowhere.org", "me@home.org"],
  ])("defaultFrom %j gives %s", (defaultFrom, email) => {
    expect(defaultSender({ ...account, defaultFrom }).email).toBe(email);
  });
});

describe("reply recipients", () => {
  const X = a("x@other.org", "X");
  const Y = a("y@other.org");
  const Z = a("z@other.org", "Z");
  const cases: [string, "reply" | "replyAll" | "forward", Parameters<typeof replyRecipients>[1], EmailAddress[], EmailAddress[]][] = [
    ["reply answers the sender", "reply", { from: X, to: [a("me@home.org"), Y], cc: [Z], replyTo: [] }, [X], []],
    ["reply answers Reply-To, not the sender", "reply", { from: X, to: [], cc: [], replyTo: [Y, Z] }, [Y, Z], []],
    ["reply without sender has no target", "reply", { from: null, to: [Y], cc: [], replyTo: [] }, [], []],
    [
      "reply all drops own addresses from To and Cc, any case",
      "replyAll",
      { from: X, to: [a("ME@home.org"), Y], cc: [a("Alias@Home.org"), Z], replyTo: [] },
      [X, Y],
      [Z],
    ],
    [
      "reply all keeps own reply targets and duplicates",
      "replyAll",
      { from: a("me@home.org"), to: [X, X], cc: [], replyTo: [] },
      [a("me@home.org"), X, X],
      [],
    ],
    ["forward has no recipients", "forward", { from: X, to: [Y], cc: [Z], replyTo: [] }, [], []],
  ];
  it.each(cases)("%s", (_name, mode, source, to, cc) => {
    expect(replyRecipients(mode, source, ids)).toEqual({ to, cc });
  });
});

describe("reply sender", () => {
  const main = ids[0];
  it.each([
    ["own from wins", { from: a("WORK@job.org"), to: [a("alias@home.org")], cc: [], replyTo: [] }, "work@job.org"],
    ["first own in To", { from: a("x@o.org"), to: [a("y@o.org"), a("alias@home.org")], cc: [a("work@job.org")], replyTo: [] }, "alias@home.org"],
    ["To before Cc", { from: a("x@o.org"), to: [a("me@home.org")], cc: [a("alias@home.org")], replyTo: [] }, "me@home.org"],
    ["then Cc", { from: a("x@o.org"), to: [a("y@o.org")], cc: [a("work@job.org")], replyTo: [] }, "work@job.org"],
    ["none: the default", { from: a("x@o.org"), to: [a("list@o.org")], cc: [], replyTo: [] }, "me@home.org"],
  ])("%s", (_name, source, email) => {
    const chosen = replySender(source, ids, main);
    expect(chosen.email).toBe(email);
    // The identity itself is used, with its name, not the address as the message wrote it.
    expect(ids).toContainEqual(chosen);
  });
});

describe("subjects", () => {
  it.each([
    ["reply", "Plans", "Re: Plans"],
    ["replyAll", "Plans", "Re: Plans"],
    ["reply", "RE: Budget", "RE: Budget"],
    ["reply", "Re:Budget", "Re:Budget"],
    ["reply", "Fwd: Plans", "Re: Fwd: Plans"],
    ["forward", "Re: Plans", "Fwd: Re: Plans"],
    ["forward", "FWD: Plans", "FWD: Plans"],
    ["reply", "", "Re: "],
    ["forward", "", "Fwd: "],
  ] as const)("%s of %j gives %j", (mode, subject, expected) => {
    expect(replySubject(mode, subject)).toBe(expected);
  });
});

describe("quoted content", () => {
  it.each([
    ["<html><head><title>t</title></head><BODY class=x><p>Hi</p></Body></html>", "<p>Hi</p>"],
    ["<p>no document</p>", "<p>no document</p>"],
    ["<body><style>p{}</style><p>a</p><STYLE type=x>q</style >b</body>", "<p>a</p>b"],
    ["<bodyguard>x</bodyguard>", "<bodyguard>x</bodyguard>"],
    ["<body><p>cut<style>never closed", "<p>cut"],
    ["<body", ""],
    // Letters whose case forms differ in length never move a cut.
    ["<p>İyi günler İstanbul</p><style>p{}</style><p>Merhaba</p>", "<p>İyi günler İstanbul</p><p>Merhaba</p>"],
    ["<p>İİİİİ</p><style>x</style><p>Merhaba dünya</p>", "<p>İİİİİ</p><p>Merhaba dünya</p>"],
    ["<html><head><title>İİİ</title></head><BODY><p>Straße İ</p><STYLE>q</STYLE><p>ẞ ß ǅ ﬃ</p></BODY>tail", "<p>Straße İ</p><p>ẞ ß ǅ ﬃ</p>"],
    ["<p>\u212A\u0130</p><\u017Ftyle>not a style</\u017Ftyle><p>end</p>", "<p>\u212A\u0130</p><\u017Ftyle>not a style</\u017Ftyle><p>end</p>"],
    ["<p>😀İ😀</p><style>x</style>İ<p>end</p>", "<p>😀İ😀</p>İ<p>end</p>"],
  ])("%j gives %j", (html, expected) => {
    expect(bodyContent(html)).toBe(expected);
  });

  it("reads a long run of unclosed tags in linear time", () => {
    const hostile = "<body".repeat(200_000) + "<style".repeat(200_000);
    const started = Date.now();
    bodyContent(hostile);
    // Generous: a quadratic scan of this input takes minutes.
    expect(Date.now() - started).toBeLessThan(5_000);
  });
});

describe("prepared answers", () => {
  const source: QuoteSource = {
    from: a("x@other.org"),
    to: [a("me@home.org", "Me"), a("y@other.org", "Y")],
    cc: [a("alias@home.org"), a("z@other.org")],
    replyTo: [],
    subject: "Plans",
    date: null,
    html: null,
    text: "line <1>\nsee https://example.org/a",
  };
  const identity = (html: string) => html;

  it("reply all to X, the user and Y with Cc to an alias and Z", () => {
    const prepared = prepareAnswer("replyAll", source, account, identity);
    expect(prepared.to).toBe("x@other.org, Y <y@other.org>");
    expect(prepared.cc).toBe("z@other.org");
    expect(prepared.sender).toEqual(ids[0]);
    expect(prepared.subject).toBe("Re: Plans");
  });

  it("quotes a text message as escaped HTML under the reply header", () => {
    const { quote } = prepareAnswer("reply", source, account, identity);
    expect(quote).toMatch(/^<br><br><div data-quote-header>On , x@other.org &lt;x@other.org&gt; wrote:<\/div><blockquote type="cite"[^>]*>/);
    expect(quote).toContain('line &lt;1&gt;<br>see <a href="https://example.org/a">https://example.org/a</a></blockquote>');
  });

  it("quotes an empty blockquote for a message with neither HTML nor text", () => {
    const { quote } = prepareAnswer("reply", { ...source, text: null }, account, identity);
    expect(quote).toMatch(/<blockquote type="cite"[^>]*><\/blockquote>$/);
  });

  it("forwards with the bare address of an unnamed sender and the sanitised body", () => {
    const seen: string[] = [];
    const sanitize = (html: string) => {
      seen.push(html);
      return `<html><body>${html.replace("<script>x</script>", "")}</body></html>`;
    };
    const { quote, to, cc, subject } = prepareAnswer("forward", { ...source, html: "<p>Hi</p><script>x</script>" }, account, sanitize);
    expect([to, cc, subject]).toEqual(["", "", "Fwd: Plans"]);
    expect(seen).toEqual(["<p>Hi</p><script>x</script>"]);
    expect(quote).toContain("<b>From:</b> x@other.org<br>");
    expect(quote).not.toContain("Cc:");
    expect(quote).toMatch(/<blockquote type="cite"[^>]*><p>Hi<\/p><\/blockquote>$/);
  });

  it("carries the quoted message's inline pictures as data: URLs", () => {
    const html = '<p><img src="cid:logo@x"> and <img src="cid:gone"></p>';
    const inlineParts = [{ contentId: "logo@x", mimeType: "image/png", data: "iVBORw0=" }];
    const { quote } = prepareAnswer("forward", { ...source, html, inlineParts }, account, (h) => h);
    expect(quote).toContain('<p><img src="data:image/png;base64,iVBORw0="> and <img src="cid:gone"></p>');
  });
});

describe("threading", () => {
  const source = { id: "m1", messageIdHeader: "<b@x>", references: ["<a@x>"] };
  it.each([
    ["reply", source, null, { inReplyTo: "<b@x>", references: ["<a@x>", "<b@x>"], replyToMessageId: "m1" }],
    ["replyAll", { ...source, messageIdHeader: null }, null, { inReplyTo: null, references: ["<a@x>"], replyToMessageId: "m1" }],
    ["new", null, { references: ["<a@x>", "<b@x>"] }, { inReplyTo: "<b@x>", references: ["<a@x>", "<b@x>"], replyToMessageId: null }],
    ["forward", source, null, { inReplyTo: null, references: [], replyToMessageId: null }],
  ] as [ComposeMode, typeof source | null, { references: string[] } | null, Threading][])("%s", (mode, src, draft, expected) => {
    expect(threading(mode, src, draft)).toEqual(expected);
  });
});

// A tiny stand-in for the editor's DOM.
function el(name: string, ...children: (TextTreeNode | string)[]): TextTreeNode {
  return {
    nodeType: 1,
    nodeName: name.toUpperCase(),
    nodeValue: null,
    childNodes: children.map((c) => (typeof c === "string" ? { nodeType: 3, nodeName: "#text", nodeValue: c, childNodes: [] } : c)),
  };
}
const br = () => el("br");

describe("editor to plain text", () => {
  it.each([
    ["text and breaks, nbsp as space", el("div", "a\u00a0b", br(), "c"), "a b\nc"],
    ["blocks end with one line break", el("body", el("div", "one"), el("p", "two", br()), el("div", "three")), "one\ntwo\nthree"],
    ["trailing spaces before a break go", el("body", "a  \t", br(), "b "), "a\nb"],
    ["three or more breaks become two", el("body", "a", br(), br(), br(), br(), "b", br(), br()), "a\n\nb"],
    ["quote lines get > or >, on lines of their own", el("body", "Hi", el("blockquote", "one", br(), "> two", br(), br())), "Hi\n> one\n>> two"],
    ["a block after text starts a line", el("body", "Hello", el("div", "World")), "Hello\nWorld"],
    ["nested quotes", el("body", el("blockquote", el("div", "a"), el("blockquote", "b"))), "> a\n>> b"],
    ["lists and tables", el("body", el("ul", el("li", "x"), el("li", "y")), el("table", el("tr", "r"))), "x\ny\nr"],
    ["comments and unknown nodes are skipped", el("body", { nodeType: 8, nodeName: "#comment", nodeValue: "c", childNodes: [] }, "t"), "t"],
    ["empty editor", el("body", br()), ""],
  ])("%s", (_name, tree, expected) => {
    expect(editorToText(tree)).toBe(expected);
  });

  it("a reply body becomes > lines under its header", () => {
    const tree = el("body", "Thanks", br(), br(), el("div", "On Jan 1, X <x@o.org> wrote:"), el("blockquote", "line 1", br(), "line 2"));
    expect(editorToText(tree)).toBe("Thanks\n\nOn Jan 1, X <x@o.org> wrote:\n> line 1\n> line 2");
  });

  // The text part of an HTML message: white space as HTML shows it, nothing unshown.
  const withAttributes = (node: TextTreeNode, attributes: Record<string, string>): TextTreeNode => ({
    ...node,
    getAttribute: (name) => attributes[name] ?? null,
  });
  it.each([
    ["source white space collapses", el("body", el("p", "\n    Hello   there\n  "), el("p", " second\tline ")), "Hello there\nsecond line"],
    ["no-break spaces stay", el("body", el("p", "\u00a0\u00a0indented\u00a0 x")), "  indented  x"],
    ["pre keeps its white space", el("body", el("pre", "a  b\n  c")), "a  b\n  c"],
    ["style, script and hidden content are left out", el("body", el("style", "p{}"), "a", el("script", "x()"), withAttributes(el("span", "preheader"), { style: "display: none" }), "b"), "ab"],
    ["table cells are separated", el("body", el("table", el("tr", el("td", "x"), el("td", "y")), el("tr", el("td", "z")))), "x\ty\nz"],
    ["nested quotes in HTML", el("body", "Sure", br(), el("div", "On Mon, X wrote:"), el("blockquote", el("p", "\n  Fine.\n"), el("div", "On Sun, Y wrote:"), el("blockquote", el("p", "Lunch?")))),
      "Sure\nOn Mon, X wrote:\n> Fine.\n> On Sun, Y wrote:\n>> Lunch?"],
  ])("HTML: %s", (_name, tree, expected) => {
    expect(editorToText(tree, { collapse: true })).toBe(expected);
  });

  it("trims a long run of spaces in linear time", () => {
    const started = Date.now();
    editorToText(el("body", " ".repeat(300_000) + "x", br(), "\n".repeat(300_000) + "y"));
    expect(Date.now() - started).toBeLessThan(5_000);
  });
});
