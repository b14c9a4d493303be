#include "commands/listing.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "cache/files.hpp"
#include "core/app_state.hpp"
#include "core/in_flight.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/provider.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppState;
using core::fail;
using core::Result;
using services::provider_for_account;

namespace {

// Holds the service for as long as its listing connection is being readied.
boost::asio::awaitable<void> ready_listing_of(std::shared_ptr<providers::MailService> service) {
  co_await service->ready_listing();
}

void page_ahead(const std::shared_ptr<AppState>& state, const std::shared_ptr<recent::RecentAddresses>& recent,
                const std::string& account_id, const std::string& folder_id, std::uint64_t generation) {
  core::InFlight<cache::MessagePage>::Work work = [state, recent, account_id, folder_id, generation] {
    return list_messages(*state, *recent, account_id, folder_id, 0, kFirstPageLimit, generation);
  };
  state->first_pages.start_ahead(first_page_key(account_id, folder_id, kFirstPageLimit, generation), std::move(work));
}

// The folder list as list_folders lists it.
boost::asio::awaitable<Result<std::vector<cache::Folder>>> list_folders_with(AppState& state, std::string account_id,
                                                                             std::optional<std::uint64_t> generation) {
  if (!generation) generation = cache::account_generation(state.cache_root, account_id);
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // The interface asks for a page of one of these folders next, on the other session: it logs in
  // beside the folder listing, once that session has shown the account's login works.
  // The call is built in a named local before it is awaited: g++ 12 destroys temporaries made
  // inside a co_await expression twice.
  std::shared_ptr<providers::MailService> listing = *provider;
  std::function<void()> logged_in = [listing] {
    platform::runtime::Runtime::shared().spawn(ready_listing_of(listing));
  };
  auto listed = (*provider)->list_folders(std::move(logged_in));
  auto folders = co_await std::move(listed);
  if (!folders) co_return fail(std::move(folders.error()));
  cache::write_folders(state.cache_root, account_id, *folders, generation);
  co_return folders;
}

// The folder list ahead; when no start folder was known before it, the first page of the one it
// names is begun once it is there.
platform::runtime::Task<Result<std::vector<cache::Folder>>> folders_ahead(
    std::shared_ptr<AppState> state, std::shared_ptr<recent::RecentAddresses> recent, std::string account_id,
    bool then_page, std::uint64_t generation) {
  // Built in a named local before it is awaited (see list_folders_with).
  auto listing = list_folders_with(*state, account_id, generation);
  auto folders = co_await std::move(listing);
  // A listing of the same page begun meanwhile is shared, not repeated.
  if (folders && then_page)
    if (auto folder = start_folder(*folders)) page_ahead(state, recent, account_id, *folder, generation);
  co_return folders;
}

platform::runtime::Task<void> start_ahead(std::shared_ptr<AppState> state,
                                          std::shared_ptr<recent::RecentAddresses> recent, std::string account_id) {
  const std::filesystem::path root = state->cache_root;
  const std::uint64_t generation = cache::account_generation(root, account_id);
  std::optional<std::string> folder;
  if (auto cached = cache::load_folders(root, account_id)) folder = start_folder(*cached);
  // Without a cached list, a service that knows its inbox without asking (IMAP's INBOX) lists it
  // at once too. Its first page costs the server most of what the start waits for (on a large
  // mailbox, reading the folder's index and files), so it starts beside the folder list, as it does
  // when the list is cached, rather than after the folder listing's login.
  if (!folder) {
    auto provider = co_await provider_for_account(*state, account_id);
    if (provider) folder = (*provider)->known_inbox_id();
  }
  if (folder) page_ahead(state, recent, account_id, *folder, generation);
  const bool then_page = !folder;
  core::InFlight<std::vector<cache::Folder>>::Work work = [state, recent, account_id, then_page, generation] {
    return folders_ahead(state, recent, account_id, then_page, generation);
  };
  state->folder_lists.start_ahead(folder_list_key(account_id, generation), std::move(work));
  co_return;
}

}  // namespace

std::string first_page_key(std::string_view account_id, std::string_view folder_id, std::uint32_t limit,
                           std::uint64_t generation) {
  // Ids may hold any character but a NUL.
  std::string key = core::listing_key_prefix(account_id);
  key += folder_id;
  key += '\0';
  key += std::to_string(limit);
  key += '\0';
  key += std::to_string(generation);
  return key;
}

std::string folder_list_key(std::string_view account_id, std::uint64_t generation) {
  std::string key = core::listing_key_prefix(account_id);
  key += std::to_string(generation);
  return key;
}

std::optional<std::string> start_folder(const std::vector<cache::Folder>& folders) {
  for (const auto& f : folders)
    if (f.role && *f.role == cache::FolderRole::Inbox) return f.id;
  for (const auto& f : folders)
    if (f.selectable) return f.id;
  return std::nullopt;
}

void list_ahead(std::shared_ptr<AppState> state, std::shared_ptr<recent::RecentAddresses> recent,
                std::string account_id) {
  platform::runtime::Runtime::shared().spawn(start_ahead(std::move(state), std::move(recent), std::move(account_id)));
}

std::uint32_t widened_limit(std::uint32_t limit, std::size_t cached_messages) {
  const auto cached = static_cast<std::uint32_t>(std::min<std::size_t>(cached_messages, kMaxWidenedLimit));
  return std::max(limit, cached);
}

boost::asio::awaitable<Result<cache::MessagePage>> list_messages(AppState& state, recent::RecentAddresses& recent,
                                                                 std::string account_id, std::string folder_id,
                                                                 std::uint32_t offset, std::uint32_t limit,
                                                                 std::optional<std::uint64_t> generation) {
  const std::filesystem::path root = state.cache_root;
  cache::Listing listing;
  listing.started = cache::listing_started();
  listing.generation = generation ? *generation : cache::account_generation(root, account_id);
  const std::string key = cache::message_page_key(folder_id);
  std::optional<cache::MessagePage> cached;
  std::string stored_bytes;  // the page file as read: an unchanged page is not written again
  if (offset == 0) {
    if (auto stored = cache::load_stored_message_page(root, account_id, key)) {
      cached = std::move(stored->page);
      stored_bytes = std::move(stored->bytes);
    }
  }

  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));

  if (offset == 0 && (*provider)->refreshes_cached_page()) {
    if (cached) limit = widened_limit(limit, cached->messages.size());
    listing.limit = limit;
  }

  auto page = co_await (*provider)->list_messages(folder_id, offset, limit, std::move(cached));
  if (!page) co_return fail(std::move(page.error()));
  if (offset == 0) cache::write_message_page(root, account_id, key, *page, stored_bytes, listing);
  co_await recent::record_for_account(state, recent, account_id, page->messages);
  co_return page;
}

boost::asio::awaitable<Result<std::vector<cache::Folder>>> list_folders(AppState& state, std::string account_id,
                                                                        std::optional<std::uint64_t> generation) {
  auto listing = list_folders_with(state, std::move(account_id), generation);
  co_return co_await std::move(listing);
}

platform::runtime::Task<Result<std::string>> list_messages_command(ListMessagesArgs args) {
  auto app = shared_state<AppState>();
  auto recent = shared_state<recent::RecentAddresses>();
  if (args.offset != 0) {
    auto page = co_await list_messages(*app, *recent, std::move(args.account_id), std::move(args.folder_id),
                                       args.offset, args.limit);
    if (!page) co_return fail(std::move(page.error()));
    co_return platform::json::to_compact(*page);
  }
  // Only work begun for the account as it is now may answer: an ask after the account changed
  // never gets what was listed from its old servers.
  const std::uint64_t generation = cache::account_generation(app->cache_root, args.account_id);
  std::string key = first_page_key(args.account_id, args.folder_id, args.limit, generation);
  core::InFlight<cache::MessagePage>::Work work = [app, recent, args, generation] {
    return list_messages(*app, *recent, args.account_id, args.folder_id, 0, args.limit, generation);
  };
  auto joined = app->first_pages.join(std::move(key), std::move(work));
  auto page = co_await std::move(joined);
  if (!page) co_return fail(std::move(page.error()));
  co_return platform::json::to_compact(*page);
}

boost::asio::awaitable<Result<platform::json::Value>> service_traits(AppState& state, std::string account_id) {
  auto provider = co_await services::provider_for_account(state, std::move(account_id));
  if (!provider) co_return fail(std::move(provider.error()));
  platform::json::Value out = platform::json::Value::object();
  out["pagesByOffset"] = !(*provider)->refreshes_cached_page();
  out["filesOwnSentCopy"] = (*provider)->files_own_sent_copy();
  co_return out;
}

platform::runtime::Task<Result<platform::json::Value>> service_traits_command(ServiceTraitsArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await service_traits(*app, std::move(args.account_id));
}

platform::runtime::Task<Result<std::string>> list_folders_command(ListFoldersArgs args) {
  auto app = shared_state<AppState>();
  const std::uint64_t generation = cache::account_generation(app->cache_root, args.account_id);
  std::string key = folder_list_key(args.account_id, generation);
  core::InFlight<std::vector<cache::Folder>>::Work work = [app, account_id = args.account_id, generation] {
    return list_folders(*app, account_id, generation);
  };
  auto joined = app->folder_lists.join(std::move(key), std::move(work));
  auto folders = co_await std::move(joined);
  if (!folders) co_return fail(std::move(folders.error()));
  std::string out;
  out.reserve(128);
  platform::json::Writer w(out);
  platform::json::write_folder_list(w, *folders);
  co_return out;
}

Result<platform::json::Value> first_page_painted_command(NoArgs) {
  auto app = shared_state<AppState>();
  app->first_pages.drop_kept();
  app->folder_lists.drop_kept();
  app->first_listing.open();
  return platform::json::Value(nullptr);
}

}  // namespace commands
