#pragma once
// A Microsoft account as the Graph fake expects it: the tests' client id, and a token set
// ("access-1", "refresh-1", valid for another hour) stored in the test session's keyring.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/accounts.hpp"
#include "credentials/credentials.hpp"
#include "oauth/oauth.hpp"

namespace graphtest {

inline core::AccountConfig microsoft_account(std::string id) {
  core::AccountConfig account;
  account.id = std::move(id);
  account.kind = core::ProviderKind::Microsoft;
  account.email = "me@contoso.example";
  account.ms_client_id = "client";
  return account;
}

// Whether the keyring took the account's fresh tokens.
inline bool store_fresh_tokens(const std::string& account_id) {
  auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  oauth::TokenSet tokens{"access-1", "refresh-1", static_cast<std::uint64_t>(now.count()) + 3600, std::nullopt};
  return credentials::store(account_id, oauth::token_set_json(tokens)).has_value();
}

}  // namespace graphtest
