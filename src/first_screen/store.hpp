#pragma once
// Where the copy of the main window's first screen is kept and how it reaches the page: the
// save_first_screen command stores the page's copy in the cache folder, and the app:// hook renders
// it into index.html when the main window loads (see copy.hpp for what may pass).
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace first_screen {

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

// Writes the copy's bytes whole, then renames them over the old file.
std::expected<void, std::string> write_copy(const std::filesystem::path& path, const std::string& bytes);

// Calls `then` (on any thread) once the next save_first_screen has been answered: the program
// asks the main window for its copy when it quits and waits for it.
void after_next_first_screen_save(std::function<void()> then);

// The waiters asked for before a save began: only such a save carries the page's copy of that
// moment (one already under way may hold an older one).
std::vector<std::function<void()>> take_save_waiters();

// Answers the waiters however the save ends.
struct AnswerWaiters {
  std::vector<std::function<void()>> waiting;
  ~AnswerWaiters() {
    for (auto& then : waiting) then();
  }
};

}  // namespace first_screen
