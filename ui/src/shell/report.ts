// Where a failed call goes when no one waits for its answer. A failure the user would want to know of
// is shown in the window (the main window's toast, a form's status line); one they could do nothing
// about (a badge, a window title, a read-ahead) goes to the log, named, so it is never lost unseen.

/** A rejection handler for a best-effort call: logs `what` failed, with the reason, and settles. */
export function logFailure(what: string): (error: unknown) => void {
  return (error) => {
    console.warn(`${what} failed:`, error);
  };
}

/** Runs a best-effort call: its failure is logged as `what` failed; never rejects. */
export function bestEffort(what: string, call: Promise<unknown>): Promise<void> {
  return call.then(() => undefined, logFailure(what));
}
