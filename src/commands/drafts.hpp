#pragma once
// save_draft and delete_draft. The interface keeps the chain of a composition's drafts: each
// save names the previous draft (replaceId) and gets the next id. IMAP appends anew and removes
// the replaced version; Graph creates the message once and updates it in place.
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

// The new draft's id.
boost::asio::awaitable<Result<std::string>> save_draft(AppState& state, std::string account_id, OutgoingMessage message,
                                                       std::string drafts_folder_id,
                                                       std::optional<std::string> replace_id,
                                                       std::optional<std::string> trash_folder_id);

boost::asio::awaitable<Result<void>> delete_draft(AppState& state, std::string account_id, std::string drafts_folder_id,
                                                  std::string draft_id, std::optional<std::string> trash_folder_id);

// The commands.
struct SaveDraftArgs {
  std::string account_id;
  OutgoingMessage message;
  std::string drafts_folder_id;
  std::optional<std::string> replace_id;
  std::optional<std::string> trash_folder_id;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &SaveDraftArgs::account_id),
                      arg("message", &SaveDraftArgs::message, OutgoingMessage::deserialize),
                      arg("draftsFolderId", &SaveDraftArgs::drafts_folder_id),
                      arg("replaceId", &SaveDraftArgs::replace_id),
                      arg("trashFolderId", &SaveDraftArgs::trash_folder_id)};
  }
};
// The saved draft's id.
platform::runtime::Task<Result<platform::json::Value>> save_draft_command(SaveDraftArgs args);

struct DeleteDraftArgs {
  std::string account_id;
  std::string drafts_folder_id;
  std::string draft_id;
  std::optional<std::string> trash_folder_id;
  static constexpr auto keys() {
    return std::tuple{
        arg("accountId", &DeleteDraftArgs::account_id), arg("draftsFolderId", &DeleteDraftArgs::drafts_folder_id),
        arg("draftId", &DeleteDraftArgs::draft_id), arg("trashFolderId", &DeleteDraftArgs::trash_folder_id)};
  }
};
platform::runtime::Task<Result<void>> delete_draft_command(DeleteDraftArgs args);

}  // namespace commands
