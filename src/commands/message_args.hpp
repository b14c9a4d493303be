/*
 * Each record pairs its members with the camelCase names a command receives them under. The static
 * keys() returns these pairs as a tuple of name and member pointer, so generic code can walk a
 * record without knowing its type. A new member needs its own entry in keys(), since nothing else
 * here ties it to a name.
 */
#pragma once
// The argument records of the commands that name one message, several, or an attachment of one.
#include <string>
#include <tuple>
#include <vector>

#include "commands/command_args.hpp"

namespace commands {

struct MessageArgs {
  std::string account_id;
  std::string folder_id;
  std::string message_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &MessageArgs::account_id), arg("folderId", &MessageArgs::folder_id),
                      arg("messageId", &MessageArgs::message_id)};
  }
};

// One account and one folder apply to the whole list, so messages from two folders need two
// records.
struct MessagesArgs {
  std::string account_id;
  std::string folder_id;
  std::vector<std::string> message_ids;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &MessagesArgs::account_id), arg("folderId", &MessagesArgs::folder_id),
                      arg("messageIds", &MessagesArgs::message_ids)};
  }
};

struct AttachmentArgs {
  std::string account_id;
  std::string folder_id;
  std::string message_id;
  std::string attachment_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &AttachmentArgs::account_id), arg("folderId", &AttachmentArgs::folder_id),
                      arg("messageId", &AttachmentArgs::message_id),
                      arg("attachmentId", &AttachmentArgs::attachment_id)};
  }
};

}  // namespace commands
