/*
 * Hands out the pooled IMAP session slots under their async mutexes, sets up an account's slots
 * and token source, and keeps the first non-empty well-known folder map.
 */
#include "providers/provider.hpp"

#include <utility>

namespace providers {

using core::AccountConfig;
using core::AppError;
using core::AppState;
using core::fail;
using core::Result;

boost::asio::awaitable<SlotMutex::Held> SlotMutex::lock() {
  auto guard = co_await mutex_.lock();
  // The guard moves into Held, so the slot stays locked for as long as that Held lives.
  co_return Held(std::move(guard), &slot_);
}

// `timings` takes `t` last, after both slots have read its clock.
ImapProvider::ImapProvider(core::AccountConfig acc, ImapTimings t)
    : account(std::move(acc)),
      slot_a(SessionSlot::make(t.clock())),
      slot_b(SessionSlot::make(t.clock())),
      timings(std::move(t)) {
  if (account.google_client_id) {
    token_source.emplace(
        oauth::token_source(account.id, oauth::google_config(*account.google_client_id, account.google_client_secret)));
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

}  // namespace providers
