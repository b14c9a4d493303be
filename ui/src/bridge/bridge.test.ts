import { afterEach, describe, expect, test, vi } from "vitest";

type Posted = { key: unknown; cmd: unknown; args: unknown };

// The bridge reads the host's handle when it loads, so every case loads a fresh copy.
async function loadBridge(reply: (message: Posted) => unknown, handle: unknown = { key: "k".repeat(64), label: "main" }) {
  const posted: Posted[] = [];
  const host = Object.assign(new EventTarget(), {
    __LARKPOST__: handle,
    webkit: {
      messageHandlers: {
        larkpost: {
          postMessage: async (message: Posted) => {
            posted.push(message);
            return reply(message);
          },
        },
      },
    },
  });
  vi.stubGlobal("window", host);
  vi.resetModules();
  const bridge = await import("./index");
  return { bridge, posted, host };
}

afterEach(() => vi.unstubAllGlobals());

describe("invoke", () => {
  test.each<[string, unknown, "resolves" | "rejects", unknown]>([
    ["an answer", '{"ok":true,"value":{"version":"0.1.83"}}', "resolves", { version: "0.1.83" }],
    ["a null answer", '{"ok":true,"value":null}', "resolves", null],
    ["an error text, unchanged", '{"ok":false,"error":"Account not found: a1"}', "rejects", "Account not found: a1"],
    ["an error that is not a text, unchanged", '{"ok":false,"error":{"code":7}}', "rejects", { code: 7 }],
    ["an unreadable reply", "{not json", "rejects", "Larkpost's core sent an answer that could not be read."],
    ["a reply without a verdict", '{"value":1}', "rejects", "Larkpost's core sent an answer that could not be read."],
  ])("%s", async (_, reply, outcome, expected) => {
    const { bridge, posted } = await loadBridge(() => reply);
    const call = bridge.invoke("app_info", { a: 1 });
    if (outcome === "resolves") await expect(call).resolves.toEqual(expected);
    else await expect(call).rejects.toEqual(expected);
    expect(posted).toEqual([{ key: "k".repeat(64), cmd: "app_info", args: { a: 1 } }]);
  });

  test.each<[string, unknown]>([
    ["no handle", null],
    ["a handle without a key", { label: "main" }],
  ])("without the application's bridge (%s) nothing is sent", async (_, handle) => {
    const { bridge, posted } = await loadBridge(() => '{"ok":true,"value":1}', handle);
    expect(bridge.bridgePresent).toBe(false);
    await expect(bridge.invoke("app_info")).rejects.toMatch(/cannot be reached/);
    expect(posted).toEqual([]);
  });
});

describe("events", () => {
  test("the core's events reach the listeners of their name until they unlisten", async () => {
    const { bridge, host } = await loadBridge(() => '{"ok":true,"value":null}');
    const seen: unknown[] = [];
    const unlisten = await bridge.listen<string>("menu", (m) => seen.push([m.event, m.payload]));
    await bridge.listen("other", () => seen.push("wrong"));
    const deliver = (event: string, payload: unknown) =>
      host.dispatchEvent(new CustomEvent("larkpost-event", { detail: { event, payload } }));
    deliver("menu", "toggle-unread-only");
    deliver("", "a nameless event");
    unlisten();
    deliver("menu", "after");
    expect(seen).toEqual([["menu", "toggle-unread-only"]]);
  });

  test("a failing handler does not keep the event from the others", async () => {
    const { bridge, host } = await loadBridge(() => '{"ok":true,"value":null}');
    const seen: string[] = [];
    vi.spyOn(console, "error").mockImplementation(() => {});
    await bridge.listen("menu", () => {
      throw new Error("boom");
    });
    await bridge.listen("menu", () => seen.push("second"));
    host.dispatchEvent(new CustomEvent("larkpost-event", { detail: { event: "menu", payload: null } }));
    expect(seen).toEqual(["second"]);
  });

  test.each<[string, (b: typeof import("./index")) => Promise<void>, Posted["args"], string]>([
    ["emit", (b) => b.emit("compose-ready", "c1"), { event: "compose-ready", payload: "c1" }, "plugin:event|emit"],
    ["emitTo", (b) => b.emitTo("main", "compose-ready", "c1"), { target: "main", event: "compose-ready", payload: "c1" }, "plugin:event|emit_to"],
  ])("%s sends its event and never rejects", async (_, send, args, cmd) => {
    const { bridge, posted } = await loadBridge(() => '{"ok":false,"error":"window is gone"}');
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await expect(send(bridge)).resolves.toBeUndefined();
    expect(posted).toEqual([{ key: "k".repeat(64), cmd, args }]);
  });
});
