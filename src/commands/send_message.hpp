#pragma once
// send_message: the only sending path. The account's service sends the message and files a copy
// in the sent folder the interface names, unless it keeps its own copy. Nothing local changes: no
// cache, no correspondents, no event.
#include <optional>
#include <string>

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

// Null on success. sent_folder_id: where to file the copy when the service keeps none of its own;
// none: no copy.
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
