#include "commands/window_commands.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <future>
#include <memory>

#include "platform/framework/native.hpp"

namespace commands {

namespace fw = platform::framework;
using platform::json::Value;
using platform::runtime::Task;

namespace {

// The scheme of a URL, lower-cased; empty when the text has none.
std::string scheme_of(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme[0]))) return {};
  for (char& ch : scheme) {
    auto u = static_cast<unsigned char>(ch);
    if (!(std::isalnum(u) || ch == '+' || ch == '-' || ch == '.')) return {};
    ch = static_cast<char>(std::tolower(u));
  }
  return scheme;
}

}  // namespace

// Only the interface itself loads in our windows: its own scheme, blank pages, and the inline
// documents the reader shows mail in. Every other URL is refused; a link the user clicked is
// handed to the system, while a navigation a page started on its own (a message's refresh, a
// form, a script) goes nowhere.
bool navigation_guard(const std::string& url, bool user_clicked) {
  std::string scheme = scheme_of(url);
  if (scheme == "app" || scheme == "about" || scheme == "data" || scheme == "blob") return true;
  if (user_clicked) open_external_url(fw::App::get(), url);
  return false;
}

void new_window_handler(const std::string& url, bool user_clicked) {
  if (user_clicked) open_external_url(fw::App::get(), url);
}

void open_external_url(fw::App& app, const std::string& url) {
  std::string scheme = scheme_of(url);
  if (scheme == "http" || scheme == "https" || scheme == "tel") {
    fw::opener::open_url(url);
  } else if (scheme == "mailto") {
    app.emit_all("compose-mailto", url);
  }
}

fw::WindowBuilder attach_link_handlers(fw::App&, fw::WindowBuilder builder) {
  builder.navigation_guard = navigation_guard;
  builder.new_window_handler = new_window_handler;
  return builder;
}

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

void show_main_window(fw::App& app) {
  auto main = app.window("main");
  if (!main) return;
  main->unminimize();
  main->show();
  main->focus();
}

}  // namespace commands
