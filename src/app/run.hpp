#pragma once
// Start-up: run() assembles the application on the framework and runs its event loop;
// begin_first_screen() reads the accounts and begins the first screen's listing as soon as this
// process is the application's one instance, before GTK starts; setup() prepares the rest of the
// shared state when the loop is ready; the link handlers keep foreign pages out of
// our windows (commands/window_commands.hpp).
#include <string>

#include "commands/window_commands.hpp"
#include "core/error.hpp"
#include "platform/framework/framework.hpp"

namespace app {

// Builds and runs the application; returns the process's exit status. automation turns on the
// WebDriver automation mode used by the end-to-end tests.
int run(bool automation = false);

// Bounds glibc's malloc arenas for the whole process; run() calls it before any other thread exists.
// Each thread that allocates otherwise gets an arena of its own, up to eight per core, and every
// arena keeps its freed pages: with the run time's workers, the blocking pool and GTK's and WebKit's
// threads that was a sixteen-arena core holding about 5 MiB more than two arenas do. The workers
// mostly take small blocks from their per-thread caches, so sharing an arena costs them little.
// Takes effect only for arenas not made yet.
void limit_malloc_arenas();
inline constexpr int kMallocArenas = 2;

// The accounts read into the shared state (core::AppState, with the recent correspondents) and the
// first account's folder list and first page begun (commands::list_ahead). Nothing when the data or
// cache folder cannot be named: setup() says why.
void begin_first_screen(platform::framework::App& app);
// The rest of the shared state and the main window; reads the accounts itself when
// begin_first_screen() has not.
std::expected<void, std::string> setup(platform::framework::App& app);
void on_run_event(platform::framework::App& app, const platform::framework::RunEvent& event);
platform::framework::AppConfig app_config();

// Link handling of every window.
using commands::attach_link_handlers;

}  // namespace app
