#include "providers/attachment.hpp"

#include <limits>

#include "graph/provider.hpp"
#include "imap/fetch.hpp"
#include "mime/view.hpp"
#include "platform/mime/text.hpp"

namespace providers {

namespace json = platform::json;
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
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

using platform::json::text_member;

}  // namespace

boost::asio::awaitable<core::Result<FetchedAttachment>> fetch_account_attachment(core::AppState& state,
                                                                                 std::string account_id,
                                                                                 std::string folder_id,
                                                                                 std::string message_id,
                                                                                 std::string attachment_id,
                                                                                 graph::Tuning tuning) {
  auto provider = co_await providers::provider_for_account(state, std::move(account_id));
  if (!provider) co_return core::fail(std::move(provider.error()));
  co_return co_await fetch_attachment(**provider, std::move(folder_id), std::move(message_id), std::move(attachment_id),
                                      std::move(tuning));
}

boost::asio::awaitable<core::Result<FetchedAttachment>> fetch_attachment(Provider& provider, std::string folder_id,
                                                                         std::string message_id,
                                                                         std::string attachment_id,
                                                                         graph::Tuning tuning) {
  if (auto* imap = provider.imap()) {
    auto fetched = co_await imap::fetch_message(*imap, std::move(folder_id), std::move(message_id));
    if (!fetched) co_return fail(std::move(fetched.error()));
    auto parsed = preview::parse_message(fetched->source);
    if (!parsed) co_return fail(AppError::message("Could not parse message"));
    auto position = parse_attachment_position(attachment_id);
    if (!position) co_return fail(AppError::message("bad attachment id"));
    mime::Structure s = mime::structure(*parsed);
    if (*position >= s.attachments.size()) co_return fail(AppError::message("Attachment not found"));
    auto* part = s.attachments[*position];
    FetchedAttachment out{mime::part_display_name(part), mime::part_mime_type(part), mime::part_contents(part)};
    co_return out;
  }
  auto link = graph::link_for(*provider.graph(), std::move(tuning));
  std::string url = graph::url(link, "/me/messages/" + graph::encode_segment(message_id) + "/attachments/" +
                                         graph::encode_segment(attachment_id));
  auto answer = co_await graph::get_json(link, std::move(url));
  if (!answer) co_return fail(std::move(answer.error()));
  auto data = decode_base64_strict(text_member(*answer, "contentBytes").value_or(""));
  if (!data) co_return fail(std::move(data.error()));
  FetchedAttachment out{text_member(*answer, "name").value_or("attachment"),
                        text_member(*answer, "contentType").value_or("application/octet-stream"), std::move(*data)};
  co_return out;
}

}  // namespace providers
