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

#include <boost/asio/awaitable.hpp>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "providers/service.hpp"

namespace services {

// The account's shared mail service from the provider cache, built and cached on a miss: Graph
// for a "microsoft" account (with the state's Graph tuning), IMAP for every other kind. Fails
// with AppError::AccountNotFound when the id is not in the account list (nothing is cached then).
// The cache lock and the account-list lock are never held together.
boost::asio::awaitable<core::Result<std::shared_ptr<providers::MailService>>> provider_for_account(
    core::AppState& state, std::string account_id);

}  // namespace services
