/*
 * Asks an account's provider for its send-as addresses and answers them as a JSON array; a failed
 * lookup or request goes back as the error.
 */
#include "commands/send_as.hpp"

#include "core/app_state.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppState;
using core::fail;
using core::Result;
using services::provider_for_account;

namespace json = platform::json;
template <class T>
using Task = boost::asio::awaitable<T>;

Task<Result<json::Value>> find_send_addresses(AppState& state, std::string account_id) {
  auto provider = co_await provider_for_account(state, std::move(account_id));
  if (!provider) co_return fail(provider.error());
  auto list = co_await (*provider)->send_addresses();
  if (!list) co_return fail(list.error());
  // Made as an array up front, so an account without further addresses answers [] and not null.
  json::Value out = json::Value::array();
  for (const auto& a : *list) {
    json::Value e = json::Value::object();
    // The key is written even without a name, as null, so each entry has both members.
    e["name"] = a.name ? json::Value(*a.name) : json::Value(nullptr);
    e["email"] = a.email;
    out.push_back(std::move(e));
  }
  co_return out;
}

platform::runtime::Task<Result<platform::json::Value>> find_send_addresses_command(FindSendAddressesArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await find_send_addresses(*app, std::move(args.account_id));
}

}  // namespace commands
