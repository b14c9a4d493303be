#pragma once
// The one road of every secret: account passwords, OAuth token sets and AI keys, each one keychain
// entry under the service "com.larkpost.app" named by its key. Nothing is cached; every call goes
// to the keychain and blocks while it does, so async callers run these on the blocking pool.
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace credentials {

inline constexpr std::string_view kService = "com.larkpost.app";

// Entry names besides the bare account id.
std::string contacts_key(std::string_view account_id);  // "<id>:contacts"

// Writes secret under key, replacing an earlier one. Fails with AppError::Keychain.
core::Result<void> store(std::string_view key, std::string_view secret);
// The stored text. A missing or unreadable entry fails with AppError::Auth
// "no stored credentials (<the keychain's text>)"; an entry name the keychain cannot take fails
// with AppError::Keychain.
core::Result<std::string> load(std::string_view key);
// Removes the entry, ignoring every failure (a missing entry included). Named delete_entry
// because delete is a C++ keyword.
void delete_entry(std::string_view key);

}  // namespace credentials
