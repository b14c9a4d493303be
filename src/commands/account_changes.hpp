#pragma once
// Changing an existing account: update_account (label, sender name, aliases, default sender, and
// for password accounts a new password proven by a login, and for IMAP/SMTP accounts new servers
// proven the way adding proves them) and remove_account (the record and
// everything kept for it: cached provider, keychain entries, watcher, cache folder, recent
// correspondents, the first screen's copy).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "commands/command_args.hpp"
#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace recent {
class RecentAddresses;
}

namespace commands {

using core::AccountConfig;
using core::AppState;
using core::EmailAddress;
using core::Result;
using core::ServerConfig;

// What the account commands start and stop besides their own work.
struct AccountHooks {
  std::function<void(const std::string& account_id)> start_watcher;
  std::function<void(const std::string& account_id)> stop_watcher;
};

// The `changes` argument of update_account; an absent (or null) member changes nothing.
struct AccountChanges {
  std::optional<std::string> name;
  std::optional<std::string> display_name;
  std::optional<std::string> password;
  std::optional<std::vector<EmailAddress>> aliases;
  std::optional<std::string> default_from;
  std::optional<ServerConfig> imap;
  std::optional<ServerConfig> smtp;
};
platform::json::Read<AccountChanges> read_account_changes(const platform::json::Value& v);

// Trimmed aliases with an "@", without the own address and without later duplicates (both
// compared in Unicode lower case), in the given order; a blank name becomes absent.
std::vector<EmailAddress> normalise_aliases(const std::vector<EmailAddress>& aliases, const std::string& own_address);

// The record with `changes` applied (everything but the password), then the default-sender rule:
// defaultFrom survives only as the letter case of a matching alias.
AccountConfig apply_changes(AccountConfig account, const AccountChanges& changes);

// The password to store for a new one typed for this account: none when it is blank, else the
// cleaned text, or the sentence for accounts that have no password.
Result<std::optional<std::string>> new_password(const AccountConfig& account, const std::optional<std::string>& typed);

// The servers that change: each given server that differs from the stored one. Only accounts of
// kind "imap" have servers of their own; for the others a change is refused with a sentence.
struct ServerChanges {
  std::optional<ServerConfig> imap;
  std::optional<ServerConfig> smtp;
};
Result<ServerChanges> new_servers(const AccountConfig& account, const AccountChanges& changes);

boost::asio::awaitable<Result<platform::json::Value>> update_account(AppState& state, std::string account_id,
                                                                     AccountChanges changes, AccountHooks hooks);

boost::asio::awaitable<Result<platform::json::Value>> remove_account(AppState& state, recent::RecentAddresses& recent,
                                                                     std::string account_id, AccountHooks hooks);

// The hooks of the registered Watchers: the account commands start and stop watchers through them.
AccountHooks account_hooks();

// The commands.
struct UpdateAccountArgs {
  std::string account_id;
  AccountChanges changes;
  static constexpr auto keys() {
    return std::tuple{arg("accountId", &UpdateAccountArgs::account_id),
                      arg("changes", &UpdateAccountArgs::changes, read_account_changes)};
  }
};
boost::asio::awaitable<Result<platform::json::Value>> update_account_command(UpdateAccountArgs args);

struct RemoveAccountArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &RemoveAccountArgs::account_id)}; }
};
// remove_account, and the first screen's copy goes with the account.
boost::asio::awaitable<Result<platform::json::Value>> remove_account_command(RemoveAccountArgs args);

boost::asio::awaitable<Result<platform::json::Value>> list_accounts_command(NoArgs);

}  // namespace commands
