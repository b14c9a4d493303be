import { StrictMode, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import "./styles/app.css";
import { chooseWindow } from "./shell/windowKind";
import { resolveTheme } from "./shell/theme";
import { loadSettings } from "./settings/settings";
import { holdUntilFirstPaint } from "./main/firstPaint";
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

// The core may have served the page with a copy of the last first screen inside the root (see
// main/firstScreenCopy.ts). The browser then gets one frame to paint it before React replaces it with
// the same screen, or the rows would wait for React's first render after all. A page that paints no
// frame (not shown yet) is rendered after a short while anyway.
const COPY_FRAME_LIMIT_MS = 100;

function afterCopyPainted(then: () => void) {
  if (!document.querySelector("[data-first-screen-copy]")) return then();
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    then();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, COPY_FRAME_LIMIT_MS);
}

if (windowKind.kind === "main") {
  holdUntilFirstPaint();
  askFirstFolders();
  afterCopyPainted(() => render(<MainWindow />));
} else {
  void rootFor(windowKind).then(render);
}
