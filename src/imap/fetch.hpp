#pragma once
// The whole source of one message with its read and flag state, fetched without setting \Seen.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "imap/pool.hpp"
#include "preview/message.hpp"

namespace imap {

// Whole messages are held in memory while they are parsed; a larger one is refused.
inline constexpr std::uint64_t MAX_MESSAGE_BYTES = providers::MAX_MESSAGE_BYTES;

struct FetchedMessage {
  bool unread = true;
  std::optional<cache::FlagColor> color;
  std::string source;
  std::optional<std::string> arrived;  // the INTERNALDATE as RFC 3339, when the server gave a readable one
};

// The opened message's date when its own Date header gives none: when it reached the server, as
// the list shows it.
void date_from_arrival(cache::MessageSummary& summary, const std::optional<std::string>& arrived);

// SELECT and UID FETCH on a session; "Message not found" when the UID is not in the folder.
Task<FetchedMessage> fetch_body(platform::imap::Session& session, const std::string& folder_id,
                                const std::string& message_id);
// fetch_body on slot A, reconnecting once when the connection fails.
Task<FetchedMessage> fetch_message(providers::ImapProvider& provider, std::string folder_id, std::string message_id);

// Read-ahead keeps to messages of at most this many bytes.
inline constexpr std::uint64_t PREFETCH_MAX_BYTES = 1ull << 20;

// EXAMINE, the sizes, then the bodies of the small ones, as details in the server's order.
Task<std::vector<cache::MessageDetail>> prefetch_bodies(platform::imap::Session& session, const std::string& folder_id,
                                                        const std::vector<std::string>& message_ids);
// prefetch_bodies on slot B with the reconnect rule.
Task<std::vector<cache::MessageDetail>> prefetch(providers::ImapProvider& provider, std::string folder_id,
                                                 std::vector<std::string> message_ids);
// One FETCH response as a detail; none without a UID or body, or when the source does not parse.
std::optional<cache::MessageDetail> parse_prefetched(const platform::imap::MessageData& fetch,
                                                     const std::string& folder_id);

// A fetched source parsed for the reader. An empty source (a server may hold a 0-byte message) is
// an empty message, without headers or body, not a failure.
std::optional<preview::ParsedMessage> parse_source(std::string_view source);

// The sentence a message over MAX_MESSAGE_BYTES is answered with.
std::string too_large_text();

}  // namespace imap
