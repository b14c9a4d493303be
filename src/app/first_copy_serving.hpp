#pragma once
// Where the copy of the main window's first screen is kept and how it reaches the page: the
// save_first_screen command stores the page's copy in the cache folder, and the app:// hook renders
// it into index.html when the main window loads (see first_screen_copy.hpp for what may pass).
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/account_changes.hpp"
#include "commands/command_args.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace app {

// What index.html is rendered for: the cache folder the copy is read from, and the accounts of
// this launch, which the copy must have been made for. Registered by setup.
struct FirstCopySource {
  std::filesystem::path cache_dir;
  std::vector<std::string> account_ids;
  // "dark" or "light": the theme the windows show; a copy drawn in the other is not served. Empty
  // (tests) takes a copy of either; the main window's page is served for the theme of the moment.
  std::string theme;
};

// The markup for the main window's page (index.html without a query); empty when there is no copy
// fit to show. Reads the file; main thread.
std::string first_copy_markup(std::string_view path, std::string_view query);
// The same from a given source; for tests.
std::string first_copy_markup(const FirstCopySource& source, std::string_view path, std::string_view query);

// A copy the page sent: an object under kCopyMaxBytes that renders for the accounts it names, or
// null (the page has nothing new to keep).
platform::json::Read<platform::json::Value> read_first_copy(const platform::json::Value& v);

struct SaveFirstScreenArgs {
  platform::json::Value copy;
  static constexpr auto keys() {
    return std::tuple{commands::arg("copy", &SaveFirstScreenArgs::copy, read_first_copy)};
  }
};
// Replaces the stored copy (written whole, then renamed over the old one). A copy made for other
// accounts than the list's now (sent before an account was added or removed) is not kept.
platform::runtime::Task<core::Result<platform::json::Value>> save_first_screen_command(SaveFirstScreenArgs args);

// Calls `then` (on any thread) once the next save_first_screen has been answered: the program
// asks the main window for its copy when it quits and waits for it.
void after_next_first_screen_save(std::function<void()> then);

// remove_account, and the copy and the window's picture go with the account: they hold the
// account's subjects, senders and previews.
platform::runtime::Task<core::Result<platform::json::Value>> remove_account_and_copy(commands::RemoveAccountArgs args);

}  // namespace app
