// The Appearance and Fonts & Colors tabs: every control changes one interface setting.
import { useEffect, useState } from "react";
import { api } from "../shell/api";
import type { AccountConfig, ProviderKind } from "../shell/records";
import { resolveTheme } from "../shell/theme";
import {
  FONT_FAMILIES,
  FONT_SIZES,
  fontStyle,
  MARK_READ_DELAYS,
  markReadDelayLabel,
  QUOTE_PALETTE,
  type ContactSources,
  type FontSetting,
  type InterfaceSettings,
} from "./settings";
import { Check, Row, Segmented, Switch } from "./controls";
import { previewLinesLabel } from "./rules";
import { AccountContacts } from "./Accounts";

export type ChangeSettings = (change: Partial<InterfaceSettings>) => void;

export function AppearanceTab({
  settings,
  onChange,
  accounts,
}: {
  settings: InterfaceSettings;
  onChange: ChangeSettings;
  accounts: AccountConfig[];
}) {
  const dark = resolveTheme(settings.theme) === "dark";
  const threading = !!settings.threading;
  const sources = settings.contactSources;
  const [book, setBook] = useState<string | null>(null);

  const askStatus = () =>
    api.contactsStatus().then(
      (state) => setBook(typeof state === "string" ? state : "unsupported"),
      () => setBook("unsupported"),
    );
  useEffect(() => {
    void askStatus();
  }, []);

  async function requestAccess() {
    await api.requestContactsAccess().catch(() => false);
    await askStatus();
  }

  const setSource = (key: keyof ContactSources, on: boolean) => onChange({ contactSources: { ...sources, [key]: on } });
  const unsupported = book === "unsupported";
  const hasKind = (kind: ProviderKind) => accounts.some((a) => a.kind === kind);
  const accountKinds = new Set<ProviderKind>();
  if (sources.google) accountKinds.add("gmail");
  if (sources.microsoft) accountKinds.add("microsoft");

  return (
    <div className="tab-appearance">
      <Row title="Theme">
        <Segmented
          label="Theme"
          value={settings.theme}
          options={[
            { value: "system", label: "System" },
            { value: "light", label: "Light" },
            { value: "dark", label: "Dark" },
          ]}
          onChange={(theme) => onChange({ theme })}
        />
      </Row>
      <Row
        title="Light reading pane in dark mode"
        note={dark ? "Shows messages on a light background." : "Applies when the theme is dark."}
        disabled={!dark}
      >
        <Switch label="Light reading pane in dark mode" checked={!!settings.lightReader} disabled={!dark}
          onChange={(lightReader) => onChange({ lightReader })} />
      </Row>
      <Row
        title="Show sender logos"
        note="For senders your mail server verified: their brand logo (BIMI), or else their website's icon. Downloaded from the sender's own domain."
      >
        <Switch label="Show sender logos" checked={!!settings.showLogos} onChange={(showLogos) => onChange({ showLogos })} />
      </Row>
      <Row title="List preview" note="Lines of message text shown under each item in the mailbox.">
        <Segmented
          label="List preview"
          value={settings.previewLines}
          options={[1, 2, 3].map((n) => ({ value: n as 1 | 2 | 3, label: previewLinesLabel(n) }))}
          onChange={(previewLines) => onChange({ previewLines })}
        />
      </Row>
      <Row title="Organize by conversation" note="Group replies with the messages they answer. Also in the View menu.">
        <Switch label="Organize by conversation" checked={threading} onChange={(next) => onChange({ threading: next })} />
      </Row>
      <Row
        title="Expand conversations by default"
        note={
          threading
            ? "Show each conversation's messages in the list. Click a conversation's count to fold it."
            : "Applies when Organize by conversation is on."
        }
        disabled={!threading}
      >
        <Switch label="Expand conversations by default" checked={!!settings.expandConversations} disabled={!threading}
          onChange={(expandConversations) => onChange({ expandConversations })} />
      </Row>
      <Row
        title="How do you want your reading pane to be organized?"
        note={threading ? undefined : "Applies when Organize by conversation is on."}
        disabled={!threading}
        className="stacked"
      >
        <div role="radiogroup" aria-label="Reading pane" className="radio-list">
          {(
            [
              ["conversation", "Show all messages from selected conversation"],
              ["message", "Show only selected message"],
            ] as const
          ).map(([value, label]) => (
            <label key={value} className="check">
              <input
                type="radio"
                name="reading-pane"
                disabled={!threading}
                checked={threading ? settings.readingPane === value : value === "message"}
                onChange={() => onChange({ readingPane: value })}
              />
              <span>{label}</span>
            </label>
          ))}
        </div>
      </Row>
      <Row title="Mark as read" note="How long a message is open before it's marked read. Moving on sooner leaves it unread.">
        <select className="field" aria-label="Mark as read" value={String(settings.markReadDelay)}
          onChange={(e) => onChange({ markReadDelay: Number(e.target.value) })}>
          {MARK_READ_DELAYS.map((d) => (
            <option key={d} value={String(d)}>
              {markReadDelayLabel(d)}
            </option>
          ))}
        </select>
      </Row>

      <div className="section-title">Message format</div>
      <Row title="Compose messages in" note="You can also change the format of a message in the new message window.">
        <select className="field" aria-label="Compose messages in" value={settings.composeFormat}
          onChange={(e) => onChange({ composeFormat: e.target.value as "html" | "plain" })}>
          <option value="html">HTML</option>
          <option value="plain">Plain Text</option>
        </select>
      </Row>
      <Row note="Choose whether to show the From and Bcc fields when composing a message." className="stacked">
        <Check label="Always show Bcc" checked={!!settings.alwaysShowBcc} onChange={(alwaysShowBcc) => onChange({ alwaysShowBcc })} />
        <Check label="Always show From" checked={!!settings.alwaysShowFrom} onChange={(alwaysShowFrom) => onChange({ alwaysShowFrom })} />
      </Row>
      <Row title="Suggest addresses as you type" note="In To, Cc and Bcc, from the services you choose below.">
        <Switch label="Suggest addresses as you type" checked={!!settings.contactSuggestions}
          onChange={(contactSuggestions) => onChange({ contactSuggestions })} />
      </Row>
      {settings.contactSuggestions && book !== null && (
        <div className="suggest-from" role="group" aria-label="Suggest from">
          <div className="setting-title">Suggest from</div>
          {!unsupported && (
            <Check label="Contacts" checked={!!sources.contacts} onChange={(on) => setSource("contacts", on)}>
              <span className="muted"> (the address book on this computer)</span>
            </Check>
          )}
          {unsupported && hasKind("gmail") && (
            <Check label="Gmail" checked={!!sources.google} onChange={(on) => setSource("google", on)} />
          )}
          {unsupported && hasKind("microsoft") && (
            <Check label="Microsoft" checked={!!sources.microsoft} onChange={(on) => setSource("microsoft", on)} />
          )}
          <Check label="People you've written to" checked={!!sources.recent} onChange={(on) => setSource("recent", on)} />
          <Check label="People in your mail" checked={!!sources.mail} onChange={(on) => setSource("mail", on)}>
            <span className="muted"> (from the past year)</span>
          </Check>
          {!unsupported && sources.contacts && book === "notDetermined" && (
            <button type="button" className="btn link" onClick={() => void requestAccess()}>
              Allow Access to Contacts…
            </button>
          )}
          {!unsupported && sources.contacts && book === "denied" && (
            <p className="note">Larkpost doesn't have access to your address book. Allow it in your system settings.</p>
          )}
          {unsupported && accountKinds.size > 0 && <AccountContacts accounts={accounts} kinds={accountKinds} />}
        </div>
      )}
    </div>
  );
}

const READING_SAMPLE = "Thanks for the update. I'll review the itinerary tonight and confirm by morning.";
const WRITING_SAMPLE = "Hi Sam, sounds great. Let's meet at 10 on Thursday.";

function FontRow({
  title,
  font,
  sample,
  onChange,
}: {
  title: "Reading" | "Writing";
  font: FontSetting;
  sample: string;
  onChange: (font: FontSetting) => void;
}) {
  const family = font?.family ?? "system";
  const size = typeof font?.size === "number" ? font.size : title === "Reading" ? 15 : 14;
  const complete = (change: Partial<FontSetting>): FontSetting => {
    const next: FontSetting = { family, size, ...(font?.custom !== undefined ? { custom: font.custom } : {}), ...change };
    return next;
  };
  return (
    <div className="font-row">
      <div className="font-controls">
        <span className="setting-title">{title}</span>
        <select className="field" aria-label={`${title} font`} value={family} onChange={(e) => onChange(complete({ family: e.target.value }))}>
          {FONT_FAMILIES.map((f) => (
            <option key={f.id} value={f.id}>
              {f.label}
            </option>
          ))}
          <option value="custom">Custom…</option>
        </select>
        <select className="field" aria-label={`${title} size`} value={String(size)}
          onChange={(e) => onChange(complete({ size: Number(e.target.value) }))}>
          {FONT_SIZES.map((s) => (
            <option key={s} value={String(s)}>
              {s}
            </option>
          ))}
        </select>
        {family === "custom" && (
          <input className="field" aria-label={`${title} custom font name`} placeholder="Font name, e.g. IBM Plex Sans"
            value={font?.custom ?? ""} onChange={(e) => onChange(complete({ custom: e.target.value }))} />
        )}
      </div>
      <div className="font-preview" style={fontStyle({ family, size, custom: font?.custom })}>
        {sample}
      </div>
    </div>
  );
}

const LEVEL_NAMES = ["Level One", "Level Two", "Level Three"];

export function FontsTab({ settings, onChange }: { settings: InterfaceSettings; onChange: ChangeSettings }) {
  const quotes = settings.quoteColors ?? { enabled: false, levels: [] };
  const levels = [0, 1, 2].map((i) => (Array.isArray(quotes.levels) ? quotes.levels[i] : undefined) ?? QUOTE_PALETTE[0].id);
  const css = (id: string) => (QUOTE_PALETTE.find((c) => c.id === id) ?? QUOTE_PALETTE[0]).css;
  const setLevel = (index: number, id: string) => {
    const next = [...levels];
    next[index] = id;
    onChange({ quoteColors: { enabled: !!quotes.enabled, levels: next } });
  };
  return (
    <div className="tab-fonts">
      <FontRow title="Reading" font={settings.readingFont} sample={READING_SAMPLE} onChange={(readingFont) => onChange({ readingFont })} />
      <FontRow title="Writing" font={settings.writingFont} sample={WRITING_SAMPLE} onChange={(writingFont) => onChange({ writingFont })} />
      <p className="note">Reading applies to plain-text emails and is the default for HTML emails that don't set their own fonts.</p>
      <div className="quote-colors">
        <Check label="Color quoted text" checked={!!quotes.enabled}
          onChange={(enabled) => onChange({ quoteColors: { enabled, levels } })} />
        <div className="quote-pickers">
          {levels.map((id, i) => (
            <span key={i} className="quote-picker">
              <span className="swatch" style={{ background: css(id) }} />
              <select className="field" aria-label={`${LEVEL_NAMES[i]} color`} value={id} disabled={!quotes.enabled}
                onChange={(e) => setLevel(i, e.target.value)}>
                {QUOTE_PALETTE.map((c) => (
                  <option key={c.id} value={c.id}>
                    {c.label}
                  </option>
                ))}
              </select>
            </span>
          ))}
        </div>
        <div className="quote-preview" aria-hidden="true">
          {LEVEL_NAMES.map((name, i) => (
            <div key={name} className="quote-level" style={{ paddingLeft: `${i * 20 + 8}px`, color: css(levels[i]) }}>
              {levels.slice(0, i + 1).map((id, j) => (
                <span key={j} className="quote-bar" style={{ left: `${j * 20}px`, background: css(id) }} />
              ))}
              {name}
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}
