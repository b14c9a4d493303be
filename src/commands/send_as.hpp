#pragma once
// find_send_addresses: the further addresses an account may send as, as its mail service lists
// them.
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace core {
struct AppState;
}

namespace commands {

using core::AppState;
using core::Result;

// The account's send-as addresses as a JSON array of EmailAddress.
boost::asio::awaitable<Result<platform::json::Value>> find_send_addresses(AppState& state, std::string account_id);

struct FindSendAddressesArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &FindSendAddressesArgs::account_id)}; }
};
platform::runtime::Task<Result<platform::json::Value>> find_send_addresses_command(FindSendAddressesArgs args);

}  // namespace commands
