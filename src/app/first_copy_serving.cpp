#include "app/first_copy_serving.hpp"

#include <unistd.h>

#include <atomic>

#include "app/first_screen_copy.hpp"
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
  static std::atomic<unsigned long> counter{0};
  if (auto made = platform::files::create_parent(path); !made) return made;
  std::filesystem::path tmp = path;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
  return platform::files::replace(path, tmp, bytes);
}

}  // namespace

std::string first_copy_markup(const FirstCopySource& source, std::string_view path, std::string_view query) {
  // Compose and settings windows load index.html with a query; only the main window has none.
  if (path != "index.html" || !query.empty() || source.account_ids.empty()) return {};
  auto text = read_bounded(first_copy_path(source.cache_dir));
  if (!text) return {};
  return render_first_copy(std::string_view(*text), source.account_ids).value_or(std::string());
}

std::string first_copy_markup(std::string_view path, std::string_view query) {
  auto source = fw::App::get().state<FirstCopySource>();
  if (!source) return {};
  return first_copy_markup(*source, path, query);
}

platform::json::Read<Value> read_first_copy(const Value& v) {
  if (!v.is_object()) return std::unexpected(platform::json::invalid_type(v, "a first-screen copy"));
  std::string text = v.dump(-1, ' ', false, Value::error_handler_t::replace);
  if (text.size() > kCopyMaxBytes) return std::unexpected(std::string("the first-screen copy is too large"));
  auto accounts = copy_accounts(v);
  if (!accounts || !render_first_copy(v, *accounts))
    return std::unexpected(std::string("the first-screen copy cannot be shown"));
  return v;
}

platform::runtime::Task<Result<Value>> save_first_screen_command(SaveFirstScreenArgs args) {
  auto dir = fw::app_cache_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  const std::filesystem::path path = first_copy_path(*dir);
  const std::string bytes = args.copy.dump(-1, ' ', false, Value::error_handler_t::replace);
  auto job = [&path, &bytes] { return write_copy(path, bytes); };
  auto written = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!written) co_return fail(AppError::io(written.error()));
  if (!*written) co_return fail(AppError::io(written->error()));
  co_return Value(nullptr);
}

}  // namespace app
