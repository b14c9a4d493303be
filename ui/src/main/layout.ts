// Pane widths of the main window and the rule that keeps them usable.
import { DEFAULT_LAYOUT, LAYOUT_KEY, readStored, writeStored } from "../settings/settings";

export interface Layout {
  sidebar: number;
  list: number;
}

const isWidth = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v > 0;

export function readLayout(): Layout {
  const stored = readStored<unknown>(LAYOUT_KEY, {});
  const s = stored && typeof stored === "object" && !Array.isArray(stored) ? (stored as Record<string, unknown>) : {};
  return {
    sidebar: isWidth(s.sidebar) ? s.sidebar : DEFAULT_LAYOUT.sidebar,
    list: isWidth(s.list) ? s.list : DEFAULT_LAYOUT.list,
  };
}

export function writeLayout(layout: Layout): void {
  writeStored(LAYOUT_KEY, layout);
}

/** Within [low, high]; a high bound below the low one gives the low one. */
export function clampWidth(width: number, low: number, high: number): number {
  if (high < low) return low;
  return Math.min(high, Math.max(low, width));
}

export const SIDEBAR_MIN = 170;
export const SIDEBAR_MAX = 420;
export const LIST_MIN = 280;
export const READER_MIN = 360;

export function clampSidebar(width: number): number {
  return clampWidth(width, SIDEBAR_MIN, SIDEBAR_MAX);
}

export function clampList(width: number, windowWidth: number, sidebarWidth: number): number {
  return clampWidth(width, LIST_MIN, windowWidth - sidebarWidth - READER_MIN);
}
