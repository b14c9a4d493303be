#pragma once
// send_message: the only sending path. IMAP accounts submit over SMTP and then file the same
// bytes in the sent folder the interface names; Microsoft accounts hand the message to Graph,
// which keeps its own copy. Nothing local changes: no cache, no correspondents, no event.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "commands/command_args.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/outgoing.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

using core::AppState;
using core::OutgoingMessage;
using core::Result;

// SMTP hosts whose service files the sent copy itself: Google's two consumer mail domains and
// Microsoft's business and consumer mail domains. Matched as byte suffixes of the host.
inline constexpr std::array<std::string_view, 4> NO_SENT_COPY_SUFFIXES = {
    "gmail.com", "googlemail.com", "office365.com", "outlook.com"};

// Whether the SMTP host belongs to one of those services: a whole-label suffix match, without
// regard to letter case ("smtp.gmail.com" yes, "notgmail.com" no).
bool skips_sent_copy(std::string_view host);

// Null on success. sent_folder_id: where to file the copy (IMAP accounts only); none: no copy.
boost::asio::awaitable<Result<void>> send_message(AppState& state, std::string account_id, OutgoingMessage message,
                                                  std::optional<std::string> sent_folder_id);

struct SendMessageArgs {
  std::string account_id;
  OutgoingMessage message;
  std::optional<std::string> sent_folder_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &SendMessageArgs::account_id),
                      arg("message", &SendMessageArgs::message, OutgoingMessage::deserialize),
                      arg("sentFolderId", &SendMessageArgs::sent_folder_id)};
  }
};
platform::runtime::Task<Result<void>> send_message_command(SendMessageArgs args);

}  // namespace commands
