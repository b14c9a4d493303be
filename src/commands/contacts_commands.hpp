#pragma once
// The address book's commands: access to the system address book, suggestions while typing, and
// the accounts whose server contacts are connected.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "commands/command_args.hpp"
#include "contacts/contacts.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

Result<platform::json::Value> contacts_status_command(NoArgs);
platform::runtime::Task<Result<platform::json::Value>> request_contacts_access_command(NoArgs);

struct SearchContactsArgs {
  std::string query;
  std::optional<std::uint64_t> limit;        // none: contacts::kDefaultLimit
  std::optional<contacts::Sources> sources;  // none: every source
  static constexpr auto keys() {
    return std::tuple{arg("query", &SearchContactsArgs::query), arg("limit", &SearchContactsArgs::limit),
                      arg("sources", &SearchContactsArgs::sources, contacts::read_sources)};
  }
};
// The suggestions as compact JSON; once the arguments were read, never an error.
platform::runtime::Task<Result<std::string>> search_contacts_command(SearchContactsArgs args);

platform::runtime::Task<Result<platform::json::Value>> account_contacts_command(NoArgs);

// connect_account_contacts and disconnect_account_contacts.
struct AccountContactsArgs {
  std::string account_id;
  static constexpr auto keys() { return std::tuple{arg("accountId", &AccountContactsArgs::account_id)}; }
};
platform::runtime::Task<Result<platform::json::Value>> connect_account_contacts_command(AccountContactsArgs args);
Result<void> disconnect_account_contacts_command(AccountContactsArgs args);

}  // namespace commands
