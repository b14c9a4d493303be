#pragma once
// The application's windows: the main window's life (closing hides it, a destroyed compose window
// is announced to it, bringing it back), and the window commands of the interface: the compose
// and settings windows and the menu state.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "menu/menu.hpp"
#include "platform/framework/framework.hpp"
#include "platform/runtime/runtime.hpp"

namespace app {

using commands::arg;
using commands::NoArgs;
using core::Result;

// Where a new compose window goes over a main window at (x, y) of size (w, h) in device pixels
// at `scale`, with `open_compose` compose windows already open; logical points.
std::pair<int, int> cascade_position(int x, int y, int w, int h, double scale, std::size_t open_compose);

bool valid_compose_id(std::string_view id);
bool valid_settings_tab(std::string_view tab);

// Window events: closing `main` hides it; a destroyed compose window is announced to `main`.
void on_window_event(platform::framework::Window& window, platform::framework::WindowEvent& event);
void show_main_window(platform::framework::App& app);
void hide_after_fullscreen(std::shared_ptr<platform::framework::Window> window);

Result<platform::json::Value> focus_main_window_command(NoArgs);

// open_compose_window and focus_compose_window: the compose window's id.
struct ComposeWindowArgs {
  std::string id;
  static constexpr auto keys() { return std::tuple{arg("id", &ComposeWindowArgs::id)}; }
};
platform::runtime::Task<Result<platform::json::Value>> open_compose_window_command(ComposeWindowArgs args);
Result<platform::json::Value> focus_compose_window_command(ComposeWindowArgs args);

// An empty tab opens the first one.
struct SettingsWindowArgs {
  std::string tab;
  static constexpr auto keys() { return std::tuple{arg("tab", &SettingsWindowArgs::tab)}; }
};
platform::runtime::Task<Result<platform::json::Value>> open_settings_window_command(SettingsWindowArgs args);

struct MenuStateArgs {
  menu::MenuState state;
  static constexpr auto keys() { return std::tuple{arg("state", &MenuStateArgs::state, menu::read_menu_state)}; }
};
Result<platform::json::Value> update_menu_state_command(MenuStateArgs args);

}  // namespace app
