/*
 * Trims Unicode white space from UTF-8 text by cutting one character at a time from each end, and
 * upper-cases or compares text by ASCII letters alone, whatever the locale.
 */
#include "invite/text.hpp"

#include <cstddef>

namespace invite::text {

namespace {

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

// U+0085 and U+00A0.
bool two_byte_space(unsigned char a, unsigned char b) { return a == 0xC2 && (b == 0x85 || b == 0xA0); }

// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool three_byte_space(unsigned char a, unsigned char b, unsigned char c) {
  if (a == 0xE1) return b == 0x9A && c == 0x80;
  // The third byte picks the character: 0x80 to 0x8A are U+2000 to U+200A, 0xA8 and 0xA9 are
  // U+2028 and U+2029, 0xAF is U+202F.
  if (a == 0xE2 && b == 0x80) return c <= 0x8A ? c >= 0x80 : (c == 0xA8 || c == 0xA9 || c == 0xAF);
  if (a == 0xE2 && b == 0x81) return c == 0x9F;
  if (a == 0xE3) return b == 0x80 && c == 0x80;
  return false;
}

// Byte length of the white-space character at the front; 0 means none and ends the loop in trim.
// Sizes are tested before bytes are read, so a cut-off sequence counts as text.
std::size_t space_at_front(std::string_view s) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return 0;
  if (ascii_space(at(0))) return 1;
  if (s.size() >= 2 && two_byte_space(at(0), at(1))) return 2;
  if (s.size() >= 3 && three_byte_space(at(0), at(1), at(2))) return 3;
  return 0;
}

std::size_t space_at_back(std::string_view s) {
  const std::size_t n = s.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (n == 0) return 0;
  if (ascii_space(at(n - 1))) return 1;
  // The lead byte is compared too, since 0xA0 may also end a letter: "à" is C3 A0 and stays.
  if (n >= 2 && two_byte_space(at(n - 2), at(n - 1))) return 2;
  if (n >= 3 && three_byte_space(at(n - 3), at(n - 2), at(n - 1))) return 3;
  return 0;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// The result is a view into the caller's text and must not outlive it.
std::string_view trim(std::string_view s) {
  while (std::size_t k = space_at_front(s)) s.remove_prefix(k);
  while (std::size_t k = space_at_back(s)) s.remove_suffix(k);
  return s;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

}  // namespace invite::text
