#pragma once
// The list_messages and list_folders commands. Both answer compact JSON text.
//
// list_messages at offset 0 starts from the folder's cached first page: a service that refreshes
// it instead of fetching it again (IMAP) is asked for at least the cached page's size (at most
// 1000), so a refresh never shrinks a first page the interface has grown. The fresh first page
// replaces the cache file. Every page feeds the recent-correspondents store.
//
// list_folders stores the list it answers as the account's cached folder list.
#include <cstdint>
#include <string>
#include <vector>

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

// The widening of a first page: the cached page's size caps at this.
inline constexpr std::uint32_t kMaxWidenedLimit = 1000;

// The limit a refreshed first page is listed with, given the cached page's message count.
std::uint32_t widened_limit(std::uint32_t limit, std::size_t cached_messages);

boost::asio::awaitable<Result<cache::MessagePage>> list_messages(AppState& state, recent::RecentAddresses& recent,
                                                                 std::string account_id, std::string folder_id,
                                                                 std::uint32_t offset, std::uint32_t limit);

boost::asio::awaitable<Result<std::vector<cache::Folder>>> list_folders(AppState& state, std::string account_id);

struct ListMessagesArgs {
  std::string account_id;
  std::string folder_id;
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &ListMessagesArgs::account_id), arg("folderId", &ListMessagesArgs::folder_id),
                      arg("offset", &ListMessagesArgs::offset), arg("limit", &ListMessagesArgs::limit)};
  }
};
// The page as compact JSON. The first answer, good or bad, opens the start-up's first-listing gate.
platform::runtime::Task<Result<std::string>> list_messages_command(ListMessagesArgs args);

struct ListFoldersArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &ListFoldersArgs::account_id)}; }
};
platform::runtime::Task<Result<std::string>> list_folders_command(ListFoldersArgs args);

}  // namespace commands
