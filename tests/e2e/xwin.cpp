// A small X11 tool for the end-to-end tests: finds a top-level window by its title and either
// reports whether it is mapped, asks it to close the way a window manager would
// (WM_DELETE_WINDOW), so the application's own close handling runs, or types a key chord into
// it as a keyboard would (XTest), so that GTK's accelerators see it; WebDriver's keys go to the
// web view past them.
//   larkpost_xwin state TITLE         -> prints "mapped", "unmapped" or "none"
//   larkpost_xwin close TITLE         -> exit 0 when the request was sent
//   larkpost_xwin keys TITLE CHORD    -> CHORD like ctrl+alt+u; exit 0 when it was typed
//   larkpost_xwin point TITLE X Y     -> moves the pointer (XTest) to X, Y inside the window
//   larkpost_xwin type CHORD...       -> types each chord in turn wherever the keyboard goes now
//                                        (an open menu holds it), focusing nothing
//   larkpost_xwin popups              -> prints how many pop-up windows (menus) are mapped
//   larkpost_xwin stack               -> prints the titles of the mapped top-level windows,
//                                        bottom first, one a line
//   larkpost_xwin click TITLE X Y MS  -> for MS ms at most, waits for a mapped window titled TITLE
//                                        (or "(n) TITLE") whose look is more than one colour, then
//                                        clicks the first button at X, Y inside it (XTest); prints
//                                        the ms since the epoch of the press; exit 1 if never shown
//   larkpost_xwin frames TITLE MS DIR -> for MS ms, waits for a mapped window titled TITLE (or
//                                        "(n) TITLE") and keeps each different look of it, as the
//                                        X server has its pixels, as DIR/<i>.ppm; prints "<i> <ms
//                                        since the epoch>" for each, one a line
//   larkpost_xwin park                -> moves the pointer (XTest) to the screen's bottom right
//                                        corner, away from the windows, hovering nothing
//   larkpost_xwin mark TEXT           -> keeps TEXT in a property of the root window
//   larkpost_xwin marked              -> prints that property, or nothing when it is not there
//                                        (a display that resets when its last client leaves
//                                        forgets it)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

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

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool titled(const std::string& title, const std::string& wanted) {
  if (title == wanted) return true;
  // "(5) Larkpost": the unread count before the name.
  const std::size_t close = title.find(") ");
  return title.starts_with("(") && close != std::string::npos && title.substr(close + 2) == wanted;
}

// Every window with that title, an unread count before it or not: GDK also gives its hidden client-leader window the program's
// name, so there can be more than one.
void find_titled(Display* d, Window w, const std::string& title, std::vector<Window>& out) {
  if (titled(title_of(d, w), title)) out.push_back(w);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return;
  for (unsigned int i = 0; i < n; ++i) find_titled(d, children[i], title, out);
  if (children) XFree(children);
}

// A window that goes away while it is read is an X error: the grab is then simply missed.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The mapped window with that title, if there is one now.
Window mapped_titled(Display* d, const std::string& title) {
  std::vector<Window> found;
  find_titled(d, DefaultRootWindow(d), title, found);
  for (Window w : found) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && attrs.width > 1) return w;
  }
  return 0;
}

// Whether the window's look, as the X server has it, is more than one colour.
bool drawn(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return false;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                            AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool more = false;
  for (int y = 0; y < attrs.height && !more; y += 2)
    for (int x = 0; x < attrs.width && !more; x += 2) more = XGetPixel(image, x, y) != first;
  XDestroyImage(image);
  return more;
}

int click_when_drawn(Display* d, const std::string& title, int x, int y, double ms) {
  XSetErrorHandler(ignore_errors);
  const double end = epoch_ms() + ms;
  while (epoch_ms() < end) {
    Window w = mapped_titled(d, title);
    int rx = 0, ry = 0;
    Window child = 0;
    if (w && drawn(d, w) && XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child)) {
      XTestFakeMotionEvent(d, -1, rx, ry, CurrentTime);
      const double at = epoch_ms();
      XTestFakeButtonEvent(d, 1, True, CurrentTime);
      XTestFakeButtonEvent(d, 1, False, CurrentTime);
      XSync(d, False);
      std::printf("%.1f\n", at);
      return 0;
    }
    usleep(2000);
  }
  return 1;
}

int watch_frames(Display* d, const std::string& title, double ms, const std::string& dir) {
  XSetErrorHandler(ignore_errors);
  const double end = epoch_ms() + ms;
  Window shown = 0;
  std::uint64_t last = 0;
  int kept = 0;
  while (epoch_ms() < end && kept < 200) {
    if (!shown) {
      shown = mapped_titled(d, title);
      if (!shown) {
        usleep(2000);
        continue;
      }
    }
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, shown, &attrs) || attrs.map_state != IsViewable) {
      usleep(2000);
      continue;
    }
    XImage* image = XGetImage(d, shown, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                              AllPlanes, ZPixmap);
    const double at = epoch_ms();
    if (!image) continue;
    std::string rgb;
    rgb.reserve(static_cast<std::size_t>(attrs.width) * static_cast<std::size_t>(attrs.height) * 3);
    std::uint64_t hash = 1469598103934665603ull;
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < attrs.height; ++y)
      for (int x = 0; x < attrs.width; ++x) {
        std::uint32_t word = 0;
        if (direct) std::memcpy(&word, image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line + x * 4, 4);
        const unsigned long p = direct ? word : XGetPixel(image, x, y);
        for (int shift : {16, 8, 0}) {
          const auto byte = static_cast<unsigned char>((p >> shift) & 0xff);
          rgb.push_back(static_cast<char>(byte));
          hash = (hash ^ byte) * 1099511628211ull;
        }
      }
    XDestroyImage(image);
    hash ^= static_cast<std::uint64_t>(attrs.width) << 32 | static_cast<std::uint64_t>(attrs.height);
    if (kept == 0 || hash != last) {
      std::ofstream out(dir + "/" + std::to_string(kept) + ".ppm", std::ios::binary);
      out << "P6\n" << attrs.width << ' ' << attrs.height << "\n255\n" << rgb;
      std::printf("%d %.1f\n", kept, at);
      ++kept;
      last = hash;
    }
    usleep(2000);
  }
  return 0;
}

// The display, or nothing with a line on stderr saying why it could not be opened: which display,
// the last system error, and whether the server's local socket is there (a test that fails here
// then says whether the server was gone, refused, or never named).
Display* open_display() {
  errno = 0;
  if (Display* d = XOpenDisplay(nullptr)) return d;
  const int error = errno;
  const char* name = std::getenv("DISPLAY");
  std::string socket = "(no display named)";
  if (name && name[0] == ':') {
    const std::string number(name + 1, std::strcspn(name + 1, "."));
    socket = "/tmp/.X11-unix/X" + number +
             (access(("/tmp/.X11-unix/X" + number).c_str(), F_OK) == 0 ? " is there" : " is missing");
  }
  std::fprintf(stderr, "no X display (DISPLAY=%s: %s; %s)\n", name ? name : "unset",
               error ? std::strerror(error) : "no system error", socket.c_str());
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "click") == 0) {
    Display* d = open_display();
    if (!d) return 2;
    const int status = click_when_drawn(d, argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atof(argv[5]));
    XCloseDisplay(d);
    return status;
  }
  if (argc == 5 && std::strcmp(argv[1], "frames") == 0) {
    Display* d = open_display();
    if (!d) return 2;
    const int status = watch_frames(d, argv[2], std::atof(argv[3]), argv[4]);
    XCloseDisplay(d);
    return status;
  }
  if (argc == 2 && std::strcmp(argv[1], "park") == 0) {
    Display* d = open_display();
    if (!d) return 2;
    const int screen = DefaultScreen(d);
    XTestFakeMotionEvent(d, screen, DisplayWidth(d, screen) - 1, DisplayHeight(d, screen) - 1, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
  }
  if ((argc == 3 && std::strcmp(argv[1], "mark") == 0) || (argc == 2 && std::strcmp(argv[1], "marked") == 0)) {
    Display* d = open_display();
    if (!d) return 2;
    const Atom property = XInternAtom(d, "LARKPOST_TEST_MARK", False);
    if (argc == 3) {
      XChangeProperty(d, DefaultRootWindow(d), property, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(argv[2]), static_cast<int>(std::strlen(argv[2])));
    } else {
      Atom type = None;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(d, DefaultRootWindow(d), property, 0, 1024, False, XA_STRING, &type, &format, &count,
                             &after, &value) == Success &&
          value) {
        if (type == XA_STRING && format == 8) std::printf("%.*s\n", static_cast<int>(count), value);
        XFree(value);
      }
    }
    XCloseDisplay(d);
    return 0;
  }
  const bool listing = argc == 2 && (std::strcmp(argv[1], "popups") == 0 || std::strcmp(argv[1], "stack") == 0);
  const bool typing = argc >= 3 && std::strcmp(argv[1], "type") == 0;
  const bool pointing = argc == 5 && std::strcmp(argv[1], "point") == 0;
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "keys") == 0) && !pointing && !listing && !typing) {
    std::fprintf(stderr,
                 "usage: larkpost_xwin state|close TITLE, keys TITLE CHORD, point TITLE X Y, click TITLE X Y MS, type "
                 "CHORD..., popups, stack, frames TITLE MS DIR, park, mark TEXT or marked\n");
    return 2;
  }
  Display* d = open_display();
  if (!d) return 2;
  // The application's windows come and go while they are listed or read: one gone by then is
  // passed over, not the end of this program.
  XSetErrorHandler(ignore_errors);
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
  find_titled(d, DefaultRootWindow(d), argv[2], found);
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
  if (pointing) {
    bool moved = false;
    for (Window w : found) {
      XWindowAttributes attrs;
      int x = 0, y = 0;
      Window child = 0;
      if (moved || !XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) continue;
      if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), std::atoi(argv[3]), std::atoi(argv[4]), &x, &y, &child))
        continue;
      XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
      XSync(d, False);
      moved = true;
    }
    XCloseDisplay(d);
    return moved ? 0 : 1;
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
