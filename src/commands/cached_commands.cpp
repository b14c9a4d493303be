#include "commands/cached_commands.hpp"

#include <expected>
#include <filesystem>
#include <utility>

#include "cache/commands.hpp"
#include "core/app_state.hpp"

namespace commands {

using core::AppState;

using platform::json::Value;
using platform::runtime::Task;

namespace {

// The cached answers are compact JSON already.
Result<Value> cached_answer(const std::expected<std::string, std::string>& text) {
  if (!text) return Value(nullptr);
  auto v = platform::json::parse(*text);
  if (!v) return Value(nullptr);
  return std::move(*v);
}

}  // namespace

Task<Result<Value>> cached_folders_command(CachedFoldersArgs args) {
  std::filesystem::path root = shared_state<AppState>()->cache_root;
  // The file read goes to the blocking pool. The job is a named local: g++ 12 mishandles a
  // capturing lambda temporary inside a co_await expression.
  auto job = [root, id = std::move(args.account_id)] { return cache::cached_folders(root, id); };
  auto text = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  co_return cached_answer(text);
}

Task<Result<Value>> cached_messages_command(CachedMessagesArgs args) {
  std::filesystem::path root = shared_state<AppState>()->cache_root;
  auto job = [root, id = std::move(args.account_id), folder = std::move(args.folder_id)] {
    return cache::cached_messages(root, id, folder);
  };
  auto text = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  co_return cached_answer(text);
}

}  // namespace commands
