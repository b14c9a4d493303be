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
#include "lib/error.hpp"

namespace recent {
class RecentAddresses;
}

namespace lib {

struct AppState;

// The widening of a first page: the cached page's size caps at this.
inline constexpr std::uint32_t kMaxWidenedLimit = 1000;

// The limit a refreshed first page is listed with, given the cached page's message count.
std::uint32_t widened_limit(std::uint32_t limit, std::size_t cached_messages);

boost::asio::awaitable<Result<cache::MessagePage>> list_messages(AppState& state, recent::RecentAddresses& recent,
                                                                 std::string account_id, std::string folder_id,
                                                                 std::uint32_t offset, std::uint32_t limit);

boost::asio::awaitable<Result<std::vector<cache::Folder>>> list_folders(AppState& state, std::string account_id);

}  // namespace lib
