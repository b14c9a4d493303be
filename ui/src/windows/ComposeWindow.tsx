import { useEffect, useRef, useState } from "react";
import { emitTo } from "../bridge";
import { Composer, type ComposeInit } from "../compose/Composer";
import { COMPOSE_EVENTS, MAIN_LABEL } from "../shell/events";
import { useEvent, useInterfaceSettings } from "../shell/hooks";
import { themeOfMenuId, useWindowTheme } from "../shell/theme";
import { CORE_EVENTS } from "../shell/events";
import type { ThemeSetting } from "../settings/settings";

export function ComposeWindow({ composeId }: { composeId: string }) {
  // Compose windows follow the settings for their theme (the main window sends every change); the
  // rest comes from the main window when the window opens.
  const [settings] = useInterfaceSettings(null, true);
  // A theme chosen from this window's menu shows here at once, before the main window has kept it
  // and passed it on; the settings it passes on then decide again.
  const [chosen, setChosen] = useState<{ theme: ThemeSetting; over: unknown } | null>(null);
  useEvent<string>(CORE_EVENTS.composeMenu, (id) => {
    const theme = themeOfMenuId(id);
    if (theme) setChosen({ theme, over: settings });
  });
  const themeSetting = chosen && chosen.over === settings ? chosen.theme : settings.theme;
  const effective = useWindowTheme(themeSetting);
  const dark = effective === "dark" && !settings.lightReader;

  const [init, setInit] = useState<ComposeInit | null>(null);
  const taken = useRef(false);
  // The first payload wins: a second one would reset what the user has typed.
  useEvent<ComposeInit>(COMPOSE_EVENTS.init, (payload) => {
    if (taken.current || !payload || typeof payload !== "object") return;
    taken.current = true;
    setInit(payload);
  });
  // The editor opens as the main window saw the theme when it sent the message (init.dark), and
  // follows this window's theme from the first change after that.
  const darkAtInit = useRef<boolean | null>(null);
  const [followTheme, setFollowTheme] = useState(false);
  useEffect(() => {
    if (!init) return;
    if (darkAtInit.current === null) darkAtInit.current = dark;
    else if (dark !== darkAtInit.current) setFollowTheme(true);
  }, [init, dark]);

  useEffect(() => {
    // Give the listener a turn to register before asking for the payload.
    const asking = setTimeout(() => void emitTo(MAIN_LABEL, COMPOSE_EVENTS.ready, composeId), 0);
    return () => clearTimeout(asking);
  }, [composeId]);

  return (
    <div className="composer windowed" data-window="compose" data-compose-id={composeId}>
      {init && <Composer init={init} composeId={composeId} dark={followTheme ? dark : undefined} />}
    </div>
  );
}
