#pragma once
// The one-line preview of a message list row, made from the first bytes of one text part: the
// listing picks the part from BODYSTRUCTURE, fetches only its beginning, and preview_text turns
// those bytes (possibly cut mid-escape, mid-character or mid-tag) into clean single-spaced text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imap/response.hpp"

namespace preview {

enum class TransferEncoding { Identity, QuotedPrintable, Base64 };

// "BASE64" and "QUOTED-PRINTABLE" in any case; everything else is identity.
TransferEncoding transfer_encoding(std::string_view name);

struct PreviewPart {
  std::vector<std::uint32_t> section;  // child numbers from the top; [1] for a single-part message
  std::optional<std::string> charset;  // the "charset" parameter, unchanged
  bool is_html = false;
  TransferEncoding encoding = TransferEncoding::Identity;

  bool operator==(const PreviewPart&) const = default;
};

// Depth-first in part order: the first text/plain and the first text/html leaf that are not
// attachments, skipping everything inside message/rfc822 parts. path holds the position of node.
void find_preview_part(const platform::imap::BodyPart& node, std::vector<std::uint32_t>& path,
                       std::optional<PreviewPart>& plain, std::optional<PreviewPart>& html);

// At most 240 characters of clean text from the fetched beginning of a part. Never fails.
std::string preview_text(std::string_view bytes, const PreviewPart& part);

// The code point of a numeric character reference name ("#65", "#x41"), if it is one.
std::optional<std::uint32_t> entity_number(std::string_view name);

// The steps of preview_text, each usable alone.
std::string decode_quoted_printable(std::string_view bytes);
std::string decode_base64(std::string_view bytes);  // empty when it does not decode
std::string decode_part_text(std::string_view bytes, const std::optional<std::string>& charset);
std::string strip_html(std::string_view text);
std::string replace_references(std::string_view text);
// Invisible characters removed, white space runs joined, cut to max_chars scalar values.
std::string clean_line(std::string_view text, std::size_t max_chars = 240);

}  // namespace preview
