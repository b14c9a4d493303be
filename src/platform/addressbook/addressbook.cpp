#include "platform/addressbook/addressbook.hpp"

#include <memory>
#include <string_view>

#include <sys/stat.h>

#include <libebook/libebook.h>

namespace platform::addressbook {

namespace {

// Bus questions are answered by the bus daemon itself; a stuck daemon must not hold the caller.
constexpr int kBusTimeoutMs = 2000;
// How long opening a book waits for it to report itself online (zero would mean for ever). A
// book that is not online by then is read as it is: a local one in full, a remote one from its
// own copy.
constexpr guint32 kConnectSeconds = 1;

struct ErrorGuard {
  GError* e = nullptr;
  ~ErrorGuard() {
    if (e) g_error_free(e);
  }
};

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using Owned = std::unique_ptr<T, ObjectUnref>;

struct SourceList {
  GList* list = nullptr;
  ~SourceList() { g_list_free_full(list, g_object_unref); }
};
struct ContactList {
  GSList* list = nullptr;
  ~ContactList() { g_slist_free_full(list, g_object_unref); }
};
struct TextList {
  GList* list = nullptr;
  ~TextList() { g_list_free_full(list, g_free); }
};

// GLib starts a bus of its own (dbus-launch) when it knows of none; that bus would have no
// address book and outlive the program. The places GLib looks at first decide whether one is set.
bool session_bus_known() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  std::string path = std::string(runtime) + "/bus";
  struct stat st{};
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

Owned<ESourceRegistry> connect_registry() {
  if (!service_available()) return nullptr;
  ErrorGuard error;
  return Owned<ESourceRegistry>(e_source_registry_new_sync(nullptr, &error.e));
}

std::string text_of(EContact* contact, EContactField field) {
  const char* value = static_cast<const char*>(e_contact_get_const(contact, field));
  return value ? std::string(value) : std::string();
}

void read_book(ESource* source, std::vector<Card>& out) {
  ErrorGuard error;
  Owned<EClient> client(e_book_client_connect_sync(source, kConnectSeconds, nullptr, &error.e));
  if (!client) return;
  ContactList contacts;
  if (!e_book_client_get_contacts_sync(E_BOOK_CLIENT(client.get()), "(exists \"email\")", &contacts.list, nullptr,
                                       &error.e))
    return;
  for (GSList* item = contacts.list; item; item = item->next) {
    auto* contact = E_CONTACT(item->data);
    if (GPOINTER_TO_INT(e_contact_get(contact, E_CONTACT_IS_LIST))) continue;
    TextList emails;
    emails.list = static_cast<GList*>(e_contact_get(contact, E_CONTACT_EMAIL));
    if (!emails.list) continue;
    Card card;
    card.given_name = text_of(contact, E_CONTACT_GIVEN_NAME);
    card.family_name = text_of(contact, E_CONTACT_FAMILY_NAME);
    card.organization = text_of(contact, E_CONTACT_ORG);
    for (GList* e = emails.list; e; e = e->next)
      if (e->data) card.emails.emplace_back(static_cast<const char*>(e->data));
    out.push_back(std::move(card));
  }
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

bool service_usable() { return connect_registry() != nullptr; }

std::vector<Card> read_cards() {
  std::vector<Card> out;
  auto registry = connect_registry();
  if (!registry) return out;
  SourceList sources;
  sources.list = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
  for (GList* s = sources.list; s; s = s->next) read_book(E_SOURCE(s->data), out);
  return out;
}

}  // namespace platform::addressbook
