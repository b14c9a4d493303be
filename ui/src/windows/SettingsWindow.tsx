import { useMemo, useState } from "react";
import { currentWindow, emitTo } from "../bridge";
import { focusMainWindow } from "../shell/api";
import { CORE_EVENTS, MAIN_LABEL, SETTINGS_EVENTS } from "../shell/events";
import { useEvent, useInterfaceSettings } from "../shell/hooks";
import { themeOfMenuId, useWindowTheme } from "../shell/theme";
import { SettingsDialog, type SettingsHost } from "../settings/SettingsDialog";
import { bestEffort } from "../shell/report";

/** Ctrl+A from the menu bar: everything in the focused field is selected. */
function selectAllInFocus(): void {
  const active = document.activeElement;
  if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) {
    active.select();
  } else if (active instanceof HTMLElement && active.isContentEditable) {
    const range = document.createRange();
    range.selectNodeContents(active);
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(range);
  }
}

export function SettingsWindow({ initialTab }: { initialTab: string }) {
  const [settings, updateSettings] = useInterfaceSettings(MAIN_LABEL);
  useWindowTheme(settings.theme);
  const [tab, setTab] = useState(initialTab);
  useEvent<string>(SETTINGS_EVENTS.tab, (next) => {
    if (typeof next === "string" && next) setTab(next);
  });
  useEvent<string>(CORE_EVENTS.composeMenu, (id) => {
    if (id === "select-all") selectAllInFocus();
    // A theme chosen from this window's menu: this window takes it first.
    const theme = themeOfMenuId(id);
    if (theme) updateSettings({ theme });
  });

  const host = useMemo<SettingsHost>(
    () => ({
      settings,
      changeSettings: updateSettings,
      signaturesChanged: (next) => void emitTo(MAIN_LABEL, SETTINGS_EVENTS.signatures, next),
      accountAdded: (account) => {
        void emitTo(MAIN_LABEL, SETTINGS_EVENTS.accountAdded, account).then(() => {
          void bestEffort("Bringing up the main window", focusMainWindow());
          void bestEffort("Closing the settings window", currentWindow.close());
        });
      },
      accountUpdated: (account) => void emitTo(MAIN_LABEL, SETTINGS_EVENTS.accountUpdated, account),
      accountRemoved: (accountId) => void emitTo(MAIN_LABEL, SETTINGS_EVENTS.accountRemoved, accountId),
      vipsChanged: (accountId) => void emitTo(MAIN_LABEL, SETTINGS_EVENTS.vips, accountId),
      checkUpdates: () => void emitTo(MAIN_LABEL, SETTINGS_EVENTS.checkUpdates, null),
    }),
    [settings, updateSettings],
  );

  return (
    <div className="settings-window" data-window="settings" data-tab={tab}>
      <SettingsDialog host={host} tab={tab} onTab={setTab} windowed />
    </div>
  );
}
