#pragma once
// Taking messages out of a folder over IMAP: moving them to another folder, deleting them for
// good, and removing a Gmail draft (which otherwise lingers in Trash).
//
//   auto r = co_await imap::with_session(p, p.slot_a, [&](platform::imap::Session& s) {
//     return imap::move_messages(s, from, ids, to);
//   });
//   auto d = co_await imap::delete_messages(p, folder, ids);   // takes slot A itself
//
// Message ids are UIDs in decimal, sent in the given order (no sorting, ranges or merging of
// repeats); anything else is refused before a byte is sent. An empty list sends nothing and
// succeeds. Folder ids are mailbox names exactly as the server lists them. Partial work is not
// undone: after a failure some messages may already be copied or flagged \Deleted.
#include <string>
#include <string_view>
#include <vector>

#include "imap/connect.hpp"
#include "imap/pool.hpp"

namespace imap {

// SELECT `from`, then UID MOVE to `to`. Only a server that refuses UID MOVE (NO or BAD) gets the
// fallback on the same selection: UID COPY, UID STORE +FLAGS.SILENT (\Deleted), and then
// UID EXPUNGE of the same set when the server has UIDPLUS, else the plain EXPUNGE (which also
// removes messages of the folder that were flagged \Deleted before). Connection failures are
// returned as they are, for the caller's retry-once rule.
Task<void> move_messages(platform::imap::Session& session, const std::string& from, const std::vector<std::string>& ids,
                         const std::string& to);

// SELECT, UID STORE +FLAGS.SILENT (\Deleted), UID EXPUNGE of the set. A server without UIDPLUS
// answers the UID EXPUNGE with BAD: that is the result, the messages stay flagged.
Task<void> expunge_uids(platform::imap::Session& session, const std::string& folder,
                        const std::vector<std::string>& ids);

// expunge_uids on slot A under the retry-once rule.
Task<void> delete_messages(providers::ImapProvider& provider, const std::string& folder,
                           const std::vector<std::string>& ids);

// Gmail draft removal on the caller's session: reads the draft's Message-ID, moves the draft to
// `trash`, then deletes for good every message in `trash` with that Message-ID (older saves of
// the same draft included). A draft without Message-ID is only moved.
Task<void> delete_by_message_id(platform::imap::Session& session, const std::string& folder, const std::string& id,
                                const std::string& trash);

}  // namespace imap
