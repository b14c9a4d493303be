/*
 * Classifies, trims and decodes text one byte or one UTF-8 sequence at a time, without consulting
 * the locale. The UTF-8 functions rest on step_at, which judges one sequence and says how far to
 * move; its callers differ in whether an ill-formed one stops them, is replaced, or counts as
 * content. utf8_lossy joins the check, the decoder and append_utf8 of encoding.hpp. Both trims
 * return views into the caller's bytes, which must outlive the result.
 */
#include "platform/encoding/text.hpp"

#include "platform/encoding/encoding.hpp"

namespace platform::encoding {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  // Vertical tab is not in this set, though is_unicode_space accepts it.
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (!text.empty() && ws(text.front())) text.remove_prefix(1);
  while (!text.empty() && ws(text.back())) text.remove_suffix(1);
  return text;
}

namespace {

// The sequence at s[pos] (pos < s.size()): the code point and the bytes it spans when well
// formed; otherwise U+FFFD and the length of the maximal ill-formed subpart (at least 1).
struct Step {
  char32_t code_point;
  std::size_t length;
  bool ok;
};

Step step_at(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = byte(pos);
  if (c < 0x80) return {c, 1, true};
  int need;
  char32_t cp;
  // Bounds for the next continuation byte. Some lead bytes narrow them for the second byte only,
  // so the loop widens them again after each byte.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;  // overlong below
    if (c == 0xED) hi = 0x9F;  // surrogates above
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;  // overlong below
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF above
  } else {
    // A continuation byte, C0, C1 or anything from F5 up cannot start a sequence, so it is passed
    // over alone.
    return {0xFFFD, 1, false};
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    // The offending byte is left out of the length and gets read next as a start of its own: E2 82
    // 41 yields length 2, then "A".
    if (i >= s.size() || byte(i) < lo || byte(i) > hi) return {0xFFFD, i - pos, false};
    cp = (cp << 6) | (byte(i) & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  return {cp, i - pos, true};
}

}  // namespace

Utf8Char utf8_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return {};
  Step s = step_at(text, pos);
  if (!s.ok) return {};
  return {s.code_point, s.length};
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  // The caller must keep pos below text.size(), since step_at reads that byte unchecked. Every
  // step is at least one byte long, so a loop over the text ends.
  Step s = step_at(text, pos);
  pos += s.length;
  return s.code_point;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    Step s = step_at(bytes, pos);
    if (!s.ok) return false;
    pos += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

bool is_mime_token_char(char c) {
  // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
  // unsigned, they fail the second.
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    Step s = step_at(text, start);
    if (!s.ok || !is_unicode_space(s.code_point)) break;
    start += s.length;
  }
  std::size_t end = start;
  // Goes forward because sequences are decoded from their lead byte; end stays just past the last
  // character that is not white space. For " a b " start is 1 and end is 4, and text of white
  // space alone gives an empty view.
  for (std::size_t pos = start; pos < text.size();) {
    Step s = step_at(text, pos);
    pos += s.length;
    if (!s.ok || !is_unicode_space(s.code_point)) end = pos;
  }
  return text.substr(start, end - start);
}

std::string percent_decode(std::string_view text, PlusSign plus) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, so a final "%4" is kept as it stands.
    if (c == '%' && i + 2 < text.size()) {
      int high = plus == PlusSign::ZeroDigit && text[i + 1] == '+' ? 0 : hex_value(text[i + 1]);
      int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    // After a failed escape only the "%" is written, and the bytes behind it are read afresh:
    // "%%41" becomes "%A".
    out += c == '+' && plus == PlusSign::Space ? ' ' : c;
  }
  return out;
}

}  // namespace platform::encoding
