// Account contacts against a loopback fake of Google's People API and Microsoft Graph: paging and
// its limit, token refresh, error sentences, the cache's freshness during searches, and the
// connection commands. Needs a Secret Service: run under scripts/with-desktop.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "contacts/contacts.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_fake.hpp"

namespace recent {
// gtest finds PrintTo by argument-dependent lookup, so it has to sit in the type's own namespace
// and not in the anonymous one below. Without it a failed comparison would print raw bytes or
// nothing readable.
void PrintTo(const Contact& c, std::ostream* os) { *os << "{\"" << c.name << "\", \"" << c.email << "\"}"; }
}  // namespace recent

namespace {

using contacts::Contact;
using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;
using Contacts = std::vector<Contact>;

Value J(const char* text) { return Value::parse(text); }

// Route keys for the fake: method, space, then path with the full query. A request that matches no
// key is answered with 404, so a changed field mask or page size shows up as a failed fetch.
constexpr const char* kConnections = "GET /v1/people/me/connections?personFields=names,emailAddresses&pageSize=1000";
constexpr const char* kOther = "GET /v1/otherContacts?readMask=names,emailAddresses&pageSize=1000";
constexpr const char* kMsContacts = "GET /v1.0/me/contacts?$select=displayName,emailAddresses&$top=999";
constexpr const char* kMsPeople = "GET /v1.0/me/people?$select=displayName,scoredEmailAddresses&$top=500";

// Matching by prefix counts the first page and the pages with a token in their query together.
std::size_t count_paths(const std::vector<graphtest::Logged>& log, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& e : log)
    if (std::string_view(e.path).starts_with(prefix)) ++n;
  return n;
}

// Shares one fake server across the suite and gives each test its own accounts, cache state, clock
// and temporary folder. A test stores tokens for an account, scripts the fake's routes, runs a
// fetch, search or command, and then reads the fake's log to see what was asked.
class AccountContacts : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new GraphFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // GTEST_SKIP returns from here at once, leaving the account ids empty; TearDown relies on that
  // to tell that there is nothing to delete.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a D-Bus session with a Secret Service: run under scripts/with-desktop";
    // The Secret Service is shared by the whole session, so the process id and test name keep
    // entries of parallel runs apart.
    std::string tag =
        std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    gmail_.id = "gmail-" + tag;
    gmail_.kind = core::ProviderKind::Gmail;
    gmail_.email = "me@gmail.example";
    gmail_.google_client_id = "google-client";
    microsoft_.id = "ms-" + tag;
    microsoft_.kind = core::ProviderKind::Microsoft;
    microsoft_.email = "me@outlook.example";
    microsoft_.ms_client_id = "ms-client";
    // Both providers are played by the same server: Google paths hang off its origin, Graph paths
    // off a base that already contains /v1.0.
    tuning_.people_base = fake_->origin();
    tuning_.graph_base = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    // List requests and token requests take their roots from separate settings, so the fake's
    // certificate authority is given to both.
    tuning_.token_settings.extra_roots_pem = fake_->ca_pem();
    tuning_.token_url = fake_->origin() + "/token";
    tuning_.data_dir = dir_.path();
    // Reads now_ at each call, so a test ages the cached lists by moving that field. Token expiry
    // is set from oauth::now_secs() and does not follow this clock.
    tuning_.clock = [this] { return now_; };
    // Supplies no address book, so search results don't depend on the machine running the test.
    tuning_.read_address_book = [] { return std::optional<Contacts>(); };
    app_.cache_root = dir_.path() / "mailboxes";
  }
  void TearDown() override {
    // Stored tokens would outlast the process, so they are deleted even when a test has failed
    // halfway.
    for (const auto* a : {&gmail_, &microsoft_})
      if (!a->id.empty()) credentials::delete_entry(credentials::contacts_key(a->id));
  }

  // expires_at counts seconds on the oauth::now_secs() scale. The default leaves an hour, so no
  // refresh is needed; passing 1 makes the token long expired.
  void store_tokens(const core::AccountConfig& account, std::uint64_t expires_at = oauth::now_secs() + 3600) {
    oauth::TokenSet set{"stored-token", "refresh-1", expires_at, std::nullopt};
    ASSERT_TRUE(credentials::store(credentials::contacts_key(account.id), oauth::token_set_json(set)));
  }

  // The token URL is replaced after the config is built, so a refresh goes to the fake while the
  // client id and scopes stay those the real code chose.
  oauth::TokenSource source_for(const core::AccountConfig& account) {
    auto config = contacts::oauth_config(account, {});
    EXPECT_TRUE(config);
    config->token_url = tuning_.token_url;
    return oauth::token_source(credentials::contacts_key(account.id), *config, tuning_.token_settings);
  }

  core::Result<Contacts> fetch(const core::AccountConfig& account) {
    auto source = source_for(account);
    return run(contacts::fetch_account_contacts(source, account, tuning_));
  }

  // Asks for at most 8 results. The second flag in Sources is Google's.
  Contacts search(std::string query, contacts::Sources sources = {true, true, true, false}) {
    return run(contacts::search_contacts(*state_, app_, *recent_, std::move(query), 8, sources, tuning_));
  }

  static GraphFake* fake_;
  peers::TempDir dir_;
  core::AccountConfig gmail_, microsoft_;
  contacts::Tuning tuning_;
  contacts::Clock::time_point now_{std::chrono::hours(1000)};
  core::AppState app_;
  std::shared_ptr<recent::RecentAddresses> recent_ = recent::RecentAddresses::make();
  std::shared_ptr<contacts::ContactsState> state_ = contacts::ContactsState::make();
};

GraphFake* AccountContacts::fake_ = nullptr;

// Two pages of connections and one of other contacts, with flawed entries mixed in. The first
// person's address loses its surrounding blanks, and the number and the entry without a value are
// skipped. The first display name wins, a given name alone counts as no name, and an address
// without an @ is dropped.
Value google_routes() {
  Value routes = Value::object();
  routes[kConnections] = J(R"([{"json":{"connections":[
      {"names":[{"displayName":"Ann Conn"},{"displayName":"Second"}],
       "emailAddresses":[{"value":" ann@x.example\t"},{"value":7},{"type":"home"}]},
      {"emailAddresses":[{"value":"noname@x.example"}]},
      {"names":[{"displayName":"No At"}],"emailAddresses":[{"value":"nope"}]},
      {"names":[{"givenName":"Only given"}],"emailAddresses":[{"value":"given@x.example"}]}],
    "nextPageToken":"a+b/c=&x=#@evil.example/"}}])");
  // The key holds the token percent-encoded: + becomes %2B, & becomes %26 and # becomes %23.
  // Pasted in raw, the & would start a new parameter and the # would end the query, so this route
  // would not match.
  routes[std::string(kConnections) + "&pageToken=a%2Bb%2Fc%3D%26x%3D%23%40evil.example%2F"] = J(
      R"([{"json":{"connections":[{"names":[{"displayName":"Bob"}],"emailAddresses":[{"value":"bob@x.example"}]}]}}])");
  // The first address differs from a connection's only in letter case, which makes it a duplicate.
  routes[kOther] = J(R"([{"json":{"otherContacts":[
      {"names":[{"displayName":"Other Ann"}],"emailAddresses":[{"value":"ANN@X.example"}]},
      {"emailAddresses":[{"value":"carol@x.example"}]}]}}])");
  return routes;
}

// Order counts: connections page by page, then the other contacts that are new.
const Contacts kGoogleContacts{{"Ann Conn", "ann@x.example"},
                               {"", "noname@x.example"},
                               {"", "given@x.example"},
                               {"Bob", "bob@x.example"},
                               {"", "carol@x.example"}};

TEST_F(AccountContacts, GoogleListsArePagedWithTheTokenEncodedOnThePeopleHost) {
  store_tokens(gmail_);
  fake_->script(google_routes());
  auto list = fetch(gmail_);
  ASSERT_TRUE(list) << list.error().to_string();
  // A person who is both a connection and an other contact is the connection.
  EXPECT_EQ(*list, kGoogleContacts);
  // Two pages of connections plus one of other contacts.
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 3u);
  // substr(4) cuts "GET " off the route key, as the log keeps the path without the method.
  EXPECT_EQ(log[1].path, std::string(kConnections).substr(4) + "&pageToken=a%2Bb%2Fc%3D%26x%3D%23%40evil.example%2F");
  for (const auto& e : log) EXPECT_EQ(e.authorization, "Bearer stored-token") << e.path;
}

TEST_F(AccountContacts, AListStopsAfterTwentyRequestsWithoutAnError) {
  store_tokens(gmail_);
  Value routes = Value::object();
  const char* page =
      R"([{"json":{"connections":[{"emailAddresses":[{"value":"same@x.example"}]}],"nextPageToken":"more"}}])";
  routes[kConnections] = J(page);
  // This page names itself as the next one, so the list has no end of its own. The repeated
  // address must still come out once.
  routes[std::string(kConnections) + "&pageToken=more"] = J(page);
  routes[kOther] = J(R"([{"json":{"otherContacts":[],"nextPageToken":"more"}}])");
  // A page without the list's key counts as empty, and its token is still followed.
  routes[std::string(kOther) + "&pageToken=more"] = J(R"([{"json":{"nextPageToken":"more"}}])");
  fake_->script(routes);
  auto list = fetch(gmail_);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (Contacts{{"", "same@x.example"}}));
  auto log = fake_->log();
  // The limit applies to each list separately: 20 requests for connections and 20 for other
  // contacts, 40 in all.
  EXPECT_EQ(count_paths(log, "/v1/people/me/connections"), 20u);
  EXPECT_EQ(count_paths(log, "/v1/otherContacts"), 20u);
}

TEST_F(AccountContacts, AnExpiredTokenIsRefreshedAndStoredBeforeTheFetch) {
  store_tokens(gmail_, 1);
  Value routes = google_routes();
  routes["POST /token"] = J(R"([{"json":{"access_token":"fresh-token","expires_in":3600,"token_type":"Bearer"}}])");
  fake_->script(routes);
  auto list = fetch(gmail_);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, kGoogleContacts);
  auto log = fake_->log();
  // One refresh and then the three list pages: the new token serves them all without a second
  // refresh.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].path, "/token");
  EXPECT_NE(log[0].body.find("grant_type=refresh_token"), std::string::npos);
  EXPECT_NE(log[0].body.find("refresh_token=refresh-1"), std::string::npos);
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_EQ(log[i].authorization, "Bearer fresh-token");
  auto stored = credentials::load(credentials::contacts_key(gmail_.id));
  ASSERT_TRUE(stored);
  auto set = oauth::parse_token_set(*stored);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->access_token, "fresh-token");
  // The token answer carries no refresh token, so the old one has to be kept; losing it would make
  // the next refresh impossible.
  EXPECT_EQ(set->refresh_token, "refresh-1");

  // A refused refresh fails the fetch before any list is asked for.
  store_tokens(gmail_, 1);
  // The first half left a valid token behind, so an expired one was stored again; otherwise this
  // refusal would not be asked for.
  routes["POST /token"] = J(R"([{"status":400,"json":{"error":"invalid_grant"}}])");
  fake_->script(routes);
  auto refused = fetch(gmail_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::AppError::Kind::Auth);
  // The single entry is the token request.
  EXPECT_EQ(fake_->log().size(), 1u);
}

TEST_F(AccountContacts, MicrosoftContactsArePagedAndPeopleAdded) {
  store_tokens(microsoft_);
  Value routes = Value::object();
  Value first = J(R"([{"json":{"value":[
      {"displayName":"Dana","emailAddresses":[{"address":" dana@x.example "},{"name":"no address"}]}]}}])");
  // Set in code because the link is a full URL on the fake's own address, known only at run time.
  first[0]["json"]["@odata.nextLink"] = fake_->base() + "/me/contacts?$skip=999";
  routes[kMsContacts] = first;
  // The contact with a number for a name has no addresses and adds nothing; the one with no name
  // is kept with an empty name.
  routes["GET /v1.0/me/contacts?$skip=999"] =
      J(R"([{"json":{"value":[{"emailAddresses":[{"address":"eve@x.example"}]},{"displayName":7}]}}])");
  // The first person repeats a contact in other letter case, so the contact's name stands. The
  // next link leads to a dead port: people are read from one page, and the link is ignored.
  routes[kMsPeople] = J(R"([{"json":{"value":[
      {"displayName":"Dana P","scoredEmailAddresses":[{"address":"DANA@x.example"}]},
      {"displayName":"Finn","scoredEmailAddresses":[{"address":"finn@x.example"}]}],
      "@odata.nextLink":"https://127.0.0.1:1/never"}}])");
  fake_->script(routes);
  auto list = fetch(microsoft_);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (Contacts{{"Dana", "dana@x.example"}, {"", "eve@x.example"}, {"Finn", "finn@x.example"}}));
  // Two contacts pages and one people page. A followed people link would not reach this log, but
  // the failed page would cost the people found.
  EXPECT_EQ(fake_->log().size(), 3u);

  // People failing costs only the people.
  routes[kMsPeople] = J(R"([{"status":500,"json":{"error":{"message":"busy"}}}])");
  fake_->script(routes);
  list = fetch(microsoft_);
  ASSERT_TRUE(list) << list.error().to_string();
  EXPECT_EQ(*list, (Contacts{{"Dana", "dana@x.example"}, {"", "eve@x.example"}}));

  // A contacts page failing fails the fetch.
  routes["GET /v1.0/me/contacts?$skip=999"] = J(R"([{"status":503,"json":{"error":{"message":"Try later"}}}])");
  fake_->script(routes);
  list = fetch(microsoft_);
  ASSERT_FALSE(list);
  // The provider's own message comes first, with the status in brackets.
  EXPECT_EQ(list.error().to_string(), "Try later (503)");

  // A next link away from Graph is not followed with the token.
  first[0]["json"]["@odata.nextLink"] = "https://graph.evil.example/v1.0/me/contacts?$skip=999";
  routes[kMsContacts] = first;
  fake_->script(routes);
  list = fetch(microsoft_);
  ASSERT_FALSE(list);
  EXPECT_NE(list.error().to_string().find("outside Microsoft Graph"), std::string::npos) << list.error().to_string();
  // The first contacts page is the only request: the refused link ends the fetch before people are
  // asked for.
  EXPECT_EQ(fake_->log().size(), 1u);
}

TEST_F(AccountContacts, FailedRequestsBecomeSentences) {
  store_tokens(gmail_);
  struct Case {
    const char* answer;
    const char* path;
    const char* text;
  };
  // A text message from the provider is followed by the status. With no message, a message that is
  // not text, or a body that is not JSON, the sentence is "request failed" and the status. The
  // notice that the People API is unused is replaced by advice on turning it on, without a status.
  const Case cases[] = {
      {R"({"status":403,"json":{}})", "/v1/people/me/connections", "request failed (403)"},
      {R"({"status":403,"json":{"error":{"message":"People API has not been used in project 12 before"}}})",
       "/v1/people/me/connections", "Turn on the Google People API for your Google Cloud project, then try again"},
      {R"({"status":500,"body":"<html>oops</html>"})", "/v1/people/me/connections", "request failed (500)"},
      {R"({"status":404,"json":{"error":{"message":7}}})", "/v1/otherContacts", "request failed (404)"},
      {R"({"status":401,"json":{"error":{"message":"Invalid Credentials"}}})", "/v1/otherContacts",
       "Invalid Credentials (401)"},
  };
  for (const auto& c : cases) {
    Value routes = Value::object();
    // These URLs are given to api_get directly and have no query, so neither has the key. The
    // answer is wrapped in an array because a route holds a list of answers.
    routes[std::string("GET ") + c.path] = Value::array({J(c.answer)});
    fake_->script(routes);
    platform::http::ClientOptions options;
    options.extra_roots_pem = fake_->ca_pem();
    platform::http::Client client(platform::runtime::Runtime::shared().executor(), options);
    auto source = source_for(gmail_);
    auto got = run(contacts::api_get(fake_->origin() + c.path, client, source, tuning_));
    ASSERT_FALSE(got) << c.answer;
    EXPECT_EQ(got.error().to_string(), c.text) << c.answer;
  }

  // A success whose body is not JSON is null; a peer that never answers is an HTTP error.
  Value routes = Value::object();
  routes["GET /v1/ok"] = J(R"([{"body":"not json"}])");
  routes["GET /v1/hang"] = J(R"([{"hang":true}])");
  fake_->script(routes);
  platform::http::ClientOptions options;
  options.extra_roots_pem = fake_->ca_pem();
  // Keeps the wait for the silent peer to half a second.
  options.timeout = std::chrono::milliseconds(500);
  platform::http::Client client(platform::runtime::Runtime::shared().executor(), options);
  auto source = source_for(gmail_);
  auto ok = run(contacts::api_get(fake_->origin() + "/v1/ok", client, source, tuning_));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_TRUE(ok->is_null());
  auto hung = run(contacts::api_get(fake_->origin() + "/v1/hang", client, source, tuning_));
  ASSERT_FALSE(hung);
  // Only the prefix is compared, since the rest comes from the transport.
  EXPECT_TRUE(hung.error().to_string().starts_with("HTTP error: ")) << hung.error().to_string();
}

TEST_F(AccountContacts, SearchesFetchOnceAndAgainWhenTheListIsStale) {
  store_tokens(gmail_);
  app_.accounts = {gmail_};
  fake_->script(google_routes());
  // Nothing is cached yet, so this search waits for the three list requests and answers from their
  // result.
  EXPECT_EQ(search("bob"), (Contacts{{"Bob", "bob@x.example"}}));
  EXPECT_EQ(fake_->log().size(), 3u);

  fake_->script(google_routes());  // clears the log
  // One second short of the limit: at 299 seconds the list is still served from memory.
  now_ += std::chrono::seconds(299);
  EXPECT_EQ(search("carol"), (Contacts{{"", "carol@x.example"}}));
  EXPECT_EQ(fake_->log().size(), 0u);

  // Google's source turned off: nothing asked, nothing suggested.
  EXPECT_EQ(search("carol", contacts::Sources{true, false, true, false}), Contacts{});
  EXPECT_EQ(fake_->log().size(), 0u);

  // The list is now 300 seconds old and counts as stale. Age runs from the fetch, so the search at
  // 299 seconds did not renew it.
  now_ += std::chrono::seconds(1);
  EXPECT_EQ(search("carol").size(), 1u);
  EXPECT_EQ(fake_->log().size(), 3u);

  // A failing provider is logged once per search and contributes nothing, not even its older list.
  Value failing = Value::object();
  // The message holds a line break, which the log line below must show as a space so that one
  // failure stays on one line.
  failing[kConnections] = J(R"([{"status":500,"json":{"error":{"message":"Backend\nError"}}}])");
  fake_->script(failing);
  // Ages the list fetched just above, so that this search has to ask the provider again.
  now_ += std::chrono::seconds(300);
  testing::internal::CaptureStderr();
  EXPECT_EQ(search("carol"), Contacts{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[contacts] me@gmail.example: Backend Error (500)\n");

  // A later search tries again.
  fake_->script(google_routes());
  // The clock has not moved since the failure, so a failed fetch is not remembered as a fresh
  // result.
  EXPECT_EQ(search("carol").size(), 1u);
}

TEST_F(AccountContacts, AccountsNeverConnectedAreSkippedWithoutALine) {
  app_.accounts = {gmail_, microsoft_};
  fake_->script(google_routes());
  testing::internal::CaptureStderr();
  // The accounts are configured but have no stored tokens, which is treated as a normal state and
  // not as a failure.
  EXPECT_EQ(search("bob"), Contacts{});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(fake_->log().size(), 0u);
}

TEST_F(AccountContacts, RowsForGoogleAndMicrosoftAccounts) {
  core::AccountConfig icloud, imap, password, builtin_ms;
  icloud.id = "icloud";
  icloud.kind = core::ProviderKind::Icloud;
  imap.id = "imap";
  imap.kind = core::ProviderKind::Imap;
  // Has no Google client id, which is what marks it as an account that signs in with a password.
  password.id = "gmail-password-" + std::to_string(::getpid());
  password.kind = core::ProviderKind::Gmail;
  builtin_ms = microsoft_;
  builtin_ms.id = microsoft_.id + "-builtin";
  // Without a client id of its own, the account depends on one shipped with the program.
  builtin_ms.ms_client_id.reset();
  app_.accounts = {icloud, imap, password, gmail_, builtin_ms};
  store_tokens(gmail_);

  auto rows = run(contacts::account_contacts(app_, tuning_));
  ASSERT_TRUE(rows);
  // Rows follow the order of the accounts; the iCloud and IMAP ones get none. The stored tokens
  // make just one row connected, and the key "unavailable" is present as null when there is no
  // obstacle.
  EXPECT_EQ(
      rows->dump(),
      R"([{"accountId":")" + password.id +
          R"(","connected":false,"unavailable":"Uses an app password; add it again with Sign in with Google to use its contacts"},)"
          R"({"accountId":")" +
          gmail_.id +
          R"(","connected":true,"unavailable":null},)"
          R"({"accountId":")" +
          builtin_ms.id +
          R"(","connected":false,"unavailable":"This copy of Larkpost has no built-in Microsoft sign-in. Enter the application (client) ID of your own Microsoft app registration."}])");

  // With a shipped Microsoft client the account has contacts settings.
  std::ofstream(dir_.path() / "oauth-clients.json") << R"({"microsoftClientId":"shipped"})";
  rows = run(contacts::account_contacts(app_, tuning_));
  ASSERT_TRUE(rows);
  // Row 2 is the fifth account, because the first two have no rows. The file written after the
  // first call is picked up without a restart.
  EXPECT_TRUE((*rows)[2]["unavailable"].is_null());

  app_.accounts = {icloud, imap};
  rows = run(contacts::account_contacts(app_, tuning_));
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->dump(), "[]");
}

TEST_F(AccountContacts, ConnectingStoresTheTokensAndFillsTheCache) {
  app_.accounts = {gmail_, microsoft_};
  std::vector<oauth::OAuthConfig> asked;
  // One of the two requested contacts scopes is granted, and that is enough to connect.
  std::optional<std::string> granted_scope = "email https://www.googleapis.com/auth/contacts.other.readonly";
  // Stands in for the browser sign-in and records the config it was given. granted_scope is
  // captured by reference, so changing it later changes what the next sign-in grants.
  tuning_.authorize = [&](oauth::OAuthConfig config) -> contacts::Task<core::Result<oauth::TokenSet>> {
    asked.push_back(config);
    co_return oauth::TokenSet{"signed-in-token", "refresh-2", oauth::now_secs() + 3600, granted_scope};
  };
  fake_->script(google_routes());
  auto count = run(contacts::connect_account_contacts(app_, *state_, gmail_.id, tuning_));
  ASSERT_TRUE(count) << count.error().to_string();
  // The count is of distinct contacts after merging, not of the entries received.
  EXPECT_EQ(*count, kGoogleContacts.size());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].client_id, "google-client");
  EXPECT_EQ(
      asked[0].scope,
      "https://www.googleapis.com/auth/contacts.readonly https://www.googleapis.com/auth/contacts.other.readonly");
  EXPECT_FALSE(asked[0].login_hint);
  // The first fetch already uses the token just granted.
  EXPECT_EQ(fake_->log().at(0).authorization, "Bearer signed-in-token");
  auto stored = credentials::load(credentials::contacts_key(gmail_.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(oauth::parse_token_set(*stored)->access_token, "signed-in-token");
  // The next search uses the list fetched while connecting.
  fake_->script(google_routes());
  // No time has passed on the test's clock, so the list is fresh and the emptied log stays empty.
  EXPECT_EQ(search("bob").size(), 1u);
  EXPECT_EQ(fake_->log().size(), 0u);

  // Disconnecting forgets the tokens and the list; an unknown id is no error.
  contacts::disconnect_account_contacts(*state_, gmail_.id);
  contacts::disconnect_account_contacts(*state_, "no-such-account");
  EXPECT_FALSE(credentials::load(credentials::contacts_key(gmail_.id)));
  {
    // The map is guarded by this mutex, so even a test that only looks takes it.
    std::lock_guard lock(state_->accounts_mutex);
    EXPECT_TRUE(state_->accounts.empty());
  }

  // A consent without either contacts scope stores nothing.
  granted_scope = "email profile";
  // The earlier tokens were deleted by disconnecting, so finding none afterwards proves that the
  // refused sign-in stored nothing.
  auto refused = run(contacts::connect_account_contacts(app_, *state_, gmail_.id, tuning_));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(),
            "Authentication failed: Google didn't grant access to contacts. Try again and allow it on the consent "
            "screen.");
  EXPECT_FALSE(credentials::load(credentials::contacts_key(gmail_.id)));

  // Microsoft grants no Google scopes; a failed first fetch still leaves the account connected.
  fake_->script(Value::object());
  // granted_scope still lacks any contacts scope, yet the account gets past that check, which
  // applies to Google alone. With no routes scripted, the fetch then ends in a 404.
  auto failed = run(contacts::connect_account_contacts(app_, *state_, microsoft_.id, tuning_));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().to_string().ends_with("(404)")) << failed.error().to_string();
  // Present despite the failed fetch, so the tokens are stored before the list is asked for and a
  // later search can try again.
  EXPECT_TRUE(credentials::load(credentials::contacts_key(microsoft_.id)));
  EXPECT_EQ(asked.back().scope, "offline_access Contacts.Read People.Read");

  auto missing = run(contacts::connect_account_contacts(app_, *state_, "nobody", tuning_));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Account not found: nobody");
}

}  // namespace
