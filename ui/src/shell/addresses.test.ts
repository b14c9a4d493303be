import { describe, expect, test } from "vitest";
import { AS_TYPED_ADDRESS, draftAddressText, formatAddress, formatAddresses, parseAddresses, splitAddressList } from "./addresses";
import type { EmailAddress } from "./text";

describe("address lists", () => {
  // Each row: a field's text and what it means.
  test.each<[string, string, EmailAddress[]]>([
    ["comma in a quoted name", '"Doe, John" <john.doe@example.com>', [{ name: "Doe, John", email: "john.doe@example.com" }]],
    ["semicolon in a quoted name, then more", '"Roe; R" <r@x.org>; b@y.org', [
      { name: "Roe; R", email: "r@x.org" },
      { name: null, email: "b@y.org" },
    ]],
    ["escaped quote and backslash", '"Jo \\"JJ\\" \\\\o/" <j@x.org>', [{ name: 'Jo "JJ" \\o/', email: "j@x.org" }]],
    ["brackets inside the quoted name", '"Lee <boss>, A" <a@x.org>', [{ name: "Lee <boss>, A", email: "a@x.org" }]],
    ["words and a quoted word", 'Jo "the, Great" Doe <j@x.org>', [{ name: "Jo the, Great Doe", email: "j@x.org" }]],
    ["non-ASCII", '"Şahin, İlker" <is@x.org>, Zoë <z@x.org>', [
      { name: "Şahin, İlker", email: "is@x.org" },
      { name: "Zoë", email: "z@x.org" },
    ]],
    ["an encoded word stays as written", "=?utf-8?q?Doe=2C_J?= <j@x.org>", [{ name: "=?utf-8?q?Doe=2C_J?=", email: "j@x.org" }]],
    ["quoted local part keeps its quotes", '"a,b"@x.org, c@y.org', [
      { name: null, email: '"a,b"@x.org' },
      { name: null, email: "c@y.org" },
    ]],
    ["unquoted comma still splits", "Doe, John <j@x.org>", [
      { name: null, email: "Doe" },
      { name: "John", email: "j@x.org" },
    ]],
    ["an open quote runs to the end", '"Doe, John <j@x.org>', [{ name: null, email: '"Doe, John <j@x.org>' }]],
    ["a bracket inside quotes is not the address", '"a <b@c>" x@y.org', [{ name: null, email: '"a <b@c>" x@y.org' }]],
    ["invalid addresses are kept for the core to refuse", "a@, bob", [
      { name: null, email: "a@" },
      { name: null, email: "bob" },
    ]],
  ])("%s", (_, text, expected) => {
    expect(parseAddresses(text)).toEqual(expected);
  });

  test.each<[EmailAddress, string]>([
    [{ name: "Doe, John", email: "j@x.org" }, '"Doe, John" <j@x.org>'],
    [{ name: "J. R. Smith", email: "j@x.org" }, "J. R. Smith <j@x.org>"],
    [{ name: 'Jo "JJ" \\o/', email: "j@x.org" }, '"Jo \\"JJ\\" \\\\o/" <j@x.org>'],
    [{ name: "Zoë", email: "z@x.org" }, "Zoë <z@x.org>"],
    [{ name: "a@b.org", email: "a@b.org" }, '"a@b.org" <a@b.org>'],
    [{ name: null, email: "x@y.org" }, "x@y.org"],
    [{ name: "", email: "x@y.org" }, "x@y.org"],
  ])("formats %j", (address, text) => {
    expect(formatAddress(address)).toBe(text);
  });

  test("whatever a name holds, formatting then parsing gives it back", () => {
    const names = ["Doe, John", "a;b", '"', "\\", '\\"', "<x@y>", "(c)", "[d]:", "İstanbul, Şişli", "=?utf-8?b?QQ==?=", ",,;;", 'x" <evil@y.org>, "z'];
    const list = names.map((name, i) => ({ name, email: `p${i}@x.org` }));
    expect(parseAddresses(formatAddresses(list))).toEqual(list);
  });

  test("a long hostile text is read in one pass", () => {
    // An open quote escaping itself over and over, then separators it swallows: one piece.
    const text = '"\\'.repeat(200_000) + ",".repeat(200_000);
    expect(splitAddressList(text)).toHaveLength(1);
    expect(parseAddresses(`${"x, ".repeat(100_000)}"`)).toHaveLength(100_001);
  });
});

describe("a saved draft's address field as text again", () => {
  test.each([
    ["a field kept whole as typed", [{ name: ";;; bob@@example..com, <>", email: AS_TYPED_ADDRESS }], ";;; bob@@example..com, <>"],
    ["an empty angle address kept by an earlier draft", [{ name: null, email: AS_TYPED_ADDRESS }], "<>"],
    ["the same, its address in capitals", [{ name: "", email: "AS-TYPED@INVALID" }], "<>"],
    ["pieces kept one by one beside real addresses", [{ name: "a@", email: AS_TYPED_ADDRESS }, { name: "Doe, J", email: "j@x.org" }], 'a@, "Doe, J" <j@x.org>'],
    ["real addresses only", [{ name: null, email: "dora@example.com" }], "dora@example.com"],
  ])("%s", (_, list, text) => {
    expect(draftAddressText(list)).toBe(text);
  });
});
