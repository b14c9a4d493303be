/*
 * Stores flag changes on messages by UID. set_flag_color turns a colour into one or two store
 * operations and sends each through set_flags, which runs uid_store on slot A. Each operation
 * takes the slot and selects the folder anew, so a colour change isn't atomic: the first store can
 * succeed and the second fail.
 */
#include "imap/flags.hpp"

#include <iostream>

namespace imap {

namespace pi = platform::imap;
using core::fail;

Task<void> uid_store(pi::Session& session, const std::string& folder, const std::vector<std::string>& ids,
                     const std::string& operation) {
  if (ids.empty()) co_return core::Result<void>{};
  auto set = pi::SequenceSet::from_ids(ids);
  if (!set) co_return fail(to_app_error(set.error()));
  // UIDs mean something only within their folder, so the SELECT must come before the store.
  auto selected = co_await session.select(folder);
  if (!selected) co_return fail(to_app_error(selected.error()));
  auto stored = co_await session.uid_store(*set, operation);
  if (!stored) co_return fail(to_app_error(stored.error()));
  co_return core::Result<void>{};
}

Task<void> set_flags(providers::ImapProvider& provider, const std::string& folder, const std::vector<std::string>& ids,
                     const std::string& operation) {
  if (ids.empty()) co_return core::Result<void>{};
  // A retry repeats the SELECT and the store on the new connection. Adding or removing a flag
  // twice has the same effect as once.
  auto op = [&folder, &ids, &operation](pi::Session& s) { return uid_store(s, folder, ids, operation); };
  co_return co_await with_session(provider, provider.slot_a, op);
}

namespace {

// Lists the keywords whose bit equals set_bits. Colour 5 is binary 101, so true gives
// "$MailFlagBit0 $MailFlagBit2" and false gives "$MailFlagBit1".
std::string keyword_list(std::optional<int> color, bool set_bits) {
  std::string out;
  for (std::size_t i = 0; i < COLOR_KEYWORDS.size(); ++i) {
    bool on = color && ((*color >> i) & 1) != 0;
    if (on != set_bits) continue;
    if (!out.empty()) out += ' ';
    out += COLOR_KEYWORDS[i];
  }
  return out;
}

// The keywords are spelled out here, so they must be kept in step with COLOR_KEYWORDS.
constexpr std::string_view kAllOff = "-FLAGS.SILENT (\\Flagged $MailFlagBit0 $MailFlagBit1 $MailFlagBit2)";
constexpr std::string_view kFlagOnly = "+FLAGS.SILENT (\\Flagged)";
constexpr std::string_view kUnflagOnly = "-FLAGS.SILENT (\\Flagged)";

}  // namespace

std::vector<std::string> flag_operations(std::optional<int> color) {
  if (!color) return {std::string(kAllOff)};
  std::string on = keyword_list(color, true);
  std::string first = "+FLAGS.SILENT (\\Flagged";
  if (!on.empty()) first += " " + on;
  first += ")";
  std::vector<std::string> ops{first};
  std::string off = keyword_list(color, false);
  // Colours 0 to 6 have at least one clear bit, so they give two operations; 7 would give one.
  if (!off.empty()) ops.push_back("-FLAGS.SILENT (" + off + ")");
  return ops;
}

Task<void> set_flag_color(providers::ImapProvider& provider, const std::string& folder,
                          const std::vector<std::string>& ids, std::optional<int> color) {
  if (ids.empty()) co_return core::Result<void>{};
  auto ops = flag_operations(color);
  auto first = co_await set_flags(provider, folder, ids, ops[0]);
  if (!first) {
    // A server without keyword support still flags (or unflags) the messages.
    const std::string fallback(color ? kFlagOnly : kUnflagOnly);
    // Any failure of the first store leads here, and the answer of this plain store is final:
    // ops[1] is not sent.
    auto plain = co_await set_flags(provider, folder, ids, fallback);
    co_return plain;
  }
  // Clearing has a single operation, so it ends here.
  if (ops.size() < 2) co_return core::Result<void>{};
  // The messages are flagged by now; keywords a server refuses to drop only tint the colour that
  // reads back, so their refusal is logged and not the answer.
  auto off = co_await set_flags(provider, folder, ids, ops[1]);
  if (!off) {
    const std::string line = "[flag] " + provider.account.email + ": couldn't remove the other colour keywords in " +
                             folder + ": " + off.error().to_string() + "\n";
    std::cerr << line << std::flush;
  }
  co_return core::Result<void>{};
}

}  // namespace imap
