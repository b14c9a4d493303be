// The address-book module: reads the books of Evolution Data Server through libebook. Loaded by
// the program (addressbook.cpp) the first time a book is needed; the program has already checked
// that the session bus has the services.
#include <libebook/libebook.h>

#include <string>
#include <vector>

#include "platform/addressbook/handles.hpp"
#include "platform/addressbook/module.hpp"

namespace platform::addressbook {

namespace {

using detail::ErrorGuard;
using detail::Owned;

// How long opening a book waits for it to report itself online (zero would mean for ever). A
// book that is not online by then is read as it is: a local one in full, a remote one from its
// own copy.
constexpr guint32 kConnectSeconds = 1;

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

Owned<ESourceRegistry> connect_registry() {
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

}  // namespace platform::addressbook

// Nothing may unwind out of the module into the program's C call.
extern "C" __attribute__((visibility("default"))) int larkpost_addressbook_abi() {
  return platform::addressbook::detail::kAbi;
}

extern "C" __attribute__((visibility("default"))) bool larkpost_addressbook_usable() {
  try {
    return platform::addressbook::connect_registry() != nullptr;
  } catch (...) {
    return false;
  }
}

extern "C" __attribute__((visibility("default"))) void larkpost_addressbook_read(
    std::vector<platform::addressbook::Card>* out) {
  try {
    auto registry = platform::addressbook::connect_registry();
    if (!registry) return;
    platform::addressbook::SourceList sources;
    sources.list = e_source_registry_list_enabled(registry.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK);
    for (GList* s = sources.list; s; s = s->next) platform::addressbook::read_book(E_SOURCE(s->data), *out);
  } catch (...) {  // NOLINT(bugprone-empty-catch): a book that fails to read leaves the list as read so far
  }
}
