#include "credentials/credentials.hpp"

#include "platform/keychain/keychain.hpp"

namespace credentials {

namespace {
// The Secret Service refuses nothing here, but an empty name would match nothing or everything
// depending on the store; it is never a real entry.
constexpr const char* kEmptyKey = "Couldn't access platform secure storage: the entry has no name";
// The Secret Service takes names as C strings: one with a NUL would name another entry, the part
// before the NUL.
constexpr const char* kNulKey = "Couldn't access platform secure storage: the entry's name holds a NUL character";

const char* bad_key(std::string_view key) {
  if (key.empty()) return kEmptyKey;
  if (key.find('\0') != std::string_view::npos) return kNulKey;
  return nullptr;
}
}  // namespace

std::string contacts_key(std::string_view account_id) { return std::string(account_id) + ":contacts"; }

core::Result<void> store(std::string_view key, std::string_view secret) {
  if (const char* bad = bad_key(key)) return core::fail(core::AppError::keychain(bad));
  auto r = platform::keychain::set_password(kService, key, secret);
  if (!r) return core::fail(core::AppError::keychain(r.error().to_string()));
  return {};
}

core::Result<std::string> load(std::string_view key) {
  if (const char* bad = bad_key(key)) return core::fail(core::AppError::keychain(bad));
  auto r = platform::keychain::get_password(kService, key);
  if (!r) return core::fail(core::AppError::auth("no stored credentials (" + r.error().to_string() + ")"));
  return std::move(*r);
}

void delete_entry(std::string_view key) {
  if (bad_key(key)) return;
  (void)platform::keychain::delete_password(kService, key);
}

}  // namespace credentials
