#pragma once
// Text helpers for received mail: charset decoding by WHATWG encoding labels (glibc iconv
// underneath, U+FFFD for every malformed sequence), UTF-8 checks, RFC 2047 encoded words and
// HTML-to-text. None of these fail: bad input always degrades to replacement characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::mime {

// The canonical WHATWG encoding name for a label ("latin1" -> "windows-1252"); labels are
// matched without regard to ASCII case and with surrounding ASCII white space ignored.
std::optional<std::string_view> encoding_for_label(std::string_view label);

// Decodes bytes in the encoding named by a WHATWG label into UTF-8. A missing or unknown label
// means UTF-8. Malformed input becomes U+FFFD.
std::string decode_charset(std::string_view bytes, std::optional<std::string_view> label);

// Decodes bytes in a canonical encoding name as returned by encoding_for_label.
std::string decode_encoding(std::string_view bytes, std::string_view encoding);

// The encoding a byte order mark at the start names ("UTF-8", "UTF-16LE", "UTF-16BE"), which
// outranks any label; none without a mark.
std::optional<std::string_view> bom_encoding(std::string_view bytes);

// The value of one hexadecimal digit or one base64 character (standard alphabet); -1 for any
// other character.
int hex_value(char c);
int base64_value(char c);

bool is_valid_utf8(std::string_view bytes);
// UTF-8 with every malformed sequence replaced by U+FFFD (the WHATWG UTF-8 decoder).
std::string utf8_lossy(std::string_view bytes);

// Header text: unfolds continuation lines and decodes RFC 2047 encoded words (white space
// between adjacent encoded words is dropped; adjacent words of one charset are joined before
// charset decoding so characters split between words survive). Text outside encoded words is
// read as UTF-8, or as windows-1252 when it is not valid UTF-8 (unlabelled 8-bit headers).
// Leading and trailing white space is removed.
std::string decode_header_text(std::string_view raw);

// Removes CR LF / LF line breaks that fold a header value.
std::string unfold(std::string_view raw);

// ASCII white space trimming and Unicode white space trimming (on UTF-8 text).
std::string_view trim_ascii(std::string_view text);
std::string_view trim_unicode(std::string_view text);
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Decodes one code point at pos of valid or invalid UTF-8; invalid bytes yield U+FFFD and
// consume the maximal ill-formed subpart. Returns the code point and advances pos.
char32_t next_code_point(std::string_view text, std::size_t& pos);
// Full Unicode lowercasing (special casings included) of UTF-8 text; bad bytes become U+FFFD.
std::string unicode_lower(std::string_view text);
bool is_unicode_space(char32_t cp);

// Plain text of an HTML document: tags and comments removed, the contents of head, style,
// script and template dropped, a line feed for <br> and for the end of <p>, words joined by one
// space, character references decoded. Bounded work for any input, however deeply nested.
std::string html_to_text(std::string_view html);

}  // namespace platform::mime
