/*
 * Writes the page's first-screen copy to the cache folder if it still matches the account list. A
 * null copy, absent state or a mismatch answers null without writing, while a missing cache folder
 * or a failed write is an error.
 */
#include "commands/first_screen_commands.hpp"

#include <algorithm>
#include <filesystem>

#include "core/app_state.hpp"
#include "first_screen/copy.hpp"
#include "platform/framework/framework.hpp"

namespace commands {

using core::AppError;
using core::fail;
using core::Result;
using platform::json::Value;

namespace fw = platform::framework;

platform::runtime::Task<Result<Value>> save_first_screen_command(SaveFirstScreenArgs args) {
  // Taken before the first return, so each way out destroys answer.
  first_screen::AnswerWaiters answer{first_screen::take_save_waiters()};
  if (args.copy.is_null()) co_return Value(nullptr);
  auto dir = fw::app_cache_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  auto state = shared_state<core::AppState>();
  if (!state) co_return Value(nullptr);
  // Held while the file is written: removing an account waits for it, then removes the copy.
  auto guard = co_await state->accounts_lock.read();
  auto accounts = first_screen::copy_accounts(args.copy);
  // Length and order count too: a copy for accounts 1, 2 fails against a list of 2, 1 or of 1
  // alone.
  const bool current =
      accounts && std::equal(accounts->begin(), accounts->end(), state->accounts.begin(), state->accounts.end(),
                             [](const std::string& id, const core::AccountConfig& a) { return id == a.id; });
  if (!current) co_return Value(nullptr);
  const std::filesystem::path path = first_screen::first_copy_path(*dir);
  // Invalid UTF-8 is replaced, where the default handler would throw.
  const std::string bytes = args.copy.dump(-1, ' ', false, Value::error_handler_t::replace);
  auto job = [&path, &bytes] { return first_screen::write_copy(path, bytes); };
  auto written = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  // The outer result is the pool's, the inner one the write's.
  if (!written) co_return fail(AppError::io(written.error()));
  if (!*written) co_return fail(AppError::io(written->error()));
  co_return Value(nullptr);
}

}  // namespace commands
