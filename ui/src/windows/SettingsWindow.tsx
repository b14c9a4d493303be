import { useState } from "react";
import { MAIN_LABEL, SETTINGS_EVENTS } from "../shell/events";
import { useEvent, useInterfaceSettings } from "../shell/hooks";
import { useWindowTheme } from "../shell/theme";

export function SettingsWindow({ initialTab }: { initialTab: string }) {
  const [settings] = useInterfaceSettings(MAIN_LABEL);
  useWindowTheme(settings.theme);
  const [tab, setTab] = useState(initialTab);
  useEvent<string>(SETTINGS_EVENTS.tab, (next) => {
    if (typeof next === "string" && next) setTab(next);
  });

  return <div className="settings windowed" data-window="settings" data-tab={tab} />;
}
