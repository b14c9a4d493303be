/*
 * Reads whole messages from the server, either one to open or a batch to read ahead. Both paths
 * ask for sizes first and for bodies second, and match the responses by UID because a server may
 * split or add some. fetch_message runs on slot A and returns the raw source with its flags and
 * arrival time, which parse_source can turn into a message. prefetch runs on slot B, so it doesn't
 * hold the slot that opening a message needs, and returns finished details.
 */
#include "imap/fetch.hpp"

#include <algorithm>

#include "mime/view.hpp"
#include "preview/fetch.hpp"

namespace imap {

namespace pi = platform::imap;
using core::fail;

namespace {

// The items of every whole-message fetch.
constexpr std::string_view kBodyItems = "(UID FLAGS INTERNALDATE BODY.PEEK[])";

}  // namespace

// Fills a gap only: a date already in the summary stays, and if neither source has one it remains
// empty.
void date_from_arrival(cache::MessageSummary& summary, const std::optional<std::string>& arrived) {
  if (!summary.date) summary.date = arrived;
}

std::string too_large_text() {
  // The shift by 20 turns bytes into whole MiB, rounded down: a limit of 26214400 would read as
  // 25.
  return "This message is larger than " + std::to_string(MAX_MESSAGE_BYTES >> 20) + " MiB and cannot be opened here.";
}

Task<FetchedMessage> fetch_body(pi::Session& session, const std::string& folder_id, const std::string& message_id) {
  auto selected = co_await session.select(folder_id);
  if (!selected) co_return fail(to_app_error(selected.error()));
  const std::vector<std::string> ids{message_id};
  auto set = pi::SequenceSet::from_ids(ids);
  if (!set) co_return fail(to_app_error(set.error()));
  // The set was built from a single id, so its first number is the UID that every response below
  // is matched against.
  const std::uint32_t uid = set->numbers().front();
  // The size first, so a huge message is refused before its bytes are read into memory.
  auto sized = co_await session.uid_fetch(*set, "(UID RFC822.SIZE)");
  if (!sized) co_return fail(to_app_error(sized.error()));
  // Responses for other UIDs, or for this one without a size, are passed over. If none is left,
  // the message isn't in the folder.
  const pi::MessageData* size = pi::find_uid(*sized, uid, [](const pi::MessageData& m) { return m.size.has_value(); });
  if (size == nullptr) co_return fail(core::AppError::message("Message not found"));
  if (size->size && *size->size > MAX_MESSAGE_BYTES) co_return fail(core::AppError::message(too_large_text()));
  auto fetched = co_await session.uid_fetch(*set, kBodyItems, pi::Bound::Message);
  if (!fetched) co_return fail(to_app_error(fetched.error()));
  const pi::MessageData* asked =
      pi::find_uid(*fetched, uid, [](const pi::MessageData& m) { return m.body("") != nullptr; });
  // The message can disappear between the two fetches, so a missing body gets the same answer as a
  // missing size.
  if (asked == nullptr) co_return fail(core::AppError::message("Message not found"));
  // A server may send the flags in a response of their own beside the body.
  const pi::MessageData* marked =
      asked->flags ? asked : pi::find_uid(*fetched, uid, [](const pi::MessageData& m) { return m.flags.has_value(); });
  // When no response carries flags, marked is null and the body's own response is parsed, so the
  // pointer must be tested before use.
  preview::FlagState flags = preview::parse_flags(marked->flags ? *marked : *asked);
  FetchedMessage message;
  message.unread = flags.unread;
  message.color = flags.color;
  const pi::MessageData* dated =
      asked->internal_date
          ? asked
          : pi::find_uid(*fetched, uid, [](const pi::MessageData& m) { return m.internal_date.has_value(); });
  // The date is optional: without one, arrived stays empty and the fetch still succeeds.
  if (dated != nullptr && dated->internal_date) message.arrived = preview::internal_date_rfc3339(*dated->internal_date);
  // A body section without data leaves the source empty, which parse_source accepts as an empty
  // message.
  if (const pi::BodySection* body = asked->body(""); body != nullptr && body->data) message.source = *body->data;
  // The first check relied on the size the server reported; this one measures the bytes that
  // actually came.
  if (message.source.size() > MAX_MESSAGE_BYTES) co_return fail(core::AppError::message(too_large_text()));
  co_return message;
}

namespace {

Task<FetchedMessage> fetch_on(providers::ImapProvider& provider, providers::SlotMutex& slot, std::string folder_id,
                              std::string message_id) {
  // with_session may run op a second time after a reconnect, so the ids are passed by reference
  // and not moved out. They live in this coroutine's frame, which outlasts both runs.
  auto op = [&](pi::Session& s) -> Task<FetchedMessage> { return fetch_body(s, folder_id, message_id); };
  auto result = co_await with_session(provider, slot, op);
  co_return result;
}

}  // namespace

Task<FetchedMessage> fetch_message(providers::ImapProvider& provider, std::string folder_id, std::string message_id) {
  auto result = co_await fetch_on(provider, provider.slot_a, std::move(folder_id), std::move(message_id));
  co_return result;
}

std::optional<preview::ParsedMessage> parse_source(std::string_view source) {
  // The MIME parser takes no input as no message; a message with no header and no body is one
  // blank line.
  if (source.empty()) return preview::parse_message("\r\n");
  return preview::parse_message(source);
}

// The flags and date come from this one response. A response holding only flags has no body and so
// gives no detail.
std::optional<cache::MessageDetail> parse_prefetched(const pi::MessageData& fetch, const std::string& folder_id) {
  if (!fetch.uid) return std::nullopt;
  const pi::BodySection* body = fetch.body("");
  if (body == nullptr || !body->data) return std::nullopt;
  auto parsed = parse_source(*body->data);
  if (!parsed) return std::nullopt;
  preview::FlagState flags = preview::parse_flags(fetch);
  auto summary = mime::message_view(*parsed, std::to_string(*fetch.uid), folder_id, flags.unread, flags.color);
  if (fetch.internal_date) date_from_arrival(summary, preview::internal_date_rfc3339(*fetch.internal_date));
  return mime::inline_parts(*parsed, std::move(summary));
}

Task<std::vector<cache::MessageDetail>> prefetch_bodies(pi::Session& session, const std::string& folder_id,
                                                        const std::vector<std::string>& message_ids) {
  // EXAMINE opens the folder read-only, so reading ahead changes nothing in it.
  auto examined = co_await session.examine(folder_id);
  if (!examined) co_return fail(to_app_error(examined.error()));
  auto set = pi::SequenceSet::from_ids(message_ids);
  if (!set) co_return fail(to_app_error(set.error()));
  auto sized = co_await session.uid_fetch(*set, "(UID RFC822.SIZE)");
  if (!sized) co_return fail(to_app_error(sized.error()));
  // Only the messages asked for: a server may add responses of its own, or name a UID never asked.
  std::vector<std::uint32_t> asked = set->numbers();
  // binary_search needs ascending order, while the set keeps the order of the given ids.
  std::sort(asked.begin(), asked.end());
  // The lambda refers to asked itself, not to a copy, so giving asked new contents later changes
  // what it accepts.
  auto was_asked = [&asked](const pi::MessageData& m) {
    return m.uid && std::binary_search(asked.begin(), asked.end(), *m.uid);
  };
  // A message of exactly 1048576 bytes is kept and one of 1048577 is not. One whose size the
  // server left out is skipped too.
  std::vector<std::string> kept;
  for (const auto& m : *sized)
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): was_asked checks the UID
    if (was_asked(m) && m.size && *m.size <= PREFETCH_MAX_BYTES) kept.push_back(std::to_string(*m.uid));
  std::vector<cache::MessageDetail> out;
  // With nothing small enough there is no set to build, and an empty result counts as success.
  if (kept.empty()) co_return out;
  auto kept_set = pi::SequenceSet::from_ids(kept);
  if (!kept_set) co_return fail(to_app_error(kept_set.error()));
  // From here was_asked accepts only the kept messages, so a body sent for one that was too large
  // is dropped.
  asked = kept_set->numbers();
  std::sort(asked.begin(), asked.end());
  auto fetched = co_await session.uid_fetch(*kept_set, kBodyItems, pi::Bound::Message);
  if (!fetched) co_return fail(to_app_error(fetched.error()));
  // A message that doesn't parse is left out without failing the batch, so the result can be
  // shorter than the request.
  for (const auto& m : *fetched)
    if (was_asked(m))
      if (auto detail = parse_prefetched(m, folder_id)) out.push_back(std::move(*detail));
  co_return out;
}

Task<std::vector<cache::MessageDetail>> prefetch(providers::ImapProvider& provider, std::string folder_id,
                                                 std::vector<std::string> message_ids) {
  // Each run of op starts with a fresh result list, so a retry can't return a message twice.
  auto op = [&](pi::Session& s) -> Task<std::vector<cache::MessageDetail>> {
    return prefetch_bodies(s, folder_id, message_ids);
  };
  auto result = co_await with_session(provider, provider.slot_b, op);
  co_return result;
}

}  // namespace imap
