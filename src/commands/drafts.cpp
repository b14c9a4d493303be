/*
 * Saves and deletes drafts through whichever provider serves the account. The command wrappers
 * unpack the page's arguments and call the inner coroutines, which look up the provider and answer
 * its error before touching any draft. Saving also settles the sender from the account's settings
 * first.
 */
#include "commands/drafts.hpp"

#include <utility>

#include "core/account_list.hpp"
#include "graph/body.hpp"
#include "imap/drafts.hpp"
#include "outgoing/build.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::fail;
using core::find_account;
using core::OutgoingMessage;
using core::Result;
using services::provider_for_account;

// In this file Task means the plain awaitable of the inner coroutines, so the commands spell out
// platform::runtime::Task.
template <class T>
using Task = boost::asio::awaitable<T>;

Task<Result<std::string>> save_draft(AppState& state, std::string account_id, OutgoingMessage message,
                                     std::string drafts_folder_id, std::optional<std::string> replace_id,
                                     std::optional<std::string> trash_folder_id) {
  auto account = co_await find_account(state, account_id);
  // An account that isn't found is not answered here: the message goes on unsettled, and the
  // provider lookup below decides whether the save fails.
  if (account) {
    // Must run before the message is moved into the provider call.
    if (auto settled = core::settle_sender(*account, message); !settled) co_return fail(std::move(settled.error()));
  }
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto saved = co_await (*provider)->save_draft(std::move(message), std::move(drafts_folder_id), std::move(replace_id),
                                                std::move(trash_folder_id));
  co_return saved;
}

// The strings are taken by value so that they live in the coroutine frame across suspensions;
// state is a reference the caller must keep alive.
Task<Result<void>> delete_draft(AppState& state, std::string account_id, std::string drafts_folder_id,
                                std::string draft_id, std::optional<std::string> trash_folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto removed =
      co_await (*provider)->delete_draft(std::move(drafts_folder_id), std::move(draft_id), std::move(trash_folder_id));
  co_return removed;
}

platform::runtime::Task<Result<platform::json::Value>> save_draft_command(SaveDraftArgs args) {
  auto app = shared_state<AppState>();
  auto id =
      co_await save_draft(*app, std::move(args.account_id), std::move(args.message), std::move(args.drafts_folder_id),
                          std::move(args.replace_id), std::move(args.trash_folder_id));
  // The id is rewrapped as a JSON value, so the error has to be moved into the other result type
  // by hand.
  if (!id) co_return fail(std::move(id.error()));
  co_return platform::json::Value(std::move(*id));
}

platform::runtime::Task<Result<void>> delete_draft_command(DeleteDraftArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await delete_draft(*app, std::move(args.account_id), std::move(args.drafts_folder_id),
                                  std::move(args.draft_id), std::move(args.trash_folder_id));
}

}  // namespace commands
