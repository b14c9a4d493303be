// The test bed's display itself. An X server that resets when its last client leaves closes the
// connections of clients that reach it during the reset; a test that polls the display while the
// application quits then fails with "Connection reset by peer". The display must not reset.
// describe, it and expect are the runner's globals (ui/vitest.e2e.config.ts).
import { execFileSync } from "node:child_process";

const xwin = process.env.LARKPOST_XWIN!;

describe("the test display", () => {
  it("keeps what a client left on it when that client, its last, leaves", () => {
    const mark = `kept-${process.pid}-${Date.now()}`;
    execFileSync(xwin, ["mark", mark]);
    expect(execFileSync(xwin, ["marked"], { encoding: "utf8" })).toBe(`${mark}\n`);
  });
});
