import { describe, expect, test } from "vitest";
import { addressesBefore, currentToken, knownSuggestions, suggestionsFor, takeSuggestion, wantsLookup, type ContactsAccess } from "./suggest";
import { firstFontName, linkTarget } from "./format";
import type { Contact } from "../shell/records";
import { parseAddresses } from "../shell/addresses";

describe("the looked-up token", () => {
  test.each([
    ["", "", ""],
    ["ann", "", "ann"],
    ["a@x.org, bo", "a@x.org,", "bo"],
    ["a@x.org; b@y.org;  c ", "a@x.org; b@y.org;", "c"],
    ["Doe, Jane", "Doe,", "Jane"],
    ['"Doe, Jane" <jd@x.org>, "Roe; R', '"Doe, Jane" <jd@x.org>,', '"Roe; R'],
    ['"a \\" b, c" <c@x.org>; ri', '"a \\" b, c" <c@x.org>;', "ri"],
  ])("%j", (text, before, token) => {
    expect(currentToken(text)).toEqual({ before, token });
  });

  test.each([
    ["", false],
    ["ann", true],
    ["Ann <ann@x.org>", false],
    ["ann>", true],
    ["<ann@x.org>", false],
  ])("lookup of %j: %s", (token, wanted) => {
    expect(wantsLookup(token)).toBe(wanted);
  });

  test("addresses already in the field, by their bracketed part or whole piece", () => {
    expect([...addressesBefore("Ann <ANN@x.org>, bob@Y.org ; ,")]).toEqual(["ann@x.org", "bob@y.org"]);
    expect([...addressesBefore('"Doe, John" <JD@x.org>, "Lee; <Ann>" <al@y.org>,')]).toEqual(["jd@x.org", "al@y.org"]);
  });
});

describe("taking a suggestion", () => {
  test.each([
    ["an", { name: "Ann Lee", email: "ann@x.org" }, "Ann Lee <ann@x.org>, "],
    ["bob@y.org,  an", { name: "", email: "ann@x.org" }, "bob@y.org, ann@x.org, "],
    ["bob@y.org;an", { name: 'Lee, "Ann" <x>', email: "ann@x.org" }, 'bob@y.org; "Lee, \\"Ann\\" <x>" <ann@x.org>, '],
    ['"Doe, John" <jd@x.org>, sm', { name: " Smith;\t Anna ", email: "as@x.org" }, '"Doe, John" <jd@x.org>, "Smith; Anna" <as@x.org>, '],
    ["ş", { name: "Şahin, İlker", email: "is@x.org" }, '"Şahin, İlker" <is@x.org>, '],
  ])("%j", (text, contact, expected) => {
    expect(takeSuggestion(text, contact)).toBe(expected);
  });

  test("a taken name reads back whole, with the addresses before it", () => {
    const hostile = ['Doe, John', 'Lee; "Ann" <x>', "back\\slash", "=?utf-8?q?Doe,_J?=", "Zoë (work) [x]: @home"];
    let text = "";
    for (const [i, name] of hostile.entries()) text = takeSuggestion(`${text}${name.slice(0, 2)}`, { name, email: `p${i}@x.org` });
    expect(parseAddresses(text)).toEqual(hostile.map((name, i) => ({ name, email: `p${i}@x.org` })));
  });
});

describe("known addresses", () => {
  const known = ["zed@ann.org", "ann@x.org", "Anna@b.org", "bob@y.org", "joann@c.org"];
  test("those starting with the token come first, each group in locale order, taken ones left out", () => {
    expect(knownSuggestions(known, "ANN", new Set(["ann@x.org"])).map((c) => c.email)).toEqual(["Anna@b.org", "joann@c.org", "zed@ann.org"]);
  });
});

function fakeCore(results: Contact[] | Error, status = "authorized") {
  const calls: string[] = [];
  const core: ContactsAccess = {
    contactsStatus: async () => {
      calls.push("status");
      return status;
    },
    requestContactsAccess: async () => {
      calls.push("request");
      return true;
    },
    searchContacts: async (query, limit, sources) => {
      calls.push(`search ${query} ${limit} ${JSON.stringify(sources)}`);
      if (results instanceof Error) throw results;
      return results;
    },
  };
  return { core, calls };
}

describe("suggestions for a token", () => {
  const on = { contacts: true, google: true, microsoft: true, recent: true, mail: true };

  test("off: nothing is asked", async () => {
    const { core, calls } = fakeCore([]);
    expect(await suggestionsFor("a", "", { contactSuggestions: false, contactSources: on, knownAddresses: ["a@x.org"] }, core, { asked: false })).toEqual([]);
    expect(calls).toEqual([]);
  });

  test("asks for address-book access once per window, only while undetermined", async () => {
    const { core, calls } = fakeCore([], "notDetermined");
    const access = { asked: false };
    const settings = { contactSuggestions: true, contactSources: on, knownAddresses: [] };
    await suggestionsFor("a", "", settings, core, access);
    await suggestionsFor("b", "", settings, core, access);
    expect(calls).toEqual([
      "status",
      "request",
      'search a 8 {"contacts":true,"google":true,"microsoft":true,"mail":true}',
      'search b 8 {"contacts":true,"google":true,"microsoft":true,"mail":true}',
    ]);
  });

  test("the search's results, then known addresses not among them; excluded addresses dropped; at most 8", async () => {
    const found = [
      { name: "Ann", email: "Ann@x.org" },
      { name: "", email: "bob@y.org" },
      ...Array.from({ length: 8 }, (_, i) => ({ name: "", email: `more${i}@z.org` })),
    ];
    const { core } = fakeCore(found);
    const got = await suggestionsFor(
      "a",
      "bob@y.org, ",
      { contactSuggestions: true, contactSources: on, knownAddresses: ["ann@x.org", "al@k.org"] },
      core,
      { asked: true },
    );
    expect(got.map((c) => c.email)).toEqual(["Ann@x.org", ...Array.from({ length: 6 }, (_, i) => `more${i}@z.org`), "al@k.org"]);
  });

  test("only the recent source: no search, known addresses alone; a failed search counts as none", async () => {
    const none = { contacts: false, google: false, microsoft: false, mail: false, recent: true };
    const { core, calls } = fakeCore([]);
    expect(await suggestionsFor("k", "", { contactSuggestions: true, contactSources: none, knownAddresses: ["al@k.org"] }, core, { asked: false })).toEqual([
      { name: "", email: "al@k.org" },
    ]);
    expect(calls).toEqual([]);
    const failing = fakeCore(new Error("offline"), "unsupported");
    expect(
      await suggestionsFor("k", "", { contactSuggestions: true, contactSources: { ...on, recent: false }, knownAddresses: ["al@k.org"] }, failing.core, { asked: false }),
    ).toEqual([]);
  });
});

describe("format bar rules", () => {
  test.each([
    ['"Helvetica Neue", Helvetica, Arial', "helvetica neue"],
    ["  'DejaVu Sans Mono' , monospace", "dejavu sans mono"],
    ["system-ui", "system-ui"],
    ["", ""],
  ])("first font of %j", (family, name) => {
    expect(firstFontName(family)).toBe(name);
  });

  test.each([
    ["https://example.org", "https://example.org"],
    ["  HTTP://x.org ", "HTTP://x.org"],
    ["mailto:a@x.org", "mailto:a@x.org"],
    ["Tel:+3312", "Tel:+3312"],
    ["javascript:alert(1)", null],
    ["example.org", null],
    ["https", null],
    ["", null],
  ])("link %j", (answer, target) => {
    expect(linkTarget(answer)).toBe(target);
  });
});
