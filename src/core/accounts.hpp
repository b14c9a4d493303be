#pragma once
// The account records and the account list file (accounts.json).
//
// An account is one AccountConfig. Secrets are never part of it: they live in the keychain under
// the account's id (credentials.hpp). The list is read once at start (load_accounts, which never
// fails) and rewritten whole after every change (write_accounts).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace core {

// A send-as address: the mail records' address (name, then email).
using EmailAddress = cache::EmailAddress;

enum class ProviderKind { Icloud, Microsoft, Gmail, Imap };
enum class Security { Tls, Starttls, None };

// "icloud", "microsoft", "gmail", "imap" / "tls", "starttls", "none".
std::string_view to_text(ProviderKind kind);
std::string_view to_text(Security security);

struct ServerConfig {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::Tls;
  bool operator==(const ServerConfig&) const = default;
};

struct AccountConfig {
  std::string id;
  ProviderKind kind = ProviderKind::Imap;
  std::string name;
  std::string email;
  std::string display_name;
  std::optional<std::string> username;
  std::optional<ServerConfig> imap;
  std::optional<ServerConfig> smtp;
  std::optional<std::string> ms_client_id;
  std::optional<std::string> ms_tenant;
  std::optional<std::string> google_client_id;
  std::optional<std::string> google_client_secret;
  std::vector<EmailAddress> aliases;
  std::optional<std::string> default_from;

  // A deep copy; handlers take one out of the list and release the lock before network work.
  AccountConfig clone() const { return *this; }
  bool operator==(const AccountConfig&) const = default;
};

// JSON values in member order, leaving out absent optional members and an empty alias list.
platform::json::Value server_config_value(const ServerConfig& server);
platform::json::Value account_value(const AccountConfig& account);

// Readers of one value. The message on failure is the JSON reader's text.
platform::json::Read<ProviderKind> read_provider_kind(const platform::json::Value& v);
platform::json::Read<Security> read_security(const platform::json::Value& v);
platform::json::Read<ServerConfig> read_server_config(const platform::json::Value& v);
platform::json::Read<AccountConfig> read_account(const platform::json::Value& v);
// The whole text of accounts.json: an array of accounts and nothing else.
platform::json::Read<std::vector<AccountConfig>> parse_accounts(std::string_view text);

// Compact form of one account (command answers).
std::string account_json(const AccountConfig& account);
// Compact array of accounts (the list_accounts answer).
std::string accounts_json(const std::vector<AccountConfig>& accounts);
// The file form: pretty JSON, two-space indentation, "[]" when empty, no final line break.
Result<std::string> accounts_file_text(const std::vector<AccountConfig>& accounts);

// Writes the whole list to path. The caller holds the account-list write lock.
// The file is replaced through a temporary file and a rename, so a failed write never leaves a
// half-written list behind. The file at path is first kept beside it under the name given by
// damaged_copy_path when it failed to load at start (damaged_at_load: the list in hand does not
// hold its accounts, however the file reads now) or cannot be read as an account list now, so
// replacing it never silently costs the user the accounts it held.
Result<void> write_accounts(const std::filesystem::path& path, const std::vector<AccountConfig>& accounts,
                            bool damaged_at_load = false);

// The start-up read: a missing, unreadable or invalid file gives the empty list, silently.
std::vector<AccountConfig> load_accounts(const std::filesystem::path& path);

// The start-up read and its verdict: damaged when a file is there but could not be read or held
// no account list (a missing or blank file is not damaged).
struct LoadedAccounts {
  std::vector<AccountConfig> accounts;
  bool damaged = false;
};
LoadedAccounts load_accounts_file(const std::filesystem::path& path);

// Where write_accounts keeps a damaged file: "<name>.damaged", or "<name>.damaged-N" for the
// first N from 2 that is free.
std::filesystem::path damaged_copy_path(const std::filesystem::path& path);

}  // namespace core
