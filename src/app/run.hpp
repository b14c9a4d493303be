#pragma once
// Start-up: run() assembles the application on the framework and runs its event loop; setup()
// prepares the shared state when the loop is ready; the link handlers keep foreign pages out of
// our windows.
#include <string>

#include "core/error.hpp"
#include "platform/framework/framework.hpp"

namespace app {

// Builds and runs the application; returns the process's exit status. automation turns on the
// WebDriver automation mode used by the end-to-end tests.
int run(bool automation = false);

std::expected<void, std::string> setup(platform::framework::App& app);
void on_run_event(platform::framework::App& app, const platform::framework::RunEvent& event);
platform::framework::AppConfig app_config();

// Link handling of every window.
platform::framework::WindowBuilder attach_link_handlers(platform::framework::App& app,
                                                        platform::framework::WindowBuilder builder);
bool navigation_guard(const std::string& url, bool user_clicked = false);
void new_window_handler(const std::string& url, bool user_clicked = false);
void open_external_url(platform::framework::App& app, const std::string& url);

}  // namespace app
