export type FlagColor = "red" | "orange" | "yellow" | "green" | "blue" | "purple" | "gray";

export interface FlagColorEntry {
  color: FlagColor;
  label: string;
  css: string;
}

/** The flag colours in menu order. */
export const FLAG_COLORS: readonly FlagColorEntry[] = [
  { color: "red", label: "Red", css: "#ff3b30" },
  { color: "orange", label: "Orange", css: "#ff9500" },
  { color: "yellow", label: "Yellow", css: "#ffcc00" },
  { color: "green", label: "Green", css: "#34c759" },
  { color: "blue", label: "Blue", css: "#007aff" },
  { color: "purple", label: "Purple", css: "#af52de" },
  { color: "gray", label: "Gray", css: "#8e8e93" },
];

/** A flagged message without a (known) colour is drawn red. */
export function flagCss(color: FlagColor | string | null | undefined): string {
  return (FLAG_COLORS.find((f) => f.color === color) ?? FLAG_COLORS[0]).css;
}
