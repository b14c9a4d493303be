// The date formatters of a page, one per locale and shape. toLocaleDateString and
// toLocaleTimeString build a new formatter on every call, which costs about a millisecond each in
// WebKit: a list's rows share one instead. The first formatter a page builds also loads the
// locale's calendar data (12-20 ms in WebKit here, the next ones about a millisecond), which the
// entry script (boot.ts) has done while the main window's code arrives.

export const TIME: Intl.DateTimeFormatOptions = { hour: "numeric", minute: "2-digit" };
export const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: "long" };
export const NUMERIC_DAY: Intl.DateTimeFormatOptions = { month: "numeric", day: "numeric", year: "numeric" };
export const SHORT_DAY: Intl.DateTimeFormatOptions = { month: "short", day: "numeric", year: "numeric" };

const formatters = new Map<string, Intl.DateTimeFormat>();

export function dateFormatter(locale: string | undefined, shape: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${locale ?? ""}\u0000${JSON.stringify(shape)}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Intl.DateTimeFormat(locale, shape);
    formatters.set(key, made);
  }
  return made;
}

// Builds the formatter of today's rows in the user's locale, the one a message list meets first.
export function prepareDateFormats(): void {
  try {
    dateFormatter(undefined, TIME);
  } catch {
    // The list builds it again when it needs it, and says what failed then.
  }
}
