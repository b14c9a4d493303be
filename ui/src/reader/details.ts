// Small texts of the reader's header that do not touch the message's HTML: when an invitation's
// event takes place, and which file-type icon an attachment gets. Kept apart from the sanitiser so
// that the first screen does not load it.

function shortDate(d: Date, now: Date, utc: boolean): string {
  const opts: Intl.DateTimeFormatOptions = { weekday: "short", month: "short", day: "numeric" };
  const year = utc ? d.getUTCFullYear() : d.getFullYear();
  if (year !== now.getFullYear()) opts.year = "numeric";
  if (utc) opts.timeZone = "UTC";
  return d.toLocaleDateString(undefined, opts);
}

const timeOf = (d: Date) => d.toLocaleTimeString(undefined, { hour: "numeric", minute: "2-digit" });

const sameLocalDay = (a: Date, b: Date) =>
  a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();

/** When an invitation's event takes place, in a few words. */
export function formatEventTime(start: string | null, end: string | null, allDay: boolean, now: Date = new Date()): string {
  if (!start) return "";
  const s = new Date(start);
  if (Number.isNaN(s.getTime())) return "";
  const e = end ? new Date(end) : null;
  const endOk = e && !Number.isNaN(e.getTime()) ? e : null;
  if (allDay) {
    const first = shortDate(s, now, true);
    if (endOk) {
      const last = new Date(endOk.getTime() - 86_400_000);
      if (last.getTime() > s.getTime()) return `${first} – ${shortDate(last, now, true)}`;
    }
    return `${first} · All day`;
  }
  if (!endOk) return `${shortDate(s, now, false)} · ${timeOf(s)}`;
  if (!sameLocalDay(s, endOk)) {
    return `${shortDate(s, now, false)}, ${timeOf(s)} – ${shortDate(endOk, now, false)}, ${timeOf(endOk)}`;
  }
  let from = timeOf(s);
  const to = timeOf(endOk);
  for (const suffix of ["AM", "PM"]) {
    if (to.endsWith(suffix) && from.endsWith(suffix)) from = from.slice(0, -suffix.length).replace(/\s+$/, "");
  }
  return `${shortDate(s, now, false)} · ${from} – ${to}`;
}

/** The extension a file-type icon is asked for, or null when the name has none worth asking. */
export function iconExtension(name: string): string | null {
  const m = /\.([A-Za-z0-9]{1,16})$/.exec(name);
  return m ? m[1].toLowerCase() : null;
}
