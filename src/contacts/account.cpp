// Contacts of Google and Microsoft accounts: the contacts sign-in settings, the fetch with its
// paging limits and error sentences, and the connection commands.

#include <unordered_set>

#include "contacts/contacts.hpp"
#include "core/account_list.hpp"
#include "credentials/credentials.hpp"
#include "oauth/loopback.hpp"
#include "platform/encoding/encoding.hpp"
#include "platform/mime/text.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/account_kinds.hpp"

namespace contacts {

namespace http = platform::http;
namespace mime = platform::mime;
using core::AppError;
using core::fail;
using core::Result;
using platform::json::Value;
using services::ContactsDirectory;

namespace {

using platform::json::member;

// An answer larger than this is refused instead of being held in memory; a page of 1,000
// people is a small part of it.
constexpr std::size_t kMaxAnswerBytes = 32u << 20;

// The result points into v instead of copying, so it must not outlive the page it came from. A
// member of another type gives nullptr just like a missing one, so callers need a single check.
const std::string* text_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

// The elements of an array member; none for anything else.
const Value::array_t* array_member(const Value& v, std::string_view key) {
  const Value* m = member(v, key);
  return m && m->is_array() ? m->get_ptr<const Value::array_t*>() : nullptr;
}

// A query value: unreserved characters stay, every other byte is %XX. A page token is the
// provider's text and must stay one value of the query.
std::string query_value(std::string_view text) {
  return platform::encoding::percent_encode(text, platform::encoding::kUnreserved);
}

std::string trimmed(std::string_view text) { return std::string(mime::trim_unicode(text)); }

// Google People: every person of a page, one Contact per address, named by their first name entry.
void read_people(const Value& page, std::string_view list_member, std::vector<Contact>& out) {
  const auto* people = array_member(page, list_member);
  // A page without the list counts as an empty page, not an error; fetch_google still follows any
  // token the page carries.
  if (!people) return;
  for (const auto& person : *people) {
    // Stays empty when the person has no name entry; the contact is kept for its address all the
    // same.
    std::string name;
    if (const auto* names = array_member(person, "names"); names && !names->empty())
      if (const auto* display = text_member(names->front(), "displayName")) name = *display;
    const auto* addresses = array_member(person, "emailAddresses");
    if (!addresses) continue;
    for (const auto& address : *addresses)
      if (const auto* value = text_member(address, "value")) out.push_back(Contact{name, trimmed(*value)});
  }
}

// Microsoft Graph: entries of "value" with their addresses in `addresses_member`.
void read_graph_entries(const Value& page, std::string_view addresses_member, bool trim, std::vector<Contact>& out) {
  // Serves both Graph requests: the contacts call passes "emailAddresses" with trimming, the
  // people call "scoredEmailAddresses" without. An entry with two addresses gives two contacts of
  // the same name.
  const auto* entries = array_member(page, "value");
  if (!entries) return;
  for (const auto& entry : *entries) {
    std::string name;
    if (const auto* display = text_member(entry, "displayName")) name = *display;
    const auto* addresses = array_member(entry, addresses_member);
    if (!addresses) continue;
    for (const auto& address : *addresses)
      if (const auto* value = text_member(address, "address"))
        out.push_back(Contact{name, trim ? trimmed(*value) : *value});
  }
}

// Addresses without "@" go; of one address (ignoring case) the first stays.
std::vector<Contact> cleaned(std::vector<Contact> all) {
  std::vector<Contact> out;
  out.reserve(all.size());
  std::unordered_set<std::string> seen;
  for (auto& c : all) {
    if (c.email.find('@') == std::string::npos) continue;
    if (!seen.insert(mime::unicode_lower(c.email)).second) continue;
    out.push_back(std::move(c));
  }
  return out;
}

// The path already carries its query, which lets fetch_google add the page token with "&"; member
// names the array that holds the people in that list's answer.
struct PeopleList {
  std::string_view path;
  std::string_view member;
};
// Order matters: connections are read first, so cleaned() prefers them over otherContacts when
// both hold the same address.
constexpr PeopleList kPeopleLists[] = {
    {"/v1/people/me/connections?personFields=names,emailAddresses&pageSize=1000", "connections"},
    {"/v1/otherContacts?readMask=names,emailAddresses&pageSize=1000", "otherContacts"},
};

// Appends both lists to out, one after the other. The first failed page ends the whole fetch with
// its error; out may then hold earlier pages, which fetch_account_contacts drops.
Task<Result<void>> fetch_google(http::Client& client, const oauth::TokenSource& source, const Tuning& tuning,
                                std::vector<Contact>& out) {
  for (const auto& list : kPeopleLists) {
    // Every page is the list's own address with the token as one more query value, so the
    // answer cannot move the next request (and its bearer token) anywhere else.
    const std::string first = tuning.people_base + std::string(list.path);
    std::string url = first;
    // The limit applies to each list separately and ends the loop even if the provider keeps
    // sending tokens. Reaching it is no error: the pages read so far are kept.
    for (int request = 0; request < kMaxPages; ++request) {
      auto page = co_await api_get(url, client, source, tuning);
      if (!page) co_return fail(std::move(page.error()));
      read_people(*page, list.member, out);
      const auto* token = text_member(*page, "nextPageToken");
      if (!token) break;
      // Built from first, not from the previous url, so tokens do not pile up. A token "a+b=" is
      // sent as "&pageToken=a%2Bb%3D".
      url = first + "&pageToken=" + query_value(*token);
    }
  }
  co_return Result<void>{};
}

// Contacts are paged through the full links Graph returns, unlike Google's tokens, so each link
// has to be checked before it is followed. Contacts go into out before people, so on a shared
// address the contact's entry survives cleaned().
Task<Result<void>> fetch_microsoft(http::Client& client, const oauth::TokenSource& source, const Tuning& tuning,
                                   std::vector<Contact>& out) {
  std::string url = tuning.graph_base + "/me/contacts?$select=displayName,emailAddresses&$top=999";
  for (int request = 0; request < kMaxPages; ++request) {
    auto page = co_await api_get(url, client, source, tuning);
    if (!page) co_return fail(std::move(page.error()));
    read_graph_entries(*page, "emailAddresses", true, out);
    const auto* next = text_member(*page, "@odata.nextLink");
    if (!next) break;
    // The bearer token goes only to the Graph host, whatever a next link says.
    auto checked = graph::checked_url(tuning.graph_base, *next);
    // A refused link fails the whole fetch instead of passing off the pages read so far as the
    // complete list.
    if (!checked) co_return fail(std::move(checked.error()));
    url = std::move(*checked);
  }
  // People the user deals with add to the contacts; without them the contacts still serve.
  std::string people_url = tuning.graph_base + "/me/people?$select=displayName,scoredEmailAddresses&$top=500";
  // One request only: a next link in this answer is not followed, and an error is dropped, so the
  // fetch still succeeds with the contacts alone.
  auto people = co_await api_get(people_url, client, source, tuning);
  if (people) read_graph_entries(*people, "scoredEmailAddresses", false, out);
  co_return Result<void>{};
}

oauth::BuiltinClients builtin_clients(const Tuning& tuning) {
  // Without a data folder there is nothing to load, so the set is empty. Both callers run this
  // function through the blocking pool, not on the coroutine's own thread.
  if (tuning.data_dir.empty()) return {};
  return oauth::load_builtin_clients(tuning.data_dir);
}

// The sign-in settings with the test's token address, when it gives one.
Result<oauth::OAuthConfig> signin_config(const core::AccountConfig& account, const oauth::BuiltinClients& builtin,
                                         const Tuning& tuning) {
  auto config = oauth_config(account, builtin);
  if (config && !tuning.token_url.empty()) config->token_url = tuning.token_url;
  return config;
}

bool has_contacts(const core::AccountConfig& a) { return services::contacts_directory(a) != ContactsDirectory::None; }

Clock::time_point now(const Tuning& tuning) { return tuning.clock ? tuning.clock() : Clock::now(); }

}  // namespace

std::shared_ptr<ContactsState> ContactsState::make() { return std::make_shared<ContactsState>(); }

// The cast drops fractions of a second, so an age of kFreshSeconds plus 0.9 s still counts as
// fresh. A time later than now gives a negative age, which is fresh too.
bool fresh(Clock::time_point at, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - at).count() <= kFreshSeconds;
}

// Built on first use and kept until the program ends, so coroutines may hold the reference across
// their awaits.
const Tuning& default_tuning() {
  static const Tuning tuning;
  return tuning;
}

// Chooses the provider's sign-in settings and then replaces their scope, so that this sign-in asks
// for contacts. Its errors also serve as the "unavailable" text of account_contacts, so they have
// to read as sentences for the user.
Result<oauth::OAuthConfig> oauth_config(const core::AccountConfig& account, const oauth::BuiltinClients& builtin) {
  switch (services::contacts_directory(account)) {
    case ContactsDirectory::MicrosoftGraph: {
      std::string client_id;
      // The account's own client id wins; the shipped one is looked up only when the account has
      // none, and its absence is then the error.
      if (account.ms_client_id) {
        client_id = *account.ms_client_id;
      } else {
        auto shipped = oauth::builtin_microsoft_client_id(builtin);
        if (!shipped) return fail(std::move(shipped.error()));
        client_id = std::move(*shipped);
      }
      // An account without a tenant signs in through "common", the Microsoft endpoint that is not
      // tied to one organisation.
      auto config = oauth::microsoft_config(std::move(client_id), account.ms_tenant.value_or("common"));
      config.scope = std::string(MICROSOFT_CONTACTS_SCOPE);
      return config;
    }
    case ContactsDirectory::GooglePeople: {
      if (!account.google_client_id) return fail(AppError::message(std::string(APP_PASSWORD_TEXT)));
      auto config = oauth::google_config(*account.google_client_id, account.google_client_secret);
      // OAuth takes several scopes as one string separated by spaces; each of the two covers one
      // entry of kPeopleLists.
      config.scope = std::string(GOOGLE_CONTACTS_SCOPE) + " " + std::string(GOOGLE_OTHER_CONTACTS_SCOPE);
      return config;
    }
    case ContactsDirectory::None: break;
  }
  return fail(AppError::message(std::string(UNAVAILABLE_KIND_TEXT)));
}

// Sends one authorised GET and answers its JSON. The parameters are references held across awaits,
// so the caller must keep them alive until the task is done; the fetch functions await it
// directly.
Task<Result<Value>> api_get(const std::string& url, http::Client& client, const oauth::TokenSource& source,
                            const Tuning& tuning) {
  // Asked for on every request, not once per fetch, so a long run of pages does not rest on the
  // token it began with.
  auto token = co_await oauth::access_token(source);
  if (!token) co_return fail(std::move(token.error()));
  http::Request request;
  request.url = url;
  request.max_body = kMaxAnswerBytes;
  oauth::with_bearer(request, std::move(*token));
  auto response = co_await client.send(std::move(request));
  if (!response) co_return fail(AppError::http(response.error().message));
  auto parsed = platform::json::parse(response->body);
  // A body that is not JSON becomes null instead of an error, so the HTTP status alone decides
  // between success and failure.
  Value body = parsed ? std::move(*parsed) : Value(nullptr);
  if (response->success()) co_return body;

  // The fallback when the answer has no error.message text: a bare 403 ends as "request failed
  // (403)".
  std::string message = "request failed";
  if (const auto* error = member(body, "error"))
    if (const auto* text = text_member(*error, "message")) message = *text;
  // Google's message about an API not yet enabled is replaced by our own sentence, but only for a
  // URL that contains the People host. Other failures keep the provider's text and the status.
  auto people = http::parse_url(tuning.people_base);
  if (people && !people->host.empty() && url.find(people->host) != std::string::npos &&
      message.find("has not been used") != std::string::npos)
    co_return fail(AppError::message(std::string(PEOPLE_API_OFF_TEXT)));
  co_return fail(AppError::message(message + " (" + std::to_string(response->status) + ")"));
}

Task<Result<std::vector<Contact>>> fetch_account_contacts(const oauth::TokenSource& source,
                                                          const core::AccountConfig& account, const Tuning& tuning) {
  http::ClientOptions options;
  options.timeout = tuning.timeout;
  options.extra_roots_pem = tuning.extra_roots_pem;
  // The client is tied to the executor this coroutine runs on, and lives only for this one fetch.
  auto executor = co_await boost::asio::this_coro::executor;
  std::unique_ptr<http::Client> client;
  try {
    client = std::make_unique<http::Client>(executor, std::move(options));
  } catch (const std::exception& e) {
    // The constructor reports trouble by throwing; turning that into an Http error keeps this
    // function's failures in its Result.
    co_return fail(AppError::http(e.what()));
  }
  std::vector<Contact> all;
  Result<void> done;
  switch (services::contacts_directory(account)) {
    case ContactsDirectory::GooglePeople: done = co_await fetch_google(*client, source, tuning, all); break;
    case ContactsDirectory::MicrosoftGraph: done = co_await fetch_microsoft(*client, source, tuning, all); break;
    // Nothing is fetched for such an account; account_contacts leaves these accounts out
    // beforehand, and oauth_config refuses them.
    case ContactsDirectory::None: break;
  }
  if (!done) co_return fail(std::move(done.error()));
  co_return cleaned(std::move(all));
}

// Answers one row per account that can have contacts: its id, whether it is connected, and why it
// cannot be, if so. Nothing is fetched from the providers here.
Task<Result<Value>> account_contacts(core::AppState& state, const Tuning& tuning) {
  // The list is copied and the lock let go before the keychain is asked: a locked or slow
  // keychain must not hold back every other reader and the writers behind them.
  std::vector<core::AccountConfig> accounts;
  {
    auto guard = co_await state.accounts_lock.read();
    for (const auto& a : state.accounts)
      if (has_contacts(a)) accounts.push_back(a.clone());
  }
  // The job borrows accounts and tuning by reference, so it must be awaited in this function and
  // not left to run on its own.
  auto job = [&accounts, &tuning] {
    const auto builtin = builtin_clients(tuning);
    Value rows = Value::array();
    for (const auto& a : accounts) {
      Value row = Value::object();
      row["accountId"] = a.id;
      // Connected means only that a stored entry could be loaded; the token in it is not tried.
      row["connected"] = credentials::load(credentials::contacts_key(a.id)).has_value();
      auto config = oauth_config(a, builtin);
      // Null when sign-in settings can be made, otherwise the reason as text. It is worked out
      // separately from "connected", so a row can carry both a stored entry and a reason.
      row["unavailable"] = config ? Value(nullptr) : Value(config.error().to_string());
      rows.push_back(std::move(row));
    }
    return rows;
  };
  auto rows = co_await platform::runtime::Runtime::shared().blocking(job);
  if (!rows) co_return fail(AppError::io(rows.error()));
  co_return std::move(*rows);
}

// Signs in, stores the token, then makes the first fetch and caches it; answers the number of
// contacts. The order matters: nothing is stored before sign-in and the scope check have passed,
// so a failure up to there leaves an earlier connection as it was.
Task<Result<std::size_t>> connect_account_contacts(core::AppState& state, ContactsState& contacts,
                                                   std::string account_id, const Tuning& tuning) {
  auto& runtime = platform::runtime::Runtime::shared();
  auto account = co_await core::find_account(state, account_id);
  if (!account) co_return fail(AppError::account_not_found(account_id));

  auto read_clients = [&tuning] { return builtin_clients(tuning); };
  auto builtin = co_await runtime.blocking(read_clients);
  if (!builtin) co_return fail(AppError::io(builtin.error()));
  auto config = signin_config(*account, *builtin, tuning);
  if (!config) co_return fail(std::move(config.error()));

  Result<oauth::TokenSet> tokens;
  // A tuning with its own authorize function replaces the loopback sign-in; both ways give the
  // same token set.
  if (tuning.authorize) {
    auto flow = tuning.authorize(*config);
    tokens = co_await std::move(flow);
  } else {
    const oauth::SignInSettings sign_in;
    tokens = co_await oauth::authorize_loopback(*config, sign_in);
  }
  if (!tokens) co_return fail(std::move(tokens.error()));

  // Google lets the user untick scopes on its consent page, so a sign-in can succeed without
  // access to contacts. It is refused only when both scopes are missing.
  if (services::contacts_directory(*account) == ContactsDirectory::GooglePeople &&
      !oauth::has_scope(*tokens, GOOGLE_CONTACTS_SCOPE) && !oauth::has_scope(*tokens, GOOGLE_OTHER_CONTACTS_SCOPE))
    co_return fail(AppError::auth(std::string(GOOGLE_SCOPE_TEXT)));

  // The same key is read by account_contacts and deleted by disconnect_account_contacts, so a
  // change to it has to reach all three.
  const std::string key = credentials::contacts_key(account->id);
  const std::string secret = oauth::token_set_json(*tokens);
  auto store = [&key, &secret] { return credentials::store(key, secret); };
  auto stored = co_await runtime.blocking(store);
  // Two layers of failure: the outer one means the job itself did not complete, the inner one is
  // the credential store's own error.
  if (!stored) co_return fail(AppError::io(stored.error()));
  if (!*stored) co_return fail(std::move(stored->error()));

  // From here on the account counts as connected: a failed first fetch is the answer, and later
  // searches try again.
  auto source = oauth::token_source(key, std::move(*config), tuning.token_settings);
  auto fetched = co_await fetch_account_contacts(source, *account, tuning);
  if (!fetched) co_return fail(std::move(fetched.error()));
  // The list is shared and const, so a reader can copy the pointer under the lock and go on using
  // the list after the entry has been replaced or erased.
  auto list = std::make_shared<const std::vector<Contact>>(std::move(*fetched));
  {
    // Held only for the assignment, after the last await: a std::mutex must not stay locked while
    // a coroutine is suspended.
    std::lock_guard lock(contacts.accounts_mutex);
    contacts.accounts[account->id] = ContactsState::Entry{now(tuning), list};
  }
  co_return list->size();
}

void disconnect_account_contacts(ContactsState& contacts, std::string_view account_id) {
  // The stored token goes before the cached list, and outside the lock, so readers of the cache do
  // not wait for the credential store.
  credentials::delete_entry(credentials::contacts_key(account_id));
  std::lock_guard lock(contacts.accounts_mutex);
  contacts.accounts.erase(std::string(account_id));
}

}  // namespace contacts
