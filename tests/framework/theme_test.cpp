// The page windows' own background, which shows before their web views have drawn anything: the
// colour of the page theme the windows show, not GTK's theme's, in both themes and after a change.
// Runs with a display (scripts/with-desktop).
#include <gtest/gtest.h>

#include <string>

#include "platform/framework/internal.hpp"

namespace fw = platform::framework;

namespace {

// The background GTK gives a page window now, as "rgb(r,g,b)".
std::string page_window_background() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, fw::detail::kPageWindowClass);
  GdkRGBA* colour = nullptr;
  gtk_style_context_get(style, GTK_STATE_FLAG_NORMAL, "background-color", &colour, nullptr);
  std::string out = colour ? gdk_rgba_to_string(colour) : "none";
  if (colour) gdk_rgba_free(colour);
  gtk_widget_destroy(window);
  return out;
}

}  // namespace

TEST(PageWindowBackground, IsThePageThemesColourInEitherTheme) {
  int argc = 0;
  ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "no display: run under scripts/with-desktop";
  auto& c = fw::detail::core();
  c.config.page_theme =
      fw::AppConfig::PageTheme{.attribute = "data-theme", .dark_background = "#1e1e1e", .light_background = "#ffffff"};
  GtkSettings* settings = gtk_settings_get_default();
  ASSERT_NE(settings, nullptr);
  struct Case {
    gboolean dark;
    const char* background;
  };
  const std::vector<Case> cases = {{FALSE, "rgb(255,255,255)"}, {TRUE, "rgb(30,30,30)"}, {FALSE, "rgb(255,255,255)"}};
  for (const auto& k : cases) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", k.dark, "gtk-theme-name", "Adwaita", nullptr);
    fw::detail::paint_windows(c);
    EXPECT_EQ(page_window_background(), k.background) << (k.dark ? "dark" : "light");
  }
}
