import { StrictMode, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { chooseWindow } from "./shell/windowKind";
import { resolveTheme } from "./shell/theme";
import { loadSettings } from "./settings/settings";
import { holdUntilFirstPaint } from "./main/firstPaint";
import { currentWindow } from "./bridge";
import { logFailure } from "./shell/report";
import { askFirstFolders } from "./main/useMailbox";
import { MainWindow } from "./windows/MainWindow";

// Named in the page's timeline, for whoever measures the start (bench/launch --frame).
performance.mark("larkpost:main-script");

const windowKind = chooseWindow(window.location.search);

// Paint the first frame in the right colours, before React has rendered anything.
document.documentElement.setAttribute("data-theme", resolveTheme(loadSettings().theme));

// Each page is one kind of window: the others' code is loaded only by the windows that show it. A
// window's code is loaded before its first render rather than behind a Suspense boundary: React holds
// content that replaces a fallback back for a moment, which a compose window spent doing nothing.
async function rootFor(kind: typeof windowKind): Promise<ReactNode> {
  switch (kind.kind) {
    case "compose": {
      const { ComposeWindow } = await import("./windows/ComposeWindow");
      return <ComposeWindow composeId={kind.composeId} />;
    }
    case "settings": {
      const { SettingsWindow } = await import("./windows/SettingsWindow");
      return <SettingsWindow initialTab={kind.tab} />;
    }
    case "main":
      return <MainWindow />;
  }
}

// The first render runs as soon as the window's code is there, inside this script for the main
// window, rather than in a later task that React schedules: in between, the browser would spend a
// turn on the empty page, and the first screen would come that much later.
function render(content: ReactNode) {
  const root = createRoot(document.getElementById("root")!);
  performance.mark("larkpost:first-render");
  flushSync(() => root.render(<StrictMode>{content}</StrictMode>));
  performance.mark("larkpost:first-commit");
}

if (windowKind.kind === "main") {
  holdUntilFirstPaint();
  askFirstFolders();
  // A copy of the first screen, if the page holds one, has been painted before this script ran
  // (boot.ts): React replaces it with the same screen at once.
  render(<MainWindow />);
  // The window shows its picture of the last run's screen until this frame of the same screen is
  // on screen: it goes once the browser has painted it.
  requestAnimationFrame(() =>
    setTimeout(() => void currentWindow.painted().catch(logFailure("Reporting the first frame")), 0),
  );
} else {
  void rootFor(windowKind).then(render);
}
