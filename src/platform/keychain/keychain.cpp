/*
 * Stores, reads and deletes secrets through libsecret's blocking calls and reports failures as
 * Error values. Each operation copies its service and account into null-terminated strings, calls
 * libsecret with the shared schema and an ErrorGuard, and then separates a GLib error from a plain
 * negative result. GLib errors go through from_gerror, which asks unreachable first and sorts the
 * rest by domain and code. error_for enters that same mapping with raw values, so the
 * classification can be exercised without a running service.
 */
#include "platform/keychain/keychain.hpp"

#include <libsecret/secret.h>

namespace platform::keychain {

namespace {

// Items are matched by their attributes alone, so entries written by other tools with the same
// service and account (secret-tool, an earlier version) are found as well.
const SecretSchema* schema() {
  // Static, so the returned pointer stays valid for the life of the process. The entry with a null
  // name ends the attribute list.
  static const SecretSchema s = {"com.larkpost.app.Password",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Owns the GError a libsecret call may allocate and frees it on every return path. The pointer
// must start as null, because GLib expects an empty error slot.
struct ErrorGuard {
  GError* e = nullptr;
  ~ErrorGuard() {
    if (e) g_error_free(e);
  }
};

constexpr const char* kNoService =
    "no Secret Service is running. Start your desktop's keyring (GNOME Keyring, KWallet or KeePassXC with "
    "Secret Service enabled), unlock it, and try again.";
constexpr const char* kLocked =
    "the keyring is locked. Unlock your default keyring (for example in Passwords and Keys) and try again.";
constexpr const char* kNoCollection =
    "there is no default keyring. Create one (for example in Passwords and Keys) and try again.";

// Whether a D-Bus or socket failure means the Secret Service cannot be reached at all: no session
// bus, or no program on it that owns (or can be started as) org.freedesktop.secrets.
bool unreachable(const GError* e) {
  // Codes are numbered separately in each domain, so the domain has to be settled before the code
  // means anything.
  if (e->domain == G_IO_ERROR) {
    switch (e->code) {
      // The bus socket is missing, refuses or drops the connection.
      case G_IO_ERROR_NOT_FOUND:
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_CONNECTION_CLOSED:
      case G_IO_ERROR_CLOSED:
      case G_IO_ERROR_NOT_CONNECTED:
      case G_IO_ERROR_TIMED_OUT:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE: return true;
      // With no session bus address GLib tries to start a bus, and fails with a bare
      // "failed"; with an address, this code is some other failure.
      case G_IO_ERROR_FAILED: {
        const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        // The null test comes first so that an unset variable is not dereferenced; unset and empty
        // count the same.
        return address == nullptr || *address == '\0';
      }
      default: return false;
    }
  }
  if (e->domain != G_DBUS_ERROR) return false;
  // Codes not listed, such as G_DBUS_ERROR_ACCESS_DENIED, come from a bus that did answer, so they
  // end up as Failure with their own message.
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_TIMEOUT:
    case G_DBUS_ERROR_TIMED_OUT:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
    default: return false;
  }
}

// Copies what it needs into the Error, so the caller may free e right afterwards and remains its
// owner.
Error from_gerror(const GError* e) {
  if (unreachable(e)) return {ErrorKind::NoStorageAccess, kNoService};
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED) return {ErrorKind::NoStorageAccess, kLocked};
  if (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_NO_SUCH_OBJECT)
    return {ErrorKind::NoStorageAccess, kNoCollection};
  if (e->domain == G_IO_ERROR && e->code == G_IO_ERROR_CANCELLED)
    return {ErrorKind::NoStorageAccess, "the keyring was not unlocked."};
  return {ErrorKind::Failure, e->message ? e->message : "unknown error"};
}

}  // namespace

Error error_for(std::uint32_t domain, int code, std::string_view message) {
  std::string text(message);
  // GError wants a mutable, null-terminated message, which a string_view does not promise; hence
  // the local copy. This error lives on the stack and must not go to g_error_free.
  GError e{static_cast<GQuark>(domain), code, text.data()};
  return from_gerror(&e);
}

namespace {

std::string label_for(std::string_view account) { return "Larkpost: " + std::string(account); }

}  // namespace

std::string Error::to_string() const {
  switch (kind) {
    case ErrorKind::NoEntry: return "No matching entry found in secure storage";
    case ErrorKind::NoStorageAccess: return "Couldn't access platform secure storage: " + detail;
    case ErrorKind::Failure: return "Platform secure storage failure: " + detail;
    case ErrorKind::BadEncoding: return "Data is not UTF-8 encoded";
  }
  // Reached only if kind holds a value outside the enum. Leaving out a default lets the compiler
  // warn when a new kind has no case.
  return detail;
}

std::expected<void, Error> set_password(std::string_view service, std::string_view account, std::string_view secret) {
  const std::string svc(service), acc(account), label = label_for(account);
  // The explicit length means the secret needs no terminator. libsecret makes its own copy, so the
  // caller's view need not outlive the call.
  SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  ErrorGuard err;
  // The trailing arguments are name and value pairs closed by a nullptr; the names must match
  // those in the schema.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                  &err.e, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  // Released before the result is examined, so success and failure both drop the reference.
  secret_value_unref(value);
  if (!ok) return std::unexpected(err.e ? from_gerror(err.e) : Error{ErrorKind::Failure, "the item was not stored"});
  return {};
}

std::expected<std::string, Error> get_password(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  ErrorGuard err;
  SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &err.e, "service", svc.c_str(), "account",
                                                          acc.c_str(), nullptr);
  if (err.e) {
    if (value) secret_value_unref(value);
    return std::unexpected(from_gerror(err.e));
  }
  // A null value without an error is how libsecret says that nothing matched.
  if (!value) return std::unexpected(Error{ErrorKind::NoEntry, {}});
  gsize len = 0;
  const gchar* bytes = secret_value_get(value, &len);
  // The bytes belong to value, so they are copied before the unref below.
  std::string out(bytes ? bytes : "", bytes ? len : 0);
  secret_value_unref(value);
  // With an explicit length GLib also rejects NUL bytes, so a stored secret containing one is
  // reported as BadEncoding.
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) {
    // Wipe before freeing: the bytes are a secret even when they are not text.
    volatile char* p = out.data();
    // Writing through a volatile pointer keeps the compiler from dropping stores to a buffer that
    // is about to be destroyed.
    for (std::size_t i = 0; i < out.size(); ++i) p[i] = 0;
    return std::unexpected(Error{ErrorKind::BadEncoding, {}});
  }
  return out;
}

std::expected<void, Error> delete_password(std::string_view service, std::string_view account) {
  const std::string svc(service), acc(account);
  ErrorGuard err;
  gboolean removed =
      secret_password_clear_sync(schema(), nullptr, &err.e, "service", svc.c_str(), "account", acc.c_str(), nullptr);
  // A false result covers both a failed call and no match, so the error is tested first.
  if (err.e) return std::unexpected(from_gerror(err.e));
  if (!removed) return std::unexpected(Error{ErrorKind::NoEntry, {}});
  return {};
}

}  // namespace platform::keychain
