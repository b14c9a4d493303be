#pragma once
// The provider cache of core::AppState: each account's mail service, built on first use and
// shared, so that its IMAP sessions, its token source and its HTTP client outlive a single
// command. The one place where an account's kind chooses IMAP or Microsoft Graph.
//
//   auto service = co_await services::provider_for_account(state, account_id);
//   if (!service) co_return core::fail(service.error());
//   auto page = co_await (*service)->list_messages(folder_id, 0, 50, std::nullopt);
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/service.hpp"

namespace graph {
struct Tuning;
}

namespace services {

// The services of one application state, kept beside it (core::AppState::upper).
struct ServiceCache {
  // Never held together with the state's accounts_lock: provider_for_account releases one before
  // it takes the other.
  platform::runtime::AsyncRwLock lock;
  std::unordered_map<std::string, std::shared_ptr<providers::MailService>> services;  // by account id
  // What the Graph services built from here run with; none: the real service. Tests point it at
  // a loopback fake before the first use of an account.
  std::shared_ptr<const graph::Tuning> graph_tuning;
};

ServiceCache& service_cache(core::AppState& state);

// The account's shared mail service from the provider cache, built and cached on a miss: Graph
// for a "microsoft" account (with the state's Graph tuning), IMAP for every other kind. Fails
// with AppError::AccountNotFound when the id is not in the account list (nothing is cached then).
// The cache lock and the account-list lock are never held together.
boost::asio::awaitable<core::Result<std::shared_ptr<providers::MailService>>> provider_for_account(
    core::AppState& state, std::string account_id);

// Drops the account's cached service (taking and releasing the cache's write lock); its sessions
// close once the last command that holds it lets it go.
boost::asio::awaitable<void> drop_cached_provider(core::AppState& state, const std::string& account_id);

// The display name and address of the Microsoft account an access token was issued for, asked of
// Graph with the state's Graph tuning.
boost::asio::awaitable<core::Result<std::pair<std::string, std::string>>> microsoft_profile(core::AppState& state,
                                                                                            std::string access_token);

}  // namespace services
