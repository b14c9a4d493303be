// A small X11 tool for the end-to-end tests: finds a top-level window by its title and either
// reports whether it is mapped, asks it to close the way a window manager would
// (WM_DELETE_WINDOW), so the application's own close handling runs, or types a key chord into
// it as a keyboard would (XTest), so that GTK's accelerators see it; WebDriver's keys go to the
// web view past them.
//   larkpost_xwin state TITLE         -> prints "mapped", "unmapped" or "none"
//   larkpost_xwin close TITLE         -> exit 0 when the request was sent
//   larkpost_xwin keys TITLE CHORD    -> CHORD like ctrl+alt+u; exit 0 when it was typed
//   larkpost_xwin type CHORD...       -> types each chord in turn wherever the keyboard goes now
//                                        (an open menu holds it), focusing nothing
//   larkpost_xwin popups              -> prints how many pop-up windows (menus) are mapped
//   larkpost_xwin stack               -> prints the titles of the mapped top-level windows,
//                                        bottom first, one a line
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Every window with that title: GDK also gives its hidden client-leader window the program's
// name, so there can be more than one.
void find(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    if (title == name) out.push_back(w);
    XFree(name);
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) find(d, children[i], title, out);
  if (children) XFree(children);
}

// Presses the chord's keys in order, then releases them in reverse.
bool press_chord(Display* d, const std::string& chord) {
  std::vector<KeyCode> codes;
  std::size_t start = 0;
  while (start <= chord.size()) {
    std::size_t plus = chord.find('+', start);
    std::string part = chord.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    KeySym sym = part == "ctrl"    ? XK_Control_L
                 : part == "alt"   ? XK_Alt_L
                 : part == "shift" ? XK_Shift_L
                                   : XStringToKeysym(part.c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (code == 0) return false;
    codes.push_back(code);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
  for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(d, *c, False, CurrentTime);
  XSync(d, False);
  return true;
}

// Focuses the window and types the chord into it.
bool type_chord(Display* d, Window w, const std::string& chord) {
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  usleep(100 * 1000);
  return press_chord(d, chord);
}

// The title of a top-level window: without a window manager the root's children are the
// toplevels themselves, and a window's name may sit on it or on a child.
std::string title_of(Display* d, Window w) {
  char* name = nullptr;
  std::string out;
  if (XFetchName(d, w, &name) && name) {
    out = name;
    XFree(name);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool listing = argc == 2 && (std::strcmp(argv[1], "popups") == 0 || std::strcmp(argv[1], "stack") == 0);
  const bool typing = argc >= 3 && std::strcmp(argv[1], "type") == 0;
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "keys") == 0) && !listing && !typing) {
    std::fprintf(stderr, "usage: larkpost_xwin state|close TITLE, keys TITLE CHORD, type CHORD..., popups or stack\n");
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  if (typing) {
    bool typed = true;
    for (int i = 2; i < argc && typed; ++i) {
      typed = press_chord(d, argv[i]);
      usleep(150 * 1000);
    }
    XCloseDisplay(d);
    return typed ? 0 : 1;
  }
  if (listing) {
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    int popups = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attrs;
        if (!XGetWindowAttributes(d, children[i], &attrs) || attrs.map_state != IsViewable) continue;
        if (attrs.override_redirect) {
          ++popups;
          continue;
        }
        if (std::strcmp(argv[1], "stack") == 0) std::puts(title_of(d, children[i]).c_str());
      }
      if (children) XFree(children);
    }
    if (std::strcmp(argv[1], "popups") == 0) std::printf("%d\n", popups);
    XCloseDisplay(d);
    return 0;
  }
  std::vector<Window> found;
  find(d, DefaultRootWindow(d), argv[2], found);
  if (std::strcmp(argv[1], "state") == 0) {
    bool mapped = false;
    for (Window w : found) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) mapped = true;
    }
    std::puts(found.empty() ? "none" : mapped ? "mapped" : "unmapped");
    XCloseDisplay(d);
    return 0;
  }
  if (found.empty()) {
    XCloseDisplay(d);
    return 1;
  }
  if (std::strcmp(argv[1], "keys") == 0) {
    bool typed = false;
    for (Window w : found) {
      XWindowAttributes attrs;
      if (!typed && XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable)
        typed = type_chord(d, w, argv[3]);
    }
    XCloseDisplay(d);
    return typed ? 0 : 1;
  }
  for (Window w : found) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &ev);
  }
  XFlush(d);
  XCloseDisplay(d);
  return 0;
}
