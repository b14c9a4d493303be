#pragma once
// The application's windows' life: closing the main window hides it, and a destroyed compose
// window is announced to it. The window commands are commands/window_commands.hpp.
#include <memory>

#include "commands/window_commands.hpp"
#include "platform/framework/framework.hpp"

namespace app {

using commands::show_main_window;

// Window events: closing `main` hides it; a destroyed compose window is announced to `main`.
void on_window_event(platform::framework::Window& window, platform::framework::WindowEvent& event);
void hide_after_fullscreen(std::shared_ptr<platform::framework::Window> window);

}  // namespace app
