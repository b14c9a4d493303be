import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { readBlocks, readInline, signInHelp, type Block } from "./readme";

const readme = readFileSync(new URL("../../../README.md", import.meta.url), "utf8");

const text = (blocks: Block[]) =>
  blocks
    .map((b) => {
      if (b.kind === "heading" || b.kind === "code") return b.text;
      if (b.kind === "paragraph") return b.inline.map((p) => p.text).join("");
      return b.items.map((item) => item.map((p) => p.text).join("")).join("\n");
    })
    .join("\n");

describe("readInline", () => {
  it.each<[string, ReturnType<typeof readInline>]>([
    ["plain", [{ kind: "text", text: "plain" }]],
    ["a `b` c", [{ kind: "text", text: "a " }, { kind: "code", text: "b" }, { kind: "text", text: " c" }]],
    ["**Desktop app**.", [{ kind: "strong", text: "Desktop app" }, { kind: "text", text: "." }]],
    ["see <https://x.org/a>", [{ kind: "text", text: "see " }, { kind: "link", text: "https://x.org/a" }]],
    // Marks that never close, and a link with a space, stay text.
    ["a ` b ** c <https://x y>", [{ kind: "text", text: "a ` b ** c <https://x y>" }]],
    ["<http://x.org>", [{ kind: "text", text: "<http://x.org>" }]],
    ["``", [{ kind: "text", text: "``" }]],
  ])("%j", (input, expected) => expect(readInline(input)).toEqual(expected));

  it("reads a long text without a closing mark in one pass", () => {
    const long = "`".concat("x".repeat(200_000), " **", "y".repeat(200_000));
    expect(readInline(long)).toEqual([{ kind: "text", text: long }]);
  });
});

describe("readBlocks", () => {
  it("headings, paragraphs, both lists with their continued lines, and indented code", () => {
    const md = [
      "## Part",
      "",
      "First line",
      "second line.",
      "",
      "1. One",
      "   more of one.",
      "2. Two",
      "",
      "- a",
      "- b",
      "",
      "    {",
      "",
      '      "k": 1',
      "    }",
      "",
      "### Sub",
    ].join("\r\n");
    expect(readBlocks(md)).toEqual([
      { kind: "heading", level: 2, text: "Part" },
      { kind: "paragraph", inline: [{ kind: "text", text: "First line second line." }] },
      { kind: "list", ordered: true, items: [[{ kind: "text", text: "One more of one." }], [{ kind: "text", text: "Two" }]] },
      { kind: "list", ordered: false, items: [[{ kind: "text", text: "a" }], [{ kind: "text", text: "b" }]] },
      { kind: "code", text: '{\n\n  "k": 1\n}' },
      { kind: "heading", level: 3, text: "Sub" },
    ]);
  });
});

describe("the README's sign-in section", () => {
  it.each<["Google" | "Microsoft", string[], string[]]>([
    [
      "Google",
      ["http://localhost:PORT", "Desktop app", "https://mail.google.com/", "OAuth client ID", "oauth-clients.json", "googleClientSecret"],
      ["Mobile and desktop applications", "Mail.Send"],
    ],
    [
      "Microsoft",
      ["http://localhost:PORT", "Mobile and desktop applications", "http://localhost", "Mail.ReadWrite", "Application (client)", "oauth-clients.json"],
      ["Desktop app", "Google Cloud console"],
    ],
  ])("%s: the opening, its own part and the built-in clients", (provider, shown, hidden) => {
    const blocks = signInHelp(readme, provider);
    expect(blocks).not.toBeNull();
    const all = text(blocks!);
    for (const s of shown) expect(all).toContain(s);
    for (const s of hidden) expect(all).not.toContain(s);
    // The set-up commands are not part of it.
    expect(all).not.toContain("scripts/run");
  });

  it("is null for a README without it", () => {
    expect(signInHelp("# Larkpost\n\n## Set-up\n", "Google")).toBeNull();
  });

  it("the scopes it names are the ones the sign-in asks for", () => {
    const oauth = readFileSync(new URL("../../../src/oauth/oauth.cpp", import.meta.url), "utf8");
    const contacts = readFileSync(new URL("../../../src/contacts/contacts.hpp", import.meta.url), "utf8");
    const google = /c\.scope = "([^"]+)";\n  c\.extra_params = \{\{"access_type"/.exec(oauth)![1].split(" ");
    const microsoft = /c\.scope = "([^"]+)";\n  c\.extra_params = \{\{"prompt", "select_account"/.exec(oauth)![1].split(" ");
    const contactScopes = [...contacts.matchAll(/CONTACTS_SCOPE =\s*"([^"]+)"/g)].flatMap((m) => m[1].split(" "));
    const googleText = text(signInHelp(readme, "Google")!);
    const microsoftText = text(signInHelp(readme, "Microsoft")!);
    for (const s of google) expect(googleText).toContain(`${s}`);
    for (const s of microsoft) expect(microsoftText).toContain(s);
    for (const s of contactScopes) expect(s.includes("googleapis") ? googleText : microsoftText).toContain(s);
  });
});
