#include "services/cache.hpp"

#include "core/app_state.hpp"
#include "graph/request.hpp"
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

graph::Tuning graph_tuning(AppState& state) {
  graph::Tuning tuning;
  if (auto set = service_cache(state).graph_tuning) tuning = *set;
  return tuning;
}

std::shared_ptr<providers::MailService> make_service(AppState& state, AccountConfig account) {
  if (account.kind == ProviderKind::Microsoft) {
    graph::Tuning tuning = graph_tuning(state);
    return graph::Service::for_account(account, std::move(tuning));
  }
  return std::make_shared<imap::Service>(std::move(account));
}

}  // namespace

ServiceCache& service_cache(AppState& state) { return state.upper.get<ServiceCache>(); }

boost::asio::awaitable<Result<std::shared_ptr<providers::MailService>>> provider_for_account(AppState& state,
                                                                                             std::string account_id) {
  ServiceCache& cache = service_cache(state);
  {
    auto read = co_await cache.lock.read();
    if (auto it = cache.services.find(account_id); it != cache.services.end()) co_return it->second;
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
    auto write = co_await cache.lock.write();
    // The record changed or went while this was built: an update or removal has already dropped
    // the cache entry, so this service must not take its place.
    stale = state.accounts_version.load() != version;
    if (!stale) {
      auto& entry = cache.services[account_id];
      replaced = std::exchange(entry, provider);
    }
  }
  if (stale) {
    auto again = provider_for_account(state, std::move(account_id));
    co_return co_await std::move(again);
  }
  co_return provider;
}

boost::asio::awaitable<void> drop_cached_provider(AppState& state, const std::string& account_id) {
  ServiceCache& cache = service_cache(state);
  std::shared_ptr<providers::MailService> taken;  // let go after the lock: its sessions close then
  {
    auto write = co_await cache.lock.write();
    if (auto it = cache.services.find(account_id); it != cache.services.end()) {
      taken = std::move(it->second);
      cache.services.erase(it);
    }
  }
}

boost::asio::awaitable<Result<std::pair<std::string, std::string>>> microsoft_profile(AppState& state,
                                                                                      std::string access_token) {
  const graph::Tuning tuning = graph_tuning(state);
  auto asking = graph::me(std::move(access_token), tuning);
  co_return co_await std::move(asking);
}

}  // namespace services
