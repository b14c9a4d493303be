#include "app/screen_snapshot.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "platform/files/files.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace app {

namespace {

// Calls the waiter however the task ends.
struct Done {
  std::function<void()> then;
  ~Done() {
    if (then) then();
  }
};

platform::runtime::Task<void> keep(std::vector<std::string> launch_accounts, std::filesystem::path path,
                                   std::string bytes, std::function<void()> done) {
  Done answer{std::move(done)};
  auto state = platform::framework::App::get().state<core::AppState>();
  if (!state) co_return;
  // Held while the file is written: removing an account waits for it, then removes the picture.
  auto guard = co_await state->accounts_lock.read();
  if (bytes.empty()) {
    // The window showed what a start does not draw: no older picture stands in for it.
    auto job = [&path] {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    };
    auto removed = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
    (void)removed;  // a picture that could not be removed is still one of these accounts
    co_return;
  }
  const bool current =
      std::equal(launch_accounts.begin(), launch_accounts.end(), state->accounts.begin(), state->accounts.end(),
                 [](const std::string& id, const core::AccountConfig& a) { return id == a.id; });
  if (!current) co_return;
  auto job = [&path, &bytes] {
    if (!platform::files::create_parent(path)) return false;
    return platform::files::replace_with_own_tmp(path, bytes).has_value();
  };
  // A picture not kept costs the next start its first frame only.
  auto written = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  (void)written;
}

}  // namespace

std::string snapshot_key(std::span<const std::string> account_ids) {
  platform::json::Value ids = platform::json::Value::array();
  for (const auto& id : account_ids) ids.push_back(id);
  return ids.dump(-1, ' ', false, platform::json::Value::error_handler_t::replace);
}

void keep_snapshot(std::vector<std::string> launch_accounts, std::filesystem::path path, std::string bytes,
                   std::function<void()> done) {
  // An empty list keeps nothing: there was no first screen of mail to show (and no picture, which
  // goes with the last account).
  if (launch_accounts.empty()) {
    if (done) done();
    return;
  }
  platform::runtime::Runtime::shared().spawn(
      keep(std::move(launch_accounts), std::move(path), std::move(bytes), std::move(done)));
}

}  // namespace app
