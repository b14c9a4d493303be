#pragma once
// Whole-folder work over IMAP on slot A: searching a folder, emptying it, creating a folder.
//
//   auto page = co_await imap::search_folder(provider, "INBOX", "invoice");   // newest 100 hits
//   auto done = co_await imap::empty_folder(provider, "Trash");
//   auto made = co_await imap::create_folder(provider, "Receipts", std::nullopt);
//
// Each runs under the retry-once rule of the pool: a connection that fails midway is replaced and
// the steps run again from their SELECT or LIST.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache/records.hpp"
#include "imap/connect.hpp"
#include "imap/pool.hpp"

namespace imap {

// A search answers at most this many messages, the newest (largest UIDs).
inline constexpr std::size_t kSearchCap = 100;

// The UID SEARCH criteria of a text search: TEXT with the query quoted, or, when the query holds
// bytes beyond ASCII, CHARSET UTF-8 TEXT with the query as a literal. A query with CR, LF or NUL
// is refused with a sentence.
core::Result<std::string> search_criteria(std::string_view query);

// SELECT, UID SEARCH, then the newest kSearchCap hits with their previews, largest UID first.
// `total` counts every hit; hasMore is false and there is no sync marker.
Task<cache::MessagePage> search(platform::imap::Session& session, const std::string& folder,
                                const std::string& criteria);
// search on slot A; a query that cannot be sent is refused before the slot is taken.
Task<cache::MessagePage> search_folder(providers::ImapProvider& provider, const std::string& folder,
                                       const std::string& query);

// SELECT; when the folder has messages, STORE 1:* +FLAGS.SILENT (\Deleted) and EXPUNGE.
Task<void> expunge_all(platform::imap::Session& session, const std::string& folder);
Task<void> empty_folder(providers::ImapProvider& provider, const std::string& folder);

// The sentences of create_folder.
inline constexpr std::string_view kNoNestingOnServer = "This server doesn't allow folders inside other folders.";
std::string delimiter_in_name_message(std::string_view delimiter);

// Creates `name` (already trimmed, not empty) at the top level or inside `parent`, subscribes it
// and answers it as a Folder. A folder that exists already is answered as if created. A server
// that keeps every folder under INBOX gets the folder there when the top-level CREATE is refused.
Task<cache::Folder> create_folder(platform::imap::Session& session, const std::string& name,
                                  const std::optional<std::string>& parent);
Task<cache::Folder> create_folder(providers::ImapProvider& provider, const std::string& name,
                                  const std::optional<std::string>& parent);

}  // namespace imap
