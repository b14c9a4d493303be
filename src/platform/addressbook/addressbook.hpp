#pragma once
// The system address book: the books of Evolution Data Server, which GNOME Contacts, Evolution
// and other desktop programs share. Its registry and address-book factory are D-Bus services of
// the user's session, started on demand by the bus.
//
// Everything here blocks on D-Bus (starting a service may take seconds): run it on the blocking
// pool, except service_available, which only asks the bus itself and answers at once.
#include <string>
#include <vector>

namespace platform::addressbook {

// One contact as the book stores it. The texts may be empty.
struct Card {
  std::string given_name;
  std::string family_name;
  std::string organization;
  std::vector<std::string> emails;  // in the contact's order, as stored
};

// The bus names of the services this build of libebook talks to.
inline constexpr const char* kRegistryName = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* kFactoryName = "org.gnome.evolution.dataserver.AddressBook10";

// Whether a session bus is there and both services run on it or can be started by it. Never
// starts a bus (GLib would otherwise launch one when none is set) nor a service.
bool service_available();

// Connects to the registry, starting it when needed; true when it answered.
bool service_usable();

// Every contact with an e-mail address from every enabled address book: the books in the
// registry's order, the contacts in each book's order. Contact lists (groups) are left out: their
// addresses are their members'. A book that cannot be opened or read is left out; with no
// reachable registry the answer is empty.
std::vector<Card> read_cards();

}  // namespace platform::addressbook
