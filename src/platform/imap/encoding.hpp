#pragma once
// What the client writes into command lines: quoted strings, message sets, modified UTF-7
// mailbox names, and the XOAUTH2 initial response.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imap/error.hpp"

namespace platform::imap {

// "text" with backslash and double quote escaped. CR, LF and NUL can never be sent inside a
// quoted string (they would end or corrupt the command line): they are refused.
Result<std::string> quote(std::string_view text);

// A command line with literal arguments ("{n}\r\n" followed by exactly n bytes), cut into the
// text before each literal, the literals, and the text after the last one:
// text.size() == literals.size() + 1, and every text piece but the last ends in "{n}". Any other
// CR, LF or NUL would end or corrupt the command: refused, as is a NUL inside a literal.
struct CommandPieces {
  std::vector<std::string_view> text;
  std::vector<std::string_view> literals;
};
Result<CommandPieces> split_literals(std::string_view line);

// A set of message numbers or UIDs, written exactly in the order given (no sorting, no folding,
// repeats kept). Built only from numbers, so nothing else can reach the command line.
class SequenceSet {
public:
  SequenceSet() = default;
  // Decimal ids ("12", "+7") as the interface sends them; anything that is not a non-zero
  // 32-bit number is refused, as is an empty list.
  static Result<SequenceSet> from_ids(const std::vector<std::string>& ids);
  static Result<SequenceSet> from_numbers(const std::vector<std::uint32_t>& numbers);
  // Strict reading of an IMAP set such as "1:*", "40:49", "3,7,9:12".
  static Result<SequenceSet> parse(std::string_view text);
  static SequenceSet range(std::uint32_t first, std::uint32_t last);  // first:last
  static SequenceSet from(std::uint32_t first);                       // first:*

  bool empty() const { return text_.empty(); }
  const std::string& str() const { return text_; }
  // The numbers a set stands for, ranges expanded ("*" is not expanded: open ranges give none).
  std::vector<std::uint32_t> numbers() const;

private:
  std::string text_;
};

// Mailbox-name encoding of IMAP (modified UTF-7). Encoding refuses text that is not UTF-8.
// Decoding is strict: an unterminated "&" shift, bad base64, non-zero padding bits, an odd
// number of bytes, a lone surrogate or a shift that encodes printable ASCII are errors.
Result<std::string> encode_mailbox_name(std::string_view utf8);
Result<std::string> decode_mailbox_name(std::string_view mutf7);

// The XOAUTH2 client response "user=...\x01auth=Bearer ...\x01\x01" (raw bytes; the SASL
// exchange of Session::authenticate base64-encodes what it sends).
std::string xoauth2_payload(std::string_view user, std::string_view access_token);

std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding required. Refuses anything else.
Result<std::string> base64_decode(std::string_view text);

}  // namespace platform::imap
