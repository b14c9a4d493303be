// The update states the main window moves through, and the texts they show.

export type UpdateState =
  | { status: "idle" }
  | { status: "checking" }
  | { status: "current"; version: string }
  | { status: "available"; version: string; notes: string; date: string | null }
  | { status: "downloading"; version: string; received: number; total: number | null }
  | { status: "restarting"; version: string }
  | { status: "error"; message: string; version: string | null };

/** The first automatic check waits this long after the window starts (or the setting is turned on). */
export const FIRST_CHECK_MS = 20_000;
export const CHECK_EVERY_MS = 21_600_000;
/** How long a check waits for the update server. */
export const CHECK_TIMEOUT_MS = 30_000;

export const NETWORK_FAILURE = "Couldn't reach the update server. Check your connection and try again.";
export const COMPOSE_OPEN_QUESTION =
  "You're writing a message that hasn't been sent. Restarting Larkpost to update will discard it.";
export const RESTART_ANYWAY = "Restart Anyway";

/** How a failed check or install is told: the error's text, or one sentence for every network trouble. */
export function updateFailureMessage(error: unknown): string {
  const text = String(error).replace(/^Error: /, "");
  if (/network|dns|connect|timed? ?out/i.test(text)) return NETWORK_FAILURE;
  return text;
}

/**
 * The state in two lines, as the Settings window's Updates tab shows the check it asked for: the
 * headline of the Software Update dialog and its line of detail (none while checking).
 */
export function updateSummary(state: UpdateState): { title: string; detail: string | null; failed: boolean } {
  switch (state.status) {
    case "idle":
    case "checking":
      return { title: "Checking for Updates…", detail: null, failed: false };
    case "current":
      return { title: "You're up to date", detail: `Larkpost ${state.version} is the newest version.`, failed: false };
    case "available":
      return { title: `Larkpost ${state.version} is available`, detail: "It installs and restarts Larkpost in a few seconds.", failed: false };
    case "downloading":
      return { title: `Updating to Larkpost ${state.version}`, detail: downloadText(state.received, state.total), failed: false };
    case "restarting":
      return { title: "Restarting Larkpost…", detail: `Larkpost ${state.version} is installed.`, failed: false };
    case "error":
      return {
        title: state.version !== null ? "The update didn't install" : "Couldn't check for updates",
        detail: state.message,
        failed: true,
      };
  }
}

/** A byte count in megabytes with one decimal ("12.3 MB"). */
export function formatMegabytes(bytes: number): string {
  return `${(bytes / 1_000_000).toFixed(1)} MB`;
}

/** The share of a download received, 0 to 100. */
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, (received / total) * 100);
}

/** The line under the progress bar. */
export function downloadText(received: number, total: number | null): string {
  return total === null ? `Downloading… ${formatMegabytes(received)}` : `${formatMegabytes(received)} of ${formatMegabytes(total)}`;
}

/** Whether the main window's card shows the state (the dialog being closed). */
export function cardShown(state: UpdateState, dismissedVersion: string | null): boolean {
  switch (state.status) {
    case "available":
    case "downloading":
    case "restarting":
      return state.version !== dismissedVersion;
    case "error":
      return state.version !== null && state.version !== dismissedVersion;
    default:
      return false;
  }
}

/** A release date in the user's locale, medium style; null for none or one that cannot be read. */
export function releaseDate(date: string | null): string | null {
  if (!date) return null;
  const when = new Date(date);
  if (Number.isNaN(when.getTime())) return null;
  return new Intl.DateTimeFormat(undefined, { dateStyle: "medium" }).format(when);
}

export function notificationFor(version: string): { title: string; body: string } {
  return { title: "Larkpost Update", body: `Larkpost ${version} is available. Open Larkpost to install it.` };
}
