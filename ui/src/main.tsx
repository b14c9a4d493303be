import { lazy, StrictMode, Suspense } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import { chooseWindow } from "./shell/windowKind";
import { resolveTheme } from "./shell/theme";
import { loadSettings } from "./settings/settings";
import { askFirstFolders } from "./main/useMailbox";
import { MainWindow } from "./windows/MainWindow";

// Each page is one kind of window: the others' code is loaded only by the windows that show it.
const ComposeWindow = lazy(() => import("./windows/ComposeWindow").then((m) => ({ default: m.ComposeWindow })));
const SettingsWindow = lazy(() => import("./windows/SettingsWindow").then((m) => ({ default: m.SettingsWindow })));

const windowKind = chooseWindow(window.location.search);

// Paint the first frame in the right colours, before React has rendered anything.
document.documentElement.setAttribute("data-theme", resolveTheme(loadSettings().theme));

function rootFor(kind: typeof windowKind) {
  switch (kind.kind) {
    case "compose":
      return (
        <Suspense fallback={null}>
          <ComposeWindow composeId={kind.composeId} />
        </Suspense>
      );
    case "settings":
      return (
        <Suspense fallback={null}>
          <SettingsWindow initialTab={kind.tab} />
        </Suspense>
      );
    case "main":
      return <MainWindow />;
  }
}

// The first render runs now, inside this script, rather than in a later task that React schedules:
// in between, the browser would spend a turn on the empty page, and the first screen would come
// that much later.
if (windowKind.kind === "main") askFirstFolders();
const root = createRoot(document.getElementById("root")!);
flushSync(() => root.render(<StrictMode>{rootFor(windowKind)}</StrictMode>));
