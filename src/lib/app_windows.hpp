#pragma once
// The window commands: bringing the main window forward, opening and focusing the compose and
// settings windows, and the menu bar's state.
#include <cstddef>
#include <string>
#include <utility>

#include "lib/command_args.hpp"
#include "lib/error.hpp"
#include "menu/menu.hpp"
#include "platform/framework/framework.hpp"
#include "platform/runtime/runtime.hpp"

namespace lib {

// Where a new compose window goes over a main window at (x, y) of size (w, h) in device pixels
// at `scale`, with `open_compose` compose windows already open; logical points.
std::pair<int, int> cascade_position(int x, int y, int w, int h, double scale, std::size_t open_compose);

bool valid_compose_id(std::string_view id);
bool valid_settings_tab(std::string_view tab);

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

}  // namespace lib
