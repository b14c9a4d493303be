// The AI tab: where the AI features send their messages, the keys kept in the keyring, the model,
// and a test.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { api } from "../shell/api";
import { errorText } from "../shell/dialogs";
import { bestEffort } from "../shell/report";
import type { AiProvider, AiSettings, AiTool } from "../shell/records";
import { Row, Segmented, WebLink } from "./controls";
import {
  AI_PROVIDERS,
  firstLocalProvider,
  isTool,
  modelOptions,
  modelsLoadedText,
  needsKey,
  providerInfo,
  receiverText,
  sourceOf,
  testReplyText,
  toolVersion,
  type SourceChoice,
} from "./rules";

const OFF: AiSettings = { provider: null, model: "", baseUrl: "" };
const LOCAL_ORDER: readonly AiProvider[] = ["claude-code", "codex", "gemini-cli", "ollama"];

const OLLAMA_DEFAULT = "http://localhost:11434";
const COMPATIBLE_DEFAULT = "http://localhost:1234/v1";

type Status = { kind: "busy" | "ok" | "error"; text: string } | null;

const Code = ({ children }: { children: ReactNode }) => <code>{children}</code>;

function ProviderHelp({ provider }: { provider: AiProvider }) {
  switch (provider) {
    case "anthropic":
      return (
        <p className="help">
          Create a key at <WebLink href="https://console.anthropic.com/settings/keys">console.anthropic.com</WebLink>. Usage is billed to that
          account.
        </p>
      );
    case "openai":
      return (
        <p className="help">
          Create a key at <WebLink href="https://platform.openai.com/api-keys">platform.openai.com</WebLink>. Usage is billed to that account.
        </p>
      );
    case "gemini":
      return (
        <p className="help">
          Create a key at <WebLink href="https://aistudio.google.com/app/apikey">aistudio.google.com</WebLink>.
        </p>
      );
    case "openai-compatible":
      return (
        <p className="help">
          LM Studio, vLLM, OpenRouter, or any server with an OpenAI-style API. A key is only needed if the server asks for one.
        </p>
      );
    case "claude-code":
      return (
        <p className="help">
          Uses the account you signed in to Claude Code with, including a Claude Pro or Max plan.{" "}
          <WebLink href="https://www.anthropic.com/claude-code">Install Claude Code</WebLink>, then run <Code>claude</Code> once in a
          terminal to sign in.
        </p>
      );
    case "codex":
      return (
        <p className="help">
          Uses the account you signed in to Codex with, including a ChatGPT plan. Install with <Code>npm install -g @openai/codex</Code>,
          then run <Code>codex</Code> once in a terminal to sign in.
        </p>
      );
    case "gemini-cli":
      return (
        <p className="help">
          Uses the Google account you signed in to Gemini CLI with. Install with <Code>npm install -g @google/gemini-cli</Code>, then run{" "}
          <Code>gemini</Code> once in a terminal to sign in.
        </p>
      );
    case "ollama":
      return (
        <p className="help">
          Runs models on this computer, with no account. Install from <WebLink href="https://ollama.com">ollama.com</WebLink>, then
          download a model, for example <Code>ollama pull llama3.2</Code>.
        </p>
      );
  }
}

export function AiTab() {
  const [settings, setSettings] = useState<AiSettings | null>(null);
  const [tools, setTools] = useState<AiTool[] | null>(null);
  const [hasKey, setHasKey] = useState(false);
  const [replacing, setReplacing] = useState(false);
  const [keyText, setKeyText] = useState("");
  const [listed, setListed] = useState<string[]>([]);
  const [customModel, setCustomModel] = useState(false);
  const [status, setStatus] = useState<Status>(null);
  const current = useRef<AiSettings | null>(null);
  current.current = settings;

  useEffect(() => {
    api.getAiSettings().then(
      (answer) => setSettings(answer && typeof answer === "object" ? { ...OFF, ...answer } : OFF),
      () => setSettings(OFF),
    );
    api.detectAiTools().then(
      (answer) => setTools(Array.isArray(answer) ? answer : []),
      () => setTools([]),
    );
  }, []);

  const provider = settings?.provider ?? null;
  const loaded = settings !== null;

  // A new provider starts clean; its key and, where they can be had, its models are asked for.
  useEffect(() => {
    if (!loaded) return;
    setListed([]);
    setCustomModel(false);
    setStatus(null);
    setKeyText("");
    setReplacing(false);
    setHasKey(false);
    if (!provider) return;
    let still = true;
    (async () => {
      const stored = await api.aiHasKey(provider).then((v) => v === true, () => false);
      if (!still) return;
      setHasKey(stored);
      if (isTool(provider) || (needsKey(provider) && !stored)) return;
      const baseUrl = current.current?.baseUrl || undefined;
      const names = await api.listAiModels(provider, baseUrl, undefined).catch(() => null);
      if (still && Array.isArray(names)) setListed(names.filter((n): n is string => typeof n === "string"));
    })();
    return () => {
      still = false;
    };
  }, [provider, loaded]);

  if (!settings) return <p className="note">Loading…</p>;

  function save(change: Partial<AiSettings>) {
    const next = { ...(current.current ?? OFF), ...change };
    current.current = next;
    setSettings(next);
    api.saveAiSettings(next).catch((failure) => setStatus({ kind: "error", text: errorText(failure) }));
  }

  const choose = (next: AiProvider | null) => save({ provider: next, model: "", baseUrl: "" });

  function chooseSource(source: SourceChoice) {
    if (source === sourceOf(provider)) return;
    if (source === "off") choose(null);
    else if (source === "key") choose("anthropic");
    else choose(firstLocalProvider(tools ?? []));
  }

  async function saveKey() {
    if (!provider) return;
    setStatus({ kind: "busy", text: "Saving…" });
    try {
      await api.setAiKey(provider, keyText);
      setStatus({ kind: "ok", text: "Key saved in your keyring." });
      setHasKey(true);
      setReplacing(false);
      setKeyText("");
    } catch (failure) {
      setStatus({ kind: "error", text: errorText(failure) });
    }
  }

  async function removeKey() {
    if (!provider) return;
    // The form goes back to asking for a key either way; a key the keyring kept is replaced by the next one saved.
    await bestEffort("Removing the key from the keyring", api.deleteAiKey(provider));
    setHasKey(false);
    setReplacing(false);
    setStatus(null);
  }

  async function loadModels() {
    if (!provider) return;
    const asked = provider;
    setStatus({ kind: "busy", text: "Asking for models…" });
    try {
      const answer = await api.listAiModels(asked, settings?.baseUrl || undefined, keyText ? keyText : undefined);
      if (current.current?.provider !== asked) return;
      const names = Array.isArray(answer) ? answer.filter((n): n is string => typeof n === "string") : [];
      setListed(names);
      setCustomModel(false);
      if (!current.current?.model && names.length > 0) save({ model: names[0] });
      setStatus({ kind: "ok", text: modelsLoadedText(names.length) });
    } catch (failure) {
      setStatus({ kind: "error", text: errorText(failure) });
    }
  }

  async function runTest() {
    setStatus({ kind: "busy", text: "Sending a test prompt…" });
    try {
      const reply = await api.testAi(current.current);
      setStatus({ kind: "ok", text: testReplyText(typeof reply === "string" ? reply : String(reply)) });
    } catch (failure) {
      setStatus({ kind: "error", text: errorText(failure) });
    }
  }

  const info = providerInfo(provider);
  const tool = tools?.find((t) => t.provider === provider) ?? null;
  const options = modelOptions(provider, listed, settings.model);
  const busy = status?.kind === "busy";
  const keyRow = provider === "anthropic" || provider === "openai" || provider === "gemini" || provider === "openai-compatible";
  const showMenu = !customModel && (options.length > 0 || isTool(provider));

  return (
    <div className="tab-ai">
      <Row title="AI model" note="Used by Larkpost's AI features.">
        <Segmented
          label="AI model source"
          value={sourceOf(provider)}
          options={[
            { value: "off", label: "Off" },
            { value: "key", label: "API key" },
            { value: "local", label: "On this computer" },
          ]}
          onChange={chooseSource}
        />
      </Row>

      {!provider && (
        <p className="help">
          Choose <b>API key</b> to use your own Anthropic, OpenAI or Google key, or <b>On this computer</b> to use Claude Code, Codex,
          Gemini CLI or Ollama with the account you already have.
        </p>
      )}

      {info?.group === "key" && (
        <Row title="Provider">
          <select className="field" aria-label="Provider" value={provider ?? ""} onChange={(e) => choose(e.target.value as AiProvider)}>
            {AI_PROVIDERS.filter((p) => p.group === "key").map((p) => (
              <option key={p.id} value={p.id}>
                {p.label}
              </option>
            ))}
          </select>
        </Row>
      )}

      {info?.group === "local" && (
        <div className="ai-tools" role="radiogroup" aria-label="AI tool">
          {LOCAL_ORDER.map((id) => {
            const found = tools?.find((t) => t.provider === id);
            const state =
              id === "ollama"
                ? "Local server"
                : tools === null
                  ? "Looking…"
                  : found
                    ? (toolVersion(found.version) ?? "Installed")
                    : "Not installed";
            return (
              <button
                key={id}
                type="button"
                role="radio"
                aria-checked={provider === id}
                className={`ai-tool${provider === id ? " on" : ""}`}
                onClick={() => provider !== id && choose(id)}
              >
                <span className="ai-tool-label">{providerInfo(id)?.label}</span>
                <span className="note ai-tool-state">{state}</span>
              </button>
            );
          })}
        </div>
      )}

      {provider && info && (
        <>
          <ProviderHelp provider={provider} />
          {tool && <p className="note">Found at {tool.path}</p>}
          {(provider === "openai-compatible" || provider === "ollama") && (
            <Row title="Server">
              <input
                className="field"
                aria-label="Server"
                placeholder={provider === "ollama" ? OLLAMA_DEFAULT : COMPATIBLE_DEFAULT}
                value={settings.baseUrl}
                onChange={(e) => save({ baseUrl: e.target.value })}
              />
            </Row>
          )}
          {keyRow && (
            <Row title="API key">
              {hasKey && !replacing ? (
                <span className="key-saved">
                  <span>Saved in your keyring</span>{" "}
                  <button type="button" className="btn link" onClick={() => setReplacing(true)}>
                    Replace
                  </button>{" "}
                  <button type="button" className="btn danger" onClick={() => void removeKey()}>
                    Remove
                  </button>
                </span>
              ) : (
                <form
                  className="key-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    if (keyText.trim()) void saveKey();
                  }}
                >
                  <input
                    className="field"
                    type="password"
                    aria-label="API key"
                    placeholder={provider === "openai-compatible" ? "Optional" : "Paste your key"}
                    value={keyText}
                    onChange={(e) => setKeyText(e.target.value)}
                  />
                  <button type="submit" className="btn" disabled={keyText.trim() === ""}>
                    Save
                  </button>
                </form>
              )}
            </Row>
          )}
          <Row title="Model">
            <span className="model-control">
              {showMenu ? (
                <select
                  className="field"
                  aria-label="Model"
                  value={settings.model}
                  onChange={(e) => {
                    if (e.target.value === "\u0000other") setCustomModel(true);
                    else save({ model: e.target.value });
                  }}
                >
                  <option value="" disabled={!isTool(provider)}>
                    {info.hint}
                  </option>
                  {options.map((name) => (
                    <option key={name} value={name}>
                      {name}
                    </option>
                  ))}
                  <option value={"\u0000other"}>Other…</option>
                </select>
              ) : (
                <>
                  <input
                    className="field"
                    aria-label="Model"
                    placeholder={isTool(provider) ? info.hint : "Model name"}
                    value={settings.model}
                    onChange={(e) => save({ model: e.target.value })}
                  />
                  {options.length > 0 && (
                    <button type="button" className="btn link" onClick={() => setCustomModel(false)}>
                      List
                    </button>
                  )}
                </>
              )}
              {!isTool(provider) && (
                <button type="button" className="btn" disabled={busy} onClick={() => void loadModels()}>
                  Load Models
                </button>
              )}
            </span>
          </Row>
          <Row>
            <button type="button" className="btn" disabled={busy} onClick={() => void runTest()}>
              Test
            </button>
          </Row>
        </>
      )}
      <div className={`status${status ? ` ${status.kind}` : ""}`} role="status">
        {status?.text ?? ""}
      </div>
      {provider && <p className="note">{receiverText(provider)}</p>}
    </div>
  );
}
