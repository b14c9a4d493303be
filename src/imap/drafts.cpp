/*
 * Saves, finds and removes drafts, each known by its UID in decimal. A save uses the UID the
 * server reports if it passes is_uid, and otherwise searches the folder by Message-ID. Without a
 * Message-ID to search for, the save fails even though the message was appended. append_draft
 * leaves the replaced version in place, so removing it takes a separate delete_draft call.
 */
#include "imap/drafts.hpp"

#include <algorithm>

#include "imap/move.hpp"
#include "imap/text.hpp"

namespace imap {

using core::AppError;
using core::fail;

namespace {

// The length test comes first, so stoull gets at most ten digits and can't overflow. 4294967295
// passes; 4294967296, "0", "007" and a range such as "12:14" don't.
bool is_uid(std::string_view s) {
  if (s.empty() || s.size() > 10 || s[0] == '0') return false;
  if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return std::stoull(std::string(s)) <= 0xFFFFFFFFull;
}

}  // namespace

Task<std::optional<std::string>> find_draft(platform::imap::Session& session, const std::string& mailbox,
                                            const std::string& message_id) {
  auto quoted = quote(message_id);
  if (!quoted) co_return fail(std::move(quoted.error()));
  auto box = co_await session.select(mailbox);
  if (!box) co_return fail(to_app_error(box.error()));
  std::string criteria = "HEADER Message-ID " + *quoted;
  auto found = co_await session.uid_search(criteria);
  if (!found) co_return fail(to_app_error(found.error()));
  if (found->empty()) co_return std::optional<std::string>{};
  // UIDs grow with each append, so the highest match is the latest save: 41 and 57 give "57".
  co_return std::to_string(*std::max_element(found->begin(), found->end()));
}

Task<std::string> append_draft(platform::imap::Session& session, const std::string& mailbox, const std::string& bytes,
                               const std::optional<std::string>& message_id) {
  const std::vector<std::string> flags = {"\\Draft", "\\Seen"};
  const std::optional<std::string_view> no_date;
  auto appended = co_await session.append(mailbox, flags, no_date, bytes);
  if (!appended) co_return fail(to_app_error(appended.error()));
  // One message gives one UID; anything else (a range, a malformed code) is not trusted.
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked in the same line
  if (*appended && is_uid((*appended)->uids)) co_return (*appended)->uids;
  if (message_id) {
    auto found = co_await find_draft(session, mailbox, *message_id);
    if (!found) co_return fail(std::move(found.error()));
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked in the same line
    if (*found) co_return std::move(**found);
  }
  co_return fail(AppError::message("The saved draft wasn't found"));
}

Task<void> delete_draft(providers::ImapProvider& provider, const std::optional<std::string>& trash,
                        const std::string& drafts, const std::string& draft_id) {
  // When the trash is the drafts folder itself there is nowhere to move the draft, so it is
  // deleted in place below.
  if (provider.account.kind == core::ProviderKind::Gmail && trash && *trash != drafts) {
    const std::string& to = *trash;
    // The lambda holds references, and to points into the caller's trash, so the arguments must
    // live until the await ends.
    auto op = [&](platform::imap::Session& s) { return delete_by_message_id(s, drafts, draft_id, to); };
    auto done = co_await with_session(provider, provider.slot_a, op);
    co_return done;
  }
  const std::vector<std::string> ids = {draft_id};
  auto done = co_await delete_messages(provider, drafts, ids);
  co_return done;
}

}  // namespace imap
