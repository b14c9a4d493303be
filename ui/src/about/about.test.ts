import { describe, expect, it } from "vitest";
import { COMPONENTS, splitNotes, TRADEMARK_NOTE, WHATS_NEW_TEXT } from "./about";

describe("what's new", () => {
  const items = splitNotes(WHATS_NEW_TEXT);

  it("has 45 items, none ending with a full stop", () => {
    expect(items).toHaveLength(45);
    for (const item of items) expect(item).not.toMatch(/\.$/);
    expect(items[0]).toBe("Settings opens on its tabs again, instead of on Add iCloud Mail");
    expect(items[44]).toBe("Sign in with Google and Microsoft built in");
  });

  it("speaks of this desktop, not another", () => {
    expect(WHATS_NEW_TEXT).not.toMatch(/⌘|⇧|\bMac\b|Dock/);
  });

  it("splits at every full stop and drops empty pieces", () => {
    expect(splitNotes("One. Two.. Three.")).toEqual(["One", "Two", "Three"]);
    expect(splitNotes("")).toEqual([]);
  });
});

describe("acknowledgements", () => {
  it("name the libraries the program is built with, each with owner and licence", () => {
    const names = COMPONENTS.map((c) => c.name);
    for (const required of ["GTK", "WebKitGTK", "GMime", "libcurl", "OpenSSL", "Boost (Asio)", "React", "DOMPurify"]) {
      expect(names).toContain(required);
    }
    for (const c of COMPONENTS) {
      expect(c.owner.trim()).not.toBe("");
      expect(c.license.trim()).not.toBe("");
    }
    expect(new Set(names).size).toBe(names.length);
  });

  it("close with a trademark note", () => {
    expect(TRADEMARK_NOTE.trim().length).toBeGreaterThan(0);
  });
});
