#pragma once
// cached_folders and cached_messages: what the last listing of an account left in its cache, for
// the first screen before the server answers. A missing or damaged file answers null, never an
// error.
#include <string>
#include <tuple>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

struct CachedFoldersArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &CachedFoldersArgs::account_id)}; }
};
platform::runtime::Task<Result<platform::json::Value>> cached_folders_command(CachedFoldersArgs args);

struct CachedMessagesArgs {
  std::string account_id;
  std::string folder_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &CachedMessagesArgs::account_id),
                      arg("folderId", &CachedMessagesArgs::folder_id)};
  }
};
platform::runtime::Task<Result<platform::json::Value>> cached_messages_command(CachedMessagesArgs args);

}  // namespace commands
