// The settings dialog as a sheet over the main window while there is no account. Its changes go to
// the main window directly rather than through events.
import { useMemo } from "react";
import type { AccountConfig, SignatureSettings } from "../shell/records";
import type { InterfaceSettings } from "./settings";
import type { ChangeSettings } from "./Appearance";
import { SettingsDialog, type SettingsHost } from "./SettingsDialog";

const nothing = () => {};

export function SettingsSheet({
  tab,
  onTab,
  settings,
  changeSettings,
  hasAccounts,
  onClose,
  onAccountAdded,
  onSignatures,
}: {
  tab: string;
  onTab: (tab: string) => void;
  settings: InterfaceSettings;
  changeSettings: ChangeSettings;
  hasAccounts: boolean;
  onClose: () => void;
  onAccountAdded: (account: AccountConfig) => void;
  onSignatures: (next: SignatureSettings) => void;
}) {
  const host = useMemo<SettingsHost>(
    () => ({
      settings,
      changeSettings,
      signaturesChanged: onSignatures,
      accountAdded: onAccountAdded,
      // The sheet shows only the form that adds the first account; these cannot happen in it.
      accountUpdated: nothing,
      accountRemoved: nothing,
      vipsChanged: nothing,
      checkUpdates: nothing,
    }),
    [settings, changeSettings, onSignatures, onAccountAdded],
  );
  return (
    <div
      className="backdrop settings-sheet"
      data-tab={tab}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && hasAccounts) onClose();
      }}
    >
      <SettingsDialog host={host} tab={tab} onTab={onTab} windowed={false} onClose={hasAccounts ? onClose : undefined} />
    </div>
  );
}
