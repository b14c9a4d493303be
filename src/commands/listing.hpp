#pragma once
// The list_messages and list_folders commands. Both answer compact JSON text.
//
// list_messages at offset 0 starts from the folder's cached first page: a service that refreshes
// it instead of fetching it again (IMAP) is asked for at least the cached page's size (at most
// 1000), so a refresh never shrinks a first page the interface has grown. The fresh first page
// replaces the cache file. Every page feeds the recent-correspondents store.
//
// list_folders stores the list it answers as the account's cached folder list.
//
// An ask for a first page (offset 0) or a folder list that is already being listed, with the same
// account, folder and limit, shares that listing's answer (AppState::first_pages, folder_lists),
// unless the account has changed since that listing began (cache::account_generation): what was
// begun before a change neither answers later asks nor is written to the cache.
// At start-up list_ahead begins what the main window's first screen asks for first, so that the
// page's first asks find it running or done; what it listed is kept only for a short time, until
// the page has painted, or until the account changes (core::InFlight).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/files.hpp"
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
inline constexpr std::uint32_t kMaxWidenedLimit = cache::kMaxWidenedLimit;

// The limit a refreshed first page is listed with, given the cached page's message count.
std::uint32_t widened_limit(std::uint32_t limit, std::size_t cached_messages);

// The number of messages the interface asks for in a list's first page (FIRST_PAGE_LIMIT in
// ui/src/main/pages.ts).
inline constexpr std::uint32_t kFirstPageLimit = 200;

// The keys a first page and a folder list are shared under, for the account's generation; both
// begin with core::listing_key_prefix.
std::string first_page_key(std::string_view account_id, std::string_view folder_id, std::uint32_t limit,
                           std::uint64_t generation);
std::string folder_list_key(std::string_view account_id, std::uint64_t generation);

// The folder the main window starts on when nothing is remembered: the inbox, else the first
// folder that can be selected.
std::optional<std::string> start_folder(const std::vector<cache::Folder>& folders);

// Begins, on the run time, what the main window asks for first when it starts on this account:
// its folder list and the first page of its start folder, both at once (the start folder taken from
// the cached folder list; when there is none, the inbox of a service that knows it without asking,
// else the start folder of the fresh list, once that is there).
void list_ahead(std::shared_ptr<AppState> state, std::shared_ptr<recent::RecentAddresses> recent,
                std::string account_id);

// `generation`: the account's generation the ask was made under (cache::account_generation), none:
// the current one. The answer is written to the cache only while it is still the account's.
boost::asio::awaitable<Result<cache::MessagePage>> list_messages(
    AppState& state, recent::RecentAddresses& recent, std::string account_id, std::string folder_id,
    std::uint32_t offset, std::uint32_t limit, std::optional<std::uint64_t> generation = std::nullopt);

boost::asio::awaitable<Result<std::vector<cache::Folder>>> list_folders(
    AppState& state, std::string account_id, std::optional<std::uint64_t> generation = std::nullopt);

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
// The page as compact JSON.
platform::runtime::Task<Result<std::string>> list_messages_command(ListMessagesArgs args);

struct ListFoldersArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &ListFoldersArgs::account_id)}; }
};
platform::runtime::Task<Result<std::string>> list_folders_command(ListFoldersArgs args);

// What the interface asks of an account's service beyond its answers, as the service says it:
// {"pagesByOffset": true} when later pages are asked for by offset, false when the first page is
// asked for wider instead (a service that refreshes its cached first page); {"filesOwnSentCopy":
// true} when the service keeps its own copy of what it sends, so no Sent folder need be named.
boost::asio::awaitable<Result<platform::json::Value>> service_traits(AppState& state, std::string account_id);

struct ServiceTraitsArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &ServiceTraitsArgs::account_id)}; }
};
platform::runtime::Task<Result<platform::json::Value>> service_traits_command(ServiceTraitsArgs args);

// The page has drawn its first list from the server's answer (or has stopped waiting for one):
// opens the start-up's first-listing gate, and lets go of ahead listings nobody asked for.
Result<platform::json::Value> first_page_painted_command(NoArgs);

}  // namespace commands
