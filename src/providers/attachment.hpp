#pragma once
// One attachment of a received message, by the id the reader showed for it: a Graph attachment
// id, or for IMAP the position in the attachment list of the freshly fetched and parsed source.
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "graph/request.hpp"
#include "providers/provider.hpp"

namespace providers {

struct FetchedAttachment {
  std::string name;
  std::string mime_type;
  std::string data;
};

boost::asio::awaitable<core::Result<FetchedAttachment>> fetch_attachment(Provider& provider, std::string folder_id,
                                                                         std::string message_id,
                                                                         std::string attachment_id,
                                                                         graph::Tuning tuning = {});
// The same for an account of the list, through its shared provider.
boost::asio::awaitable<core::Result<FetchedAttachment>> fetch_account_attachment(core::AppState& state,
                                                                                 std::string account_id,
                                                                                 std::string folder_id,
                                                                                 std::string message_id,
                                                                                 std::string attachment_id,
                                                                                 graph::Tuning tuning);

// Strict RFC 4648 base64 (canonical padding, zero unused bits), with the decoder's messages.
core::Result<std::string> decode_base64_strict(std::string_view text);
// "+12" or "12" as a 64-bit number; none for anything else.
std::optional<std::uint64_t> parse_attachment_position(std::string_view text);

}  // namespace providers
