import { useInterfaceSettings } from "../shell/hooks";
import { useWindowTheme } from "../shell/theme";

export function ComposeWindow({ composeId }: { composeId: string }) {
  // Compose windows read the settings once, for their theme; the rest comes from the main window.
  const [settings] = useInterfaceSettings(null);
  useWindowTheme(settings.theme);

  return <div className="composer windowed" data-window="compose" data-compose-id={composeId} />;
}
