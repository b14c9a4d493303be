// Window events: closing the main window hides it (after leaving full screen first), other
// windows close normally, and navigation is limited to the interface's own pages.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/run.hpp"
#include "app/windows.hpp"

namespace fw = platform::framework;

namespace {

class FakeWindow final : public fw::Window {
public:
  explicit FakeWindow(std::string label, bool fullscreen = false) : label_(std::move(label)), fullscreen_(fullscreen) {}
  const std::string& label() const override { return label_; }
  void show() override { visible_ = true; }
  void hide() override {
    visible_ = false;
    hides++;
  }
  void unminimize() override {}
  void focus() override {}
  bool is_visible() const override { return visible_; }
  bool is_fullscreen() const override { return fullscreen_; }
  void unfullscreen() override {
    fullscreen_ = false;
    unfullscreens++;
  }
  void set_title(const std::string&) override {}
  std::pair<int, int> outer_position() const override { return {0, 0}; }
  std::pair<int, int> outer_size() const override { return {0, 0}; }
  double scale_factor() const override { return 1; }
  void set_position(int, int) override {}
  void set_zoom(double) override {}
  void destroy() override {}
  void emit(const std::string&, const fw::Json&) override {}
  std::string uri() const override { return {}; }

  int hides = 0;
  int unfullscreens = 0;

private:
  std::string label_;
  bool visible_ = true;
  bool fullscreen_;
};

fw::WindowEvent close_request() {
  fw::WindowEvent ev;
  ev.kind = fw::WindowEvent::Kind::CloseRequested;
  return ev;
}

}  // namespace

TEST(WindowEvents, ClosingMainHidesItAndKeepsItAlive) {
  auto main = std::make_shared<FakeWindow>("main");
  auto ev = close_request();
  app::on_window_event(*main, ev);
  EXPECT_TRUE(ev.close_prevented);
  EXPECT_FALSE(main->is_visible());
  EXPECT_EQ(main->hides, 1);
}

TEST(WindowEvents, OtherWindowsCloseNormally) {
  // Labels that merely look like the main window or a compose window get no special handling.
  for (const char* label : {"settings", "mainx", "Main", "compose", "compose-1f2e"}) {
    auto w = std::make_shared<FakeWindow>(label);
    auto ev = close_request();
    app::on_window_event(*w, ev);
    EXPECT_FALSE(ev.close_prevented) << label;
    EXPECT_TRUE(w->is_visible()) << label;
  }
}

TEST(WindowEvents, ClosingMainInFullScreenLeavesItFirstAndHidesLater) {
  auto main = std::make_shared<FakeWindow>("main", true);
  auto ev = close_request();
  app::on_window_event(*main, ev);
  EXPECT_TRUE(ev.close_prevented);
  EXPECT_EQ(main->unfullscreens, 1);
  EXPECT_EQ(main->hides, 0);  // not at once: the hide follows once full screen is left
  // The delayed hide is posted to the main loop; run it until it has happened.
  for (int i = 0; i < 500 && main->hides == 0; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(main->hides, 1);
}

TEST(Links, OnlyTheInterfaceLoadsInOurWindows) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/index.html?compose=1f2e", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"data:text/html,hi", true},
      {"blob:app://localhost/5d1c", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"ipc://localhost/", false},
      {"other-app://open", false},
      {"", false},
      {"no scheme here", false},
  };
  // Refused web links are handed to the system's browser, so they are covered end to end with a
  // recorder as the browser; these refusals hand nothing on.
  for (const auto& c : cases) EXPECT_EQ(commands::navigation_guard(c.url), c.allowed) << c.url;
}
