/*
 * Saves and deletes drafts by looking up the account's shared provider and handing the request to
 * it. Saving has one step more: the sender address is checked against the account first and
 * replaced by the checked one. Both coroutines hold AppState by reference, so it must outlive
 * them.
 */
#include "lib/drafts.hpp"

// GCC 12 takes Asio's coroutine frame allocator for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>

#include "lib/account_list.hpp"
#include "providers/provider.hpp"

namespace lib {

template <class T>
using Task = boost::asio::awaitable<T>;

Task<Result<std::string>> save_draft(AppState& state, std::string account_id, OutgoingMessage message,
                                     std::string drafts_folder_id, std::optional<std::string> replace_id,
                                     std::optional<std::string> trash_folder_id) {
  // A failed lookup is not reported here. The save goes on to provider_for_account, whose error is
  // the one answered.
  auto account = co_await find_account(state, account_id);
  if (account) {
    std::optional<std::string> from;
    if (message.from) from = message.from->email;
    auto checked = check_from_address(*account, from);
    // A refused sender address ends the save before any provider is asked for.
    if (!checked) co_return fail(std::move(checked.error()));
    message.from = std::move(*checked);
  }
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto saved = co_await (*provider)->save_draft(std::move(message), std::move(drafts_folder_id), std::move(replace_id),
                                               std::move(trash_folder_id));
  co_return saved;
}

Task<Result<void>> delete_draft(AppState& state, std::string account_id, std::string drafts_folder_id,
                                std::string draft_id, std::optional<std::string> trash_folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto removed = co_await (*provider)->delete_draft(std::move(drafts_folder_id), std::move(draft_id),
                                                   std::move(trash_folder_id));
  co_return removed;
}

}  // namespace lib
