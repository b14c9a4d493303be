import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  DEFAULT_SETTINGS,
  SETTINGS_KEY,
  SYSTEM_FONT_STACK,
  fontStack,
  fontStyle,
  loadSettings,
  markReadDelayLabel,
  mergeSettings,
  quoteColorsCss,
  readAddressList,
  readGoogleClient,
  readMsClientId,
  readStored,
  saveSettings,
  vipKey,
  writeStored,
} from "./settings";

class MemoryStorage {
  items = new Map<string, string>();
  failReads = false;
  failWrites = false;
  getItem(key: string) {
    if (this.failReads) throw new DOMException("denied", "SecurityError");
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    if (this.failWrites) throw new DOMException("full", "QuotaExceededError");
    this.items.set(key, String(value));
  }
}

let store: MemoryStorage;
beforeEach(() => {
  store = new MemoryStorage();
  vi.stubGlobal("window", { localStorage: store });
});
afterEach(() => vi.unstubAllGlobals());

const defaults = () => JSON.parse(JSON.stringify(DEFAULT_SETTINGS));

describe("merging stored settings over the defaults", () => {
  test.each<[string, unknown, (d: Record<string, any>) => Record<string, any>]>([
    ["nothing stored", {}, (d) => d],
    ["a top-level member replaces the default", { theme: "dark", previewLines: 3 }, (d) => ({ ...d, theme: "dark", previewLines: 3 })],
    ["a font replaces the default whole, size and all", { readingFont: { family: "georgia" } },
      (d) => ({ ...d, readingFont: { family: "georgia" } })],
    ["notification sections merge one level deeper", {
      notifications: { sound: "Ping", sections: { vip: false, personal: true, notifications: true } },
    }, (d) => ({
      ...d,
      notifications: { ...d.notifications, sound: "Ping", sections: { vip: false, personal: true, notifications: true, newsletters: false } },
    })],
    ["contact sources merge", { contactSources: { google: false } },
      (d) => ({ ...d, contactSources: { ...d.contactSources, google: false } })],
    ["members without a default are kept", { futureThing: [1, 2] }, (d) => ({ ...d, futureThing: [1, 2] })],
    ["values are taken without validation", { markReadDelay: 7, theme: "sepia" }, (d) => ({ ...d, markReadDelay: 7, theme: "sepia" })],
    ["a stored array counts as nothing stored", [1, 2], (d) => d],
    ["a stored number counts as nothing stored", 5, (d) => d],
    ["broken nested objects count as empty", { notifications: "loud", contactSources: null },
      (d) => ({ ...d })],
  ])("%s", (_, stored, expected) => {
    expect(mergeSettings(stored)).toEqual(expected(defaults()));
  });

  test("merging never changes the defaults", () => {
    mergeSettings({ notifications: { sections: { vip: false } } }).notifications.sections.personal = false;
    expect(DEFAULT_SETTINGS.notifications.sections).toEqual({ vip: true, personal: true, notifications: false, newsletters: false });
  });
});

describe("loading and saving with damaged storage", () => {
  test.each<[string, (s: MemoryStorage) => void, Record<string, unknown>]>([
    ["absent key", () => {}, {}],
    ["corrupt JSON", (s) => s.items.set(SETTINGS_KEY, "{theme: dark"), {}],
    ["JSON null", (s) => s.items.set(SETTINGS_KEY, "null"), {}],
    ["unreadable storage", (s) => { s.items.set(SETTINGS_KEY, '{"theme":"dark"}'); s.failReads = true; }, {}],
    ["good value", (s) => s.items.set(SETTINGS_KEY, '{"theme":"light"}'), { theme: "light" }],
  ])("%s", (_, prepare, expectedChange) => {
    prepare(store);
    expect(loadSettings()).toEqual({ ...defaults(), ...expectedChange });
  });

  test("no storage at all reads the defaults and writes nothing", () => {
    vi.stubGlobal("window", {});
    expect(loadSettings()).toEqual(defaults());
    expect(() => saveSettings(loadSettings())).not.toThrow();
  });

  test("a full storage drops the write silently", () => {
    store.failWrites = true;
    expect(() => saveSettings({ ...defaults(), theme: "dark" })).not.toThrow();
    expect(store.items.has(SETTINGS_KEY)).toBe(false);
  });

  test("saved settings read back whole", () => {
    const changed = { ...defaults(), theme: "dark", notifications: { ...defaults().notifications, from: "vip" } };
    saveSettings(changed);
    expect(loadSettings()).toEqual(changed);
  });
});

describe("other stored values", () => {
  test.each<[string, string | null, unknown]>([
    ["absent", null, "fallback"],
    ["null", "null", "fallback"],
    ["broken", "[1,", "fallback"],
    ["a value", '{"a":1}', { a: 1 }],
    ["false is a value", "false", false],
  ])("readStored: %s", (_, text, expected) => {
    if (text !== null) store.items.set("larkpost.x", text);
    expect(readStored("larkpost.x", "fallback")).toEqual(expected);
  });

  test.each<[string | null, string[]]>([
    [null, []],
    ["{bad", []],
    ['{"a":1}', []],
    ['["a@x.org", 3, "b@y.org"]', ["a@x.org", "b@y.org"]],
  ])("address list %j", (text, expected) => {
    if (text !== null) store.items.set(vipKey("acc-1"), text);
    expect(readAddressList(vipKey("acc-1"))).toEqual(expected);
  });

  test.each<[string | null, { id: string; secret: string }]>([
    [null, { id: "", secret: "" }],
    ["not json", { id: "", secret: "" }],
    ['{"id":"abc","secret":7}', { id: "abc", secret: "" }],
    ['{"id":"abc","secret":"s"}', { id: "abc", secret: "s" }],
  ])("Google client %j", (text, expected) => {
    if (text !== null) store.items.set("larkpost.googleClient", text);
    expect(readGoogleClient()).toEqual(expected);
  });

  test("the Microsoft client id is plain text", () => {
    expect(readMsClientId()).toBe("");
    store.items.set("larkpost.msClientId", "1234-abcd");
    expect(readMsClientId()).toBe("1234-abcd");
  });

  test("writeStored writes JSON and ignores failures", () => {
    writeStored("larkpost.lastAccount", "acc-1");
    expect(store.items.get("larkpost.lastAccount")).toBe('"acc-1"');
    store.failWrites = true;
    expect(() => writeStored("larkpost.lastAccount", "acc-2")).not.toThrow();
  });
});

describe("fonts and quote colours", () => {
  test.each<[string, Record<string, unknown> | null, string]>([
    ["a known family", { family: "georgia", size: 15 }, 'Georgia, "Gelasio", "DejaVu Serif", "Times New Roman", serif'],
    ["an unknown family", { family: "comic", size: 15 }, SYSTEM_FONT_STACK],
    ["nothing", null, SYSTEM_FONT_STACK],
    ["a custom font", { family: "custom", custom: "  Fira Sans ", size: 14 }, `"Fira Sans", ${SYSTEM_FONT_STACK}`],
    ["a custom font with hostile characters", { family: "custom", custom: `Evil"; } body { x: '<y>'\\\n` }, `"Evil  body  x: y", ${SYSTEM_FONT_STACK}`],
    ["an empty custom font", { family: "custom", custom: " ;{} " }, SYSTEM_FONT_STACK],
    ["a custom font without a name", { family: "custom" }, SYSTEM_FONT_STACK],
  ])("fontStack: %s", (_, font, expected) => {
    expect(fontStack(font as never)).toBe(expected);
  });

  test("a font without a size leaves the size alone", () => {
    expect(fontStyle({ family: "georgia" })).toEqual({ fontFamily: fontStack({ family: "georgia" }) });
    expect(fontStyle({ family: "system", size: 15 })).toEqual({ fontFamily: SYSTEM_FONT_STACK, fontSize: "15px" });
  });

  test.each<[unknown, [string, string, string] | null]>([
    [{ enabled: false, levels: ["purple", "teal", "green"] }, null],
    [{ enabled: true, levels: ["purple", "teal", "green"] }, ["#c84fe0", "#3fb6ec", "#4fc56a"]],
    [{ enabled: true, levels: ["gray", "nope", "brown"] }, ["#8e8e93", "#c84fe0", "#a07850"]],
    [{ enabled: true, levels: ["red"] }, ["#ef4444", "#c84fe0", "#c84fe0"]],
  ])("quoteColorsCss %j", (setting, expected) => {
    expect(quoteColorsCss(setting as never)).toEqual(expected);
  });

  test.each<[number, string]>([
    [0, "Immediately"],
    [-1, "Never"],
    [1, "After 1 second"],
    [30, "After 30 seconds"],
  ])("mark-read delay %d", (seconds, label) => expect(markReadDelayLabel(seconds)).toBe(label));
});
