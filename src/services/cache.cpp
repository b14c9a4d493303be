#include "services/cache.hpp"

#include "core/app_state.hpp"
#include "graph/service.hpp"
#include "imap/service.hpp"

namespace services {

using core::AccountConfig;
using core::AppError;
using core::AppState;
using core::fail;
using core::ProviderKind;
using core::Result;

namespace {

std::shared_ptr<providers::MailService> make_service(const AppState& state, AccountConfig account) {
  if (account.kind == ProviderKind::Microsoft) {
    graph::Tuning tuning;
    if (state.graph_tuning) tuning = *state.graph_tuning;
    return graph::Service::for_account(account, std::move(tuning));
  }
  return std::make_shared<imap::Service>(std::move(account));
}

}  // namespace

boost::asio::awaitable<Result<std::shared_ptr<providers::MailService>>> provider_for_account(AppState& state,
                                                                                             std::string account_id) {
  {
    auto read = co_await state.providers_lock.read();
    if (auto it = state.providers.find(account_id); it != state.providers.end()) co_return it->second;
  }
  std::optional<AccountConfig> account;
  std::uint64_t version = 0;
  {
    auto read = co_await state.accounts_lock.read();
    version = state.accounts_version.load();
    for (const auto& a : state.accounts) {
      if (a.id == account_id) {
        account = a.clone();
        break;
      }
    }
  }
  if (!account) co_return fail(AppError::account_not_found(std::move(account_id)));
  // Built outside both locks. Two tasks that miss at once both build; the later insert wins and
  // the earlier service serves only the command that built it.
  auto provider = make_service(state, std::move(*account));
  std::shared_ptr<providers::MailService> replaced;  // released after the lock: its sessions close then
  bool stale = false;
  {
    auto write = co_await state.providers_lock.write();
    // The record changed or went while this was built: an update or removal has already dropped
    // the cache entry, so this service must not take its place.
    stale = state.accounts_version.load() != version;
    if (!stale) {
      auto& entry = state.providers[account_id];
      replaced = std::exchange(entry, provider);
    }
  }
  if (stale) {
    auto again = provider_for_account(state, std::move(account_id));
    co_return co_await std::move(again);
  }
  co_return provider;
}

}  // namespace services
