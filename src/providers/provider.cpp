#include "providers/provider.hpp"

#include <utility>

#include "core/app_state.hpp"

namespace providers {

using core::AccountConfig;
using core::AppError;
using core::AppState;
using core::Result;
using core::fail;

boost::asio::awaitable<SlotMutex::Held> SlotMutex::lock() {
  auto guard = co_await mutex_.lock();
  co_return Held(std::move(guard), &slot_);
}

ImapProvider::ImapProvider(core::AccountConfig acc, ImapTimings t)
    : account(std::move(acc)),
      slot_a(SessionSlot::make(t.clock())),
      slot_b(SessionSlot::make(t.clock())),
      timings(std::move(t)) {
  if (account.google_client_id) {
    token_source.emplace(oauth::token_source(
        account.id, oauth::google_config(*account.google_client_id, account.google_client_secret)));
  }
}

std::shared_ptr<const WellKnownFolders::Map> WellKnownFolders::get() const {
  std::lock_guard lock(mutex_);
  return map_;
}

void WellKnownFolders::set(Map map) {
  if (map.empty()) return;
  std::lock_guard lock(mutex_);
  if (!map_) map_ = std::make_shared<const Map>(std::move(map));
}

GraphProvider::GraphProvider(oauth::TokenSource ts, platform::http::Client c)
    : token_source(std::move(ts)), client(std::move(c)) {}

std::string graph_tenant(const core::AccountConfig& account) {
  return account.ms_tenant ? *account.ms_tenant : std::string("common");
}

std::unique_ptr<GraphProvider> GraphProvider::for_account(const core::AccountConfig& account) {
  // A record without msClientId never comes from the program's own sign-in, which always stores
  // the client it used; such a provider fails at its first token refresh with the endpoint's
  // answer, and signing in again mends the record.
  auto config = oauth::microsoft_config(account.ms_client_id.value_or(std::string()), graph_tenant(account));
  return std::make_unique<GraphProvider>(oauth::token_source(account.id, std::move(config)),
                                         platform::http::Client(platform::runtime::Runtime::shared().executor()));
}

std::shared_ptr<Provider> Provider::for_account(core::AccountConfig account) {
  if (account.kind == core::ProviderKind::Microsoft) return std::make_shared<Provider>(GraphProvider::for_account(account));
  return std::make_shared<Provider>(std::make_unique<ImapProvider>(std::move(account)));
}

boost::asio::awaitable<Result<std::shared_ptr<Provider>>> provider_for_account(AppState& state,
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
  // the earlier provider serves only the command that built it.
  auto provider = providers::Provider::for_account(std::move(*account));
  std::shared_ptr<providers::Provider> replaced;  // released after the lock: its sessions close then
  bool stale = false;
  {
    auto write = co_await state.providers_lock.write();
    // The record changed or went while this was built: an update or removal has already dropped
    // the cache entry, so this provider must not take its place.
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

}  // namespace providers
