// The page's entry. The core may serve the main window's page with a copy of its last first screen
// inside the root (see main/firstScreenCopy.ts): the browser then paints that copy before it reads
// the interface's code, whose compiling and first run held the copy's first frame back by about a
// tenth of a second. Without a copy the interface loads at once. The style sheet is the entry's, so
// it stays a link in the page's head that the first frame waits for.
import "./styles/app.css";
import { prepareDateFormats } from "./shell/dateFormats";
import { chooseWindow } from "./shell/windowKind";

// Named in the page's timeline, for whoever measures the start (bench/launch --frame).
performance.mark("larkpost:entry");

// The style sheet's default variables are the dark theme's. The core names the theme on the
// document element as the pages last chose it; the setting itself decides should the two differ,
// before the interface's code (which keeps it current from then on) has even been read.
function applyStoredTheme() {
  let setting: unknown;
  try {
    setting = (JSON.parse(localStorage.getItem("larkpost.settings") ?? "{}") as { theme?: unknown } | null)?.theme;
  } catch {
    setting = undefined;
  }
  let theme = setting;
  if (theme !== "light" && theme !== "dark") {
    try {
      theme = window.matchMedia("(prefers-color-scheme: dark)").matches ? "dark" : "light";
    } catch {
      theme = "light";
    }
  }
  if (document.documentElement.getAttribute("data-theme") !== theme) document.documentElement.setAttribute("data-theme", theme as string);
}
applyStoredTheme();

// A page that paints no frame (not shown yet) loads the interface after this anyway.
const COPY_FRAME_LIMIT_MS = 100;

function afterCopyPainted(then: () => void) {
  if (!document.querySelector("[data-first-screen-copy]")) return then();
  // Named in the page's timeline: the page came with a copy (none under the window's picture).
  performance.mark("larkpost:first-screen-copy");
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    then();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, COPY_FRAME_LIMIT_MS);
}

afterCopyPainted(() => {
  performance.mark("larkpost:main-asked");
  void import("./main");
  // The main chunk arrives from the core in pieces; meanwhile the list's first date format loads
  // the locale's data, which React's first render of the rows would otherwise wait for.
  if (chooseWindow(window.location.search).kind === "main") prepareDateFormats();
});
