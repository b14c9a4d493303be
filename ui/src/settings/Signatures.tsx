// The Signatures tab: the shared signature library, its editor, imports from HTML files, and each
// account's default signature.
import DOMPurify from "dompurify";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { confirmAction } from "../shell/dialogs";
import type { AccountConfig, Signature, SignatureSettings } from "../shell/records";
import { installLinkHook } from "../reader/mail";
import { FONT_FAMILIES, fontStyle, type FontSetting } from "./settings";
import { Check, Muted } from "./controls";
import { KindIcon, MinusIcon, PlusIcon } from "./icons";
import { collapseSpace, importedSignatureName, isAllowedLink, previewMarkup } from "./rules";

const SIGNATURE_CONFIG = {
  FORBID_TAGS: ["style", "script", "form", "input", "button", "iframe", "object", "embed"],
};

/** A signature's HTML with everything that could run, submit or restyle the page taken out. */
export function sanitizeSignature(html: string): string {
  installLinkHook();
  return String(DOMPurify.sanitize(html, SIGNATURE_CONFIG));
}

/** The one-line text a signature shows in the list. */
export function signaturePreview(html: string): string {
  const doc = new DOMParser().parseFromString(previewMarkup(html), "text/html");
  return collapseSpace(doc.body?.textContent ?? "");
}

const nameOf = (s: Signature) => s.name || "Untitled";

function writingFontSummary(font: FontSetting | undefined): string {
  const family = font?.family ?? "system";
  const label =
    family === "custom" ? (font?.custom ? font.custom : "Custom") : (FONT_FAMILIES.find((f) => f.id === family)?.label ?? "System");
  return `${label} ${font?.size ?? 14}`;
}

function newId(): string {
  return typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export function SignaturesTab({
  signatures,
  accounts,
  writingFont,
  onChange,
}: {
  signatures: SignatureSettings | null;
  accounts: AccountConfig[];
  writingFont: FontSetting;
  onChange: (next: SignatureSettings) => void;
}) {
  const [selectedId, setSelectedId] = useState<string | null>(() => signatures?.signatures[0]?.id ?? null);
  const [selectName, setSelectName] = useState(false);
  const editor = useRef<HTMLDivElement>(null);
  const nameField = useRef<HTMLInputElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const latest = useRef(signatures);
  latest.current = signatures;

  // The first signature is selected once the settings arrive.
  useEffect(() => {
    if (signatures && selectedId === null && signatures.signatures.length > 0) setSelectedId(signatures.signatures[0].id);
  }, [signatures, selectedId]);

  const list = signatures?.signatures ?? [];
  const selected = list.find((s) => s.id === selectedId) ?? null;

  // The editor is filled only when the selection changes, so typing never moves the caret.
  useLayoutEffect(() => {
    if (editor.current) editor.current.innerHTML = selected ? sanitizeSignature(selected.html) : "";
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selected?.id]);

  useLayoutEffect(() => {
    if (selectName && nameField.current) {
      nameField.current.focus();
      nameField.current.select();
      setSelectName(false);
    }
  }, [selectName, selectedId]);

  if (!signatures) return <p className="note">Loading…</p>;
  const loaded: SignatureSettings = signatures;

  const change = (next: Partial<SignatureSettings>) => {
    const current = latest.current ?? loaded;
    const merged = { ...current, ...next };
    latest.current = merged;
    onChange(merged);
  };
  const setSignature = (id: string, patch: Partial<Signature>) =>
    change({ signatures: (latest.current ?? loaded).signatures.map((s) => (s.id === id ? { ...s, ...patch } : s)) });

  function add(signature: Signature, focusName: boolean) {
    change({ signatures: [...(latest.current ?? loaded).signatures, signature] });
    setSelectedId(signature.id);
    if (focusName) setSelectName(true);
  }

  function create() {
    add({ id: newId(), name: `Signature ${list.length + 1}`, html: "" }, true);
  }

  async function remove() {
    if (!selected) return;
    const sure = await confirmAction(`Delete the signature "${selected.name}"?`, "Delete").catch(() => false);
    if (!sure) return;
    const current = latest.current ?? loaded;
    const index = current.signatures.findIndex((s) => s.id === selected.id);
    const rest = current.signatures.filter((s) => s.id !== selected.id);
    const defaults = Object.fromEntries(Object.entries(current.accountDefaults ?? {}).filter(([, id]) => id !== selected.id));
    change({ signatures: rest, accountDefaults: defaults });
    setSelectedId(rest.length === 0 ? null : (rest[Math.min(index, rest.length - 1)]?.id ?? null));
  }

  async function importFile(file: File) {
    let text: string;
    try {
      text = await file.text();
    } catch {
      return;
    }
    const doc = new DOMParser().parseFromString(text, "text/html");
    const html = sanitizeSignature(doc.body?.innerHTML ?? "").trim();
    add({ id: newId(), name: importedSignatureName(file.name), html }, false);
  }

  function storeEditor() {
    if (!selected || !editor.current) return;
    setSignature(selected.id, { html: sanitizeSignature(editor.current.innerHTML) });
  }

  function format(command: string, value?: string) {
    editor.current?.focus();
    document.execCommand(command, false, value);
    storeEditor();
  }

  function addLink() {
    const answer = window.prompt("Link address", "https://");
    if (answer === null) return;
    const address = answer.trim();
    if (!isAllowedLink(address)) return;
    format("createLink", address);
  }

  const usedBy = (id: string) => accounts.filter((a) => signatures.accountDefaults?.[a.id] === id);

  return (
    <div className="tab-signatures">
      <div className="signatures-pane">
        <div className="signature-list-pane">
          <div className="signature-list" role="listbox" aria-label="Signatures">
            {list.map((s) => {
              const users = usedBy(s.id);
              const preview = signaturePreview(s.html);
              return (
                <div
                  key={s.id}
                  role="option"
                  aria-selected={s.id === selectedId}
                  className={`signature-item${s.id === selectedId ? " on" : ""}`}
                  onClick={() => setSelectedId(s.id)}
                >
                  <div className="signature-name">{nameOf(s)}</div>
                  <div className="signature-preview">{preview || "Empty signature"}</div>
                  {users.length > 0 && (
                    <div className="signature-users">
                      {users.map((a) => (
                        <KindIcon key={a.id} kind={a.kind} size={12} />
                      ))}{" "}
                      {users.map((a) => a.name).join(", ")}
                    </div>
                  )}
                </div>
              );
            })}
          </div>
          <div className="signature-actions">
            <button type="button" className="icon-btn" title="Add signature" aria-label="Add signature" onClick={create}>
              <PlusIcon size={16} />
            </button>
            <button type="button" className="icon-btn" title="Delete signature" aria-label="Delete signature" disabled={!selected}
              onClick={() => void remove()}>
              <MinusIcon size={16} />
            </button>
            <button type="button" className="btn link" title="New signature from an HTML file" onClick={() => fileInput.current?.click()}>
              Import…
            </button>
            <input
              ref={fileInput}
              type="file"
              accept=".html,.htm,text/html"
              hidden
              data-role="signature-import"
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = "";
                if (file) void importFile(file);
              }}
            />
          </div>
        </div>
        <div className="signature-editor-pane">
          {selected ? (
            <>
              <input
                ref={nameField}
                className="field"
                aria-label="Signature name"
                placeholder="Signature name"
                value={selected.name}
                onChange={(e) => setSignature(selected.id, { name: e.target.value })}
              />
              <div className="format-bar" role="toolbar" aria-label="Formatting">
                <button type="button" title="Bold (Ctrl+B)" onMouseDown={(e) => e.preventDefault()} onClick={() => format("bold")}>
                  <b>B</b>
                </button>
                <button type="button" title="Italic (Ctrl+I)" onMouseDown={(e) => e.preventDefault()} onClick={() => format("italic")}>
                  <i>I</i>
                </button>
                <button type="button" title="Underline (Ctrl+U)" onMouseDown={(e) => e.preventDefault()} onClick={() => format("underline")}>
                  <u>U</u>
                </button>
                <span className="format-separator" />
                <button type="button" title="Add link" onMouseDown={(e) => e.preventDefault()} onClick={addLink}>
                  Link
                </button>
                <button type="button" title="Remove formatting" onMouseDown={(e) => e.preventDefault()} onClick={() => format("removeFormat")}>
                  Clear
                </button>
              </div>
              <div
                ref={editor}
                className="signature-editor"
                contentEditable
                suppressContentEditableWarning
                role="textbox"
                aria-multiline="true"
                aria-label="Signature"
                style={signatures.matchFont ? fontStyle(writingFont) : undefined}
                onInput={storeEditor}
              />
              <Check label="Always match my writing font " checked={!!signatures.matchFont} onChange={(matchFont) => change({ matchFont })}>
                <Muted>({writingFontSummary(writingFont)})</Muted>
              </Check>
            </>
          ) : (
            <div className="signature-empty">
              <p>No signatures yet.</p>
              <button type="button" className="btn" onClick={create}>
                Create a Signature
              </button>
              <button type="button" className="btn link" onClick={() => fileInput.current?.click()}>
                Import from an HTML file…
              </button>
            </div>
          )}
        </div>
      </div>

      <div className="section-title">Account defaults</div>
      {accounts.map((a) => (
        <div className="setting-row" key={a.id}>
          <div className="account-default">
            <KindIcon kind={a.kind} size={18} />
            <span className="account-name">{a.name}</span> <Muted>{a.email}</Muted>
          </div>
          <select
            className="field"
            aria-label={`Default signature for ${a.name}`}
            value={signatures.accountDefaults?.[a.id] ?? ""}
            onChange={(e) => {
              const defaults = { ...((latest.current ?? loaded).accountDefaults ?? {}) };
              if (e.target.value) defaults[a.id] = e.target.value;
              else delete defaults[a.id];
              change({ accountDefaults: defaults });
            }}
          >
            <option value="">None</option>
            {list.map((s) => (
              <option key={s.id} value={s.id}>
                {nameOf(s)}
              </option>
            ))}
          </select>
        </div>
      ))}
      <Check
        label="Place signature above quoted text in replies and forwards"
        checked={!!signatures.placeAboveQuote}
        onChange={(placeAboveQuote) => change({ placeAboveQuote })}
      />
    </div>
  );
}
