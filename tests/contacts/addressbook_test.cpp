// The system address book against the real Evolution Data Server of the test's D-Bus session
// (started by the bus on demand, with the throwaway home scripts/with-desktop gives it). Run under
// dbus-run-session and scripts/with-desktop.

#include <algorithm>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <libebook/libebook.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "contacts/contacts.hpp"

namespace recent {
// Stores contacts through libebook in the session's built-in address book, then reads them back
// through the application's own loader and its search. The fixture opens the registry and the
// client, makes a tag for the run, and removes in TearDown what add() stored. The tag ties the
// steps together: address() puts it in the domain, ours() filters by it, and the searches use it
// as their query, so entries of other tests don't disturb the comparison. Without a session bus
// the tests are skipped.
void PrintTo(const Contact& c, std::ostream* os) { *os << "{\"" << c.name << "\", \"" << c.email << "\"}"; }
}  // namespace recent

namespace {

using contacts::Contact;
using Contacts = std::vector<Contact>;

// Blocks the test thread until the coroutine has ended on the shared runtime's executor. An
// exception thrown in the coroutine comes out of get() and fails the test.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(platform::runtime::Runtime::shared().executor(), std::move(task),
                               boost::asio::use_future)
      .get();
}

// A null pointer leaves that field of the contact unset, which is not the same as setting it to an
// empty text.
struct Contents {
  const char* given = nullptr;
  const char* family = nullptr;
  const char* org = nullptr;
  std::vector<std::string> emails;
  bool is_list = false;
};

class SystemAddressBook : public ::testing::Test {
protected:
  // The skip and each failed ASSERT return from here at once, and googletest still calls TearDown,
  // so the members must be left null or valid at each of these points.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a D-Bus session: run under dbus-run-session and scripts/with-desktop";
    GError* error = nullptr;
    registry_ = e_source_registry_new_sync(nullptr, &error);
    ASSERT_TRUE(registry_) << (error ? error->message : "no registry");
    ESource* builtin = e_source_registry_ref_builtin_address_book(registry_);
    ASSERT_TRUE(builtin);
    client_ = e_book_client_connect_sync(builtin, 1, nullptr, &error);
    // The registry handed over a reference to the source. Dropping it before the next assertion
    // releases it on the failing path too.
    g_object_unref(builtin);
    ASSERT_TRUE(client_) << (error ? error->message : "no client");
    // Other tests of the session may write to the same book: every address here is this run's.
    tag_ = "lp" + std::to_string(::getpid()) + "t" + std::to_string(::testing::UnitTest::GetInstance()->random_seed());
  }
  // Also runs after a skip or a half-finished SetUp, hence the null checks. The uids need no
  // check: there are some only if the client was opened. Removal comes first because it needs the
  // client, and its errors are ignored.
  void TearDown() override {
    for (const auto& uid : uids_)
      e_book_client_remove_contact_by_uid_sync(E_BOOK_CLIENT(client_), uid.c_str(), E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                               nullptr);
    if (client_) g_object_unref(client_);
    if (registry_) g_object_unref(registry_);
  }

  std::string address(const std::string& local) const { return local + "@" + tag_ + ".example"; }

  // A failed assertion here leaves only add(), not the test that called it, so the test goes on to
  // its own comparisons.
  void add(const Contents& c) {
    EContact* contact = e_contact_new();
    if (c.given) e_contact_set(contact, E_CONTACT_GIVEN_NAME, c.given);
    if (c.family) e_contact_set(contact, E_CONTACT_FAMILY_NAME, c.family);
    if (c.org) e_contact_set(contact, E_CONTACT_ORG, c.org);
    if (c.is_list) e_contact_set(contact, E_CONTACT_IS_LIST, GINT_TO_POINTER(TRUE));
    GList* emails = nullptr;
    // The list borrows the strings' memory, and e_contact_set copies the values. That is why
    // g_list_free below frees the nodes alone and not the texts.
    for (const auto& e : c.emails) emails = g_list_append(emails, const_cast<char*>(e.c_str()));
    if (emails) e_contact_set(contact, E_CONTACT_EMAIL, emails);
    g_list_free(emails);
    gchar* uid = nullptr;
    GError* error = nullptr;
    bool added = e_book_client_add_contact_sync(E_BOOK_CLIENT(client_), contact, E_BOOK_OPERATION_FLAG_NONE, &uid,
                                                nullptr, &error);
    g_object_unref(contact);
    ASSERT_TRUE(added) << (error ? error->message : "not added");
    // The uid is copied into a std::string before glib's buffer is freed, and TearDown later
    // deletes the contact by it.
    uids_.emplace_back(uid);
    g_free(uid);
  }

  // The entries of this run, in the order the address book answered them.
  Contacts ours(const Contacts& all) const {
    Contacts out;
    std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                 [&](const Contact& c) { return c.email.find(tag_) != std::string::npos; });
    return out;
  }

  ESourceRegistry* registry_ = nullptr;
  EClient* client_ = nullptr;
  std::string tag_;
  std::vector<std::string> uids_;
};

TEST_F(SystemAddressBook, TheServiceIsReportedUsable) {
  EXPECT_EQ(contacts::authorization_status(), "authorized");
  EXPECT_TRUE(contacts::request_access());
}

TEST_F(SystemAddressBook, ContactsCreatedHereAreReadAndSuggested) {
  add({"Anna", "Smith", "Acme", {address("anna"), " " + address("anna.work") + " "}});
  add({nullptr, nullptr, "Acme Widgets", {address("info")}});
  add({nullptr, "Jones", nullptr, {address("jones"), "not-an-address"}});
  add({"Other", "Anna", nullptr, {address("second")}});
  add({"Team", nullptr, nullptr, {address("member")}, true});  // a contact list: its members' addresses
  add({"No", "Mail", nullptr, {}});

  Contacts read = ours(contacts::load_system_contacts());
  Contacts expected{{"Anna Smith", address("anna")},
                    {"Anna Smith", address("anna.work")},
                    {"Acme Widgets", address("info")},
                    {"Jones", address("jones")},
                    {"Other Anna", address("second")}};
  // The book answers its contacts in its own order; each contact's addresses keep theirs.
  auto by_email = [](const Contact& a, const Contact& b) { return a.email < b.email; };
  std::sort(read.begin(), read.end(), by_email);
  std::sort(expected.begin(), expected.end(), by_email);
  EXPECT_EQ(read, expected);

  core::AppState app;
  auto recent = recent::RecentAddresses::make();
  auto state = contacts::ContactsState::make();
  // The tag begins the domain part of each address, so all five entries match equally well and are
  // ordered by lowercase name: acme widgets, anna smith (twice), jones, other anna. The limit of
  // 10 cuts nothing off.
  auto found = run(contacts::search_contacts(*state, app, *recent, tag_, 10, contacts::Sources{}, contacts::Tuning{}));
  EXPECT_EQ(found, (Contacts{{"Acme Widgets", address("info")},
                             {"Anna Smith", address("anna")},
                             {"Anna Smith", address("anna.work")},
                             {"Jones", address("jones")},
                             {"Other Anna", address("second")}}));
  // With the address book turned off nothing of it is suggested.
  auto none = run(contacts::search_contacts(*state, app, *recent, tag_, 10, contacts::Sources{false, true, true, true},
                                            contacts::Tuning{}));
  EXPECT_EQ(none, Contacts{});
}

}  // namespace
