#pragma once
// Generic passwords in the user's Secret Service (GNOME Keyring, KWallet, KeePassXC, ...), named by
// the attributes service and account. Every call blocks on D-Bus: run it on the blocking pool.
// Error messages never carry the secret.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace platform::keychain {

enum class ErrorKind {
  NoEntry,          // nothing stored under (service, account)
  NoStorageAccess,  // no Secret Service reachable, or its keyring locked or missing
  Failure,          // any other failure of the store
  BadEncoding,      // the stored bytes are not UTF-8 (get_password only)
};

struct Error {
  ErrorKind kind;
  // The store's own explanation (empty for NoEntry and BadEncoding).
  std::string detail;
  // "No matching entry found in secure storage", "Couldn't access platform secure storage: {}",
  // "Platform secure storage failure: {}", "Data is not UTF-8 encoded".
  std::string to_string() const;
};

// The error a GLib failure (domain, code, message) is reported as; open for tests. Only a
// missing or unreachable Secret Service says "no Secret Service is running".
Error error_for(std::uint32_t domain, int code, std::string_view message);

// Creates the entry or replaces the secret of the existing one; never makes a second entry.
std::expected<void, Error> set_password(std::string_view service, std::string_view account, std::string_view secret);
// The stored secret, which must be UTF-8 text.
std::expected<std::string, Error> get_password(std::string_view service, std::string_view account);
// Removes the entry; NoEntry when there was none.
std::expected<void, Error> delete_password(std::string_view service, std::string_view account);

}  // namespace platform::keychain
