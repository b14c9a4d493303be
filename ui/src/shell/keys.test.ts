import { describe, expect, test } from "vitest";
import { allChords, chordKeys, chordLabel, chordMatches, hintOf, isChord, parseChord, withHint, type KeyLike } from "./keys";

const press = (key: string, mods: Partial<KeyLike> = {}): KeyLike => ({ key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, ...mods });

// The event a chord's first key gives on a US layout.
function eventFor(text: string): KeyLike {
  const c = parseChord(text)!;
  const named: Record<string, string> = {
    Enter: "Enter", Escape: "Escape", Delete: "Delete", Backspace: "Backspace",
    Up: "ArrowUp", Down: "ArrowDown", Left: "ArrowLeft", Right: "ArrowRight", KP_Add: "+", KP_Subtract: "-", KP_0: "0",
  };
  const key = named[c.key] ?? (/^[A-Z]$/.test(c.key) && !c.shift ? c.key.toLowerCase() : c.key);
  return press(key, { ctrlKey: c.ctrl, shiftKey: c.shift, altKey: c.alt, code: /^[A-Z]$/.test(c.key) ? `Key${c.key}` : undefined });
}

describe("the chord table", () => {
  test("every chord reads, with Ctrl, Shift and Alt only, and no modifier twice", () => {
    for (const { scope, id, chords } of allChords()) {
      expect(chords.length, `${scope} ${id}`).toBeGreaterThan(0);
      for (const c of chords) expect(parseChord(c), `${scope} ${id} ${c}`).not.toBeNull();
    }
    for (const bad of ["", "Ctrl+", "Cmd+N", "⌘N", "Ctrl+Ctrl+N", "Ctrl+NoSuchKey", "Hyper+A", "Ctrl+é"]) expect(parseChord(bad), bad).toBeNull();
    expect(parseChord("Ctrl++")).toEqual({ ctrl: true, shift: false, alt: false, key: "+" });
  });

  test("within a window, each chord the page handles belongs to one action", () => {
    for (const scope of ["main", "raw-source", "compose"] as const) {
      const rows = allChords().filter((r) => r.scope === scope);
      for (const row of rows) {
        for (const c of row.chords) {
          const owners = rows.filter((other) => other.chords.some((o) => chordMatches(eventFor(c), o))).map((o) => o.id);
          expect(owners, `${scope} ${c}`).toEqual([row.id]);
        }
      }
    }
  });

  test("a chord the page handles is never the menu bar's chord of another action, which would take it first", () => {
    const menu = allChords().filter((r) => r.scope === "menu");
    for (const row of allChords().filter((r) => r.scope !== "menu")) {
      for (const c of row.chords) {
        const taken = menu.filter((m) => m.chords.some((o) => chordMatches(eventFor(c), o))).map((m) => m.id);
        expect(taken.filter((id) => id !== row.id), `${row.scope} ${row.id} ${c}`).toEqual([]);
      }
    }
  });

  test("no hint is written with Mac signs", () => {
    for (const { chords } of allChords()) for (const c of chords) expect(chordLabel(c)).not.toMatch(/[⌘⌥⇧⌃↩⌫]/);
  });
});

describe("hints", () => {
  test.each([
    ["Ctrl+Alt+U", "Ctrl+Alt+U", ["Ctrl", "Alt", "U"]],
    ["Ctrl+Shift+P", "Ctrl+Shift+P", ["Ctrl", "Shift", "P"]],
    ["Shift+R", "Shift+R", ["Shift", "R"]],
    ["Ctrl+Enter", "Ctrl+Enter", ["Ctrl", "Enter"]],
    ["Escape", "Esc", ["Esc"]],
    ["Down", "↓", ["↓"]],
    ["Ctrl++", "Ctrl++", ["Ctrl", "+"]],
  ])("%s is written %s", (chord, label, keys) => {
    expect(chordLabel(chord)).toBe(label);
    expect(chordKeys(chord)).toEqual(keys);
  });

  test("the hints the windows show come from the table", () => {
    expect(hintOf("menu", "show-raw")).toBe("Ctrl+Alt+U");
    expect(hintOf("menu", "toggle-pin")).toBe("Ctrl+Shift+P");
    expect(withHint("New Message", "main", "new-message")).toBe("New Message (Ctrl+N)");
    expect(withHint("Previous Match", "raw-source", "find-previous")).toBe("Previous Match (Ctrl+Shift+G)");
    expect(withHint("Next Match", "raw-source", "find-next")).toBe("Next Match (Ctrl+G)");
    expect(withHint("Send", "compose", "send")).toBe("Send (Ctrl+Enter)");
    expect(withHint("Bold", "compose", "bold")).toBe("Bold (Ctrl+B)");
    expect(hintOf("main", "delete")).toBe("Delete");
  });
});

describe("matching key events", () => {
  test.each<[string, KeyLike, boolean]>([
    ["R", press("r"), true],
    ["R", press("R", { shiftKey: true }), false],
    ["Shift+R", press("R", { shiftKey: true }), true],
    ["E", press("E"), true], // Caps Lock
    ["F", press("f", { ctrlKey: true }), false],
    ["Ctrl+N", press("n", { ctrlKey: true }), true],
    ["Ctrl+N", press("n", { metaKey: true }), false],
    ["Ctrl+N", press("n", { ctrlKey: true, altKey: true }), false],
    ["Ctrl+G", press("п", { ctrlKey: true, code: "KeyG" }), true],
    ["Ctrl+Shift+G", press("G", { ctrlKey: true, shiftKey: true }), true],
    ["Ctrl+Enter", press("Enter", { ctrlKey: true }), true],
    ["Delete", press("Delete"), true],
    ["Backspace", press("Backspace"), true],
    ["Down", press("ArrowDown"), true],
    ["Shift+Down", press("ArrowDown"), false],
  ])("%s against %j: %s", (chord, event, expected) => {
    expect(chordMatches(event, chord)).toBe(expected);
  });

  test("an action matches any of its chords", () => {
    expect(isChord(press("j"), "main", "next")).toBe(true);
    expect(isChord(press("ArrowDown"), "main", "next")).toBe(true);
    expect(isChord(press("Backspace"), "main", "delete")).toBe(true);
    expect(isChord(press("k"), "main", "next")).toBe(false);
  });
});
