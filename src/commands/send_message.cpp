/*
 * Hands one outgoing message to the account's provider, after settling its sender against the
 * account. The command unpacks its arguments and awaits send_message, which passes on the
 * provider's answer as it is.
 */
#include "commands/send_message.hpp"

#include <utility>

#include "core/account_list.hpp"
#include "graph/body.hpp"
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

template <class T>
using Task = boost::asio::awaitable<T>;

Task<Result<void>> send_message(AppState& state, std::string account_id, OutgoingMessage message,
                                std::optional<std::string> sent_folder_id) {
  auto account = co_await find_account(state, account_id);
  // Has to come before message is moved into the provider. A refused sender ends the send before a
  // provider is looked up. When find_account fails, this step is skipped and provider_for_account
  // below decides whether the send goes on.
  if (account) {
    if (auto settled = core::settle_sender(*account, message); !settled) co_return fail(std::move(settled.error()));
  }
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto sent = co_await (*provider)->send_message(std::move(message), std::move(sent_folder_id));
  co_return sent;
}

platform::runtime::Task<Result<void>> send_message_command(SendMessageArgs args) {
  auto app = shared_state<AppState>();
  // Named here: g++ 12 frees a defaulted argument built inside the co_await twice.
  co_return co_await send_message(*app, std::move(args.account_id), std::move(args.message),
                                  std::move(args.sent_folder_id));
}

}  // namespace commands
