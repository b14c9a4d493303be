/*
 * Builds text from raw bytes and code points, with the digit tables of text.hpp and no state kept
 * between calls. uuid_v4 draws sixteen bytes from OpenSSL and hands them to uuid_v4_text, which
 * adds no randomness, so the same bytes give the same text. append_utf8 extends the caller's
 * string, while the others return a new one.
 */
#include "platform/encoding/encoding.hpp"

#include <openssl/rand.h>

#include "platform/encoding/text.hpp"
#include "platform/openssl.hpp"

namespace platform::encoding {

std::string percent_encode(std::string_view bytes, const SafeSet& safe, Space space) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // The safe set is asked first, so a space listed in it stays a space even with Space::Plus.
    if (safe.contains(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space == Space::Plus) {
      out += '+';
    } else {
      out += '%';
      // The byte is unsigned, so both indexes stay within 0 to 15: 0xE9 gives "%E9".
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string uuid_v4_text(std::array<unsigned char, 16> b) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHexLower[b[i] >> 4];
    out += kHexLower[b[i] & 15];
  }
  return out;
}

std::expected<std::string, std::string> uuid_v4() {
  std::array<unsigned char, 16> b{};
  // RAND_bytes reports success only by returning 1.
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1)
    return std::unexpected(std::string("the system's random source gave no random bytes"));
  return uuid_v4_text(b);
}

}  // namespace platform::encoding
