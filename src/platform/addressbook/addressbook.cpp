// The address book's side in the program itself: the bus questions, and the loading of the module
// that reads the books. libebook brings some thirty libraries (NSS, libphonenumber, protobuf,
// Berkeley DB...) whose loading and set-up every start would pay for a feature used only when
// addresses are suggested; they are loaded with the module, the first time a book is read.
#include "platform/addressbook/addressbook.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <gio/gio.h>

#include "platform/addressbook/handles.hpp"
#include "platform/addressbook/module.hpp"

namespace platform::addressbook {

namespace {

using detail::ErrorGuard;
using detail::Owned;

// Bus questions are answered by the bus daemon itself; a stuck daemon must not hold the caller.
constexpr int kBusTimeoutMs = 2000;

// GLib starts a bus of its own (dbus-launch) when it knows of none; that bus would have no
// address book and outlive the program. The places GLib looks at first decide whether one is set.
bool session_bus_known() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::string path = std::string(runtime) + "/bus";
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// One call to the bus daemon; none when it failed.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  ErrorGuard error;
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, args, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                     nullptr, &error.e);
}

bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = ask_bus(bus, "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

bool activatable(GDBusConnection* bus, const char* name) {
  GVariant* reply = ask_bus(bus, "ListActivatableNames", nullptr, "(as)");
  if (!reply) return false;
  bool found = false;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const gchar* each = nullptr;
  while (g_variant_iter_loop(names, "&s", &each))
    if (std::string_view(each) == name) found = true;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// Where the module lies: beside the build's own programs when this program runs from the build
// folder, else in the installed tree the program belongs to (bin/ and lib/larkpost/ side by side).
std::filesystem::path module_path() {
  std::error_code ec;
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string_view build_dir = LARKPOST_BUILD_DIR "/";
  if (!ec && program.string().starts_with(build_dir)) return LARKPOST_ADDRESSBOOK_MODULE_BUILT;
  if (ec) return {};
  return program.parent_path().parent_path() / "lib" / "larkpost" / LARKPOST_ADDRESSBOOK_MODULE_NAME;
}

struct Module {
  detail::UsableFn usable = nullptr;
  detail::ReadFn read = nullptr;
};

// Loaded once; a module that is missing or from another build leaves the book unreachable.
const Module& module() {
  static Module loaded;
  static std::once_flag once;
  std::call_once(once, [] {
    std::filesystem::path path = module_path();
    void* handle = path.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      const char* why = dlerror();
      std::fprintf(stderr, "[contacts] the address book module could not be loaded: %s\n",
                   why ? why : "its file was not found");
      return;
    }
    auto abi = reinterpret_cast<detail::AbiFn>(dlsym(handle, detail::kAbiSymbol));
    if (!abi || abi() != detail::kAbi) {
      std::fprintf(stderr, "[contacts] the address book module %s belongs to another build\n", path.c_str());
      return;
    }
    loaded.usable = reinterpret_cast<detail::UsableFn>(dlsym(handle, detail::kUsableSymbol));
    loaded.read = reinterpret_cast<detail::ReadFn>(dlsym(handle, detail::kReadSymbol));
    if (!loaded.usable || !loaded.read) loaded = Module{};
  });
  return loaded;
}

}  // namespace

bool service_available() {
  if (!session_bus_known()) return false;
  ErrorGuard error;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.e));
  if (!bus) return false;
  for (const char* name : {kRegistryName, kFactoryName})
    if (!has_owner(bus.get(), name) && !activatable(bus.get(), name)) return false;
  return true;
}

bool service_usable() {
  if (!service_available()) return false;
  const Module& m = module();
  return m.usable && m.usable();
}

std::vector<Card> read_cards() {
  std::vector<Card> out;
  if (!service_available()) return out;
  const Module& m = module();
  if (m.read) m.read(&out);
  return out;
}

}  // namespace platform::addressbook
