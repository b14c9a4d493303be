#include "core/account_list.hpp"

namespace core {

using platform::json::Value;

platform::runtime::Task<Result<Value>> list_accounts(AppState& state) {
  std::vector<AccountConfig> accounts;
  {
    auto guard = co_await state.accounts_lock.read();
    accounts.reserve(state.accounts.size());
    for (const auto& a : state.accounts) accounts.push_back(a.clone());
  }
  Value list = Value::array();
  for (const auto& a : accounts) list.push_back(account_value(a));
  co_return list;
}

platform::runtime::Task<std::optional<AccountConfig>> find_account(AppState& state, const std::string& id) {
  auto guard = co_await state.accounts_lock.read();
  for (const auto& a : state.accounts)
    if (a.id == id) co_return a.clone();
  co_return std::nullopt;
}

platform::runtime::Task<Result<void>> append_account(AppState& state, AccountConfig account) {
  auto guard = co_await state.accounts_lock.write();
  state.accounts.push_back(std::move(account));
  // The file is written on the blocking pool with the lock still held, so writes never overlap.
  // The job captures by reference only (g++ 12 destroys by-value captures of a lambda temporary
  // in a co_await twice).
  auto written = co_await platform::runtime::Runtime::shared().blocking(
      [&state] { return write_accounts(state.accounts_path, state.accounts, state.accounts_damaged_at_load); });
  if (!written) co_return fail(AppError::io(written.error()));
  // Once kept aside, the damaged file is gone from the path: later writes replace our own.
  if (*written) state.accounts_damaged_at_load = false;
  co_return *written;
}

}  // namespace core
