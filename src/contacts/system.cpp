// The system address book: Evolution Data Server, read through platform::addressbook.
#include <unordered_set>

#include "contacts/contacts.hpp"
#include "platform/mime/text.hpp"

namespace contacts {

namespace mime = platform::mime;
namespace book = platform::addressbook;

// There is no per-program permission to ask for here: the address book is the user's own
// service, so it is usable exactly when it can be reached.
std::string authorization_status() { return book::service_available() ? "authorized" : "unsupported"; }

bool request_access() { return book::service_usable(); }

std::vector<Contact> contacts_from_cards(std::span<const book::Card> cards) {
  std::vector<Contact> out;
  std::unordered_set<std::string> seen;
  for (const auto& card : cards) {
    std::string joined = card.given_name + " " + card.family_name;
    std::string name(mime::trim_unicode(joined));
    if (name.empty()) name = card.organization;
    for (const auto& raw : card.emails) {
      std::string email(mime::trim_unicode(raw));
      if (email.find('@') == std::string::npos) continue;
      if (!seen.insert(mime::unicode_lower(email)).second) continue;
      out.push_back(Contact{name, std::move(email)});
    }
  }
  return out;
}

std::vector<Contact> load_system_contacts() {
  auto cards = book::read_cards();
  return contacts_from_cards(cards);
}

}  // namespace contacts
