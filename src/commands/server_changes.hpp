#pragma once
// The commands that change messages on the server: set_read, set_flag, move_messages and
// delete_messages. They write no cache file and emit no event: the interface has already
// changed its own lists and only shows an error. An empty list of message ids sends nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/command_args.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/framework/framework.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/provider.hpp"

namespace commands {

using core::AppState;
using core::Result;

// The `color` argument of set_flag, a colour name, as that colour's index.
platform::json::Read<std::uint8_t> read_flag_color(const platform::json::Value& v);

boost::asio::awaitable<Result<void>> set_read(AppState& state, std::string account_id, std::string folder_id,
                                              std::vector<std::string> ids, bool read);

boost::asio::awaitable<Result<void>> set_flag(AppState& state, std::string account_id, std::string folder_id,
                                              std::vector<std::string> ids, std::optional<std::uint8_t> color);

boost::asio::awaitable<Result<void>> move_messages(AppState& state, std::string account_id, std::string folder_id,
                                                   std::vector<std::string> ids, std::string dest_folder_id);

// Moves to the trash folder when one is named and it is not the folder itself (compared byte
// for byte); otherwise deletes for good.
boost::asio::awaitable<Result<void>> delete_messages(AppState& state, std::string account_id, std::string folder_id,
                                                     std::vector<std::string> ids,
                                                     std::optional<std::string> trash_folder_id);

// The commands. Each names the account, the folder and the messages first.
struct SetReadArgs {
  std::string account_id;
  std::string folder_id;
  std::vector<std::string> message_ids;
  bool read = false;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &SetReadArgs::account_id), arg("folderId", &SetReadArgs::folder_id),
                      arg("messageIds", &SetReadArgs::message_ids), arg("read", &SetReadArgs::read)};
  }
};
platform::runtime::Task<Result<void>> set_read_command(SetReadArgs args);

struct SetFlagArgs {
  std::string account_id;
  std::string folder_id;
  std::vector<std::string> message_ids;
  std::optional<std::uint8_t> color;  // absent or null clears the flag
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &SetFlagArgs::account_id), arg("folderId", &SetFlagArgs::folder_id),
                      arg("messageIds", &SetFlagArgs::message_ids), arg("color", &SetFlagArgs::color, read_flag_color)};
  }
};
platform::runtime::Task<Result<void>> set_flag_command(SetFlagArgs args);

struct MoveMessagesArgs {
  std::string account_id;
  std::string folder_id;
  std::vector<std::string> message_ids;
  std::string dest_folder_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &MoveMessagesArgs::account_id), arg("folderId", &MoveMessagesArgs::folder_id),
                      arg("messageIds", &MoveMessagesArgs::message_ids),
                      arg("destFolderId", &MoveMessagesArgs::dest_folder_id)};
  }
};
platform::runtime::Task<Result<void>> move_messages_command(MoveMessagesArgs args);

struct DeleteMessagesArgs {
  std::string account_id;
  std::string folder_id;
  std::vector<std::string> message_ids;
  std::optional<std::string> trash_folder_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &DeleteMessagesArgs::account_id),
                      arg("folderId", &DeleteMessagesArgs::folder_id),
                      arg("messageIds", &DeleteMessagesArgs::message_ids),
                      arg("trashFolderId", &DeleteMessagesArgs::trash_folder_id)};
  }
};
platform::runtime::Task<Result<void>> delete_messages_command(DeleteMessagesArgs args);

}  // namespace commands
