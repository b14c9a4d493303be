#include "app/windows.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "app/router.hpp"
#include "app/run.hpp"
#include "menu/menu.hpp"
#include "platform/framework/native.hpp"

namespace app {

using core::AppError;
using core::Result;
using core::fail;

namespace fw = platform::framework;
using platform::json::Value;
using platform::runtime::Task;

namespace {

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Runs f on the main thread and waits for it from a blocking-pool thread. A job the main loop
// drops unrun (the program is ending) answers "the window could not be reached".
template <typename F>
Task<Result<Value>> on_main(F f) {
  auto job = [f = std::move(f)]() mutable -> Result<Value> {
    auto promise = std::make_shared<std::promise<Result<Value>>>();
    auto answer = promise->get_future();
    fw::post_main([promise = std::move(promise), f = std::move(f)]() mutable {
      try {
        promise->set_value(f());
      } catch (...) {
        promise->set_value(fail(AppError::message("the window could not be reached")));
      }
    });
    try {
      return answer.get();
    } catch (...) {
      return fail(AppError::message("the window could not be reached"));
    }
  };
  auto done = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!done) co_return fail(AppError::message(done.error()));
  co_return std::move(*done);
}

}  // namespace

std::pair<int, int> cascade_position(int x, int y, int w, int h, double scale, std::size_t open_compose) {
  if (!(scale > 0)) scale = 1;
  double k = 24.0 * static_cast<double>(open_compose % 8);
  double left = x / scale + std::max((w / scale - 760) / 2, 0.0) + k;
  double top = y / scale + std::max((h / scale - 640) / 2, 0.0) + k;
  return {static_cast<int>(std::lround(left)), static_cast<int>(std::lround(top))};
}

bool valid_compose_id(std::string_view id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) { return c == '-' || ascii_alnum(c); });
}

bool valid_settings_tab(std::string_view tab) { return std::all_of(tab.begin(), tab.end(), ascii_alnum); }

Result<Value> focus_main_window_command(NoArgs) {
  show_main_window(fw::App::get());
  return Value();
}

Task<Result<Value>> open_compose_window_command(ComposeWindowArgs args) {
  if (!valid_compose_id(args.id)) co_return fail(AppError::message("Invalid compose window id"));
  auto build = [id = std::move(args.id)]() -> Result<Value> {
    fw::App& app = fw::App::get();
    fw::WindowBuilder builder;
    builder.config.label = "compose-" + id;
    builder.config.url = "index.html?compose=" + id;
    builder.config.title = "New Message";
    builder.config.width = 760;
    builder.config.height = 640;
    builder.config.min_width = 520;
    builder.config.min_height = 380;
    // Starting a web process of its own, in its sandbox, was most of the time a compose window took
    // to appear. The composer is a page of the same interface and origin as the main window, under
    // the same policy and sandbox, so it runs in the main window's process.
    builder.share_process_with = "main";
    builder = attach_link_handlers(app, std::move(builder));
    if (auto main = app.window("main")) {
      auto [x, y] = main->outer_position();
      auto [w, h] = main->outer_size();
      std::size_t open = 0;
      for (const auto& other : app.windows())
        if (other->label().size() >= 8 && other->label().starts_with("compose-")) ++open;
      builder.config.position = cascade_position(x, y, w, h, main->scale_factor(), open);
    }
    auto window = app.build_window(std::move(builder));
    if (!window) return fail(AppError::message(window.error()));
    menu::apply_zoom(app, **window);
    return Value();
  };
  co_return co_await on_main(std::move(build));
}

Result<Value> focus_compose_window_command(ComposeWindowArgs args) {
  auto window = fw::App::get().window("compose-" + args.id);
  if (!window) return fail(AppError::message("That message window is closed"));
  window->unminimize();
  window->focus();
  return Value();
}

Task<Result<Value>> open_settings_window_command(SettingsWindowArgs args) {
  if (!valid_settings_tab(args.tab)) co_return fail(AppError::message("Invalid settings tab"));
  auto open = [tab = std::move(args.tab)]() -> Result<Value> {
    fw::App& app = fw::App::get();
    if (auto window = app.window("settings")) {
      window->unminimize();
      window->show();
      if (!tab.empty()) app.emit_to("settings", "settings-tab", Value(tab));
      window->focus();
      return Value();
    }
    fw::WindowBuilder builder;
    builder.config.label = "settings";
    builder.config.url = "index.html?settings=" + (tab.empty() ? std::string("accounts") : tab);
    builder.config.title = "Settings";
    builder.config.width = 780;
    builder.config.height = 720;
    builder.config.min_width = 600;
    builder.config.min_height = 480;
    builder.config.center = true;
    builder = attach_link_handlers(app, std::move(builder));
    auto window = app.build_window(std::move(builder));
    if (!window) return fail(AppError::message(window.error()));
    menu::apply_zoom(app, **window);
    return Value();
  };
  co_return co_await on_main(std::move(open));
}

Result<Value> update_menu_state_command(MenuStateArgs args) {
  if (auto handles = fw::App::get().state<menu::MenuHandles>()) menu::apply_menu_state(*handles, args.state);
  return Value();
}

void on_window_event(fw::Window& window, fw::WindowEvent& event) {
  const std::string& label = window.label();
  if (label.size() >= 8 && label.starts_with("compose-")) {
    if (event.kind == fw::WindowEvent::Kind::Destroyed) fw::App::get().emit_to("main", "compose-closed", label);
    return;
  }
  if (label == "main" && event.kind == fw::WindowEvent::Kind::CloseRequested) {
    event.prevent_close();
    if (window.is_fullscreen()) {
      window.unfullscreen();
      // Hiding a window that is still leaving full screen leaves an empty full-screen space
      // behind on some desktops, so the hide waits until the transition is over.
      std::thread(hide_after_fullscreen, window.shared_from_this()).detach();
      return;
    }
    window.hide();
  }
}

void hide_after_fullscreen(std::shared_ptr<fw::Window> window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  fw::post_main([window = std::move(window)] { window->hide(); });
}

void show_main_window(fw::App& app) {
  auto main = app.window("main");
  if (!main) return;
  main->unminimize();
  main->show();
  main->focus();
}

}  // namespace app
