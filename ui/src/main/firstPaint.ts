// Work the main window's first screen does not need (reading messages ahead, sender logos) waits
// until the list has been drawn from the server's first answer: until then it would share the
// account's connection, and the machine, with the one request the user is looking at. The core
// hears of that moment too and holds its own later work (the inbox watchers) until then.
import { api } from "../shell/api";
import { logFailure } from "../shell/report";

// A page that never reports its first list (no account, no folder) lets the work go after this.
const LONGEST_HOLD_MS = 10_000;

let held: Promise<void> | null = null;
let release: (() => void) | null = null;

/** Holds later work from now on; called once by the main window before its first render. */
export function holdUntilFirstPaint() {
  if (held) return;
  held = new Promise<void>((resolve) => (release = resolve));
  setTimeout(() => release?.(), LONGEST_HOLD_MS);
}

/** Runs `work` once the first list has been drawn; at once in a window that holds nothing. */
export function afterFirstPaint<T>(work: () => Promise<T>): Promise<T> {
  return held ? held.then(work) : work();
}

export const FIRST_PAGE_MARK = "larkpost:first-page-painted";

let reported = false;

/**
 * The first list has been rendered from an answer: once the browser has painted that frame, the
 * held work goes on and the core is told. Only the first call counts.
 */
export function reportFirstPaint() {
  if (reported) return;
  reported = true;
  requestAnimationFrame(() =>
    setTimeout(() => {
      // Named in the page's timeline, for whoever measures the start.
      performance.mark(FIRST_PAGE_MARK);
      release?.();
      api.firstPagePainted().catch(logFailure("Reporting the first list"));
    }, 0),
  );
}
