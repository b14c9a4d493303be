#pragma once
// Address suggestions for the composer and the sources behind them: the system address book
// (Evolution Data Server), the contacts of Google and Microsoft accounts connected for contacts,
// and the recent correspondents store.
//
//   app.manage<contacts::ContactsState>(contacts::ContactsState::make());   // setup
//   auto found = co_await contacts::search_contacts(*state, *app, *recent, query, limit, sources);
//
// Address-book and account lists are kept for 299 seconds, so typing neither reads the address
// book nor calls a provider on every keystroke. The two cache locks are blocking mutexes held
// only for one look-up or replacement, never across the address book, the keychain or the network.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "graph/request.hpp"
#include "oauth/oauth.hpp"
#include "platform/addressbook/addressbook.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "recent/recent.hpp"

namespace contacts {

template <class T>
using Task = boost::asio::awaitable<T>;

// One suggestion or contact row: a name (possibly empty), then an address.
using Contact = recent::Contact;
// A fetched list, shared read-only between the cache and the searches that use it.
using List = std::shared_ptr<const std::vector<Contact>>;
using Clock = std::chrono::steady_clock;

// A cached list is used while at most this many whole seconds have passed since it was read.
inline constexpr std::int64_t kFreshSeconds = 299;
// Requests per list at most, so a provider that pages forever cannot hold a search.
inline constexpr int kMaxPages = 20;

inline constexpr std::string_view PEOPLE_API_BASE = "https://people.googleapis.com";
inline constexpr std::string_view GOOGLE_CONTACTS_SCOPE = "https://www.googleapis.com/auth/contacts.readonly";
inline constexpr std::string_view GOOGLE_OTHER_CONTACTS_SCOPE =
    "https://www.googleapis.com/auth/contacts.other.readonly";
inline constexpr std::string_view MICROSOFT_CONTACTS_SCOPE = "offline_access Contacts.Read People.Read";

inline constexpr std::string_view APP_PASSWORD_TEXT =
    "Uses an app password; add it again with Sign in with Google to use its contacts";
inline constexpr std::string_view UNAVAILABLE_KIND_TEXT = "Contacts aren't available for this kind of account";
inline constexpr std::string_view GOOGLE_SCOPE_TEXT =
    "Google didn't grant access to contacts. Try again and allow it on the consent screen.";
inline constexpr std::string_view PEOPLE_API_OFF_TEXT =
    "Turn on the Google People API for your Google Cloud project, then try again";

// The registered shared state: the two caches.
class ContactsState {
public:
  struct Entry {
    Clock::time_point at;
    List list;
  };

  static std::shared_ptr<ContactsState> make();

  ContactsState() = default;
  ContactsState(const ContactsState&) = delete;
  ContactsState& operator=(const ContactsState&) = delete;

  // Account id to its last fetched contacts.
  std::mutex accounts_mutex;
  std::unordered_map<std::string, Entry> accounts;
  // The last read of the address book.
  std::mutex system_mutex;
  std::optional<Entry> system;
};

// Whether a list read at `at` may still be used at `now`.
bool fresh(Clock::time_point at, Clock::time_point now);

// Where the fetches go and what they run with. The real services unless a test points them at a
// loopback fake.
struct Tuning {
  std::string people_base = std::string(PEOPLE_API_BASE);
  std::string graph_base = std::string(graph::BASE_URL);
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Further trusted roots for the fetches (a test's CA).
  std::string extra_roots_pem;
  // What the token sources built here run with (their own roots, limit and clock).
  oauth::RequestSettings token_settings;
  // Replaces the token address of the sign-in settings (a test's fake); empty keeps it.
  std::string token_url;
  // Where oauth-clients.json (the built-in sign-in clients) is read from.
  std::filesystem::path data_dir;
  // The monotonic clock of the caches; empty means the steady clock.
  std::function<Clock::time_point()> clock;
  // Reads the address book in place of the system's (none: not reachable); empty means the
  // system's. Runs on the blocking pool.
  std::function<std::optional<std::vector<Contact>>()> read_address_book;
  // The browser sign-in that connecting runs; empty means the loopback sign-in in the user's
  // browser.
  std::function<Task<core::Result<oauth::TokenSet>>(oauth::OAuthConfig)> authorize;
};

// The real services, for callers that build no tuning of their own.
const Tuning& default_tuning();

// ---- the system address book ----

// "authorized" while the address-book service can be reached on the session bus, else
// "unsupported". Answers at once (it asks only the bus).
std::string authorization_status();
// Whether the service answers; starts it when needed. Blocking.
bool request_access();
// Every address of every enabled address book, once each (the first contact met keeps it), named
// "given family" or else by the organisation. Blocking.
std::vector<Contact> load_system_contacts();
// The naming and de-duplication rule over the book's contacts; open for tests.
std::vector<Contact> contacts_from_cards(std::span<const platform::addressbook::Card> cards);

// ---- account contacts ----

// The contacts sign-in settings of an account, or the sentence why it has none.
core::Result<oauth::OAuthConfig> oauth_config(const core::AccountConfig& account, const oauth::BuiltinClients& builtin);

// GETs `url` with a bearer token from `source`; the body as JSON (a body that is not JSON is
// null), or the failure's sentence.
Task<core::Result<platform::json::Value>> api_get(const std::string& url, platform::http::Client& client,
                                                  const oauth::TokenSource& source, const Tuning& tuning);

// The account's contacts from Google's People API (connections, then other contacts) or from
// Microsoft Graph (contacts, then people), each address once, addresses without "@" left out.
Task<core::Result<std::vector<Contact>>> fetch_account_contacts(const oauth::TokenSource& source,
                                                                const core::AccountConfig& account,
                                                                const Tuning& tuning);

// The `account_contacts` answer: a row {accountId, connected, unavailable} per Google and
// Microsoft account, in list order.
Task<core::Result<platform::json::Value>> account_contacts(core::AppState& state, const Tuning& tuning);

// Runs the contacts sign-in, stores its tokens under "<id>:contacts", fetches the contacts into
// the cache and answers how many there are.
Task<core::Result<std::size_t>> connect_account_contacts(core::AppState& state, ContactsState& contacts,
                                                         std::string account_id, const Tuning& tuning);

// Forgets the account's contacts tokens and cached list. Blocking (the keychain); never fails.
void disconnect_account_contacts(ContactsState& contacts, std::string_view account_id);

// ---- suggestions ----

// Which sources a search uses; each is on unless turned off.
struct Sources {
  bool contacts = true;   // the system address book
  bool google = true;     // contacts of Gmail accounts
  bool microsoft = true;  // contacts of Microsoft accounts
  bool mail = true;       // recent correspondents
  bool operator==(const Sources&) const = default;
};
// An object of optional booleans (other members ignored) or an array of up to four booleans in
// the member order; a wrong type or a repeated member is refused.
platform::json::Read<Sources> read_sources(const platform::json::Value& v);

inline constexpr std::uint64_t kDefaultLimit = 8;

// Every candidate of the lists in order, each address (ignoring case) once, the first kept.
std::vector<const Contact*> merged_candidates(std::span<const List> lists);
// 0 when the name or address begins with the lowercase query, 1 when a word of the name or a
// part of the address (split at ".", "_", "-", "@") does, 2 when either contains it; none else.
std::optional<int> match_score(const Contact& candidate, std::string_view lowercase_query);
// Scored candidates ordered by score, then by lowercase name as bytes; stable.
struct Scored {
  int score;
  const Contact* contact;
  std::string lowercase_name;
};
void sort_suggestions(std::vector<Scored>& scored);
// Merging, scoring, ordering and cutting, over lists already gathered.
std::vector<Contact> rank(std::span<const List> lists, std::string_view query, std::uint64_t limit);

// The `search_contacts` command: gathers the chosen sources, then ranks them against the query.
Task<std::vector<Contact>> search_contacts(ContactsState& state, core::AppState& app, recent::RecentAddresses& recent,
                                           std::string query, std::uint64_t limit, Sources sources,
                                           const Tuning& tuning);

// Compact JSON [{"name":..,"email":..},...].
std::string contacts_json(std::span<const Contact> list);

}  // namespace contacts
