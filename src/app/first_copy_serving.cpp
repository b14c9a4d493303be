#include "app/first_copy_serving.hpp"

#include <mutex>

#include "app/first_screen_copy.hpp"
#include "app/screen_snapshot.hpp"
#include "core/app_state.hpp"
#include "platform/files/files.hpp"
#include "platform/framework/framework.hpp"

namespace app {

using core::AppError;
using core::fail;
using core::Result;
using platform::json::Value;

namespace fw = platform::framework;

namespace {

// The file's bytes when it is no larger than a copy may be; a larger file is not read at all.
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
  return platform::files::read_file(path, {.max_bytes = kCopyMaxBytes, .follow_links = false});
}

std::expected<void, std::string> write_copy(const std::filesystem::path& path, const std::string& bytes) {
  if (auto made = platform::files::create_parent(path); !made) return made;
  auto written = platform::files::replace_with_own_tmp(path, bytes);
  if (!written) return std::unexpected(platform::files::errno_text(written.error()));
  return {};
}

struct SaveWaiters {
  std::mutex mutex;
  std::vector<std::function<void()>> waiting;
};

SaveWaiters& save_waiters() {
  static SaveWaiters w;
  return w;
}

// The waiters asked for before a save began: only such a save carries the page's copy of that
// moment (one already under way may hold an older one).
std::vector<std::function<void()>> take_save_waiters() {
  std::vector<std::function<void()>> waiting;
  std::lock_guard lock(save_waiters().mutex);
  waiting.swap(save_waiters().waiting);
  return waiting;
}

// Answers the waiters however the save ends.
struct AnswerWaiters {
  std::vector<std::function<void()>> waiting;
  ~AnswerWaiters() {
    for (auto& then : waiting) then();
  }
};

}  // namespace

void after_next_first_screen_save(std::function<void()> then) {
  std::lock_guard lock(save_waiters().mutex);
  save_waiters().waiting.push_back(std::move(then));
}

std::string first_copy_markup(const FirstCopySource& source, std::string_view path, std::string_view query) {
  // Compose and settings windows load index.html with a query; only the main window has none.
  if (path != "index.html" || !query.empty() || source.account_ids.empty()) return {};
  auto text = read_bounded(first_copy_path(source.cache_dir));
  if (!text) return {};
  return render_first_copy(std::string_view(*text), source.account_ids, source.theme).value_or(std::string());
}

std::string first_copy_markup(std::string_view path, std::string_view query) {
  auto source = fw::App::get().state<FirstCopySource>();
  if (!source) return {};
  // The theme as it is now: a page that named another one since setup has changed it.
  FirstCopySource now = *source;
  now.theme = fw::window_theme();
  return first_copy_markup(now, path, query);
}

platform::json::Read<Value> read_first_copy(const Value& v) {
  if (v.is_null()) return v;
  if (!v.is_object()) return std::unexpected(platform::json::invalid_type(v, "a first-screen copy"));
  std::string text = v.dump(-1, ' ', false, Value::error_handler_t::replace);
  if (text.size() > kCopyMaxBytes) return std::unexpected(std::string("the first-screen copy is too large"));
  auto accounts = copy_accounts(v);
  if (!accounts || !render_first_copy(v, *accounts))
    return std::unexpected(std::string("the first-screen copy cannot be shown"));
  return v;
}

platform::runtime::Task<Result<Value>> save_first_screen_command(SaveFirstScreenArgs args) {
  AnswerWaiters answer{take_save_waiters()};
  if (args.copy.is_null()) co_return Value(nullptr);
  auto dir = fw::app_cache_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  auto state = commands::shared_state<core::AppState>();
  if (!state) co_return Value(nullptr);
  // Held while the file is written: removing an account waits for it, then removes the copy.
  auto guard = co_await state->accounts_lock.read();
  auto accounts = copy_accounts(args.copy);
  const bool current =
      accounts && std::equal(accounts->begin(), accounts->end(), state->accounts.begin(), state->accounts.end(),
                             [](const std::string& id, const core::AccountConfig& a) { return id == a.id; });
  if (!current) co_return Value(nullptr);
  const std::filesystem::path path = first_copy_path(*dir);
  const std::string bytes = args.copy.dump(-1, ' ', false, Value::error_handler_t::replace);
  auto job = [&path, &bytes] { return write_copy(path, bytes); };
  auto written = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!written) co_return fail(AppError::io(written.error()));
  if (!*written) co_return fail(AppError::io(written->error()));
  co_return Value(nullptr);
}

platform::runtime::Task<Result<Value>> remove_account_and_copy(commands::RemoveAccountArgs args) {
  auto removed = co_await commands::remove_account_command(std::move(args));
  if (!removed) co_return removed;
  auto dir = fw::app_cache_dir();
  if (!dir) co_return removed;
  auto state = commands::shared_state<core::AppState>();
  if (!state) co_return removed;
  // Under the list's lock, so no save of a copy made before the removal lands after it.
  auto guard = co_await state->accounts_lock.write();
  const std::filesystem::path path = first_copy_path(*dir);
  const std::filesystem::path picture = snapshot_path(*dir);
  auto job = [&path, &picture] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(picture, ignored);
  };
  auto gone = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  (void)gone;  // a copy or picture that could not be removed is still shown for these accounts only
  co_return removed;
}

}  // namespace app
