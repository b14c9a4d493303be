// The settings dialog: the tab row and its panels. It runs in the settings window, and as a sheet over
// the main window while there is no account; the host says where its changes go.
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../shell/api";
import type { AccountConfig, BuiltinOAuthClients, ProviderKind, SignatureSettings } from "../shell/records";
import type { InterfaceSettings } from "./settings";
import { TABS, isTab, kindLabel, type TabId } from "./rules";
import { CloseIcon, KindIcon, TAB_ICONS } from "./icons";
import { AccountEditor, AccountList, AddAccountForm } from "./Accounts";
import { AppearanceTab, FontsTab, type ChangeSettings } from "./Appearance";
import { SignaturesTab } from "./Signatures";
import { NotificationsTab, SmartTab } from "./SmartNotifications";
import { AiTab } from "./Ai";
import { UpdatesTab } from "./Updates";
import { logFailure } from "../shell/report";

export const SIGNATURE_SAVE_DELAY_MS = 400;

export interface SettingsHost {
  settings: InterfaceSettings;
  changeSettings: ChangeSettings;
  signaturesChanged: (next: SignatureSettings) => void;
  accountAdded: (account: AccountConfig) => void;
  accountUpdated: (account: AccountConfig) => void;
  accountRemoved: (accountId: string) => void;
  vipsChanged: (accountId: string) => void;
  checkUpdates: () => void;
}

export function SettingsDialog({
  host,
  tab,
  onTab,
  windowed,
  onClose,
}: {
  host: SettingsHost;
  tab: string;
  onTab: (tab: TabId) => void;
  windowed: boolean;
  /** The sheet's close control; it appears only once an account exists. */
  onClose?: () => void;
}) {
  const [accounts, setAccounts] = useState<AccountConfig[] | null>(null);
  const [signatures, setSignatures] = useState<SignatureSettings | null>(null);
  const [builtin, setBuiltin] = useState<BuiltinOAuthClients>({ google: false, microsoft: false });
  const [adding, setAdding] = useState<ProviderKind | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const pendingSave = useRef<SignatureSettings | null>(null);

  useEffect(() => {
    let still = true;
    api.listAccounts().then(
      (list) => {
        if (!still) return;
        const found = Array.isArray(list) ? list : [];
        setAccounts(found);
        if (found.length === 0) setAdding("icloud");
      },
      () => {
        if (!still) return;
        setAccounts([]);
        setAdding("icloud");
      },
    );
    api.getSignatures().then(
      (answer) => still && answer && Array.isArray(answer.signatures) && setSignatures({ ...answer, accountDefaults: answer.accountDefaults ?? {} }),
      logFailure("Reading the signatures"),
    );
    api.builtinOAuthClients().then(
      (answer) => still && setBuiltin({ google: answer?.google === true, microsoft: answer?.microsoft === true }),
      logFailure("Reading the built-in sign-in clients"),
    );
    return () => {
      still = false;
    };
  }, []);

  // A pending save is made at once when the dialog goes away, so the last change is not lost.
  useEffect(
    () => () => {
      if (saveTimer.current && pendingSave.current) {
        clearTimeout(saveTimer.current);
        api.saveSignatures(pendingSave.current).catch(() => console.error("Couldn't save signatures"));
      }
    },
    [],
  );

  const changeSignatures = useCallback(
    (next: SignatureSettings) => {
      setSignatures(next);
      host.signaturesChanged(next);
      pendingSave.current = next;
      if (saveTimer.current) clearTimeout(saveTimer.current);
      saveTimer.current = setTimeout(() => {
        saveTimer.current = null;
        const settings = pendingSave.current;
        pendingSave.current = null;
        if (settings) api.saveSignatures(settings).catch(() => console.error("Couldn't save signatures"));
      }, SIGNATURE_SAVE_DELAY_MS);
    },
    [host],
  );

  const hasAccounts = (accounts?.length ?? 0) > 0;
  const shownTab: TabId = isTab(tab) ? tab : "accounts";
  const classes = ["dialog", "settings"];
  if (windowed) classes.push("windowed");
  if (shownTab === "signatures" && !adding) classes.push("signatures");

  if (accounts === null) return <div className={classes.join(" ")} aria-busy="true" />;

  const list = accounts;

  function added(account: AccountConfig) {
    setAccounts((prev) => [...(prev ?? []), account]);
    setAdding(null);
    host.accountAdded(account);
  }

  function panel() {
    switch (shownTab) {
      case "accounts":
        return (
          <AccountList
            accounts={list}
            editingId={editingId}
            renderEditor={(account) => (
              <AccountEditor
                key={account.id}
                account={account}
                onCancel={() => setEditingId(null)}
                onSaved={(updated) => {
                  setAccounts((prev) => (prev ?? []).map((a) => (a.id === updated.id ? updated : a)));
                  setEditingId(null);
                  host.accountUpdated(updated);
                }}
              />
            )}
            onEdit={setEditingId}
            onRemoved={(id) => {
              setAccounts((prev) => (prev ?? []).filter((a) => a.id !== id));
              if (editingId === id) setEditingId(null);
              host.accountRemoved(id);
            }}
            onAdd={setAdding}
          />
        );
      case "appearance":
        return <AppearanceTab settings={host.settings} onChange={host.changeSettings} accounts={list} />;
      case "fonts":
        return <FontsTab settings={host.settings} onChange={host.changeSettings} />;
      case "signatures":
        return <SignaturesTab signatures={signatures} accounts={list} writingFont={host.settings.writingFont} onChange={changeSignatures} />;
      case "smart":
        return <SmartTab settings={host.settings} onChange={host.changeSettings} accounts={list} onVips={host.vipsChanged} />;
      case "notifications":
        return <NotificationsTab settings={host.settings} onChange={host.changeSettings} onSmartTab={() => onTab("smart")} />;
      case "ai":
        return <AiTab />;
      case "updates":
        return <UpdatesTab settings={host.settings} onChange={host.changeSettings} onCheck={host.checkUpdates} />;
    }
  }

  return (
    <div className={classes.join(" ")} role="dialog" aria-label="Settings">
      {(adding || (onClose && hasAccounts)) && (
        <div className="dialog-head settings-head">
          {adding && (
            <h2 className="dialog-title">
              <KindIcon kind={adding} /> Add {kindLabel(adding)}
            </h2>
          )}
          {onClose && hasAccounts && (
            <button type="button" className="icon-btn" title="Close" aria-label="Close" onClick={onClose}>
              <CloseIcon size={16} />
            </button>
          )}
        </div>
      )}
      {!adding && (
        <div className="settings-tabs" role="tablist" aria-label="Settings">
          {TABS.map((t) => {
            const Icon = TAB_ICONS[t.id];
            return (
              <button
                key={t.id}
                type="button"
                role="tab"
                aria-selected={t.id === shownTab}
                className={`settings-tab${t.id === shownTab ? " on" : ""}`}
                data-tab-id={t.id}
                onClick={() => onTab(t.id)}
              >
                <Icon />
                <span>{t.label}</span>
              </button>
            );
          })}
        </div>
      )}
      <div className="settings-panel" role={adding ? undefined : "tabpanel"} data-panel={adding ? "add" : shownTab}>
        {adding ? (
          <AddAccountForm
            key={adding}
            kind={adding}
            hasAccounts={hasAccounts}
            builtin={builtin}
            onKind={setAdding}
            onBack={() => setAdding(null)}
            onAdded={added}
          />
        ) : (
          panel()
        )}
      </div>
    </div>
  );
}
