#pragma once
// The window commands of the interface (the main window brought back, the compose and settings
// windows, the menu state) and the link policy every window of ours is built with.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "menu/menu.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

// Where a new compose window goes over a main window at (x, y) of size (w, h) in device pixels
// at `scale`, with `open_compose` compose windows already open; logical points.
std::pair<int, int> cascade_position(int x, int y, int w, int h, double scale, std::size_t open_compose);

bool valid_compose_id(std::string_view id);
bool valid_settings_tab(std::string_view tab);

// Unminimizes, shows and focuses the main window, when there is one.
void show_main_window(platform::framework::App& app);

// Link handling of every window: only the interface itself loads in it; a link the user clicked
// goes to the system (web and telephone links) or to a compose window (mailto).
platform::framework::WindowBuilder attach_link_handlers(platform::framework::App& app,
                                                        platform::framework::WindowBuilder builder);
bool navigation_guard(const std::string& url, bool user_clicked = false);
void new_window_handler(const std::string& url, bool user_clicked = false);
void open_external_url(platform::framework::App& app, const std::string& url);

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

}  // namespace commands
