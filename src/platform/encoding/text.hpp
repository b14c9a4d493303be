#pragma once
// Byte-level text helpers every layer shares: ASCII case and white space, hexadecimal digits,
// UTF-8 decoding and checking, Unicode white space, percent-decoding. None allocates more than its
// result, and each reads its input once.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::encoding {

// Upper- and lower-case hexadecimal digits by value.
inline constexpr std::string_view kHexUpper = "0123456789ABCDEF";
inline constexpr std::string_view kHexLower = "0123456789abcdef";

// The value of one hexadecimal digit (either case); -1 for any other character.
int hex_value(char c);

// ASCII case: only A-Z and a-z are folded, whatever the locale says.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// Without ASCII white space (space, tab, CR, LF, form feed) at either end.
std::string_view trim_ascii(std::string_view text);

// The well-formed UTF-8 sequence at text[pos]: its code point and length in bytes. The length is
// 0 when pos is at the end, or the bytes there are no well-formed sequence (a stray continuation
// byte, an overlong form, a surrogate, a value past U+10FFFF, or a sequence cut short).
struct Utf8Char {
  char32_t code_point = 0;
  std::size_t length = 0;
};
Utf8Char utf8_char_at(std::string_view text, std::size_t pos);

// Decodes one code point at pos of valid or invalid UTF-8 and advances pos past it; invalid bytes
// yield U+FFFD and consume the maximal ill-formed subpart (the WHATWG UTF-8 decoder's step).
char32_t next_code_point(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view bytes);
// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// A character of a MIME token (RFC 2045): printable ASCII other than space and the tspecials
// ()<>@,;:\"/[]?=.
bool is_mime_token_char(char c);

// The White_Space property.
bool is_unicode_space(char32_t cp);
// Without Unicode white space at either end (on UTF-8 text; malformed bytes are no white space).
std::string_view trim_unicode(std::string_view text);

// What a "+" means to percent_decode: itself; a space (application/x-www-form-urlencoded); or,
// right after "%", a leading zero digit ("%+F" is 0x0F, as mail programs read RFC 2231 values).
enum class PlusSign { Kept, Space, ZeroDigit };

// Every "%XX" with two hexadecimal digits as its byte; any other "%" stays as it is. The bytes are
// returned as decoded, valid UTF-8 or not.
std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::Kept);

}  // namespace platform::encoding
