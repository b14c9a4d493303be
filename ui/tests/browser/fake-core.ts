// A stand-in for the native side of a window, for browser tests only: it injects the same handle the
// application injects, answers commands from fixtures (or fails them on demand), and carries events
// between the windows of one browser context over a BroadcastChannel, as the core does between
// web views. Loaded into every page of a test before the page's own script; never part of the build.

interface FakeCoreConfig {
  answers: Record<string, unknown>;
  /** Handed to the handler: whatever the test wants it to answer from. */
  data: unknown;
  failures: Record<string, unknown>;
  notificationPermission: "granted" | "denied" | "prompt";
  dialogAnswer: boolean;
  systemAppearance: "light" | "dark";
  /** The first-screen data the core hands the main window's first document, when set. */
  start?: unknown;
}

interface FakeCall {
  cmd: string;
  args: unknown;
}

interface EventEnvelope {
  target: string | null;
  event: string;
  payload: unknown;
}

/**
 * Answers a command from the call's arguments; `undefined` falls through to the fixed answers, a
 * throw fails the call with the thrown value. It runs in the page, so it uses nothing but its
 * arguments.
 */
type FakeHandler = (cmd: string, args: Record<string, unknown>, data: unknown) => unknown;

// Called from the source the harness injects into the page, which the linter does not see.
// eslint-disable-next-line @typescript-eslint/no-unused-vars
function installFakeCore(config: FakeCoreConfig, handler: FakeHandler | null = null): void {
  const query = new URLSearchParams(window.location.search);
  const composeId = query.get("compose");
  const label = composeId ? `compose-${composeId}` : query.has("settings") ? "settings" : "main";
  const key = Array.from(crypto.getRandomValues(new Uint8Array(32)), (b) => b.toString(16).padStart(2, "0")).join("");

  const calls: FakeCall[] = [];
  const answers: Record<string, unknown> = { ...config.answers };
  const failures: Record<string, unknown> = { ...config.failures };
  let permission = config.notificationPermission;
  // Commands held back by the test: their calls wait until it releases them.
  const held = new Map<string, Array<() => void>>();
  const channel = new BroadcastChannel("larkpost-fake-core");

  const deliver = (envelope: EventEnvelope) => {
    if (envelope.target !== null && envelope.target !== label) return;
    window.dispatchEvent(new CustomEvent("larkpost-event", { detail: { event: envelope.event, payload: envelope.payload } }));
  };
  channel.onmessage = (message: MessageEvent<EventEnvelope>) => deliver(message.data);

  // The core's own events reach the sender's window too.
  const send = (envelope: EventEnvelope) => {
    channel.postMessage(envelope);
    setTimeout(() => deliver(envelope), 0);
  };

  const ok = (value: unknown) => JSON.stringify({ ok: true, value: value ?? null });
  const fail = (error: unknown) => JSON.stringify({ ok: false, error });

  const framework: Record<string, (args: Record<string, unknown>) => unknown> = {
    "plugin:event|emit": (a) => send({ target: null, event: String(a.event), payload: a.payload ?? null }),
    "plugin:event|emit_to": (a) => send({ target: String(a.target), event: String(a.event), payload: a.payload ?? null }),
    "plugin:window|theme": () => config.systemAppearance,
    "plugin:dialog|message": () => config.dialogAnswer,
    "plugin:notification|is_permission_granted": () => permission === "granted",
    "plugin:notification|request_permission": () => {
      if (permission === "prompt") permission = "denied";
      return permission;
    },
  };

  const postMessage = async (message: { key?: unknown; cmd?: unknown; args?: unknown }): Promise<string> => {
    if (message?.key !== key) return fail("This call is not allowed.");
    const cmd = String(message.cmd);
    const args = (message.args ?? {}) as Record<string, unknown>;
    calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
    const queue = held.get(cmd);
    if (queue) await new Promise<void>((release) => queue.push(release));
    if (cmd in failures) return fail(failures[cmd]);
    if (handler) {
      try {
        const value = await handler(cmd, args, config.data);
        if (value !== undefined) return ok(value);
      } catch (error) {
        return fail(error);
      }
    }
    if (cmd in answers) return ok(answers[cmd]);
    if (cmd in framework) return ok(framework[cmd](args));
    if (cmd.startsWith("plugin:")) return ok(null);
    return fail(`Command ${cmd} not found`);
  };

  const handle = config.start !== undefined && label === "main" ? { key, label, start: config.start } : { key, label };
  Object.defineProperty(window, "__LARKPOST__", { value: Object.freeze(handle), enumerable: false });
  Object.defineProperty(window, "webkit", {
    value: { messageHandlers: { larkpost: { postMessage } } },
    enumerable: false,
  });
  Object.defineProperty(window, "__fakeCore", {
    value: {
      label,
      calls,
      answer: (cmd: string, value: unknown) => {
        delete failures[cmd];
        answers[cmd] = value;
      },
      fail: (cmd: string, error: unknown) => {
        failures[cmd] = error;
      },
      hold: (cmd: string) => {
        if (!held.has(cmd)) held.set(cmd, []);
      },
      /** Lets the waiting calls of a command go on, and the later ones through at once. */
      release: (cmd: string) => {
        const queue = held.get(cmd) ?? [];
        held.delete(cmd);
        for (const go of queue) go();
      },
      data: config.data,
      // An event as the core would send it: to every window, or to the one labelled `target`.
      emit: (event: string, payload: unknown, target: string | null = null) => send({ target, event, payload }),
    },
    enumerable: false,
  });
  // Holds asked for by a page script that ran before this one (their order is not defined).
  for (const cmd of (window as unknown as { __holdAtStart?: string[] }).__holdAtStart ?? []) {
    if (!held.has(cmd)) held.set(cmd, []);
  }
}
