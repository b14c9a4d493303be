/*
 * Takes messages out of a mailbox over one IMAP session: moving them, deleting them for good, or
 * deleting one together with its copies in the trash. Decimal ids become a SequenceSet before the
 * first command, and the folder is selected next, because UID commands act on the selected
 * mailbox. The first failure ends a sequence and is returned as an AppError. delete_by_message_id
 * builds on move_messages and then selects the trash, so a caller that keeps using the session
 * must select its own folder again.
 */
#include "imap/move.hpp"

#include "imap/text.hpp"
#include "platform/mime/mime.hpp"
#include "preview/message.hpp"

namespace imap {

namespace pi = platform::imap;
using core::fail;

namespace {

// The SILENT form asks the server not to send back the changed flags, which no code here reads.
constexpr std::string_view kDeletedFlag = "+FLAGS.SILENT (\\Deleted)";

core::AppError imap_error(const pi::Error& e) { return to_app_error(e); }

// Only a server that does not know UID MOVE gets the fallback; everything else is the answer.
bool refused(const pi::Error& e) { return e.kind == pi::ErrorKind::No || e.kind == pi::ErrorKind::Bad; }

// Sends CAPABILITY only when the session holds no capability list yet. The error is already an
// AppError, so the caller passes it on unconverted.
Task<bool> has_uidplus(pi::Session& session) {
  if (session.capabilities().empty()) {
    auto c = co_await session.capability();
    if (!c) co_return fail(imap_error(c.error()));
  }
  co_return session.has_capability("UIDPLUS");
}

}  // namespace

Task<void> move_messages(pi::Session& session, const std::string& from, const std::vector<std::string>& ids,
                         const std::string& to) {
  if (ids.empty()) co_return core::Result<void>{};
  auto set = pi::SequenceSet::from_ids(ids);
  if (!set) co_return fail(imap_error(set.error()));
  auto selected = co_await session.select(from);
  if (!selected) co_return fail(imap_error(selected.error()));
  auto moved = co_await session.uid_move(*set, to);
  if (moved) co_return core::Result<void>{};
  // An error other than NO or BAD leaves open whether the server carried out the move, so copying
  // now could duplicate the messages.
  if (!refused(moved.error())) co_return fail(imap_error(moved.error()));

  // The order is copy, flag, expunge: nothing is taken from the source folder before the server
  // has confirmed the copy.
  auto copied = co_await session.uid_copy(*set, to);
  if (!copied) co_return fail(imap_error(copied.error()));
  auto flagged = co_await session.uid_store(*set, kDeletedFlag);
  if (!flagged) co_return fail(imap_error(flagged.error()));
  auto uidplus = co_await has_uidplus(session);
  if (!uidplus) co_return fail(std::move(uidplus.error()));
  // With UIDPLUS, if 7 and 9 are both flagged \Deleted but the set holds only 7, then 9 stays.
  if (*uidplus) {
    auto gone = co_await session.uid_expunge(*set);
    if (!gone) co_return fail(imap_error(gone.error()));
  } else {
    auto gone = co_await session.expunge();
    if (!gone) co_return fail(imap_error(gone.error()));
  }
  co_return core::Result<void>{};
}

namespace {

// Needs the mailbox of the set to be selected already. The STORE must come first, since UID
// EXPUNGE removes only messages that carry \Deleted.
Task<void> flag_and_expunge(pi::Session& session, const pi::SequenceSet& set) {
  auto flagged = co_await session.uid_store(set, kDeletedFlag);
  if (!flagged) co_return fail(imap_error(flagged.error()));
  auto gone = co_await session.uid_expunge(set);
  if (!gone) co_return fail(imap_error(gone.error()));
  co_return core::Result<void>{};
}

}  // namespace

Task<void> expunge_uids(pi::Session& session, const std::string& folder, const std::vector<std::string>& ids) {
  if (ids.empty()) co_return core::Result<void>{};
  auto set = pi::SequenceSet::from_ids(ids);
  if (!set) co_return fail(imap_error(set.error()));
  auto selected = co_await session.select(folder);
  if (!selected) co_return fail(imap_error(selected.error()));
  co_return co_await flag_and_expunge(session, *set);
}

Task<void> delete_messages(providers::ImapProvider& provider, const std::string& folder,
                           const std::vector<std::string>& ids) {
  if (ids.empty()) co_return core::Result<void>{};
  // Captured by reference, so folder and ids must stay alive and unchanged for a possible second
  // run.
  auto op = [&folder, &ids](pi::Session& s) { return expunge_uids(s, folder, ids); };
  co_return co_await with_session(provider, provider.slot_a, op);
}

namespace {

// "<id>" from a header block's Message-ID, or none.
std::optional<std::string> message_id_of(const std::string& header) {
  auto parsed = preview::parse_message(header);
  if (!parsed) return std::nullopt;
  auto raw = preview::header_text(*parsed, "Message-ID");
  if (!raw) return std::nullopt;
  std::string id = platform::mime::decode_message_id(*raw);
  if (id.empty()) return std::nullopt;
  return "<" + id + ">";
}

}  // namespace

Task<void> delete_by_message_id(pi::Session& session, const std::string& folder, const std::string& id,
                                const std::string& trash) {
  const std::vector<std::string> ids{id};
  auto set = pi::SequenceSet::from_ids(ids);
  if (!set) co_return fail(imap_error(set.error()));
  auto selected = co_await session.select(folder);
  if (!selected) co_return fail(imap_error(selected.error()));
  // PEEK reads the header without setting \Seen.
  const std::string items = "(UID BODY.PEEK[HEADER])";
  auto fetched = co_await session.uid_fetch(*set, items);
  if (!fetched) co_return fail(imap_error(fetched.error()));
  std::optional<std::string> message_id;
  const pi::MessageData* asked =
      pi::find_uid(*fetched, set->numbers().front(), [](const pi::MessageData& m) { return m.header() != nullptr; });
  if (asked != nullptr) {
    if (const std::string* header = asked->header()) message_id = message_id_of(*header);
  }

  // The Message-ID has to be read before this step, because the draft loses its UID in this folder
  // when it moves.
  auto moved = co_await move_messages(session, folder, ids, trash);
  if (!moved) co_return fail(std::move(moved.error()));
  if (!message_id) co_return core::Result<void>{};

  auto quoted = quote(*message_id);
  if (!quoted) co_return fail(std::move(quoted.error()));
  std::string criteria = needs_literal(*message_id) ? "CHARSET UTF-8 HEADER Message-ID " : "HEADER Message-ID ";
  criteria += *quoted;
  // UIDs are valid within one mailbox only, so the trash is selected before the search, and the
  // hits are flagged under that same selection.
  auto in_trash = co_await session.select(trash);
  if (!in_trash) co_return fail(imap_error(in_trash.error()));
  auto hits = co_await session.uid_search(criteria);
  if (!hits) co_return fail(imap_error(hits.error()));
  auto uids = parse_uid_list(*hits);
  if (uids.empty()) co_return core::Result<void>{};
  auto copies = pi::SequenceSet::from_numbers(uids);
  if (!copies) co_return fail(imap_error(copies.error()));
  co_return co_await flag_and_expunge(session, *copies);
}

}  // namespace imap
