#pragma once
// The application's windows: the main window's life (closing hides it, a destroyed compose window
// is announced to it, bringing it back), and the window commands of the interface: the compose
// and settings windows and the menu state.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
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

// Window events: closing `main` hides it; a destroyed compose window is announced to `main`.
void on_window_event(platform::framework::Window& window, platform::framework::WindowEvent& event);
void show_main_window(platform::framework::App& app);
void hide_after_fullscreen(std::shared_ptr<platform::framework::Window> window);

// Command bodies, as the router calls them.
platform::runtime::Task<Result<platform::json::Value>> open_compose_window_body(platform::framework::Invoke& call);
Result<platform::json::Value> focus_compose_window_body(platform::framework::Invoke& call);
platform::runtime::Task<Result<platform::json::Value>> open_settings_window_body(platform::framework::Invoke& call);
Result<platform::json::Value> update_menu_state_body(platform::framework::Invoke& call);

}  // namespace app
