import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import { chooseWindow } from "./shell/windowKind";
import { resolveTheme } from "./shell/theme";
import { loadSettings } from "./settings/settings";
import { MainWindow } from "./windows/MainWindow";
import { ComposeWindow } from "./windows/ComposeWindow";
import { SettingsWindow } from "./windows/SettingsWindow";

const windowKind = chooseWindow(window.location.search);

// Paint the first frame in the right colours, before React has rendered anything.
document.documentElement.setAttribute("data-theme", resolveTheme(loadSettings().theme));

function rootFor(kind: typeof windowKind) {
  switch (kind.kind) {
    case "compose":
      return <ComposeWindow composeId={kind.composeId} />;
    case "settings":
      return <SettingsWindow initialTab={kind.tab} />;
    case "main":
      return <MainWindow />;
  }
}

createRoot(document.getElementById("root")!).render(<StrictMode>{rootFor(windowKind)}</StrictMode>);
