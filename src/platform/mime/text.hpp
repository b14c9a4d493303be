#pragma once
// Text helpers for received mail: charset decoding by WHATWG encoding labels (glibc iconv
// underneath, U+FFFD for every malformed sequence), UTF-8 checks, RFC 2047 encoded words and
// HTML-to-text. None of these fail: bad input always degrades to replacement characters.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/encoding/text.hpp"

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

// The value of one base64 character (standard alphabet); -1 for any other character.
int base64_value(char c);

// The byte-level text helpers, shared with every layer (platform/encoding/text.hpp).
using platform::encoding::ascii_lower;
using platform::encoding::hex_value;
using platform::encoding::iequals_ascii;
using platform::encoding::is_unicode_space;
using platform::encoding::is_valid_utf8;
using platform::encoding::next_code_point;
using platform::encoding::trim_ascii;
using platform::encoding::trim_unicode;
using platform::encoding::utf8_lossy;

// A type written into a data: URL: a valid type/subtype token pair, else application/octet-stream,
// so a crafted type cannot end the attribute it stands in.
std::string data_url_type(std::string_view type);

// Header text: unfolds continuation lines and decodes RFC 2047 encoded words (white space
// between adjacent encoded words is dropped; adjacent words of one charset are joined before
// charset decoding so characters split between words survive). Text outside encoded words is
// read as UTF-8, or as windows-1252 when it is not valid UTF-8 (unlabelled 8-bit headers).
// Leading and trailing white space is removed.
std::string decode_header_text(std::string_view raw);

// Header bytes outside encoded words: as they are when UTF-8, else read as windows-1252.
std::string raw_header_text(std::string_view bytes);

// Removes CR LF / LF line breaks that fold a header value.
std::string unfold(std::string_view raw);

// Full Unicode lowercasing (special casings included) of UTF-8 text; bad bytes become U+FFFD.
std::string unicode_lower(std::string_view text);

// Plain text of an HTML document: tags and comments removed, the contents of head, style,
// script and template dropped, a line feed for <br> and for the end of <p>, blocks (div, li, tr,
// headings and the like) on lines of their own and table cells a space apart, words joined by one
// space, character references decoded. Bounded work for any input, however deeply nested.
std::string html_to_text(std::string_view html);

}  // namespace platform::mime
