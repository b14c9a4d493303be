#include "imap/pool.hpp"

#include "platform/runtime/runtime.hpp"

namespace imap {

using core::fail;

Task<void> reconnect(const providers::ImapProvider& provider, HeldSlot& held) {
  if (auto& old = held->session) {
    old->close();
    old.reset();
  }
  auto c = co_await connect(provider, provider.timings.read_limit, std::nullopt);
  if (!c) co_return fail(std::move(c.error()));
  held->session.emplace(std::move(c->session));
  held->broken = std::move(c->broken);
  co_return core::Result<void>{};
}

platform::imap::Session& touch_slot(const providers::ImapProvider& provider, HeldSlot& held) {
  held->last_used = provider.timings.clock();
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a held slot has a session (session() made sure)
  return *held->session;
}

Task<HeldSlot> session(providers::ImapProvider& provider, providers::SlotMutex& slot) {
  auto held = co_await slot.lock();
  const auto& t = provider.timings;
  // A session that closed itself (the server broke the protocol) is replaced like a broken one.
  auto& current = held->session;
  if (held->broken->load() || !current || !current->usable()) {
    if (auto r = co_await reconnect(provider, held); !r) co_return fail(std::move(r.error()));
    held->last_used = t.clock();
    co_return std::move(held);
  }
  auto idle = std::chrono::duration_cast<std::chrono::seconds>(t.clock() - held->last_used);
  if (idle < t.probe_after) {
    held->last_used = t.clock();
    co_return std::move(held);
  }
  // A NOOP that fails or takes too long is never reported: it only costs a fresh connection.
  auto noop = current->noop();
  auto probe = co_await platform::runtime::with_timeout(t.noop_limit, std::move(noop));
  if (!probe || !*probe) {
    if (auto r = co_await reconnect(provider, held); !r) co_return fail(std::move(r.error()));
  }
  held->last_used = t.clock();
  co_return std::move(held);
}

}  // namespace imap
