#pragma once
// Changing flags of messages over IMAP: read state, and the flag with its colour keywords.
//
//   auto done = co_await imap::set_flags(provider, "INBOX", {"12", "9"}, "+FLAGS.SILENT (\\Seen)");
//
// Message ids are UIDs in decimal, sent in the given order; anything else is refused before a
// byte is sent. An empty list sends nothing and succeeds.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/connect.hpp"
#include "imap/pool.hpp"

namespace imap {

// Keyword i carries bit i of the flag colour's index; red (0) has none of them.
inline constexpr std::array<std::string_view, 3> COLOR_KEYWORDS = {"$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"};

// SELECT the folder, then UID STORE the operation on the set. The folder stays selected.
Task<void> uid_store(platform::imap::Session& session, const std::string& folder, const std::vector<std::string>& ids,
                     const std::string& operation);

// uid_store on slot A under the retry-once rule.
Task<void> set_flags(providers::ImapProvider& provider, const std::string& folder, const std::vector<std::string>& ids,
                     const std::string& operation);

// The store operations of a flag colour (index 0-6) or of clearing (none), in order:
// {"+FLAGS.SILENT (\Flagged $MailFlagBit0)", "-FLAGS.SILENT ($MailFlagBit1 $MailFlagBit2)"}.
std::vector<std::string> flag_operations(std::optional<int> color);

// Flags the messages with the colour, or clears their flag. A server that refuses the keywords
// still gets \Flagged (setting) or loses \Flagged (clearing). When the keywords of the colour's
// clear bits cannot be removed, the messages are flagged all the same: that refusal is logged on
// standard error ("[flag] ...") and the answer is success.
Task<void> set_flag_color(providers::ImapProvider& provider, const std::string& folder,
                          const std::vector<std::string>& ids, std::optional<int> color);

}  // namespace imap
