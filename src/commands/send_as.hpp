#pragma once
// The further addresses an account may send as, asked of its mail service (Microsoft: the
// account's directory entry; Gmail signed in with Google: its send-as settings), and which
// built-in sign-in clients this copy of the program has.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "graph/request.hpp"
#include "platform/runtime/runtime.hpp"
#include "oauth/oauth.hpp"
#include "platform/json/json.hpp"

namespace providers {
class MailService;
}

namespace core {
struct AppState;
}

namespace commands {

using core::AppState;
using core::Result;

inline constexpr std::string_view GMAIL_API_BASE = "https://gmail.googleapis.com";

// Where Gmail look-ups go and what their client runs with; tests point it at a loopback fake.
// Microsoft look-ups go through the account's Graph service.
struct SendAsSettings {
  std::string gmail_base = std::string(GMAIL_API_BASE);
  // Further trusted roots (a test's CA).
  std::string extra_roots_pem;
  // The request fails when nothing moves either way for this long.
  std::chrono::seconds stall_limit{60};
};

// The real services. A default argument that is a reference to one object builds no value in
// the caller's co_await expression (g++ 12 mishandles those).
const SendAsSettings& default_send_as_settings();

// The command: the account's send-as addresses as a JSON array of EmailAddress.
boost::asio::awaitable<Result<platform::json::Value>> find_send_addresses(
    AppState& state, std::string account_id, const SendAsSettings& settings = default_send_as_settings());

// The same for a service already in hand: the list its service keeps (Microsoft), else Gmail's
// send-as settings for a Gmail account signed in with Google.
boost::asio::awaitable<Result<std::vector<cache::EmailAddress>>> send_addresses(
    providers::MailService& provider, const SendAsSettings& settings = default_send_as_settings());
// Gmail: the send-as settings, read with a bearer token from `token`.
boost::asio::awaitable<Result<std::vector<cache::EmailAddress>>> gmail_send_addresses(
    std::function<boost::asio::awaitable<Result<std::string>>()> token, const SendAsSettings& settings);

// The rules over Gmail's answers.
std::optional<cache::EmailAddress> gmail_send_as_entry(const platform::json::Value& entry);
std::vector<cache::EmailAddress> gmail_send_as(const platform::json::Value& settings);

// {"google": bool, "microsoft": bool}: true where the built-in client is configured.
platform::json::Value builtin_oauth_clients(const oauth::BuiltinClients& clients);
// The same from oauth-clients.json in the data folder.
platform::json::Value builtin_oauth_clients(const std::filesystem::path& data_dir);

// The commands.
struct FindSendAddressesArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &FindSendAddressesArgs::account_id)}; }
};
platform::runtime::Task<Result<platform::json::Value>> find_send_addresses_command(FindSendAddressesArgs args);
// No data folder means no oauth-clients.json, so no built-in clients.
Result<platform::json::Value> builtin_oauth_clients_command(NoArgs);

}  // namespace commands
