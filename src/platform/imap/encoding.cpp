/*
 * Converts between plain values and the text forms IMAP commands carry: quoted strings, message
 * sets, mailbox names in modified UTF-7, base64, the XOAUTH2 payload and commands holding
 * literals. The functions keep no shared state, and those that can refuse their input return a
 * Result instead of repairing it. Both base64 variants run through one encoder and one decoder,
 * which differ only in the character used for value 63. Message numbers given as text pass through
 * one strict reader, so zero and overflow are refused alike.
 */
#include "platform/imap/encoding.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "platform/encoding/encoding.hpp"
#include "platform/encoding/text.hpp"

namespace platform::imap {

namespace {

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the six-bit value of a symbol, or -1. Value 63 is whatever the caller passes as slash,
// so with ',' a real '/' is refused.
int b64_value(char c, char slash) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == slash) return 63;
  return -1;
}

// Unpadded base64 of `bytes` with '/' written as `slash`.
std::string b64_unpadded(std::string_view bytes, char slash) {
  std::string out;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  auto sym = [&](unsigned v) {
    char c = kB64[v & 63];
    return c == '/' ? slash : c;
  };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += sym(v >> 18);
    out += sym(v >> 12);
    out += sym(v >> 6);
    out += sym(v);
  }
  // One leftover byte gives two symbols and two give three, with the missing low bits zero: "A"
  // (0x41) becomes "QQ".
  if (bytes.size() - i == 1) {
    unsigned v = at(i) << 16;
    out += sym(v >> 18);
    out += sym(v >> 12);
  } else if (bytes.size() - i == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += sym(v >> 18);
    out += sym(v >> 12);
    out += sym(v >> 6);
  }
  return out;
}

// Strict unpadded decoding: every symbol valid, no leftover length of one symbol, unused bits zero.
bool b64_decode_unpadded(std::string_view text, char slash, std::string& out) {
  // A lone last symbol holds six bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = b64_value(c, slash);
    if (v < 0) return false;
    // Old bits run off the top of acc harmlessly, as unsigned shifts wrap; at most 13 low bits are
    // still needed.
    acc = (acc << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // Refuses a second spelling of the same bytes: "QQ" leaves four zero bits and passes, while "QR"
  // leaves 0001 and fails.
  return (acc & ((1u << bits) - 1)) == 0;
}

bool is_number_text(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Accepts 1 to 4294967295. The digit check rules out signs and blanks, from_chars reports
// overflow, and leading zeros pass, so "007" gives 7.
std::optional<std::uint32_t> read_nz_number(std::string_view s) {
  if (!is_number_text(s)) return std::nullopt;
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size() || v == 0) return std::nullopt;
  return v;
}

}  // namespace

std::string Error::to_string() const {
  switch (kind) {
    case ErrorKind::Io: return "io: " + text;
    case ErrorKind::Bad: return "bad response: " + text;
    case ErrorKind::No: return "no response: " + text;
    case ErrorKind::ConnectionLost: return "connection lost: " + text;
    case ErrorKind::Parse: return "parse: " + text;
    case ErrorKind::Validation: return "validation: " + text;
    case ErrorKind::Append: return "append: " + text;
  }
  return text;
}

// Escapes backslash and double quote, so a"b becomes "a\"b" with its outer quotes. Other bytes,
// including those above 0x7f, go through unchanged. Empty text gives a pair of quotes.
Result<std::string> quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0')
      return fail(Error::validation("a line break or NUL cannot be sent in a quoted string"));
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// One leading '+' is dropped, so "+12" counts as 12 but "++12" is refused. A single bad id fails
// the whole set, and an empty list is refused by from_numbers.
Result<SequenceSet> SequenceSet::from_ids(const std::vector<std::string>& ids) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(ids.size());
  for (const auto& id : ids) {
    std::string_view s = id;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    auto n = read_nz_number(s);
    if (!n) return fail(Error::validation("not a message number: \"" + id + "\""));
    numbers.push_back(*n);
  }
  return from_numbers(numbers);
}

// Order and duplicates are kept: 3, 1, 3 becomes "3,1,3". An empty set is an error because it has
// no written form.
Result<SequenceSet> SequenceSet::from_numbers(const std::vector<std::uint32_t>& numbers) {
  if (numbers.empty()) return fail(Error::validation("empty message set"));
  SequenceSet set;
  for (std::uint32_t n : numbers) {
    if (n == 0) return fail(Error::validation("message number 0"));
    if (!set.text_.empty()) set.text_ += ',';
    set.text_ += std::to_string(n);
  }
  return set;
}

Result<SequenceSet> SequenceSet::parse(std::string_view text) {
  if (text.empty()) return fail(Error::validation("empty message set"));
  std::size_t pos = 0;
  // The bound includes text.size() so that a trailing comma yields one more, empty item, which is
  // then refused: "1," fails.
  while (pos <= text.size()) {
    std::size_t comma = text.find(',', pos);
    std::string_view item = text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // Only the first colon splits the item, so in "1:2:3" the second end is "2:3" and fails.
    std::size_t colon = item.find(':');
    auto ok_end = [](std::string_view e) { return e == "*" || read_nz_number(e).has_value(); };
    bool ok = colon == std::string_view::npos ? ok_end(item)
                                              : ok_end(item.substr(0, colon)) && ok_end(item.substr(colon + 1));
    if (!ok) return fail(Error::validation("not a message set: \"" + std::string(text) + "\""));
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  SequenceSet set;
  set.text_ = std::string(text);
  return set;
}

// Zero is raised to 1, as message numbers start there. The ends are not sorted; "5:2" is left as
// it is, and numbers() reads it from 2 to 5.
SequenceSet SequenceSet::range(std::uint32_t first, std::uint32_t last) {
  SequenceSet s;
  s.text_ = std::to_string(first == 0 ? 1 : first) + ":" + std::to_string(last == 0 ? 1 : last);
  return s;
}

SequenceSet SequenceSet::from(std::uint32_t first) {
  SequenceSet s;
  s.text_ = std::to_string(first == 0 ? 1 : first) + ":*";
  return s;
}

// Expands the set in written order, keeping duplicates. Items with '*' are skipped since their
// value is known only to the server: "4,2:*,7" gives 4 and 7.
std::vector<std::uint32_t> SequenceSet::numbers() const {
  std::vector<std::uint32_t> out;
  std::string_view t = text_;
  std::size_t pos = 0;
  while (pos < t.size()) {
    std::size_t comma = t.find(',', pos);
    std::string_view item = t.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      if (auto n = read_nz_number(item)) out.push_back(*n);
    } else {
      auto a = read_nz_number(item.substr(0, colon));
      auto b = read_nz_number(item.substr(colon + 1));
      if (a && b) {
        std::uint32_t lo = std::min(*a, *b), hi = std::max(*a, *b);
        // The 64-bit counter lets the loop end when hi is 4294967295; a 32-bit one would wrap to 0
        // and never pass it.
        for (std::uint64_t v = lo; v <= hi; ++v) out.push_back(static_cast<std::uint32_t>(v));
      }
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return out;
}

// Printable ASCII stands for itself, '&' becomes "&-", and each run of other characters, controls
// included, becomes one base64 shift of UTF-16. For example U+00E9 is the bytes 00 E9 and is
// written "&AOk-".
Result<std::string> encode_mailbox_name(std::string_view utf8) {
  std::string out;
  std::string pending;  // UTF-16 big-endian bytes of the current run of non-ASCII characters
  auto flush = [&] {
    if (pending.empty()) return;
    out += '&';
    out += b64_unpadded(pending, ',');
    out += '-';
    pending.clear();
  };
  std::size_t i = 0;
  while (i < utf8.size()) {
    auto [code_point, length] = platform::encoding::utf8_char_at(utf8, i);
    if (length == 0) return fail(Error::validation("mailbox name is not UTF-8"));
    i += length;
    long cp = static_cast<long>(code_point);
    if (cp >= 0x20 && cp <= 0x7e) {
      // The collected run must be written out before this character, or the order of the name
      // would change.
      flush();
      if (cp == '&')
        out += "&-";
      else
        out += static_cast<char>(cp);
      continue;
    }
    auto unit = [&](unsigned u) {
      pending += static_cast<char>(u >> 8);
      pending += static_cast<char>(u & 0xff);
    };
    // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (cp >= 0x10000) {
      long v = cp - 0x10000;
      unit(0xd800 + static_cast<unsigned>(v >> 10));
      unit(0xdc00 + static_cast<unsigned>(v & 0x3ff));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  // A name that ends in a non-ASCII run still has it pending here.
  flush();
  return out;
}

// Reverses encode_mailbox_name and fails on malformed input rather than passing it through.
Result<std::string> decode_mailbox_name(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c != '&') {
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e)
        return fail(Error::parse("mailbox name holds a byte outside printable ASCII"));
      out += c;
      ++i;
      continue;
    }
    std::size_t end = in.find('-', i + 1);
    if (end == std::string_view::npos) return fail(Error::parse("unterminated \"&\" shift in mailbox name"));
    std::string_view run = in.substr(i + 1, end - i - 1);
    i = end + 1;
    if (run.empty()) {
      out += '&';
      continue;
    }
    std::string bytes;
    // UTF-16 units take two bytes each, so an odd byte count cannot be a whole run.
    if (!b64_decode_unpadded(run, ',', bytes) || bytes.size() % 2 != 0)
      return fail(Error::parse("bad base64 in mailbox name"));
    for (std::size_t k = 0; k < bytes.size(); k += 2) {
      unsigned u = (static_cast<unsigned char>(bytes[k]) << 8) | static_cast<unsigned char>(bytes[k + 1]);
      long cp = u;
      if (u >= 0xd800 && u <= 0xdbff) {
        if (k + 3 >= bytes.size()) return fail(Error::parse("unpaired surrogate in mailbox name"));
        unsigned lo = (static_cast<unsigned char>(bytes[k + 2]) << 8) | static_cast<unsigned char>(bytes[k + 3]);
        if (lo < 0xdc00 || lo > 0xdfff) return fail(Error::parse("unpaired surrogate in mailbox name"));
        cp = 0x10000 + ((static_cast<long>(u) - 0xd800) << 10) + (lo - 0xdc00);
        // Together with the loop's own step this passes over both halves of the pair.
        k += 2;
      } else if (u >= 0xdc00 && u <= 0xdfff) {
        return fail(Error::parse("unpaired surrogate in mailbox name"));
      } else if (u >= 0x20 && u <= 0x7e) {
        // Such characters must be written directly; "&AEE-" for "A" would be a second spelling of
        // the same name.
        return fail(Error::parse("printable ASCII encoded in a shift in mailbox name"));
      }
      platform::encoding::append_utf8(out, static_cast<char32_t>(cp));
    }
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The unpadded length modulo 4 is 0, 2 or 3, so at most two '=' follow.
  std::string out = b64_unpadded(bytes, '/');
  while (out.size() % 4 != 0) out += '=';
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(Error::parse("base64 text of a bad length"));
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  // At most two '=' were stripped; one left elsewhere is no valid symbol and fails here. Empty
  // text decodes to an empty string.
  if (!b64_decode_unpadded(text.substr(0, text.size() - pad), '/', out)) return fail(Error::parse("invalid base64"));
  return out;
}

std::string xoauth2_payload(std::string_view user, std::string_view access_token) {
  std::string raw = "user=";
  raw += user;
  // Kept apart from the next literal because a hex escape takes every hex digit after it and would
  // swallow the 'a' of "auth".
  raw += "\x01";
  raw += "auth=Bearer ";
  raw += access_token;
  raw += "\x01\x01";
  return raw;
}

// Cuts a command at its literals. "A LOGIN {3}", CR LF, "bob x" gives the texts "A LOGIN {3}" and
// " x" and the literal "bob"; the CR LF itself is dropped.
Result<CommandPieces> split_literals(std::string_view line) {
  CommandPieces out;
  const auto refused = [] { return fail(Error::validation("a command cannot hold a line break or NUL")); };
  std::size_t piece = 0;  // start of the current text piece
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == '\0' || c == '\n') return refused();
    if (c != '\r') {
      ++i;
      continue;
    }
    // CR LF is only ever the end of a literal announcement "{n}" written just before it.
    if (i + 1 >= line.size() || line[i + 1] != '\n') return refused();
    // Starting at the current piece keeps a brace inside an earlier literal from being taken for
    // this announcement.
    std::string_view before = line.substr(piece, i - piece);
    if (before.size() < 3 || before.back() != '}') return refused();
    std::size_t open = before.rfind('{');
    // Requires at least one digit between the braces, so "{}" is refused.
    if (open == std::string_view::npos || open + 2 > before.size() - 1) return refused();
    std::string_view digits = before.substr(open + 1, before.size() - open - 2);
    std::uint32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The whole of digits must be read, which also refuses the "{3+}" form.
    if (ec != std::errc() || end != digits.data() + digits.size()) return refused();
    std::size_t start = i + 2;
    // start is at most line.size(), so the subtraction cannot wrap, whereas start + n might with a
    // large n.
    if (line.size() - start < n) return refused();
    std::string_view literal = line.substr(start, n);
    if (literal.find('\0') != std::string_view::npos) return refused();
    out.text.push_back(before);
    out.literals.push_back(literal);
    // Jumps over the literal unscanned, so it may hold line breaks; only NUL was ruled out.
    i = start + n;
    piece = i;
  }
  // Added even when empty, so there is one more text than literals.
  out.text.push_back(line.substr(piece));
  return out;
}

}  // namespace platform::imap
