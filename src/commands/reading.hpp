#pragma once
// Opening messages: get_message (the reader) and raw_message (the source view).
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "commands/command_args.hpp"
#include "commands/message_args.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/service.hpp"

namespace commands {

using core::AppState;
using core::Result;

boost::asio::awaitable<Result<cache::MessageDetail>> get_message(AppState& state, std::string account_id,
                                                                 std::string folder_id, std::string message_id);

// prefetch_messages: the details that could be fetched, messages over the read-ahead limit or
// failing alone left out.
boost::asio::awaitable<Result<std::vector<cache::MessageDetail>>> prefetch_messages(
    AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> message_ids);

// The source as text, cut at RAW_MESSAGE_LIMIT bytes with a closing note.
inline constexpr std::size_t RAW_MESSAGE_LIMIT = 2u << 20;
boost::asio::awaitable<Result<std::string>> raw_message(AppState& state, std::string account_id, std::string folder_id,
                                                        std::string message_id);

// One attachment of a message of an account of the list, by the id the reader showed for it.
boost::asio::awaitable<Result<providers::FetchedAttachment>> account_attachment(AppState& state, std::string account_id,
                                                                                std::string folder_id,
                                                                                std::string message_id,
                                                                                std::string attachment_id);

// attachment_data: {"name", "mimeType", "data" (base64)}.
boost::asio::awaitable<Result<platform::json::Value>> attachment_data(AppState& state, std::string account_id,
                                                                      std::string folder_id, std::string message_id,
                                                                      std::string attachment_id);

// calendar_invite: the invitation of one attachment, or null when it holds no event.
boost::asio::awaitable<Result<platform::json::Value>> calendar_invite(AppState& state, std::string account_id,
                                                                      std::string folder_id, std::string message_id,
                                                                      std::string attachment_id);

// The commands. An opened message and its read-ahead answer compact JSON.
platform::runtime::Task<Result<std::string>> get_message_command(MessageArgs args);
platform::runtime::Task<Result<std::string>> prefetch_messages_command(MessagesArgs args);
platform::runtime::Task<Result<platform::json::Value>> raw_message_command(MessageArgs args);
platform::runtime::Task<Result<platform::json::Value>> attachment_data_command(AttachmentArgs args);
platform::runtime::Task<Result<platform::json::Value>> calendar_invite_command(AttachmentArgs args);

}  // namespace commands
