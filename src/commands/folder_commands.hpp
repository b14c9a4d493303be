#pragma once
// The folder-wide commands: search_messages, empty_folder and create_folder, over IMAP (slot A)
// or Microsoft Graph. None of them writes a cache file; a search records the correspondents of
// its hits like a listed page.
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/runtime/runtime.hpp"

namespace recent {
class RecentAddresses;
}

namespace core {
struct AppState;
}

namespace commands {

using core::AppState;
using core::Result;

inline constexpr std::string_view kEnterFolderName = "Enter a name for the folder.";
inline constexpr std::string_view kControlInFolderName =
    "Folder names can't contain line breaks, tabs or other control characters.";
inline constexpr std::string_view kInvisibleInFolderName =
    "Folder names can't contain invisible characters such as direction marks or zero-width spaces.";

// `text` without Unicode white space at either end.
std::string_view trim_folder_name(std::string_view text);

// Why a trimmed name can't be a folder's, or none when it can: a control character (C0, DEL, C1)
// gives kControlInFolderName, a bidirectional control or a zero-width character
// kInvisibleInFolderName (the first such character decides).
std::optional<std::string_view> folder_name_refusal(std::string_view name);

boost::asio::awaitable<Result<cache::MessagePage>> search_messages(AppState& state, recent::RecentAddresses& recent,
                                                                   std::string account_id, std::string folder_id,
                                                                   std::string query);

boost::asio::awaitable<Result<void>> empty_folder(AppState& state, std::string account_id, std::string folder_id);

// An empty name (after trimming), or one that folder_name_refusal refuses, is refused before the
// account is looked up.
boost::asio::awaitable<Result<cache::Folder>> create_folder(AppState& state, std::string account_id, std::string name,
                                                            std::optional<std::string> parent_id);

// The commands.
struct SearchMessagesArgs {
  std::string account_id;
  std::string folder_id;
  std::string query;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &SearchMessagesArgs::account_id),
                      arg("folderId", &SearchMessagesArgs::folder_id), arg("query", &SearchMessagesArgs::query)};
  }
};
// The page as compact JSON.
platform::runtime::Task<Result<std::string>> search_messages_command(SearchMessagesArgs args);

struct EmptyFolderArgs {
  std::string account_id;
  std::string folder_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &EmptyFolderArgs::account_id), arg("folderId", &EmptyFolderArgs::folder_id)};
  }
};
platform::runtime::Task<Result<void>> empty_folder_command(EmptyFolderArgs args);

struct CreateFolderArgs {
  std::string account_id;
  std::string name;
  std::optional<std::string> parent_id;  // none: a top-level folder
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &CreateFolderArgs::account_id), arg("name", &CreateFolderArgs::name),
                      arg("parentId", &CreateFolderArgs::parent_id)};
  }
};
// The new folder as compact JSON.
platform::runtime::Task<Result<std::string>> create_folder_command(CreateFolderArgs args);

}  // namespace commands
