#pragma once
// One page of an IMAP folder, newest first, on a session the caller already holds.
//
//   auto page = co_await imap::list_messages(session, "INBOX", 0, 50, cached_first_page);
//
// Without a usable cached first page the page is one FETCH by sequence numbers. With one (offset
// 0, same UIDVALIDITY) only the cached messages' flags are fetched (sent along with the SELECT,
// and dropped if the SELECT shows another UIDVALIDITY), then the arrivals since, and
// the page is topped up from the newest positions when messages have gone. Either way preview
// text comes from partial BODY.PEEK fetches, one command per group of messages whose preview part
// sits at the same section with the same byte limit, so nothing is marked read.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/records.hpp"
#include "imap/connect.hpp"
#include "platform/imap/response.hpp"
#include "platform/imap/session.hpp"

namespace imap {

// The items of every header fetch of a listing.
inline constexpr std::string_view kHeaderItems = "(UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])";
// The items of the flags fetch that refreshes a cached page.
inline constexpr std::string_view kFlagItems = "(UID FLAGS)";
// Bytes fetched from the start of a preview part.
inline constexpr std::uint32_t kPlainPreviewBytes = 4096;
inline constexpr std::uint32_t kHtmlPreviewBytes = 48000;

// A message id read back as a UID: an optional "+", then decimal digits that fit 32 bits.
std::optional<std::uint32_t> parse_uid(std::string_view id);

// The sequence range start:end of a page by position. `offset` must be below `exists`. A limit of
// 0 still takes one message.
struct PageRange {
  std::uint32_t start = 1;
  std::uint32_t end = 1;
  bool operator==(const PageRange&) const = default;
};
PageRange page_range(std::uint32_t exists, std::uint32_t offset, std::uint32_t limit);

// The cached page when it may stand in for a fresh first page: offset 0, at least one message,
// and a UIDVALIDITY that both the page and the mailbox have and that agree. Otherwise none.
std::optional<cache::MessagePage> reusable_cached_page(std::optional<cache::MessagePage> cached, std::uint32_t offset,
                                                       std::optional<std::uint32_t> uid_validity);

// The UID range lowest:highest of a cached page that reusable_cached_page would keep, were the
// mailbox's UIDVALIDITY the page's own; none when it would not or no id is a UID. Its flags are
// fetched along with the SELECT.
std::optional<platform::imap::SequenceSet> cached_flag_range(const std::optional<cache::MessagePage>& cached,
                                                             std::uint32_t offset);

// The summaries' ids read as UIDs, in summary order; ids that are not UIDs are left out.
std::vector<std::uint32_t> cached_uids(std::span<const cache::MessageSummary> summaries);

// Drops the responses of a UID fetch that name none of the UIDs asked for: a server may add
// responses of its own, and one that contradicts itself may answer with a UID never asked for.
void keep_uids(std::vector<platform::imap::MessageData>& fetched, std::vector<std::uint32_t> asked);

// Summaries of fetch results that carry UID, FLAGS, INTERNALDATE, BODYSTRUCTURE and the header
// block, with their previews fetched; highest UID first.
Task<std::vector<std::pair<std::uint32_t, cache::MessageSummary>>> fetch_previews(
    platform::imap::Session& session, const std::vector<platform::imap::MessageData>& fetched,
    std::string_view folder_id);

// One page of the folder (SELECTed here). The page carries the SELECT's UIDVALIDITY and UIDNEXT.
Task<cache::MessagePage> list_messages(platform::imap::Session& session, std::string folder_id, std::uint32_t offset,
                                       std::uint32_t limit, std::optional<cache::MessagePage> cached);

}  // namespace imap
