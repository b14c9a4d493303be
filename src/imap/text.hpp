#pragma once
// Small text helpers for the IMAP commands the mail operations write themselves (searches,
// folder names, drafts).
//
//   auto q = imap::quote(term);                 // "\"a \\\"b\\\"\"" or a literal for UTF-8
//   if (!q) co_return core::fail(q.error());     // CR, LF or NUL: a sentence, nothing sent
//   auto hits = co_await s.uid_search("CHARSET UTF-8 TEXT " + *q);
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace imap {

// The sentence for a text that can never travel inside an IMAP command.
inline constexpr std::string_view kUnsendableText =
    "This text can't be sent to the mail server because it contains a line break or a NUL character.";

// A text as one IMAP string argument. ASCII text becomes a quoted string (backslash and double
// quote escaped, the whole in double quotes; "" for the empty text). Text with bytes beyond ASCII
// cannot be quoted, so it becomes a literal ("{n}\r\n" and the bytes), which the session sends
// with the server's go-ahead. CR, LF and NUL would end or corrupt the command: refused with
// kUnsendableText as an AppError::Message.
core::Result<std::string> quote(std::string_view text);

// Whether quote gives a literal for `text` (a search then has to name its charset).
bool needs_literal(std::string_view text);

// Every `from` in `text` replaced by `replacement` (which may be empty or longer than one byte).
std::string replace_all(std::string_view text, char from, std::string_view replacement);

// The UIDs of a UID SEARCH answer as a list without repeats. Callers sort or pick for themselves.
std::vector<std::uint32_t> parse_uid_list(std::span<const std::uint32_t> uids);

}  // namespace imap
