import { useEffect, useRef, useState } from "react";
import { emitTo } from "../bridge";
import { Composer, type ComposeInit } from "../compose/Composer";
import { COMPOSE_EVENTS, MAIN_LABEL } from "../shell/events";
import { useEvent, useInterfaceSettings } from "../shell/hooks";
import { useWindowTheme } from "../shell/theme";

export function ComposeWindow({ composeId }: { composeId: string }) {
  // Compose windows read the settings once, for their theme; the rest comes from the main window.
  const [settings] = useInterfaceSettings(null);
  useWindowTheme(settings.theme);

  const [init, setInit] = useState<ComposeInit | null>(null);
  const taken = useRef(false);
  // The first payload wins: a second one would reset what the user has typed.
  useEvent<ComposeInit>(COMPOSE_EVENTS.init, (payload) => {
    if (taken.current || !payload || typeof payload !== "object") return;
    taken.current = true;
    setInit(payload);
  });
  useEffect(() => {
    // Give the listener a turn to register before asking for the payload.
    const asking = setTimeout(() => void emitTo(MAIN_LABEL, COMPOSE_EVENTS.ready, composeId), 0);
    return () => clearTimeout(asking);
  }, [composeId]);

  return (
    <div className="composer windowed" data-window="compose" data-compose-id={composeId}>
      {init && <Composer init={init} composeId={composeId} />}
    </div>
  );
}
