#pragma once
// The IMAP response parser: small free functions over a byte span (std::string_view), each taking
// the position to start at and returning the value with the position after it, or a Failure.
// A Failure is either "need more bytes" (the input ended inside the construct: read more and parse
// again) or a parse error carrying the offset at which the input stopped being IMAP.
//
// The session reads with `frame_response` (which finds where one whole response, literals
// included, ends without re-scanning the bytes it has seen) and then parses that response once with
// `response`.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/encoding/text.hpp"
#include "platform/imap/response.hpp"

namespace platform::imap::parse {

struct Failure {
  bool need_more = false;  // the input ended too early; not an error
  std::size_t offset = 0;  // where the problem is
  std::string message;     // empty when need_more
  bool too_large = false;  // a bound was passed (line, literal, response, or the room of `response`)

  static Failure more(std::size_t at) { return {true, at, {}}; }
  static Failure error(std::size_t at, std::string m) { return {false, at, std::move(m)}; }
  static Failure over(std::size_t at, std::string m) { return {false, at, std::move(m), true}; }
};

template <typename T>
struct Parsed {
  T value;
  std::size_t pos;
};

template <typename T>
using Result = std::expected<Parsed<T>, Failure>;

// Primitives.
Result<std::string_view> atom(std::string_view in, std::size_t pos);
Result<std::uint32_t> number(std::string_view in, std::size_t pos);
Result<std::uint64_t> number64(std::string_view in, std::size_t pos);
Result<std::string> quoted(std::string_view in, std::size_t pos);
Result<std::string> literal(std::string_view in, std::size_t pos);
Result<std::string> string(std::string_view in, std::size_t pos);  // quoted or literal
Result<std::optional<std::string>> nstring(std::string_view in, std::size_t pos);
Result<std::string> astring(std::string_view in, std::size_t pos);
Result<std::vector<std::string>> flag_list(std::string_view in, std::size_t pos);

// Structures.
Result<Envelope> envelope(std::string_view in, std::size_t pos);
Result<BodyPart> body(std::string_view in, std::size_t pos);
Result<ResponseText> response_text(std::string_view in, std::size_t pos);  // up to, not including, CRLF
Result<MessageData> fetch_attributes(std::string_view in, std::size_t pos, std::uint32_t seq);
Result<ListEntry> list_entry(std::string_view in, std::size_t pos);
Result<MailboxStatus> mailbox_status(std::string_view in, std::size_t pos);

// One whole response starting at pos, CRLF included. `room`: how many bytes the response may make
// its lists hold (flags, addresses, parameters, parts, sections, numbers, atoms). Their elements
// cost far more in memory than on the wire (a one-letter flag is two bytes there and a 32-byte
// string here), so they are counted as they are made: past the room the parse stops with a
// too_large Failure instead of building on. Strings cost about their bytes on the wire.
inline constexpr std::uint64_t kNoRoomLimit = ~std::uint64_t{0};
Result<Response> response(std::string_view in, std::size_t pos = 0, std::uint64_t room = kNoRoomLimit);

// Framing: where the response that starts at the beginning of `in` ends (one past its last CRLF).
// `state` carries the scan between calls as the buffer grows; it starts afresh by itself after
// each whole response (the limits stay).
//
// The limits keep a hostile server from growing the buffer without end: no real server sends a
// line of a megabyte outside literals, and the caller says how large a literal, and one whole
// response, may be.
inline constexpr std::size_t kMaxLine = std::size_t{1024} * 1024;
inline constexpr std::uint64_t kDefaultMaxLiteral = 256ull * 1024 * 1024;
inline constexpr std::uint64_t kDefaultMaxResponse = 512ull * 1024 * 1024;
struct FrameState {
  std::size_t scanned = 0;      // bytes already looked at
  std::size_t line_start = 0;   // where the line being scanned begins (after a literal)
  std::size_t literal_end = 0;  // when inside a literal: the offset at which it ends
  std::uint64_t max_literal = kDefaultMaxLiteral;
  std::uint64_t max_response = kDefaultMaxResponse;
};
// A value: the response length. Failure::more: not complete yet. A parse error: a literal whose
// size is not a number that fits, or a line, literal or response past the limits.
std::expected<std::size_t, Failure> frame_response(std::string_view in, FrameState& state);

// Helpers shared with the session.
inline bool iequals(std::string_view a, std::string_view b) { return encoding::iequals_ascii(a, b); }
std::string upper(std::string_view s);

}  // namespace platform::imap::parse
