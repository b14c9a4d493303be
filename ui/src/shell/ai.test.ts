import { describe, expect, test } from "vitest";
import { cutText, draftHtml, draftRequest, draftSystem, headerLines, messagePromptText, readDraft, summaryRequest, tidyText, type PromptMessage } from "./ai";
import { formatLongDate } from "./text";

const msg = (i: number, body: string): PromptMessage => ({
  from: { name: `Sender ${i}`, email: `s${i}@x.org` },
  to: [{ name: null, email: "me@x.org" }],
  date: null,
  subject: `Topic ${i}`,
  body,
});

describe("message text for prompts", () => {
  test("plain text is trimmed and wins over HTML; HTML is read only without text", () => {
    expect(messagePromptText({ text: "  hi\n", html: "<p>other</p>" }, () => "html")).toBe("hi");
    expect(messagePromptText({ text: "  ", html: "<p>x</p>" }, () => "from html")).toBe("from html");
    expect(messagePromptText({ text: null, html: null })).toBe("");
  });

  test.each([
    ["a \t\u00a0 b", "a b"],
    ["line  \n  next", "line\nnext"],
    ["a\n\n\n\n\nb", "a\n\nb"],
    ["\n  a \n", "a"],
  ])("tidy %j", (raw, tidy) => {
    expect(tidyText(raw)).toBe(tidy);
  });

  test("tidying stays linear on hostile white space", () => {
    const hostile = " \t".repeat(50_000) + "x" + "\n \n".repeat(50_000);
    expect(tidyText(hostile)).toBe("x");
  });

  test("cutting marks the cut; a text at the limit is whole", () => {
    expect(cutText("abcdef", 6)).toBe("abcdef");
    expect(cutText("abcdefg", 6)).toBe("abcdef\n[…cut off]");
  });

  test("header lines", () => {
    expect(headerLines({ from: null, to: [{ name: "A", email: "a@x.org" }, { name: null, email: "b@x.org" }], date: "2026-03-01T10:00:00Z", subject: "" })).toEqual([
      "From: ",
      "To: A <a@x.org>, b@x.org",
      `Date: ${formatLongDate("2026-03-01T10:00:00Z")}`,
      "Subject: (No Subject)",
    ]);
  });
});

describe("summary request", () => {
  test("one message of 15,000 characters is cut to 12,000", () => {
    const request = summaryRequest([msg(1, "x".repeat(15_000))]);
    expect(request).toBe(
      "Summarize this email.\n\n--- Email ---\nFrom: Sender 1 <s1@x.org>\nTo: me@x.org\nDate: \nSubject: Topic 1\n\n" + "x".repeat(12_000) + "\n[…cut off]",
    );
  });

  test("a conversation is numbered oldest first and joined by blank lines", () => {
    const request = summaryRequest([msg(1, "first"), msg(2, "second")]);
    expect(request.startsWith("Summarize this email conversation (oldest message first).\n\n--- Message 1 of 2 ---\n")).toBe(true);
    expect(request).toContain("\n\nfirst\n\n--- Message 2 of 2 ---\nFrom: Sender 2");
    expect(request.endsWith("\n\nsecond")).toBe(true);
  });

  test("too long: the oldest blocks are left out, the kept ones keep their numbers", () => {
    const messages = [1, 2, 3, 4, 5].map((i) => msg(i, String(i).repeat(11_000)));
    const request = summaryRequest(messages);
    expect(request.startsWith("Summarize this email conversation (oldest message first).\n\n[Earlier messages left out]\n\n--- Message 3 of 5 ---")).toBe(true);
    expect(request).not.toContain("Message 2 of 5");
    expect(request).toContain("--- Message 5 of 5 ---");
  });

  test("one block longer than the whole limit is sent cut to 40,000 characters", () => {
    const request = summaryRequest([msg(1, "a".repeat(11_990)), msg(2, "b".repeat(11_990)), msg(3, "c".repeat(11_990)), msg(4, "d".repeat(11_990))]);
    const text = request.slice(request.indexOf("\n\n") + 2);
    expect(text.length).toBeLessThanOrEqual(40_000);
  });
});

describe("draft texts", () => {
  test("system text pieces", () => {
    const signed = draftSystem(true, true);
    expect(signed.startsWith("You write email for the user, in their voice:")).toBe(true);
    expect(signed).toContain('Start with a greeting if one suits. Put a short subject on the first line as "Subject: …", then a blank line, then the message. Stop after');
    expect(signed.endsWith("is added right after your text.")).toBe(true);
    expect(draftSystem(false, false)).toContain("Start with a greeting if one suits. Reply with only the text of the message, with no subject line. End with a short sign-off and the user's first name.");
  });

  const sender = { name: "Me", email: "me@x.org" };
  test.each([
    [
      "new, subject wanted, instruction and notes",
      { mode: "new" as const, sender, to: "", subject: "", wantSubject: true, instruction: " lunch friday ", notes: "bring cake" },
      "Write a new email from the user.\n\nThe user: Me <me@x.org>\nSending to: (not filled in yet)\nWhat the user wants to say: lunch friday\n\nThe user's notes for the message (work these in):\nbring cake",
    ],
    [
      "new with a typed subject",
      { mode: "new" as const, sender, to: "a@x.org", subject: " Lunch ", wantSubject: false, instruction: "", notes: "" },
      "Write a new email from the user.\n\nThe user: Me <me@x.org>\nSending to: a@x.org\nSubject: Lunch",
    ],
    [
      "a reply with its original, no instruction",
      { mode: "reply" as const, sender, to: "S <s1@x.org>", subject: "Re: Topic 1", wantSubject: false, instruction: "", notes: "", original: msg(1, "y".repeat(20_001)) },
      "Write the user's reply to this email.\n\nThe user: Me <me@x.org>\nSending to: S <s1@x.org>\n\n--- Original email ---\nFrom: Sender 1 <s1@x.org>\nTo: me@x.org\nDate: \nSubject: Topic 1\n\n" +
        "y".repeat(20_000) +
        "\n[…cut off]",
    ],
    [
      "a forward",
      { mode: "forward" as const, sender, to: "", subject: "Fwd: Topic 1", wantSubject: false, instruction: "fyi", notes: "", original: msg(1, "body") },
      "Write a short note to go with this email, which the user is forwarding.\n\nThe user: Me <me@x.org>\nSending to: (not filled in yet)\nWhat the user wants to say: fyi\n\n--- Original email ---\nFrom: Sender 1 <s1@x.org>\nTo: me@x.org\nDate: \nSubject: Topic 1\n\nbody",
    ],
  ])("request: %s", (_name, input, expected) => {
    expect(draftRequest(input)).toBe(expected);
  });

  test.each([
    ["  subject:  Lunch on Friday \t\n\nHi all,\nsee you.  ", true, { subject: "Lunch on Friday", body: "Hi all,\nsee you." }],
    ["SUBJECT:Plans\r\nBody", true, { subject: "Plans", body: "Body" }],
    ["Subject: Plans\nBody", false, { subject: null, body: "Subject: Plans\nBody" }],
    ["Hi,\nSubject: later", true, { subject: null, body: "Hi,\nSubject: later" }],
    ["Subject:   \nBody", true, { subject: null, body: "Subject:   \nBody" }],
  ])("answer %j", (answer, want, expected) => {
    expect(readDraft(answer, want)).toEqual(expected);
  });

  test("drafted body as editor HTML: escaped, line breaks kept, a blank line after", () => {
    expect(draftHtml(" Hi <b>&\nbye \n")).toBe("Hi &lt;b&gt;&amp;<br>bye<br><br>");
  });
});
