// The Accounts tab: the account list, the forms that add an account of each kind, the editor with
// its Send From addresses, and the account contacts list the Appearance tab shows.
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from "react";
import { api } from "../shell/api";
import { confirmAction, errorText } from "../shell/dialogs";
import type {
  AccountConfig,
  AccountContactsInfo,
  BuiltinOAuthClients,
  PasswordAccountInput,
  ProviderKind,
  Security,
} from "../shell/records";
import { readGoogleClient, readMsClientId, writeGoogleClient, writeMsClientId } from "./settings";
import {
  ACCOUNT_KINDS,
  addFoundAddresses,
  draftServer,
  editorChanges,
  kindLabel,
  SEND_FROM_NOTES,
  sameAddressText,
  serverDrafts,
  serverPreset,
  signsInWithProvider,
  type AliasRow,
  type ServerDraft,
  type ServerDrafts,
} from "./rules";
import { ChevronRight, KindIcon } from "./icons";
import { Muted, WebLink } from "./controls";
import { ReadmeLink, SignInHelp, type SignInProvider } from "./SignInHelp";

const APPLE_ACCOUNT_URL = "https://account.apple.com/account/manage";
const GOOGLE_APP_PASSWORDS_URL = "https://myaccount.google.com/apppasswords";

let rowCounter = 0;
const newRowKey = () => `row-${++rowCounter}`;

function passwordLabel(kind: ProviderKind): string {
  if (kind === "icloud") return "App-specific password";
  if (kind === "gmail") return "App password";
  return "Password";
}

function sampleAddress(kind: ProviderKind): string {
  if (kind === "icloud") return "alex@icloud.com";
  if (kind === "gmail") return "alex@gmail.com";
  return "alex@example.com";
}

// ---------- the list ----------

export function AccountList({
  accounts,
  editingId,
  renderEditor,
  onEdit,
  onRemoved,
  onAdd,
}: {
  accounts: AccountConfig[];
  editingId: string | null;
  renderEditor: (account: AccountConfig) => ReactNode;
  onEdit: (id: string) => void;
  onRemoved: (id: string) => void;
  onAdd: (kind: ProviderKind) => void;
}) {
  async function remove(account: AccountConfig) {
    const sure = await confirmAction(`Remove ${account.email} from Larkpost? Mail on the server is not affected.`, "Remove").catch(
      () => false,
    );
    if (!sure) return;
    try {
      await api.removeAccount(account.id);
    } catch {
      // The row stays; there is nothing the user could do about it here.
      return;
    }
    onRemoved(account.id);
  }

  return (
    <div className="accounts">
      <div className="account-rows">
        {accounts.map((a) =>
          a.id === editingId ? (
            <div key={a.id}>{renderEditor(a)}</div>
          ) : (
          <AccountRowView key={a.id} account={a}>
            <button type="button" className="btn" onClick={() => onEdit(a.id)}>
              Edit
            </button>
            <button type="button" className="btn danger" onClick={() => void remove(a)}>
              Remove
            </button>
          </AccountRowView>
          ),
        )}
      </div>
      <div className="add-accounts">
        {ACCOUNT_KINDS.map((kind) => (
          <button key={kind} type="button" className="add-account" onClick={() => onAdd(kind)}>
            <KindIcon kind={kind} />
            <span className="add-account-label">Add {kindLabel(kind)}</span>
            <ChevronRight size={14} />
          </button>
        ))}
      </div>
    </div>
  );
}

function AccountRowView({ account, children }: { account: AccountConfig; children?: ReactNode }) {
  return (
    <div className="account-row" data-account={account.id}>
      <KindIcon kind={account.kind} size={28} />
      <div className="account-text">
        <div className="account-name">{account.name}</div>
        <div className="note">
          {account.email} · {kindLabel(account.kind)}
        </div>
      </div>
      {children}
    </div>
  );
}

// ---------- adding ----------

function ServerRow({
  label,
  value,
  onChange,
}: {
  label: string;
  value: ServerDraft;
  onChange: (next: ServerDraft) => void;
}) {
  return (
    <div className="server-row">
      <span className="server-label">{label}</span>
      <input
        className="field"
        aria-label={`${label} host`}
        placeholder="host"
        value={value.host}
        onChange={(e) => onChange({ ...value, host: e.target.value.trim() })}
      />
      <input
        className="field port"
        type="number"
        aria-label={`${label} port`}
        min={1}
        max={65535}
        required
        value={value.port}
        onChange={(e) => onChange({ ...value, port: e.target.value })}
      />
      <select
        className="field"
        aria-label={`${label} security`}
        value={value.security}
        onChange={(e) => onChange({ ...value, security: e.target.value as Security })}
      >
        <option value="tls">SSL/TLS</option>
        <option value="starttls">STARTTLS</option>
        <option value="none">None</option>
      </select>
    </div>
  );
}

function ServerRows({ value, onChange }: { value: ServerDrafts; onChange: (which: keyof ServerDrafts, next: ServerDraft) => void }) {
  return (
    <div className="servers">
      <ServerRow label="IMAP" value={value.imap} onChange={(v) => onChange("imap", v)} />
      <ServerRow label="SMTP" value={value.smtp} onChange={(v) => onChange("smtp", v)} />
    </div>
  );
}

function Field({ label, note, children }: { label: string; note?: string; children: ReactNode }) {
  return (
    <label className="form-field">
      <span className="form-label">
        {label}
        {note && (
          <>
            {" "}
            <Muted>{note}</Muted>
          </>
        )}
      </span>
      {children}
    </label>
  );
}

type GmailMode = "google" | "password";

export function AddAccountForm({
  kind,
  hasAccounts,
  builtin,
  onKind,
  onBack,
  onAdded,
}: {
  kind: ProviderKind;
  hasAccounts: boolean;
  builtin: BuiltinOAuthClients;
  onKind: (kind: ProviderKind) => void;
  onBack: () => void;
  onAdded: (account: AccountConfig) => void;
}) {
  const [gmailMode, setGmailMode] = useState<GmailMode>("google");
  const [fullName, setFullName] = useState("");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [username, setUsername] = useState("");
  const [servers, setServers] = useState(() => serverDrafts(serverPreset("")));
  const [serversEdited, setServersEdited] = useState(false);
  const [label, setLabel] = useState("");
  const [customClient, setCustomClient] = useState(false);
  const [googleClient, setGoogleClient] = useState(readGoogleClient);
  const [msClientId, setMsClientId] = useState(readMsClientId);
  const [tenant, setTenant] = useState("common");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);

  const signIn = kind === "microsoft" || (kind === "gmail" && gmailMode === "google");
  const usesCustomClient = kind === "microsoft" ? customClient || !builtin.microsoft : customClient || !builtin.google;

  function typeEmail(text: string) {
    setEmail(text);
    if (!serversEdited) setServers(serverDrafts(serverPreset(text)));
  }

  function editServer(which: keyof ServerDrafts, value: ServerDraft) {
    setServersEdited(true);
    setServers((prev) => ({ ...prev, [which]: value }));
  }

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (busy) return;
    setBusy(true);
    setError(null);
    const name = label ? label : undefined;
    try {
      let account: AccountConfig;
      if (kind === "microsoft") {
        let clientId: string | undefined;
        if (usesCustomClient) {
          writeMsClientId(msClientId.trim());
          clientId = msClientId;
        }
        account = await api.addMicrosoftAccount(clientId, tenant, name);
      } else if (kind === "gmail" && gmailMode === "google") {
        let clientId: string | undefined;
        let clientSecret: string | undefined;
        if (usesCustomClient) {
          writeGoogleClient({ id: googleClient.id.trim(), secret: googleClient.secret.trim() });
          clientId = googleClient.id;
          clientSecret = googleClient.secret ? googleClient.secret : undefined;
        }
        account = await api.addGoogleAccount(clientId, clientSecret, name);
      } else {
        const imap = draftServer(servers.imap);
        const smtp = draftServer(servers.smtp);
        if (kind === "imap" && (!imap || !smtp)) {
          setError(`Enter the ${imap ? "SMTP" : "IMAP"} port as a number from 1 to 65535.`);
          return;
        }
        // Keys in the order the core reads them; empty optional values are left out.
        const ordered: PasswordAccountInput = {
          kind,
          ...(name !== undefined ? { name } : {}),
          email,
          displayName: fullName ? fullName : email,
          ...(username ? { username } : {}),
          password,
          ...(kind === "imap" ? { imap, smtp } : {}),
        };
        account = await api.addPasswordAccount(ordered);
      }
      onAdded(account);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  function back() {
    setPassword("");
    setError(null);
    setCustomClient(false);
    setHelpOpen(false);
    onBack();
  }

  const readmeLink = (provider: SignInProvider) => (
    <ReadmeLink provider={provider} open={helpOpen} onToggle={() => setHelpOpen((open) => !open)} />
  );

  const submitLabel = busy
    ? signIn
      ? "Waiting for browser sign-in…"
      : "Connecting…"
    : kind === "microsoft"
      ? "Sign in with Microsoft"
      : signIn
        ? "Sign in with Google"
        : "Add Account";

  return (
    // The browser's own check of a field stops the submission before it reaches submit: the error
    // line of an earlier attempt would otherwise stand beside the browser's note.
    <form className="account-form" onSubmit={(e) => void submit(e)} onInvalid={() => setError(null)} data-kind={kind}>
      {!hasAccounts && (
        <div className="kind-tabs account-kinds" role="tablist" aria-label="Account kind">
          {ACCOUNT_KINDS.map((k) => (
            <button
              key={k}
              type="button"
              role="tab"
              aria-selected={k === kind}
              className={k === kind ? "on" : undefined}
              onClick={() => {
                setError(null);
                setHelpOpen(false);
                onKind(k);
              }}
            >
              <KindIcon kind={k} size={16} /> {kindLabel(k)}
            </button>
          ))}
        </div>
      )}

      {kind === "icloud" && (
        <p className="help">
          iCloud Mail uses IMAP with an <b>app-specific password</b>. Create one at{" "}
          <WebLink href={APPLE_ACCOUNT_URL}>account.apple.com</WebLink> → Sign-In and Security → App-Specific Passwords.
        </p>
      )}
      {kind === "gmail" && (
        <>
          <div className="kind-tabs" role="tablist" aria-label="Gmail sign-in">
            <button type="button" role="tab" aria-selected={gmailMode === "google"} className={gmailMode === "google" ? "on" : undefined}
              onClick={() => setGmailMode("google")}>
              Sign in with Google
            </button>
            <button type="button" role="tab" aria-selected={gmailMode === "password"} className={gmailMode === "password" ? "on" : undefined}
              onClick={() => setGmailMode("password")}>
              App password
            </button>
          </div>
          {gmailMode === "google" ? (
            <p className="help">
              Signs in through Google in your browser (OAuth 2.0 + PKCE) and connects over IMAP/SMTP with XOAUTH2. Works with Gmail
              and Google Workspace. Requires a Google Cloud OAuth client — see {readmeLink("Google")}.
            </p>
          ) : (
            <p className="help">
              Requires 2-Step Verification. Create a 16-character app password at{" "}
              <WebLink href={GOOGLE_APP_PASSWORDS_URL}>myaccount.google.com/apppasswords</WebLink>. Workspace admins can disable app
              passwords.
            </p>
          )}
        </>
      )}
      {kind === "microsoft" && (
        <p className="help">
          Signs in through Microsoft in your browser (OAuth 2.0 + PKCE) and uses Microsoft Graph. Works with Microsoft 365, Exchange
          Online and Outlook.com. Requires an app registration — see {readmeLink("Microsoft")}.
        </p>
      )}
      {helpOpen && kind === "microsoft" && <SignInHelp provider="Microsoft" onClose={() => setHelpOpen(false)} />}
      {helpOpen && kind === "gmail" && gmailMode === "google" && <SignInHelp provider="Google" onClose={() => setHelpOpen(false)} />}

      {!signIn && (
        <>
          <Field label="Full name">
            <input className="field" placeholder="Alex Morgan" value={fullName} onChange={(e) => setFullName(e.target.value)} />
          </Field>
          <Field label="Email address">
            <input className="field" type="email" required placeholder={sampleAddress(kind)} value={email}
              onChange={(e) => typeEmail(e.target.value)} />
          </Field>
          {kind === "imap" && (
            <Field label="Username" note="(if different from email)">
              <input className="field" value={username} onChange={(e) => setUsername(e.target.value)} />
            </Field>
          )}
          <Field label={passwordLabel(kind)}>
            <input className="field" type="password" required value={password} onChange={(e) => setPassword(e.target.value)} />
          </Field>
          {kind === "imap" && <ServerRows value={servers} onChange={editServer} />}
        </>
      )}

      {kind === "gmail" && gmailMode === "google" &&
        (usesCustomClient ? (
          <>
            <Field label="OAuth client ID">
              <input className="field" required placeholder="123456789012-abc123def456.apps.googleusercontent.com" value={googleClient.id}
                onChange={(e) => setGoogleClient({ ...googleClient, id: e.target.value })} />
            </Field>
            <Field label="Client secret" note="(issued with Desktop app clients)">
              <input className="field" placeholder="GOCSPX-xxxxxxxxxxxxxxxxxxxxxxxxxxxx" value={googleClient.secret}
                onChange={(e) => setGoogleClient({ ...googleClient, secret: e.target.value })} />
            </Field>
          </>
        ) : (
          <button type="button" className="btn link" onClick={() => setCustomClient(true)}>
            Use a different OAuth client…
          </button>
        ))}

      {kind === "microsoft" && (
        <>
          {usesCustomClient ? (
            <Field label="Application (client) ID">
              <input className="field" required placeholder="00000000-0000-0000-0000-000000000000" value={msClientId}
                onChange={(e) => setMsClientId(e.target.value)} />
            </Field>
          ) : (
            <button type="button" className="btn link" onClick={() => setCustomClient(true)}>
              Use a different app registration…
            </button>
          )}
          <Field label="Tenant">
            <select className="field" value={tenant} onChange={(e) => setTenant(e.target.value)}>
              <option value="common">Any account (common)</option>
              <option value="organizations">Work or school only</option>
              <option value="consumers">Personal Outlook.com only</option>
            </select>
          </Field>
        </>
      )}

      <Field label="Account label" note="(optional)">
        <input className="field" placeholder={kind === "microsoft" ? "Work" : "Personal"} value={label} onChange={(e) => setLabel(e.target.value)} />
      </Field>
      {error !== null && (
        <div className="error form-error" role="alert">
          {error}
        </div>
      )}
      <div className="dialog-buttons">
        {hasAccounts && (
          <button type="button" className="btn" onClick={back}>
            Back
          </button>
        )}
        <button type="submit" className="btn primary" disabled={busy}>
          {submitLabel}
        </button>
      </div>
    </form>
  );
}

// ---------- editing ----------

const toRows = (account: AccountConfig): AliasRow[] =>
  (account.aliases ?? []).map((a) => ({ key: newRowKey(), email: a.email, name: a.name ?? "" }));

export function AccountEditor({
  account,
  onCancel,
  onSaved,
}: {
  account: AccountConfig;
  onCancel: () => void;
  onSaved: (account: AccountConfig) => void;
}) {
  const [name, setName] = useState(account.name ?? "");
  const [displayName, setDisplayName] = useState(account.displayName ?? "");
  const [password, setPassword] = useState("");
  // Only IMAP/SMTP accounts have servers of their own; the others use their provider's.
  const [servers, setServers] = useState<ServerDrafts | null>(() => (account.kind === "imap" ? serverDrafts(account) : null));
  const [rows, setRows] = useState<AliasRow[]>(() => toRows(account));
  const [defaultFrom, setDefaultFrom] = useState(account.defaultFrom ?? "");
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [checking, setChecking] = useState<"servers" | "password" | null>(null);
  const [waiting, setWaiting] = useState(false);
  const [signedIn, setSignedIn] = useState(false);
  const provider = signsInWithProvider(account);

  async function reauthorize() {
    setWaiting(true);
    setError(null);
    setSignedIn(false);
    try {
      await api.reauthorizeAccount(account.id);
      setSignedIn(true);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setWaiting(false);
    }
  }

  async function save(e: FormEvent) {
    e.preventDefault();
    if (saving || !name.trim() || !displayName.trim()) return;
    const check = editorChanges(account, { name, displayName, password, aliases: rows, defaultFrom, ...(servers ? { servers } : {}) });
    if (!check.ok) {
      setError(check.error);
      return;
    }
    setSaving(true);
    setError(null);
    setChecking(check.changes.imap || check.changes.smtp ? "servers" : check.changes.password ? "password" : null);
    try {
      const updated = await api.updateAccount(account.id, check.changes);
      onSaved(updated);
    } catch (failure) {
      setError(errorText(failure));
      setSaving(false);
    }
  }

  return (
    <form className="account-editor" onSubmit={(e) => void save(e)} onInvalid={() => setError(null)} data-account={account.id}>
      <div className="editor-head">
        <KindIcon kind={account.kind} size={28} />
        <div>
          <div className="account-name">{account.email}</div>
          <div className="note">{kindLabel(account.kind)}</div>
        </div>
      </div>
      <Field label="Description" note="(shown in the sidebar)">
        <input className="field" required value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Your name" note="(what recipients see)">
        <input className="field" required value={displayName} onChange={(e) => setDisplayName(e.target.value)} />
      </Field>
      {provider ? (
        <div className="reauthorize">
          <p className="help">
            This account signs in with {provider}, so Larkpost has no password for it. If Larkpost says the sign-in has expired or was
            revoked, sign in again as {account.email}. To use a different account, add it as a new one.
          </p>
          <button type="button" className="btn" disabled={waiting} onClick={() => void reauthorize()}>
            {waiting ? "Waiting for browser…" : `Sign In Again with ${provider}…`}
          </button>
          {signedIn && <span className="ok-text"> Signed in. Mail will refresh shortly.</span>}
        </div>
      ) : (
        <Field label={passwordLabel(account.kind)} note="(leave empty to keep the current one)">
          <input className="field" type="password" placeholder="Unchanged" value={password} onChange={(e) => setPassword(e.target.value)} />
        </Field>
      )}
      {servers && <ServerRows value={servers} onChange={(which, next) => setServers((prev) => prev && { ...prev, [which]: next })} />}
      <SendFromEditor
        account={account}
        rows={rows}
        setRows={setRows}
        defaultFrom={defaultFrom}
        setDefaultFrom={setDefaultFrom}
      />
      {error !== null && (
        <div className="error form-error" role="alert">
          {error}
        </div>
      )}
      <div className="dialog-buttons">
        <button type="button" className="btn" disabled={saving || waiting} onClick={onCancel}>
          Cancel
        </button>
        <button type="submit" className="btn primary" disabled={saving || !name.trim() || !displayName.trim()}>
          {saving ? (checking === "servers" ? "Checking servers…" : checking === "password" ? "Checking password…" : "Saving…") : "Save"}
        </button>
      </div>
    </form>
  );
}

function SendFromEditor({
  account,
  rows,
  setRows,
  defaultFrom,
  setDefaultFrom,
}: {
  account: AccountConfig;
  rows: AliasRow[];
  setRows: (update: (prev: AliasRow[]) => AliasRow[]) => void;
  defaultFrom: string;
  setDefaultFrom: (next: string) => void;
}) {
  const [looking, setLooking] = useState(false);
  const [found, setFound] = useState<{ text: string; error: boolean } | null>(null);
  const [fresh, setFresh] = useState<string | null>(null);
  const latestRows = useRef(rows);
  latestRows.current = rows;
  const findIn = account.kind === "microsoft" ? "Microsoft" : signsInWithProvider(account) === "Google" ? "Gmail" : null;
  const isDefault = (row: AliasRow) => row.email.trim() !== "" && defaultFrom.trim() !== "" && sameAddressText(row.email, defaultFrom);
  const aliasIsDefault = rows.some(isDefault);

  function edit(key: string, change: Partial<AliasRow>) {
    const row = rows.find((r) => r.key === key);
    if (row && change.email !== undefined && isDefault(row)) setDefaultFrom(change.email.trim());
    setRows((prev) => prev.map((r) => (r.key === key ? { ...r, ...change } : r)));
  }

  function remove(key: string) {
    const row = rows.find((r) => r.key === key);
    if (row && isDefault(row)) setDefaultFrom("");
    setRows((prev) => prev.filter((r) => r.key !== key));
  }

  function add() {
    const key = newRowKey();
    setFresh(key);
    setRows((prev) => [...prev, { key, email: "", name: "" }]);
  }

  async function find() {
    setLooking(true);
    setFound(null);
    try {
      const answer = await api.findSendAddresses(account.id);
      const result = addFoundAddresses(account.email, latestRows.current, Array.isArray(answer) ? answer : [], newRowKey);
      setRows(() => result.rows);
      setFound({ text: result.note, error: false });
    } catch (failure) {
      setFound({ text: errorText(failure), error: true });
    } finally {
      setLooking(false);
    }
  }

  return (
    <div className="send-from">
      <div className="section-title">Send From</div>
      <p className="note">
        {SEND_FROM_NOTES[account.kind] ?? SEND_FROM_NOTES.imap}
        {rows.length > 0 && " New messages come from the selected address."}
      </p>
      <div className="alias-row main-address">
        {rows.length > 0 && (
          <input type="radio" name={`from-${account.id}`} aria-label={`Send new messages from ${account.email}`}
            checked={!aliasIsDefault} onChange={() => setDefaultFrom("")} />
        )}
        <span className="alias-address">{account.email}</span>
        <Muted>Main address</Muted>
      </div>
      {rows.map((row) => {
        const address = row.email.trim();
        return (
          <div className="alias-row" key={row.key}>
            <input
              type="radio"
              name={`from-${account.id}`}
              title="Send new messages from this address"
              aria-label={`Send new messages from ${address || "this address"}`}
              disabled={address === ""}
              checked={isDefault(row)}
              onChange={() => setDefaultFrom(address)}
            />
            <input
              className="field"
              aria-label="Address"
              placeholder="alex@example.org"
              autoFocus={row.key === fresh && row.email === ""}
              value={row.email}
              onChange={(e) => edit(row.key, { email: e.target.value })}
            />
            <input
              className="field"
              aria-label="Name for this address"
              placeholder={account.displayName}
              value={row.name}
              onChange={(e) => edit(row.key, { name: e.target.value })}
            />
            <button type="button" className="icon-btn" title="Remove Address" aria-label={`Remove ${address || "address"}`}
              onClick={() => remove(row.key)}>
              −
            </button>
          </div>
        );
      })}
      <div className="alias-actions">
        <button type="button" className="btn link" onClick={add}>
          Add Address
        </button>
        {findIn && (
          <button type="button" className="btn link" disabled={looking} onClick={() => void find()}>
            {looking ? "Looking…" : `Find in ${findIn}`}
          </button>
        )}
      </div>
      {found && (
        <div className={found.error ? "error" : "note"} role={found.error ? "alert" : "status"}>
          {found.text}
        </div>
      )}
    </div>
  );
}

// ---------- account contacts ----------

export function AccountContacts({ accounts, kinds }: { accounts: AccountConfig[]; kinds: ReadonlySet<ProviderKind> }) {
  const [list, setList] = useState<AccountContactsInfo[] | null>(null);
  const [results, setResults] = useState<Record<string, { text: string; error: boolean }>>({});
  const [running, setRunning] = useState<string | null>(null);

  const refresh = () =>
    api.accountContacts().then(
      (answer) => setList(Array.isArray(answer) ? answer : []),
      () => setList([]),
    );

  useEffect(() => {
    void refresh();
  }, []);

  const rows = (list ?? [])
    .map((info) => ({ info, account: accounts.find((a) => a.id === info.accountId) }))
    .filter((r): r is { info: AccountContactsInfo; account: AccountConfig } => !!r.account && kinds.has(r.account.kind));

  async function connect(accountId: string) {
    setRunning(accountId);
    try {
      const count = await api.connectAccountContacts(accountId);
      const n = typeof count === "number" ? count : 0;
      setResults((prev) => ({
        ...prev,
        [accountId]: { text: n === 1 ? "Connected. 1 address found." : `Connected. ${n} addresses found.`, error: false },
      }));
    } catch (failure) {
      setResults((prev) => ({ ...prev, [accountId]: { text: errorText(failure), error: true } }));
    } finally {
      setRunning(null);
    }
    await refresh();
  }

  async function disconnect(accountId: string) {
    setRunning(accountId);
    try {
      await api.disconnectAccountContacts(accountId);
    } catch {
      // The refreshed list shows how things stand.
    } finally {
      setRunning(null);
    }
    setResults((prev) => {
      const { [accountId]: _gone, ...rest } = prev;
      void _gone;
      return rest;
    });
    await refresh();
  }

  if (list === null) return null;
  if (rows.length === 0) return <p className="note account-contacts">Add a Gmail or Microsoft account to use its contacts.</p>;
  return (
    <div className="account-contacts">
      {rows.map(({ info, account }) => {
        const last = results[account.id];
        const status = last?.text ?? info.unavailable ?? (info.connected ? "Contacts connected" : "Contacts not connected");
        return (
          <div className="account-contact-row" key={account.id} data-account={account.id}>
            <KindIcon kind={account.kind} size={18} />
            <span className="alias-address">{account.email}</span>
            <span className={last?.error ? "error contact-status" : "note contact-status"}>{status}</span>
            {info.connected ? (
              <button type="button" className="btn" disabled={running !== null} onClick={() => void disconnect(account.id)}>
                Remove
              </button>
            ) : (
              !info.unavailable && (
                <button type="button" className="btn" disabled={running !== null} onClick={() => void connect(account.id)}>
                  {running === account.id ? "Waiting for browser…" : "Allow Contacts…"}
                </button>
              )
            )}
          </div>
        );
      })}
    </div>
  );
}
