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

/** Whether a window this wide has room for the sidebar beside a list and a reader of their least widths. */
export function roomForSidebar(layout: Layout, windowWidth: number): boolean {
  return windowWidth >= layout.sidebar + LIST_MIN + READER_MIN;
}

/**
 * The widths the panes are drawn at in a window this wide: the chosen ones as far as the window
 * allows (a window zoomed to 200 % is half as wide). The sidebar takes at most a third; the list
 * keeps the reader its least width, and where even that is not there the two share evenly.
 */
export function fitPanes(layout: Layout, sidebarShown: boolean, windowWidth: number): Layout {
  const sidebar = sidebarShown ? Math.min(layout.sidebar, Math.floor(windowWidth / 3)) : 0;
  const rest = windowWidth - sidebar;
  const list = clampWidth(layout.list, Math.min(LIST_MIN, Math.floor(rest / 2)), rest - Math.min(READER_MIN, Math.ceil(rest / 2)));
  return { sidebar, list };
}
