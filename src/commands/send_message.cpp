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
using core::OutgoingMessage;
using core::Result;
using core::check_from_address;
using core::fail;
using core::find_account;
using services::provider_for_account;

template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool skips_sent_copy(std::string_view host) {
  std::string h;
  for (char c : host) h += lower(c);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (auto suffix : NO_SENT_COPY_SUFFIXES) {
    if (h == suffix) return true;
    if (h.size() > suffix.size() && h.ends_with(suffix) && h[h.size() - suffix.size() - 1] == '.') return true;
  }
  return false;
}

Task<Result<void>> send_message(AppState& state, std::string account_id, OutgoingMessage message,
                                std::optional<std::string> sent_folder_id) {
  auto account = co_await find_account(state, account_id);
  if (account) {
    std::optional<std::string> from;
    if (message.from) from = message.from->email;
    auto checked = check_from_address(*account, from);
    if (!checked) co_return fail(std::move(checked.error()));
    message.from = std::move(*checked);
    if (account->smtp && skips_sent_copy(account->smtp->host)) sent_folder_id.reset();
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
