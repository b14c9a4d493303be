#pragma once
// The compose and settings windows, the sound and icon commands and the menu state: the
// interface's window commands beyond the main window's own.
#include <cstddef>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "platform/framework/framework.hpp"
#include "platform/runtime/runtime.hpp"

namespace app {

using core::Result;

// Where a new compose window goes over a main window at (x, y) of size (w, h) in device pixels
// at `scale`, with `open_compose` compose windows already open; logical points.
std::pair<int, int> cascade_position(int x, int y, int w, int h, double scale, std::size_t open_compose);

bool valid_compose_id(std::string_view id);
bool valid_settings_tab(std::string_view tab);
bool valid_sound_name(std::string_view name);
void play_named_sound(const std::string& name);

// Command bodies, as the router calls them.
platform::runtime::Task<Result<platform::json::Value>> open_compose_window_body(platform::framework::Invoke& call);
Result<platform::json::Value> focus_compose_window_body(platform::framework::Invoke& call);
platform::runtime::Task<Result<platform::json::Value>> open_settings_window_body(platform::framework::Invoke& call);
Result<platform::json::Value> update_menu_state_body(platform::framework::Invoke& call);
Result<platform::json::Value> play_sound_body(platform::framework::Invoke& call);
platform::runtime::Task<Result<platform::json::Value>> file_icon_body(platform::framework::Invoke& call);

}  // namespace app
