// The windows' theme from the first frame on. A page says which theme it wants only once its
// scripts run, well after WebKit painted its first frame; the choice is therefore kept across runs
// (a small file in the data folder), applied to GTK before any window exists, named on the <html>
// element of every page served, and painted as the web views' background before a page has drawn.

#include "platform/files/files.hpp"
#include "platform/framework/internal.hpp"

namespace platform::framework {

namespace detail {

namespace {

std::optional<std::filesystem::path> choice_path() {
  auto dir = app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / "window-theme";
}

// "dark", "light", or none for the system's choice.
std::optional<bool> read_choice() {
  auto path = choice_path();
  if (!path) return std::nullopt;
  auto text = platform::files::read_file(*path, {.max_bytes = 16});
  if (!text) return std::nullopt;
  if (*text == "dark") return true;
  if (*text == "light") return false;
  return std::nullopt;
}

void write_choice(std::optional<bool> dark) {
  auto path = choice_path();
  if (!path) return;
  const std::string text = dark ? (*dark ? "dark" : "light") : "system";
  if (!platform::files::create_parent(*path)) return;
  // Not keeping it costs the next start its first colour only.
  (void)platform::files::replace_with_own_tmp(*path, text);
}

void set_gtk_preference(std::optional<bool> dark) {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return;
  if (dark)
    g_object_set(s, "gtk-application-prefer-dark-theme", *dark ? TRUE : FALSE, nullptr);
  else
    gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
}

}  // namespace

bool dark_preferred() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark || (theme && g_strrstr(theme, "-dark") != nullptr);
  g_free(theme);
  return dark;
}

void restore_theme(Core& c) {
  c.forced_dark = read_choice();
  if (c.forced_dark) set_gtk_preference(c.forced_dark);
  paint_windows(c);
}

void choose_theme(Core& c, std::optional<bool> dark) {
  // Every window sends its theme when it opens; asking GTK again for the same restyles every
  // window for nothing.
  if (dark == c.forced_dark) return;
  c.forced_dark = dark;
  set_gtk_preference(dark);
  write_choice(dark);
  paint_windows(c);
  for (auto& [label, w] : c.windows) paint_background(c, w->web_view());
}

void paint_background(Core& c, WebKitWebView* view) {
  if (!view || !c.config.page_theme) return;
  const std::string& colour =
      dark_preferred() ? c.config.page_theme->dark_background : c.config.page_theme->light_background;
  GdkRGBA rgba{};
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  webkit_web_view_set_background_color(view, &rgba);
}

void paint_windows(Core& c) {
  if (!c.config.page_theme) return;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  const std::string& colour =
      dark_preferred() ? c.config.page_theme->dark_background : c.config.page_theme->light_background;
  GdkRGBA rgba{};
  if (colour.empty() || !gdk_rgba_parse(&rgba, colour.c_str())) return;
  if (!c.window_background) {
    c.window_background = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(c.window_background),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  // The colour as GDK writes it, whatever the configuration said.
  gchar* text = gdk_rgba_to_string(&rgba);
  const std::string css = std::string("window.") + kPageWindowClass + " { background-color: " + text + "; }";
  g_free(text);
  gtk_css_provider_load_from_data(c.window_background, css.c_str(), -1, nullptr);
}

std::string with_theme_attribute(Core& c, std::string_view page) {
  if (!c.config.page_theme || c.config.page_theme->attribute.empty()) return {};
  static constexpr std::string_view kHtml = "<html";
  auto at = page.find(kHtml);
  if (at == std::string_view::npos) return {};
  std::string out;
  out.reserve(page.size() + 32);
  out.append(page.substr(0, at + kHtml.size()));
  out += ' ';
  out += c.config.page_theme->attribute;
  out += dark_preferred() ? "=\"dark\"" : "=\"light\"";
  out.append(page.substr(at + kHtml.size()));
  return out;
}

}  // namespace detail

std::string window_theme() { return detail::dark_preferred() ? "dark" : "light"; }

}  // namespace platform::framework
