#pragma once
// Listing for any account, whatever its provider: one page of a folder's messages, and the
// folder list. IMAP accounts list on a pooled session under the retry-once rule (messages on
// slot A, folders on slot B); Microsoft accounts go through the Graph request layer.
//
//   auto page = co_await providers::list_messages(*provider, "INBOX", 0, 50, cached_first_page);
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "core/error.hpp"
#include "graph/request.hpp"
#include "providers/provider.hpp"

namespace providers {

template <typename T>
using Task = boost::asio::awaitable<core::Result<T>>;

// One page, newest first. The cached first page lets an IMAP listing at offset 0 refresh instead
// of fetching everything again; a Microsoft account ignores it. `graph` is where Graph requests go
// (tests point it at a fake).
Task<cache::MessagePage> list_messages(const Provider& provider, std::string folder_id, std::uint32_t offset,
                                       std::uint32_t limit, std::optional<cache::MessagePage> cached,
                                       graph::Tuning graph = {});

// The account's folders in the provider's order. `logged_in`, when given, runs once an IMAP
// session for the listing is logged in, before the folders are asked for.
Task<std::vector<cache::Folder>> list_folders(const Provider& provider, graph::Tuning graph = {},
                                              std::function<void()> logged_in = {});

// Makes sure an IMAP account's listing session (slot A) is logged in, so that a first page asked
// for next does not wait for a connection. Errors are left to that listing to report. Nothing
// for a Microsoft account.
boost::asio::awaitable<void> ready_listing_session(std::shared_ptr<const Provider> provider);

}  // namespace providers
