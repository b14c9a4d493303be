// Page zoom: the 13 steps, zoom.json, and the menu events that change it or go to the pages.
#include <charconv>
#include <cstdio>
#include <ranges>

#include "menu/menu.hpp"
#include "platform/files/files.hpp"
#include "platform/framework/native.hpp"

namespace menu {

namespace fw = platform::framework;

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
}  // namespace

std::optional<double> parse_zoom(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  std::size_t i = 0;
  while (i < t.size() && blank(t[i])) ++i;
  if (i == t.size() || !(t[i] == '-' || (t[i] >= '0' && t[i] <= '9'))) return std::nullopt;
  auto v = platform::json::parse(t);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

double load_zoom(const std::filesystem::path& path) {
  auto text = platform::files::read_file(path);
  std::optional<std::string_view> view;
  if (text) view = *text;
  auto n = parse_zoom(view);
  if (n && *n >= 0.25 && *n <= 3.0) return *n;
  return 1.0;
}

std::string format_zoom(double level) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, level, std::chars_format::fixed);
  if (r.ec != std::errc()) return "1";
  return std::string(buf, r.ptr);
}

double zoom_in(double level) {
  for (double s : ZOOM_STEPS)
    if (s > level + 0.001) return s;
  return level;
}

double zoom_out(double level) {
  for (double step : std::views::reverse(ZOOM_STEPS))
    if (step < level - 0.001) return step;
  return level;
}

std::expected<void, std::string> save_zoom(const std::filesystem::path& path, double level) {
  auto parent = platform::files::create_parent(path);
  if (!parent) return parent;
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return platform::files::replace(path, tmp, format_zoom(level));
}

void apply_zoom(fw::App& app, fw::Window& window) {
  auto zoom = app.state<Zoom>();
  if (!zoom) return;
  double level;
  {
    std::lock_guard lock(zoom->mutex);
    level = zoom->level;
  }
  window.set_zoom(level);
}

void apply_saved_zoom(fw::App& app) {
  if (auto main = app.window("main")) apply_zoom(app, *main);
}

namespace {

void change_zoom(fw::App& app, std::string_view id) {
  auto zoom = app.state<Zoom>();
  if (!zoom) return;
  std::lock_guard lock(zoom->mutex);
  double c = zoom->level;
  double next = id == "zoom-in" ? zoom_in(c) : id == "zoom-out" ? zoom_out(c) : 1.0;
  zoom->level = next;
  for (auto& w : app.windows()) w->set_zoom(next);
  if (auto saved = save_zoom(zoom->path, next); !saved)
    std::fprintf(stderr, "[menu] could not save the zoom level: %s\n", saved.error().c_str());
}

// The compose or settings window that has the focus, if one has.
std::shared_ptr<fw::Window> focused_other_window(fw::App& app) {
  for (auto& w : app.windows()) {
    const std::string& label = w->label();
    if (!(label.starts_with("compose-") || label == "settings")) continue;
    if (fw::is_focused(*w)) return w;
  }
  return nullptr;
}

}  // namespace

bool view_choice(std::string_view id) {
  return id == "toggle-sidebar" || id == "toggle-unread-only" || id == "toggle-threading" || id == "theme-system" ||
         id == "theme-light" || id == "theme-dark" || id == "toggle-light-reader";
}

void on_menu_event(fw::App& app, std::string_view id) {
  if (id == "zoom-in" || id == "zoom-out" || id == "zoom-reset") {
    change_zoom(app, id);
    return;
  }
  if (id == "select-all") {
    if (auto focused = focused_other_window(app)) {
      app.emit_to(focused->label(), "compose-menu", platform::json::Value("select-all"));
      return;
    }
  }
  if (id == "paste-match-style") {
    auto w = fw::active_window();
    if (!w) return;
    if (WebKitWebView* view = fw::native_web_view(*w))
      webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
    return;
  }
  if (id.starts_with("theme-")) {
    // The window the theme was chosen in takes it first; the main window keeps the setting and
    // passes it on to the others.
    if (auto w = fw::active_window(); w && (w->label().starts_with("compose-") || w->label() == "settings"))
      app.emit_to(w->label(), "compose-menu", platform::json::Value(std::string(id)));
  }
  // A view choice changes how the windows look, not what the user works on: the main window takes
  // it where it is, under the window it was chosen in.
  if (!view_choice(id))
    if (auto hooks = app.state<Hooks>(); hooks && hooks->show_main_window) hooks->show_main_window(app);
  app.emit_to("main", "menu", platform::json::Value(std::string(id)));
}

}  // namespace menu
