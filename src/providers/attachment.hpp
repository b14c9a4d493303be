#pragma once
// The rules over attachment ids and contents the mail services share: a Graph attachment's
// base64 contents, and the position that names an IMAP attachment.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace providers {

// Strict RFC 4648 base64 (canonical padding, zero unused bits), with the decoder's messages.
core::Result<std::string> decode_base64_strict(std::string_view text);
// "+12" or "12" as a 64-bit number; none for anything else.
std::optional<std::uint64_t> parse_attachment_position(std::string_view text);

}  // namespace providers
