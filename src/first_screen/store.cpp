#include "first_screen/store.hpp"

#include <mutex>

#include "first_screen/copy.hpp"
#include "platform/files/files.hpp"
#include "platform/framework/framework.hpp"

namespace first_screen {

using platform::json::Value;

namespace fw = platform::framework;

namespace {

// The file's bytes when it is no larger than a copy may be; a larger file is not read at all.
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
  return platform::files::read_file(path, {.max_bytes = kCopyMaxBytes, .follow_links = false});
}

struct SaveWaiters {
  std::mutex mutex;
  std::vector<std::function<void()>> waiting;
};

SaveWaiters& save_waiters() {
  static SaveWaiters w;
  return w;
}

}  // namespace

std::expected<void, std::string> write_copy(const std::filesystem::path& path, const std::string& bytes) {
  if (auto made = platform::files::create_parent(path); !made) return made;
  auto written = platform::files::replace_with_own_tmp(path, bytes);
  if (!written) return std::unexpected(platform::files::errno_text(written.error()));
  return {};
}

std::vector<std::function<void()>> take_save_waiters() {
  std::vector<std::function<void()>> waiting;
  std::lock_guard lock(save_waiters().mutex);
  waiting.swap(save_waiters().waiting);
  return waiting;
}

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

}  // namespace first_screen
