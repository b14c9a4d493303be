#include "providers/listing.hpp"

#include <utility>

#include "graph/provider.hpp"
#include "imap/folders.hpp"
#include "imap/listing.hpp"
#include "imap/pool.hpp"

namespace providers {

Task<cache::MessagePage> list_messages(const Provider& provider, std::string folder_id, std::uint32_t offset,
                                       std::uint32_t limit, std::optional<cache::MessagePage> cached,
                                       graph::Tuning graph) {
  if (auto* g = provider.graph()) {
    co_return co_await graph::list_messages(*g, std::move(folder_id), offset, limit, std::move(graph));
  }
  ImapProvider& imap = *provider.imap();
  // Each attempt gets its own copy of the cached page: a first attempt that failed half way may
  // have used up its copy.
  auto op = [&](platform::imap::Session& s) -> imap::Task<cache::MessagePage> {
    std::optional<cache::MessagePage> copy = cached;
    return imap::list_messages(s, folder_id, offset, limit, std::move(copy));
  };
  co_return co_await imap::with_session(imap, imap.slot_a, op);
}

Task<std::vector<cache::Folder>> list_folders(const Provider& provider, graph::Tuning graph,
                                              std::function<void()> logged_in) {
  if (auto* g = provider.graph()) co_return co_await graph::list_folders(*g, std::move(graph));
  ImapProvider& imap = *provider.imap();
  auto op = [&](platform::imap::Session& s) {
    // A retry on a fresh connection does not run it again.
    if (logged_in) std::exchange(logged_in, nullptr)();
    return imap::list_folders(s);
  };
  co_return co_await imap::with_session(imap, imap.slot_b, op);
}

boost::asio::awaitable<void> ready_listing_session(std::shared_ptr<const Provider> provider) {
  ImapProvider* imap = provider ? provider->imap() : nullptr;
  if (!imap) co_return;
  // Locking the slot connects it when it has no usable session; it is given back at once.
  auto held = co_await imap::session(*imap, imap->slot_a);
  (void)held;
}

}  // namespace providers
