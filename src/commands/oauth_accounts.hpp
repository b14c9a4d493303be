#pragma once
// The accounts that sign in through their provider: add_microsoft_account (Microsoft Graph),
// add_google_account (Gmail over IMAP and SMTP with XOAUTH2) and reauthorize_account (a new token
// set for either, for the same mailbox). Each runs the loopback sign-in in the browser, finds out
// who signed in, keeps the token set in the keychain and (re)starts the account's watcher.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/account_changes.hpp"
#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "oauth/google.hpp"
#include "oauth/loopback.hpp"
#include "oauth/oauth.hpp"
#include "platform/json/json.hpp"

namespace commands {

using core::AppState;
using core::Result;
using core::ServerConfig;

// Where the sign-in commands talk to. Everything has the real value by default; tests point the
// endpoints at loopback fakes and the Gmail servers at a local IMAP server.
struct OAuthAccountSettings {
  oauth::SignInSettings sign_in;
  // Applied to every config before its sign-in (a test's token and authorisation endpoints).
  std::function<void(oauth::OAuthConfig&)> endpoints;
  std::string google_userinfo_url = std::string(oauth::kGoogleUserinfoUrl);
  std::optional<std::pair<ServerConfig, ServerConfig>> gmail_servers;  // none: Google's
  oauth::BuiltinClients builtin;
  AccountHooks hooks;
};

// A Microsoft tenant as typed: trimmed; blank gives "common"; anything but one path segment of
// letters, digits, "-", "." and "_" is refused with a sentence.
Result<std::string> microsoft_tenant(const std::optional<std::string>& typed);

// The same-mailbox test of a new sign-in: equal length and equal bytes, ASCII letters compared
// without regard to case.
bool same_mailbox(std::string_view signed_in, std::string_view account);

boost::asio::awaitable<Result<platform::json::Value>> add_microsoft_account(AppState& state,
                                                                            std::optional<std::string> client_id,
                                                                            std::optional<std::string> tenant,
                                                                            std::optional<std::string> name,
                                                                            OAuthAccountSettings settings);

boost::asio::awaitable<Result<platform::json::Value>> add_google_account(AppState& state,
                                                                         std::optional<std::string> client_id,
                                                                         std::optional<std::string> client_secret,
                                                                         std::optional<std::string> name,
                                                                         OAuthAccountSettings settings);

boost::asio::awaitable<Result<platform::json::Value>> reauthorize_account(AppState& state, std::string account_id,
                                                                          OAuthAccountSettings settings);

// The commands: the built-in clients of the data folder, and the account hooks.
struct AddMicrosoftAccountArgs {
  std::optional<std::string> client_id;
  std::optional<std::string> tenant;
  std::optional<std::string> name;
  static constexpr auto keys() {
    return std::tuple{arg("clientId", &AddMicrosoftAccountArgs::client_id),
                      arg("tenant", &AddMicrosoftAccountArgs::tenant), arg("name", &AddMicrosoftAccountArgs::name)};
  }
};
boost::asio::awaitable<Result<platform::json::Value>> add_microsoft_account_command(AddMicrosoftAccountArgs args);

struct AddGoogleAccountArgs {
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> name;
  static constexpr auto keys() {
    return std::tuple{arg("clientId", &AddGoogleAccountArgs::client_id),
                      arg("clientSecret", &AddGoogleAccountArgs::client_secret),
                      arg("name", &AddGoogleAccountArgs::name)};
  }
};
boost::asio::awaitable<Result<platform::json::Value>> add_google_account_command(AddGoogleAccountArgs args);

struct ReauthorizeAccountArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &ReauthorizeAccountArgs::account_id)}; }
};
boost::asio::awaitable<Result<platform::json::Value>> reauthorize_account_command(ReauthorizeAccountArgs args);

// {"google": bool, "microsoft": bool}: true where the built-in client is configured.
platform::json::Value builtin_oauth_clients(const oauth::BuiltinClients& clients);
// The same from oauth-clients.json in the data folder.
platform::json::Value builtin_oauth_clients(const std::filesystem::path& data_dir);
// No data folder means no oauth-clients.json, so no built-in clients.
Result<platform::json::Value> builtin_oauth_clients_command(NoArgs);

}  // namespace commands
