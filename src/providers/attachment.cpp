/*
 * Reads base64 contents and decimal positions strictly, with no state shared between the two. The
 * base64 decoder checks symbols, length and padding before decoding and the leftover bits after
 * it, so the first broken rule picks the message and no partial output is returned.
 */
#include "providers/attachment.hpp"

#include <limits>

#include "platform/mime/text.hpp"

namespace providers {

using core::AppError;
using core::fail;

core::Result<std::string> decode_base64_strict(std::string_view text) {
  std::size_t n = text.size();
  std::size_t pad = 0;
  while (pad < n && pad < 2 && text[n - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i < n - pad; ++i)
    if (platform::mime::base64_value(text[i]) < 0)
      return fail(AppError::message("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                                    ", offset " + std::to_string(i) + "."));
  std::size_t symbols = n - pad;
  // One symbol beyond full groups carries 6 bits, too few for a byte.
  if (symbols % 4 == 1) return fail(AppError::message("Invalid input length: " + std::to_string(symbols)));
  if (n % 4 != 0) return fail(AppError::message("Invalid padding"));
  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(platform::mime::base64_value(text[i]));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "QQ==" leaves four zero bits and passes; "QR==" leaves 0001 and fails at offset 1.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    std::size_t last = symbols - 1;
    return fail(AppError::message("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                                  ", offset " + std::to_string(last) + "."));
  }
  return out;
}

std::optional<std::uint64_t> parse_attachment_position(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently:
    // 18446744073709551615 is accepted, 18446744073709551616 is not.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace providers
