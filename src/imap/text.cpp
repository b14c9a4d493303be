/*
 * Turns text into one IMAP string argument, quoted or literal, and reduces UID lists to ascending
 * values without repeats, keeping no state between calls.
 */
#include "imap/text.hpp"

#include <algorithm>

namespace imap {

bool needs_literal(std::string_view text) {
  // Plain char may be signed; without the cast a byte such as 0xC3 could be negative and miss the
  // test.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

core::Result<std::string> quote(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return core::fail(core::AppError::message(std::string(kUnsendableText)));
  if (needs_literal(text)) {
    std::string out = "{" + std::to_string(text.size()) + "}\r\n";
    out += text;
    return out;
  }
  // Backslashes go first: in the other order, those added before the quotes would be doubled
  // again.
  std::string escaped = replace_all(text, '\\', "\\\\");
  escaped = replace_all(escaped, '"', "\\\"");
  std::string out;
  out.reserve(escaped.size() + 2);
  out += '"';
  out += escaped;
  out += '"';
  return out;
}

std::string replace_all(std::string_view text, char from, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from)
      out += replacement;
    else
      out += c;
  }
  return out;
}

std::vector<std::uint32_t> parse_uid_list(std::span<const std::uint32_t> uids) {
  std::vector<std::uint32_t> out(uids.begin(), uids.end());
  std::sort(out.begin(), out.end());
  // std::unique drops only neighbouring repeats, hence the sort: 7, 3, 7 becomes 3, 7.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace imap
