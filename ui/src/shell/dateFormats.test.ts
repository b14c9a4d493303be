import { afterEach, describe, expect, test, vi } from "vitest";

// The entry script prepares a formatter while the main window's code arrives: it must be the one
// the list then uses, or the first render pays for the locale's data all the same.
describe("prepareDateFormats", () => {
  const Original = Intl.DateTimeFormat;
  let built = 0;
  function replaceFormatter(make: typeof Intl.DateTimeFormat) {
    Object.defineProperty(Intl, "DateTimeFormat", { value: make, configurable: true, writable: true });
  }

  afterEach(() => {
    replaceFormatter(Original);
    built = 0;
    vi.resetModules();
  });

  test("builds the formatter of today's rows, which the list then uses without building another", async () => {
    replaceFormatter(
      class extends Original {
        constructor(...args: ConstructorParameters<typeof Intl.DateTimeFormat>) {
          super(...args);
          built++;
        }
      } as typeof Intl.DateTimeFormat,
    );
    const { prepareDateFormats } = await import("./dateFormats");
    const { formatListDate } = await import("./text");
    prepareDateFormats();
    expect(built).toBe(1);
    const now = new Date(2025, 2, 12, 9, 30);
    const today = new Date(2025, 2, 12, 7, 5).toISOString();
    expect(formatListDate(today, now)).toBe(new Original(undefined, { hour: "numeric", minute: "2-digit" }).format(new Date(today)));
    expect(built).toBe(1);
    // Another shape is built once, and kept.
    const weekAgo = new Date(2025, 2, 5, 12).toISOString();
    formatListDate(weekAgo, now);
    formatListDate(weekAgo, now);
    expect(built).toBe(2);
  });

  test("a formatter that cannot be built leaves the page loading", async () => {
    replaceFormatter(function () {
      throw new RangeError("no locale data");
    } as unknown as typeof Intl.DateTimeFormat);
    const { prepareDateFormats } = await import("./dateFormats");
    expect(() => prepareDateFormats()).not.toThrow();
  });
});
