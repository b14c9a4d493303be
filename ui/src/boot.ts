// The page's entry. The core may serve the main window's page with a copy of its last first screen
// inside the root (see main/firstScreenCopy.ts): the browser then paints that copy before it reads
// the interface's code, whose compiling and first run held the copy's first frame back by about a
// tenth of a second. Without a copy the interface loads at once. The style sheet is the entry's, so
// it stays a link in the page's head that the first frame waits for.
import "./styles/app.css";

// A page that paints no frame (not shown yet) loads the interface after this anyway.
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

afterCopyPainted(() => void import("./main"));
