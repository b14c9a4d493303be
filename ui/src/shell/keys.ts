// The application's key chords. One table (src/menu/chords.json) serves the native menu bar, which
// binds the "menu" chords as GTK accelerators, and the page, which handles the chords of its own
// windows ("main", "raw-source", "compose") and shows every hint from the same rows, so a hint is
// always a chord that works. Chords are written "Ctrl+Shift+P": modifiers Ctrl, Shift and Alt, then
// one key; the first chord of an action is the one shown.
import table from "../../../src/menu/chords.json";

export type Scope = keyof typeof table;
export type ActionId<S extends Scope> = keyof (typeof table)[S] & string;

const CHORDS: Readonly<Record<string, Readonly<Record<string, readonly string[]>>>> = table;

export interface Chord {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  /** The key as the table writes it: "P", "1", ",", "Enter", "Down", "F9", "KP_Add"... */
  key: string;
}

const MODIFIERS = ["Ctrl", "Shift", "Alt"] as const;

// Named keys: the page's KeyboardEvent.key for each, and the text a hint shows.
const NAMED: Readonly<Record<string, { event: string; label: string }>> = {
  Enter: { event: "Enter", label: "Enter" },
  Escape: { event: "Escape", label: "Esc" },
  Delete: { event: "Delete", label: "Delete" },
  Backspace: { event: "Backspace", label: "Backspace" },
  Up: { event: "ArrowUp", label: "↑" },
  Down: { event: "ArrowDown", label: "↓" },
  Left: { event: "ArrowLeft", label: "←" },
  Right: { event: "ArrowRight", label: "→" },
  KP_Add: { event: "+", label: "Num +" },
  KP_Subtract: { event: "-", label: "Num −" },
  KP_0: { event: "0", label: "Num 0" },
};

const isLetter = (key: string) => /^[A-Z]$/.test(key);
const isSingle = (key: string) => /^[A-Z0-9,=+\-]$/.test(key);
const isFunction = (key: string) => /^F([1-9]|1[0-2])$/.test(key);

/** A chord of the table read, or null when it is not one. */
export function parseChord(text: string): Chord | null {
  const parts: string[] = [];
  let rest = text;
  // The key may itself be "+" ("Ctrl++").
  while (rest.length > 0) {
    const plus = rest.indexOf("+");
    if (plus < 0 || plus === rest.length - 1) {
      parts.push(rest);
      break;
    }
    parts.push(rest.slice(0, plus));
    rest = rest.slice(plus + 1);
  }
  const key = parts.pop();
  if (!key || !(isSingle(key) || isFunction(key) || key in NAMED)) return null;
  const mods = new Set(parts);
  if (mods.size !== parts.length || parts.some((p) => !(MODIFIERS as readonly string[]).includes(p))) return null;
  return { ctrl: mods.has("Ctrl"), shift: mods.has("Shift"), alt: mods.has("Alt"), key };
}

/** The chords of an action, as the table writes them (none for an action without any). */
export function chordsOf<S extends Scope>(scope: S, id: ActionId<S>): readonly string[] {
  return CHORDS[scope]?.[id] ?? [];
}

/** Every scope and action of the table, for the tests that go over all of it. */
export function allChords(): Array<{ scope: Scope; id: string; chords: readonly string[] }> {
  return Object.entries(CHORDS).flatMap(([scope, actions]) =>
    Object.entries(actions).map(([id, chords]) => ({ scope: scope as Scope, id, chords })),
  );
}

/** The keys of a chord as a hint shows them, one per key cap: ["Ctrl", "Shift", "P"]. */
export function chordKeys(text: string): string[] {
  const chord = parseChord(text);
  if (!chord) return [text];
  const out: string[] = [];
  if (chord.ctrl) out.push("Ctrl");
  if (chord.shift) out.push("Shift");
  if (chord.alt) out.push("Alt");
  out.push(NAMED[chord.key]?.label ?? chord.key);
  return out;
}

/** A chord as a hint or tooltip writes it: "Ctrl+Shift+P", "Delete", "↓". */
export const chordLabel = (text: string) => chordKeys(text).join("+");

/** The hint of an action: its first chord, written out; empty for an action without a chord. */
export function hintOf<S extends Scope>(scope: S, id: ActionId<S>): string {
  const first = chordsOf(scope, id)[0];
  return first ? chordLabel(first) : "";
}

/** A button's tooltip with its chord: "Next Match (Ctrl+G)". */
export function withHint<S extends Scope>(label: string, scope: S, id: ActionId<S>): string {
  const hint = hintOf(scope, id);
  return hint ? `${label} (${hint})` : label;
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
}

/** Whether a key event is this chord: the same key with exactly these modifiers. */
export function chordMatches(event: KeyLike, text: string): boolean {
  const chord = parseChord(text);
  if (!chord || event.metaKey) return false;
  if (event.ctrlKey !== chord.ctrl || event.shiftKey !== chord.shift || event.altKey !== chord.alt) return false;
  if (isLetter(chord.key)) {
    if (event.key.toUpperCase() === chord.key) return true;
    // A layout without Latin letters still has the key where the chord names it.
    return !/^[a-z]$/i.test(event.key) && event.code === `Key${chord.key}`;
  }
  const named = NAMED[chord.key];
  return event.key === (named ? named.event : chord.key);
}

/** Whether a key event is one of an action's chords. */
export function isChord<S extends Scope>(event: KeyLike, scope: S, id: ActionId<S>): boolean {
  return chordsOf(scope, id).some((c) => chordMatches(event, c));
}
