#pragma once
// IMAP drafts: a draft is the built message appended to the drafts folder with \Draft and \Seen;
// its id is its UID there. Each save appends anew and then removes the version it replaces.
#include <optional>
#include <string>

#include "imap/connect.hpp"
#include "imap/pool.hpp"

namespace imap {

// APPENDs the bytes with (\Draft \Seen) and answers the new UID in decimal: the one the server
// reports (APPENDUID), else the highest UID whose Message-ID header is `message_id`. Never the
// highest UID of the folder, which may be another message that the next save would remove.
// "The saved draft wasn't found" when neither names it.
Task<std::string> append_draft(platform::imap::Session& session, const std::string& mailbox, const std::string& bytes,
                               const std::optional<std::string>& message_id);

// The highest UID in `mailbox` whose Message-ID header is `message_id`, if any (a save whose
// APPEND reached the server before the connection dropped).
Task<std::optional<std::string>> find_draft(platform::imap::Session& session, const std::string& mailbox,
                                            const std::string& message_id);

// Removes one draft: for a Gmail account with a trash folder other than the drafts folder, moves
// it to the trash and deletes it there by Message-ID (Gmail keeps it otherwise); else expunges it
// in the drafts folder. Takes slot A under the retry-once rule.
Task<void> delete_draft(providers::ImapProvider& provider, const std::optional<std::string>& trash,
                        const std::string& drafts, const std::string& draft_id);

}  // namespace imap
