/*
 * Changes messages on the mail server through the account's provider. Each command unpacks its
 * arguments into its plain function, which looks up the provider, returns early if that fails, and
 * otherwise passes back the provider's own result. Only delete_messages makes a choice of its own;
 * the others forward what they are given, an empty id list included.
 */
#include "commands/server_changes.hpp"

#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppState;
using core::fail;
using core::Result;
using services::provider_for_account;

using Task = boost::asio::awaitable<Result<void>>;

Task set_read(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids, bool read) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto changed = co_await (*provider)->set_read(std::move(folder_id), std::move(ids), read);
  co_return changed;
}

Task set_flag(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
              std::optional<std::uint8_t> color) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // No range check here: for the command, color comes from read_flag_color, and an empty optional
  // travels on unchanged.
  auto changed = co_await (*provider)->set_flag(std::move(folder_id), std::move(ids), color);
  co_return changed;
}

Task move_messages(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
                   std::string dest_folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto moved = co_await (*provider)->move_messages(std::move(folder_id), std::move(ids), std::move(dest_folder_id));
  co_return moved;
}

Task delete_messages(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
                     std::optional<std::string> trash_folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // A move into the folder the messages are already in would not remove them, so deleting from the
  // trash takes the other path. From "INBOX" with trash "Trash" the messages are moved; from
  // "Trash" with trash "Trash", or with no trash named, they are deleted. The comparison must run
  // before folder_id is moved from.
  if (trash_folder_id && *trash_folder_id != folder_id) {
    auto moved = co_await (*provider)->move_messages(std::move(folder_id), std::move(ids), std::move(*trash_folder_id));
    co_return moved;
  }
  auto deleted = co_await (*provider)->delete_messages(std::move(folder_id), std::move(ids));
  co_return deleted;
}

// The reader SetFlagArgs gives for its color key. A value that deserialize_variant refuses is an
// error here, so it fails while the arguments are read and set_flag is not reached.
platform::json::Read<std::uint8_t> read_flag_color(const platform::json::Value& v) {
  auto color = cache::FlagColor::deserialize_variant(v);
  if (!color) return std::unexpected(std::move(color.error()));
  return color->index();
}

platform::runtime::Task<Result<void>> set_read_command(SetReadArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await set_read(*app, std::move(args.account_id), std::move(args.folder_id), std::move(args.message_ids),
                              args.read);
}

platform::runtime::Task<Result<void>> set_flag_command(SetFlagArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await set_flag(*app, std::move(args.account_id), std::move(args.folder_id), std::move(args.message_ids),
                              args.color);
}

platform::runtime::Task<Result<void>> move_messages_command(MoveMessagesArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await move_messages(*app, std::move(args.account_id), std::move(args.folder_id),
                                   std::move(args.message_ids), std::move(args.dest_folder_id));
}

platform::runtime::Task<Result<void>> delete_messages_command(DeleteMessagesArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await delete_messages(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_ids), std::move(args.trash_folder_id));
}

}  // namespace commands
