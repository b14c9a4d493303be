// RFC 2047 encoded words in header text. Written by hand rather than taken from GMime so that
// charsets go through the same WHATWG label table as bodies do.
#include <algorithm>
#include <cstdint>

#include "platform/mime/text.hpp"

namespace platform::mime {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

namespace {

// Lenient: senders drop padding or split words mid-group, so every complete 6-bit run counts.
void decode_b(std::string_view text, std::string& out) {
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    int v = base64_value(c);
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
}

void decode_q(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

struct EncodedWord {
  size_t end = 0;  // one past "?="
  std::string charset;
  std::string bytes;
};

// The next place of a needle at or after a position, for positions that only grow: an answer
// still ahead of the position is reused, so a whole header costs one pass per needle however
// many unclosed "=?" it holds.
class NextFind {
public:
  NextFind(std::string_view s, std::string_view needle, bool any_of) : s_(s), needle_(needle), any_of_(any_of) {}
  size_t from(size_t pos) {
    if (searched_ && pos >= asked_ && (found_ == std::string_view::npos || found_ >= pos)) return found_;
    found_ = any_of_ ? s_.find_first_of(needle_, pos) : s_.find(needle_, pos);
    asked_ = pos;
    searched_ = true;
    return found_;
  }

private:
  std::string_view s_, needle_;
  bool any_of_;
  bool searched_ = false;
  size_t asked_ = 0;
  size_t found_ = 0;
};

struct WordScan {
  explicit WordScan(std::string_view s) : close(s, "?=", false), blank(s, " \t", true) {}
  NextFind close;
  NextFind blank;
};

// Charset names are short; a longer run before the next "?" is not a word's start.
constexpr size_t max_charset = 64;

// Reads "=?charset?B|Q?text?=" at pos; nothing when the text there is not a whole encoded word.
std::optional<EncodedWord> read_encoded_word(std::string_view s, size_t pos, WordScan& scan) {
  if (s.compare(pos, 2, "=?") != 0) return std::nullopt;
  size_t q1 = s.substr(0, std::min(s.size(), pos + 2 + max_charset + 1)).find('?', pos + 2);
  if (q1 == std::string_view::npos || q1 == pos + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?') return std::nullopt;
  std::string_view charset = s.substr(pos + 2, q1 - pos - 2);
  for (char c : charset)
    if (c == ' ' || c == '\t' || c == '"' || c == '(' || c == ')' || c == '<' || c == '>') return std::nullopt;
  char kind = s[q1 + 1];
  if (kind != 'B' && kind != 'b' && kind != 'Q' && kind != 'q') return std::nullopt;
  size_t text_start = q1 + 3;
  size_t close = scan.close.from(text_start);
  if (close == std::string_view::npos) return std::nullopt;
  size_t blank = scan.blank.from(text_start);
  if (blank != std::string_view::npos && blank < close) return std::nullopt;
  std::string_view text = s.substr(text_start, close - text_start);
  EncodedWord word;
  word.end = close + 2;
  // RFC 2231 adds a language after "*": "utf-8*en".
  word.charset = std::string(charset.substr(0, charset.find('*')));
  if (kind == 'B' || kind == 'b')
    decode_b(text, word.bytes);
  else
    decode_q(text, word.bytes);
  return word;
}

}  // namespace

// Raw 8-bit header text comes from old mailers that wrote their local charset unlabelled; the
// web's default for unlabelled bytes is windows-1252, which reads Latin-1 text correctly.
std::string raw_header_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return decode_encoding(bytes, "windows-1252");
}

std::string unfold(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\r' && c != '\n') out.push_back(c);
  return out;
}

std::string decode_header_text(std::string_view raw) {
  std::string text = unfold(raw);
  std::string_view s = trim_ascii(text);
  if (s.find("=?") == std::string_view::npos) return raw_header_text(s);

  std::string out;
  out.reserve(s.size());
  std::string plain;    // raw text waiting to be written
  std::string pending;  // decoded bytes of adjacent words of one charset
  std::string pending_charset;
  bool have_pending = false;
  auto flush_pending = [&] {
    if (have_pending) out += decode_charset(pending, pending_charset);
    pending.clear();
    have_pending = false;
  };
  auto flush_plain = [&] {
    out += raw_header_text(plain);
    plain.clear();
  };

  WordScan scan(s);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t next = s.find("=?", pos);
    if (next == std::string_view::npos) {
      plain.append(s.substr(pos));
      break;
    }
    std::optional<EncodedWord> word = read_encoded_word(s, next, scan);
    if (!word) {
      plain.append(s.substr(pos, next + 2 - pos));
      pos = next + 2;
      continue;
    }
    std::string_view between = s.substr(pos, next - pos);
    bool only_space = between.find_first_not_of(" \t") == std::string_view::npos;
    if (have_pending && only_space && plain.empty()) {
      // White space between two encoded words is not part of the text.
      if (!iequals_ascii(pending_charset, word->charset)) flush_pending();
    } else {
      flush_pending();
      plain.append(between);
      flush_plain();
    }
    if (!have_pending) {
      pending_charset = word->charset;
      have_pending = true;
    }
    pending += word->bytes;
    pos = word->end;
  }
  if (!plain.empty()) flush_pending();
  flush_pending();
  flush_plain();
  return out;
}

}  // namespace platform::mime
