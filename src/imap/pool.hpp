#pragma once
// The IMAP session pool: two slots per account (ImapProvider::slot_a, slot_b), each holding at
// most one logged-in connection that is kept open between commands.
//
//   auto page = co_await imap::with_session(provider, provider.slot_a,
//       [&](platform::imap::Session& s) -> imap::Task<Page> { ... select, fetch ... });
//
// A session used less than 20 seconds ago is handed out as it is, an older one is probed with
// NOOP first, and a missing, broken or failed one is replaced by a fresh connection. An operation
// that fails at the connection level runs once more, from its beginning, on a fresh connection;
// NO and BAD answers are never retried. Hold one slot at a time, and take the provider out of the
// provider cache before locking a slot.
#include <utility>

#include "imap/connect.hpp"
#include "providers/provider.hpp"

namespace imap {

using HeldSlot = providers::SlotMutex::Held;

// Locks the slot and makes sure it holds a usable session. On error the slot is given back.
Task<HeldSlot> session(providers::ImapProvider& provider, providers::SlotMutex& slot);

// Stamps the slot as used now and gives its session (present after session or reconnect).
platform::imap::Session& touch_slot(const providers::ImapProvider& provider, HeldSlot& held);

// Drops the slot's session (no LOGOUT) and connects afresh with the pool's read limit and the
// stored password or token. On failure the slot stays empty, so the next use tries again.
Task<void> reconnect(const providers::ImapProvider& provider, HeldSlot& held);

// Runs `op` (Session& -> Task<T>) on the slot's session under the retry-once rule. `op` may run
// twice, so it must start from scratch each time (its SELECT included).
template <class Op>
auto with_session(providers::ImapProvider& provider, providers::SlotMutex& slot, Op op)
    -> decltype(op(std::declval<platform::imap::Session&>())) {
  auto held = co_await session(provider, slot);
  if (!held) co_return core::fail(std::move(held.error()));
  auto first = co_await op(touch_slot(provider, *held));
  if (first || !first.error().is_connection_level()) co_return first;
  if (auto again = co_await reconnect(provider, *held); !again) co_return core::fail(std::move(again.error()));
  auto second = co_await op(touch_slot(provider, *held));
  // Reconnect at once next time instead of probing a connection that just failed twice.
  if (!second && second.error().is_connection_level()) (*held)->broken->store(true);
  co_return second;
}

}  // namespace imap
