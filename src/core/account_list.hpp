#pragma once
// The account list in AppState: the list_accounts answer and appending a new account.
#include <optional>
#include <string>

#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace core {

// The `list_accounts` answer: every account in its compact form, in list order. The read lock is
// held only while the list is copied.
platform::runtime::Task<Result<platform::json::Value>> list_accounts(AppState& state);

// A copy of the account with this id (exact bytes), taken under the read lock; none when absent.
platform::runtime::Task<std::optional<AccountConfig>> find_account(AppState& state, const std::string& id);

// Appends the account and rewrites accounts.json while the write lock is held. The record stays
// in the list when the write fails; the write's error is the result.
platform::runtime::Task<Result<void>> append_account(AppState& state, AccountConfig account);

}  // namespace core
