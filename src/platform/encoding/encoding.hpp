#pragma once
// Small encoders several modules share: percent-encoding over a caller's safe set, UTF-8 from
// code points, and random (version 4) UUIDs.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::encoding {

// The bytes percent_encode leaves as they are. Each use names its own set, since URL paths,
// query values, form fields and whole links each keep different characters.
class SafeSet {
public:
  constexpr SafeSet() = default;
  // ASCII letters and digits, whatever the locale says.
  static constexpr SafeSet alphanumeric() { return range('0', '9').with_range('A', 'Z').with_range('a', 'z'); }
  static constexpr SafeSet range(unsigned char first, unsigned char last) { return SafeSet().with_range(first, last); }
  constexpr SafeSet with_range(unsigned char first, unsigned char last) const {
    SafeSet s = *this;
    for (unsigned c = first; c <= last; ++c) s.set(static_cast<unsigned char>(c), true);
    return s;
  }
  constexpr SafeSet with(std::string_view bytes) const {
    SafeSet s = *this;
    for (char c : bytes) s.set(static_cast<unsigned char>(c), true);
    return s;
  }
  constexpr SafeSet without(std::string_view bytes) const {
    SafeSet s = *this;
    for (char c : bytes) s.set(static_cast<unsigned char>(c), false);
    return s;
  }
  constexpr bool contains(unsigned char c) const { return (bits_[c >> 6] >> (c & 63)) & 1; }

private:
  constexpr void set(unsigned char c, bool on) {
    std::uint64_t bit = std::uint64_t{1} << (c & 63);
    bits_[c >> 6] = on ? bits_[c >> 6] | bit : bits_[c >> 6] & ~bit;
  }
  std::array<std::uint64_t, 4> bits_{};
};

// RFC 3986's unreserved characters: ASCII letters, digits and "-._~".
inline constexpr SafeSet kUnreserved = SafeSet::alphanumeric().with("-._~");
// What application/x-www-form-urlencoded keeps as it is: ASCII letters, digits and "*-._".
inline constexpr SafeSet kFormSafe = SafeSet::alphanumeric().with("*-._");

enum class Space { Percent, Plus };

// Every byte outside `safe` as "%XX" with upper-case hex digits; with Space::Plus a space that is
// not safe becomes "+" (form encoding).
std::string percent_encode(std::string_view bytes, const SafeSet& safe, Space space = Space::Percent);

// Appends the UTF-8 form of a code point. A surrogate or a value past U+10FFFF, which has no
// UTF-8 form, is written as U+FFFD.
void append_utf8(std::string& out, char32_t cp);

// The 36-character lower-case text of a version 4 UUID made from these 16 bytes (their version
// and variant bits are overwritten).
std::string uuid_v4_text(std::array<unsigned char, 16> bytes);

// A new random version 4 UUID; an error, never a guessable id, when the random source fails.
std::expected<std::string, std::string> uuid_v4();

}  // namespace platform::encoding
