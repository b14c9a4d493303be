#pragma once
// add_password_account: an iCloud, Gmail (app password) or IMAP/SMTP account. The password is
// proven with a real IMAP login and an SMTP sign-in before anything is stored; then it goes to the
// keychain, the record to accounts.json, and the account's watcher starts.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "commands/command_args.hpp"
#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace commands {

using core::AppState;
using core::ProviderKind;
using core::Result;
using core::ServerConfig;

// The published mail hosts of the presets: (incoming, outgoing).
std::pair<ServerConfig, ServerConfig> icloud_servers();
std::pair<ServerConfig, ServerConfig> gmail_servers();

// The account name when none is typed: "iCloud", "Gmail", or for an IMAP account the text between
// the first "@" of the address and the next "@" or its end ("Mail" without any "@").
std::string default_account_name(ProviderKind kind, const std::string& email);

// The stored password: for Gmail every white-space character is removed (app passwords are shown
// in groups); then, for every kind, leading and trailing white space is trimmed.
std::string clean_password(ProviderKind kind, const std::string& password);

// A new random (version 4) UUID in its 36-character lower-case form; an error when the system's
// random source fails.
core::Result<std::string> new_account_id();

// The text without leading and trailing Unicode White_Space.
std::string trim_white_space(std::string_view text);

// The command's `input` object.
struct NewPasswordAccount {
  ProviderKind kind;
  std::optional<std::string> name;
  std::string email, display_name;
  std::optional<std::string> username;
  std::string password;
  std::optional<ServerConfig> imap, smtp;
};
// Required members are checked in the order kind, email, displayName, password.
platform::json::Read<NewPasswordAccount> read_new_password_account(const platform::json::Value& v);

// `input` is the command's NewPasswordAccount object. `start_watcher` runs with the new id once
// the account is stored. Answers the new record's compact form.
boost::asio::awaitable<Result<platform::json::Value>> add_password_account(
    AppState& state, NewPasswordAccount input, std::function<void(const std::string&)> start_watcher);

// The command; the new account's watcher starts through the registered Watchers.
struct AddPasswordAccountArgs {
  NewPasswordAccount input;
  static constexpr auto keys() {
    return std::tuple{arg("input", &AddPasswordAccountArgs::input, read_new_password_account)};
  }
};
boost::asio::awaitable<Result<platform::json::Value>> add_password_account_command(AddPasswordAccountArgs args);

}  // namespace commands
