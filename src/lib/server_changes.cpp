// g++ 12 takes the coroutine frames' sized delete for a mismatch with their allocation.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include "lib/server_changes.hpp"

#include "providers/provider.hpp"

namespace lib {

using Task = boost::asio::awaitable<Result<void>>;

// The text and ids are taken by value because an awaitable starts only when awaited: the coroutine
// frame then owns them across each suspension. `state` is a reference and must outlive the call.
Task set_read(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
              bool read) {
  auto provider = co_await provider_for_account(state, account_id);
  // A failed account lookup ends the command with that error, before any change is asked for.
  if (!provider) co_return fail(std::move(provider.error()));
  auto changed = co_await (*provider)->set_read(std::move(folder_id), std::move(ids), read);
  co_return changed;
}

Task set_flag(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
              std::optional<std::uint8_t> color) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // An empty `color` goes through as it is and stays distinct from index 0, which is a colour.
  auto changed = co_await (*provider)->set_flag(std::move(folder_id), std::move(ids), color);
  co_return changed;
}

Task move_messages(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
                   std::string dest_folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // Source and destination are not compared here, unlike in delete_messages.
  auto moved = co_await (*provider)->move_messages(std::move(folder_id), std::move(ids), std::move(dest_folder_id));
  co_return moved;
}

Task delete_messages(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
                     std::optional<std::string> trash_folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  // With folder "INBOX" and trash "Trash" the messages move; with "Trash" for both, or no trash
  // named, they are deleted below.
  if (trash_folder_id && *trash_folder_id != folder_id) {
    auto moved = co_await (*provider)->move_messages(std::move(folder_id), std::move(ids), std::move(*trash_folder_id));
    // A failed move returns its error here and never falls through to the permanent deletion.
    co_return moved;
  }
  // `folder_id` and `ids` are still intact, since the branch that moves from them always returns.
  auto deleted = co_await (*provider)->delete_messages(std::move(folder_id), std::move(ids));
  co_return deleted;
}

}  // namespace lib
