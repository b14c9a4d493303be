import { describe, expect, it } from "vitest";
import type { AccountConfig } from "../shell/records";
import {
  addFoundAddresses,
  draftServer,
  editorChanges,
  firstLocalProvider,
  importedSignatureName,
  isAllowedLink,
  looksLikeAddress,
  modelOptions,
  modelsLoadedText,
  previewMarkup,
  receiverText,
  serverDraft,
  serverPreset,
  signsInWithProvider,
  sourceOf,
  testReplyText,
  toolVersion,
  type AliasRow,
} from "./rules";

describe("serverPreset", () => {
  it.each([
    ["ann@example.org", "imap.example.org", "smtp.example.org"],
    ["ann@mail.example.co.uk", "imap.mail.example.co.uk", "smtp.mail.example.co.uk"],
    // Everything after the first at sign is the domain.
    ["a@b@c.org", "imap.b@c.org", "smtp.b@c.org"],
    ["ann@", "", ""],
    ["ann", "", ""],
    ["", "", ""],
  ])("%s", (email, imapHost, smtpHost) => {
    expect(serverPreset(email)).toEqual({
      imap: { host: imapHost, port: 993, security: "tls" },
      smtp: { host: smtpHost, port: 587, security: "starttls" },
    });
  });
});

describe("server rows", () => {
  it.each<[string, string, { host: string; port: number; security: string } | null]>([
    ["993", " imap.example.org ", { host: "imap.example.org", port: 993, security: "tls" }],
    [" 1 ", "h", { host: "h", port: 1, security: "tls" }],
    ["65535", "h", { host: "h", port: 65535, security: "tls" }],
    // A cleared field is no port, not port 0.
    ["", "h", null],
    ["0", "h", null],
    ["65536", "h", null],
    ["051977", "h", null],
    ["587.5", "h", null],
    ["-1", "h", null],
    ["1e3", "h", null],
  ])("port %j", (port, host, expected) => {
    expect(draftServer({ host, port, security: "tls" })).toEqual(expected);
  });

  it("a stored server becomes a row and back", () => {
    const server = { host: "smtp.example.org", port: 587, security: "starttls" as const };
    expect(serverDraft(server)).toEqual({ host: "smtp.example.org", port: "587", security: "starttls" });
    expect(draftServer(serverDraft(server))).toEqual(server);
  });
});

describe("looksLikeAddress", () => {
  it.each([
    ["ann@example.org", true],
    ["a@b.c", true],
    ["a@b.c.", true],
    ["a.b@c.d", true],
    ["@b.c", false],
    ["a@.c", false],
    ["a@b.", false],
    ["a@bc", false],
    ["a b@c.d", false],
    ["a@b.c d", false],
    ["a@@b.c", false],
    ["a@b@c.d", false],
    ["", false],
    [" a@b.c", false],
  ])("%j is %s", (text, expected) => {
    expect(looksLikeAddress(text)).toBe(expected);
  });

  it("answers a long hostile text", () => {
    expect(looksLikeAddress("a@" + ".".repeat(200_000) + " ")).toBe(false);
    expect(looksLikeAddress("a@b" + ".c".repeat(200_000))).toBe(true);
  });
});

const account: AccountConfig = {
  id: "acc",
  kind: "imap",
  name: "Work",
  email: "ann@example.org",
  displayName: "Ann Example",
  aliases: [{ email: "sales@example.org", name: "Sales" }, { email: "ann@example.net", name: null }],
  defaultFrom: "sales@example.org",
};

const rows = (...list: [string, string][]): AliasRow[] => list.map(([email, name], i) => ({ key: `k${i}`, email, name }));
const same = { name: "Work", displayName: "Ann Example", password: "", defaultFrom: "sales@example.org" };
const storedRows = rows(["sales@example.org", "Sales"], ["ann@example.net", ""]);

describe("editorChanges", () => {
  it.each<[string, Parameters<typeof editorChanges>[1], ReturnType<typeof editorChanges>]>([
    ["nothing changed sends nothing", { ...same, aliases: storedRows }, { ok: true, changes: {} }],
    ["surrounding blanks are no change", { ...same, name: "  Work ", aliases: storedRows }, { ok: true, changes: {} }],
    ["a new name is sent as typed", { ...same, name: " Office ", aliases: storedRows }, { ok: true, changes: { name: " Office " } }],
    ["display name", { ...same, displayName: "Ann E.", aliases: storedRows }, { ok: true, changes: { displayName: "Ann E." } }],
    ["a password", { ...same, password: "s3cret", aliases: storedRows }, { ok: true, changes: { password: "s3cret" } }],
    ["an empty row is dropped", { ...same, aliases: [...storedRows, { key: "x", email: "  ", name: "n" }] }, { ok: true, changes: {} }],
    [
      "addresses are trimmed; a changed name changes the list",
      { ...same, aliases: rows([" sales@example.org ", "Sales team"], ["ann@example.net", ""]) },
      { ok: true, changes: { aliases: [{ email: "sales@example.org", name: "Sales team" }, { email: "ann@example.net", name: "" }] } },
    ],
    [
      "order matters",
      { ...same, aliases: rows(["ann@example.net", ""], ["sales@example.org", "Sales"]) },
      { ok: true, changes: { aliases: [{ email: "ann@example.net", name: "" }, { email: "sales@example.org", name: "Sales" }] } },
    ],
    ["the default cleared", { ...same, defaultFrom: "", aliases: storedRows }, { ok: true, changes: { defaultFrom: "" } }],
    [
      "a bad address is refused",
      { ...same, aliases: rows(["sales@example.org", "Sales"], [" ann(at)example.net ", ""]) },
      { ok: false, error: "“ann(at)example.net” isn't an email address." },
    ],
  ])("%s", (_, values, expected) => {
    expect(editorChanges(account, values)).toEqual(expected);
  });

  it("servers: only a changed one is sent; a row without a port is refused", () => {
    const imapAccount: AccountConfig = {
      ...account,
      imap: { host: "imap.example.org", port: 993, security: "tls" },
      smtp: { host: "smtp.example.org", port: 25, security: "none" },
    };
    const values = (smtpPort: string, smtpSecurity: "tls" | "starttls" | "none") => ({
      ...same,
      aliases: storedRows,
      servers: {
        imap: { host: " imap.example.org", port: "993", security: "tls" as const },
        smtp: { host: "smtp.example.org", port: smtpPort, security: smtpSecurity },
      },
    });
    expect(editorChanges(imapAccount, values("25", "none"))).toEqual({ ok: true, changes: {} });
    expect(editorChanges(imapAccount, values("465", "tls"))).toEqual({
      ok: true,
      changes: { smtp: { host: "smtp.example.org", port: 465, security: "tls" } },
    });
    expect(editorChanges(imapAccount, values("", "tls"))).toEqual({ ok: false, error: "Enter the SMTP port as a number from 1 to 65535." });
  });

  it("an account without aliases or default saved unchanged sends an empty object", () => {
    const plain: AccountConfig = { id: "p", kind: "icloud", name: "Home", email: "a@icloud.com", displayName: "A" };
    expect(editorChanges(plain, { name: "Home", displayName: "A", password: "", aliases: [], defaultFrom: "" })).toEqual({
      ok: true,
      changes: {},
    });
  });
});

describe("signsInWithProvider", () => {
  it.each<[Pick<AccountConfig, "kind" | "googleClientId">, string | null]>([
    [{ kind: "microsoft" }, "Microsoft"],
    [{ kind: "gmail", googleClientId: "id.apps.googleusercontent.com" }, "Google"],
    [{ kind: "gmail" }, null],
    [{ kind: "icloud" }, null],
    [{ kind: "imap" }, null],
  ])("%j", (a, expected) => expect(signsInWithProvider(a)).toBe(expected));
});

describe("addFoundAddresses", () => {
  let n = 0;
  const key = () => `new${++n}`;
  const emails = (r: AliasRow[]) => r.map((x) => x.email);

  it("appends new addresses after the filled rows and before empty ones", () => {
    const result = addFoundAddresses("ann@example.org", rows(["a@x.org", ""], ["", ""], ["b@x.org", ""]), [
      { name: "C", email: "c@x.org" },
      { name: "", email: "A@X.ORG" },
      { name: "", email: "ANN@example.org" },
      { name: "", email: "c@x.org" },
      { name: "D", email: "d@x.org" },
    ], key);
    expect(emails(result.rows)).toEqual(["a@x.org", "b@x.org", "c@x.org", "d@x.org", ""]);
    expect(result.rows[2].name).toBe("C");
    expect(result.note).toBe("Found 2 addresses. Save to keep them.");
  });

  it.each<[string, { name: string; email: string }[], string]>([
    ["none came back", [], "No other addresses found. You can add them yourself."],
    ["all present", [{ name: "", email: "Ann@Example.org" }, { name: "", email: "a@x.org" }], "No new addresses found."],
    ["one new", [{ name: "", email: "z@x.org" }], "Found 1 address. Save to keep it."],
  ])("%s", (_, found, note) => {
    const before = rows(["a@x.org", "A"]);
    const result = addFoundAddresses("ann@example.org", before, found, key);
    expect(result.note).toBe(note);
    if (note === "No new addresses found.") expect(result.rows).toEqual(before);
  });
});

describe("signature helpers", () => {
  it.each([
    ["Work.html", "Work"],
    ["Work.HTM", "Work"],
    ["my.sig.Html", "my.sig"],
    ["Work.html.txt", "Work.html.txt"],
    [".html", "Imported signature"],
    ["notes.htmlx", "notes.htmlx"],
  ])("imported %s is named %s", (file, name) => expect(importedSignatureName(file)).toBe(name));

  it("turns breaks and block ends into spaces", () => {
    expect(previewMarkup("Ann<br>CEO<BR/>Acme</div><p>x</P ><li>y</li>z")).toBe("Ann CEO Acme <p>x <li>y z");
    expect(previewMarkup("a<brief>b")).toBe("a<brief>b");
    expect(previewMarkup("a<br class=x")).toBe("a ");
  });

  it("stays fast on hostile text", () => {
    expect(previewMarkup("<br".repeat(100_000)).length).toBeGreaterThan(0);
    expect(toolVersion("1".repeat(200_000))).toBe(null);
  });

  it.each([
    ["https://example.org", true],
    ["  HTTP://example.org ", true],
    ["mailto:a@b.c", true],
    ["Tel:+123", true],
    ["javascript:alert(1)", false],
    ["data:text/html,x", false],
    ["//example.org", false],
    ["", false],
  ])("link %j allowed: %s", (link, allowed) => expect(isAllowedLink(link)).toBe(allowed));
});

describe("AI tab rules", () => {
  it.each([
    ["2.1.3 (Claude Code)", "2.1.3"],
    ["codex-cli 0.46.0", "0.46.0"],
    ["v12 build 7.4", "7.4"],
    ["gemini 3", null],
    ["1.2.", "1.2"],
    ["99 then 4.5.6-beta", "4.5.6"],
    ["", null],
    [null, null],
  ])("version of %j is %j", (text, version) => expect(toolVersion(text)).toBe(version));

  it.each<[string[], string]>([
    [[], "claude-code"],
    [["codex"], "codex"],
    [["gemini-cli", "codex"], "codex"],
    [["gemini-cli"], "gemini-cli"],
  ])("tools %j pick %s", (found, expected) => {
    expect(firstLocalProvider(found.map((provider) => ({ provider: provider as "codex", path: `/usr/bin/${provider}`, version: null })))).toBe(
      expected,
    );
  });

  it.each([
    [null, "off"],
    ["anthropic", "key"],
    ["openai-compatible", "key"],
    ["ollama", "local"],
    ["codex", "local"],
  ] as const)("%s belongs to %s", (provider, source) => expect(sourceOf(provider)).toBe(source));

  it("lists suggestions, models and the current one once each", () => {
    expect(modelOptions("claude-code", ["opus", "claude-x"], "haiku")).toEqual(["sonnet", "opus", "haiku", "claude-x"]);
    expect(modelOptions("openai", [], "")).toEqual([]);
    expect(modelOptions("openai", ["gpt-a", "gpt-a"], "mine")).toEqual(["gpt-a", "mine"]);
  });

  it.each([
    [0, "Connected, but no models are available."],
    [1, "Connected. 1 model available."],
    [7, "Connected. 7 models available."],
  ])("%i models", (n, text) => expect(modelsLoadedText(n)).toBe(text));

  it("cuts a long test reply to 80 characters", () => {
    expect(testReplyText("x".repeat(200))).toBe(`Working. The model replied: “${"x".repeat(80)}…”`);
    expect(testReplyText("x".repeat(80))).toBe(`Working. The model replied: “${"x".repeat(80)}”`);
    expect(testReplyText("Hello")).toBe("Working. The model replied: “Hello”");
  });

  it("names where messages go", () => {
    expect(receiverText("gemini-cli")).toBe("The messages you use with AI features are sent to Google.");
    expect(receiverText("openai-compatible")).toBe("The messages you use with AI features are sent to the server you enter.");
    expect(receiverText("ollama")).toBe("Ollama runs on your computer, so the messages you use with AI features stay here.");
  });
});
