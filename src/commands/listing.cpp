#include "commands/listing.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "cache/files.hpp"
#include "core/app_state.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/listing.hpp"
#include "providers/provider.hpp"
#include "recent/recent.hpp"

namespace commands {

using core::AppState;
using core::Result;
using core::fail;
using providers::provider_for_account;

std::uint32_t widened_limit(std::uint32_t limit, std::size_t cached_messages) {
  const auto cached = static_cast<std::uint32_t>(std::min<std::size_t>(cached_messages, kMaxWidenedLimit));
  return std::max(limit, cached);
}

boost::asio::awaitable<Result<cache::MessagePage>> list_messages(AppState& state, recent::RecentAddresses& recent,
                                                                 std::string account_id, std::string folder_id,
                                                                 std::uint32_t offset, std::uint32_t limit,
                                                                 graph::Tuning graph) {
  const std::filesystem::path root = state.cache_root;
  const std::string key = cache::message_page_key(folder_id);
  std::optional<cache::MessagePage> cached;
  if (offset == 0) cached = cache::load_message_page(root, account_id, key);

  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));

  if (offset == 0 && cached && (*provider)->imap()) limit = widened_limit(limit, cached->messages.size());

  auto page = co_await providers::list_messages(**provider, folder_id, offset, limit, std::move(cached),
                                                std::move(graph));
  if (!page) co_return fail(std::move(page.error()));
  if (offset == 0) cache::write_message_page(root, account_id, key, *page);
  co_await recent::record_for_account(state, recent, account_id, page->messages);
  co_return page;
}

boost::asio::awaitable<Result<std::vector<cache::Folder>>> list_folders(AppState& state, std::string account_id,
                                                                        graph::Tuning graph) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // The interface asks for a page of one of these folders next, on the other session: it logs in
  // beside the folder listing, once that session has shown the account's login works.
  // The call is built in a named local before it is awaited: g++ 12 destroys temporaries made
  // inside a co_await expression twice.
  std::shared_ptr<const providers::Provider> listing = *provider;
  std::function<void()> ready_listing = [listing] {
    platform::runtime::Runtime::shared().spawn(providers::ready_listing_session(listing));
  };
  auto listed = providers::list_folders(**provider, std::move(graph), std::move(ready_listing));
  auto folders = co_await std::move(listed);
  if (!folders) co_return fail(std::move(folders.error()));
  cache::write_folders(state.cache_root, account_id, *folders);
  co_return folders;
}

platform::runtime::Task<Result<std::string>> list_messages_command(ListMessagesArgs args) {
  auto app = shared_state<AppState>();
  auto recent = shared_state<recent::RecentAddresses>();
  graph::Tuning graph;
  auto page = co_await list_messages(*app, *recent, std::move(args.account_id), std::move(args.folder_id), args.offset,
                                     args.limit, std::move(graph));
  app->first_listing.open();
  if (!page) co_return fail(std::move(page.error()));
  co_return platform::json::to_compact(*page);
}

platform::runtime::Task<Result<std::string>> list_folders_command(ListFoldersArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning graph;
  auto folders = co_await list_folders(*app, std::move(args.account_id), std::move(graph));
  if (!folders) co_return fail(std::move(folders.error()));
  std::string out;
  out.reserve(128);
  platform::json::Writer w(out);
  platform::json::write_folder_list(w, *folders);
  co_return out;
}

}  // namespace commands
