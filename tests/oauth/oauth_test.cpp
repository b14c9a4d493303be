/*
 * Checks the handling of OAuth tokens, first as plain function calls on JSON texts, scopes, expiry
 * times, client settings and headers, then over HTTPS and with the system keychain. TokenEndpoint
 * runs an event loop on two threads, and its run() blocks the test thread until a coroutine has
 * finished. The fake endpoint chooses its answer by the code or refresh token it is sent, so a
 * test picks a behaviour by picking that value. Source adds a keychain entry of its own for each
 * test and uses the fake's request count to tell a cached token from a refreshed one. The clock is
 * fixed, so expiry times can be compared exactly.
 */
#include "oauth/oauth.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "credentials/credentials.hpp"
#include "peers/https_fake.hpp"

namespace asio = boost::asio;
using oauth::TokenSet;

// ---------------------------------------------------------------------------------------------
// Token set JSON

TEST(TokenSetJson, WritesCompactMembersInOrder) {
  // The text is compared exactly, so both the order of the members and the lack of spaces are part
  // of the check.
  EXPECT_EQ(oauth::token_set_json({"a", "r", 1700000000, "mail openid"}),
            R"({"access_token":"a","refresh_token":"r","expires_at":1700000000,"scope":"mail openid"})");
  // A missing scope is left out altogether, not written as null. The reader accepts both forms.
  EXPECT_EQ(oauth::token_set_json({"a", "r", 5, std::nullopt}),
            R"({"access_token":"a","refresh_token":"r","expires_at":5})");
}

// One row of the reading table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<TokenSet> expected;  // none: a JSON error
};

class TokenSetRead : public ::testing::TestWithParam<ReadCase> {};

// A readable text must give exactly the expected set, scope included. Every other text must fail
// with an error of the JSON kind, whether the syntax or the content is wrong.
TEST_P(TokenSetRead, Reads) {
  auto r = oauth::parse_token_set(GetParam().text);
  if (GetParam().expected) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, *GetParam().expected);
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Json) << r.error().to_string();
  }
}

// An absent scope and a null one read the same, and unknown members are skipped. A set may also be
// an array in member order, where only the scope may be left off: three items are enough, two are
// not. A member given twice is an error and neither value wins. The expiry must be a whole number
// of zero or more, so -1 and 1.5 are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenSetRead,
    ::testing::Values(
        ReadCase{"object", R"({"access_token":"a","refresh_token":"r","expires_at":9,"scope":"s"})",
                 TokenSet{"a", "r", 9, "s"}},
        ReadCase{"no_scope", R"({"access_token":"a","refresh_token":"r","expires_at":9})", TokenSet{"a", "r", 9, {}}},
        ReadCase{"null_scope", R"({"access_token":"a","refresh_token":"r","expires_at":9,"scope":null})",
                 TokenSet{"a", "r", 9, {}}},
        ReadCase{"unknown_member", R"({"token_type":"Bearer","access_token":"a","refresh_token":"r","expires_at":9})",
                 TokenSet{"a", "r", 9, {}}},
        ReadCase{"array_of_four", R"(["a","r",9,"s"])", TokenSet{"a", "r", 9, "s"}},
        ReadCase{"array_of_three", R"(["a","r",9])", TokenSet{"a", "r", 9, {}}},
        ReadCase{"array_of_two", R"(["a","r"])", std::nullopt},
        ReadCase{"missing_refresh", R"({"access_token":"a","expires_at":9})", std::nullopt},
        ReadCase{"duplicate", R"({"access_token":"a","access_token":"b","refresh_token":"r","expires_at":9})",
                 std::nullopt},
        ReadCase{"negative_expiry", R"({"access_token":"a","refresh_token":"r","expires_at":-1})", std::nullopt},
        ReadCase{"fraction_expiry", R"({"access_token":"a","refresh_token":"r","expires_at":1.5})", std::nullopt},
        ReadCase{"a_password", "hunter2", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// What is stored under a key may be a plain password, and error texts can end up on a screen or in
// a log. The messages may name the kind of value and the position, but not the value.
TEST(TokenSetJson, ErrorsNeverQuoteTheStoredText) {
  struct Case {
    const char* stored;
    const char* text;
  };
  // With its quotes "hunter2" is valid JSON of the wrong type; without them it fails as syntax at
  // the first character. The third row has a good refresh token beside a bad expiry, and the token
  // must stay out of the message too.
  for (const Case& c :
       {Case{"\"hunter2\"", "invalid type: string, expected struct TokenSet"},
        Case{"12345678", "invalid type: integer, expected struct TokenSet"},
        Case{R"({"access_token":"a","refresh_token":"tok-xyz","expires_at":-7})",
             "invalid value: integer, expected u64"},
        Case{R"({"access_token":42,"refresh_token":"r","expires_at":1})", "invalid type: integer, expected a string"},
        Case{"hunter2", "invalid literal at line 1 column 1"}}) {
    auto r = oauth::parse_token_set(c.stored);
    ASSERT_FALSE(r) << c.stored;
    // Comparing the complete text leaves no room for a quoted piece of the input.
    EXPECT_EQ(r.error().to_string(), c.text) << c.stored;
  }
}

TEST(TokenSetJson, ScopeWords) {
  // A set that records no scope counts as having the one asked for: unknown is not treated as
  // refused.
  EXPECT_TRUE(oauth::has_scope({"a", "r", 0, std::nullopt}, "https://mail.google.com/"));
  EXPECT_TRUE(oauth::has_scope({"a", "r", 0, "openid https://mail.google.com/ email"}, "https://mail.google.com/"));
  // Scopes are compared as whole words. The stored one begins with the wanted text but goes on
  // with "x", so a plain substring search would wrongly find it.
  EXPECT_FALSE(oauth::has_scope({"a", "r", 0, "openid https://mail.google.com/x"}, "https://mail.google.com/"));
}

struct ExpiryCase {
  std::uint64_t now, expires_in, expected;
};

class Expiry : public ::testing::TestWithParam<ExpiryCase> {};

// A token counts as expired 60 seconds before the provider's own limit, so one that is handed out
// still has time to be used.
TEST_P(Expiry, SixtySecondsEarly) {
  EXPECT_EQ(oauth::expires_at_for(GetParam().now, GetParam().expires_in), GetParam().expected);
}

// 1000 + 3600 - 60 gives 4540, and a lifetime of 61 leaves one second. Lifetimes of 60 or less
// give now itself: 30 - 60 must not wrap round to a huge unsigned number. In the last row the sum
// would pass the largest 64-bit value, so it stops there and does not wrap to a time long past.
INSTANTIATE_TEST_SUITE_P(Cases, Expiry,
                         ::testing::Values(ExpiryCase{1000, 3600, 4540}, ExpiryCase{1000, 61, 1001},
                                           ExpiryCase{1000, 60, 1000}, ExpiryCase{1000, 30, 1000},
                                           ExpiryCase{1000, 0, 1000}, ExpiryCase{UINT64_MAX - 5, 3600, UINT64_MAX}));

TEST(OAuthConfig, Builders) {
  auto ms = oauth::microsoft_config("cid", "contoso.onmicrosoft.com");
  EXPECT_EQ(ms.auth_url, "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
  EXPECT_EQ(ms.token_url, "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token");
  EXPECT_EQ(ms.scope, "offline_access openid profile email User.Read Mail.ReadWrite Mail.Send");
  EXPECT_FALSE(ms.client_secret);
  EXPECT_EQ(ms.extra_params, (oauth::Pairs{{"prompt", "select_account"}}));

  // An empty secret is turned into no secret, so a field left blank behaves like one that was
  // never filled in.
  auto g = oauth::google_config("gid", std::string());
  EXPECT_FALSE(g.client_secret);
  EXPECT_EQ(g.scope, "https://mail.google.com/ openid email profile");
  EXPECT_EQ(g.extra_params, (oauth::Pairs{{"access_type", "offline"}, {"prompt", "consent"}}));
  EXPECT_EQ(oauth::google_config("gid", "sec").client_secret, "sec");
}

TEST(BuiltinClients, ReadFromTheDataFolder) {
  // mkdtemp replaces the six X characters in place, so it needs a writable buffer and not a
  // literal.
  std::string tmpl = (std::filesystem::temp_directory_path() / "lp-oauth-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(tmpl.data());
  // A folder without the file gives an empty set of clients, not an error. The failure comes only
  // when a particular client ID is asked for, with a text meant for the user.
  auto none = oauth::load_builtin_clients(dir);
  EXPECT_FALSE(none.google_client_id);
  auto google = oauth::builtin_google_client_id(none);
  ASSERT_FALSE(google);
  EXPECT_EQ(
      google.error().to_string(),
      "This copy of Larkpost has no built-in Google sign-in. Enter the client ID of your own Google OAuth client.");
  EXPECT_FALSE(oauth::builtin_microsoft_client_id(none));

  // The stream is a temporary that is closed at the end of this statement, so the file is complete
  // on disk before it is loaded.
  std::ofstream(dir / "oauth-clients.json")
      << R"({"googleClientId":"g.apps","googleClientSecret":"s","microsoftClientId":" "})";
  auto some = oauth::load_builtin_clients(dir);
  EXPECT_EQ(oauth::builtin_google_client_id(some).value(), "g.apps");
  EXPECT_EQ(some.google_client_secret, "s");
  EXPECT_FALSE(oauth::builtin_microsoft_client_id(some));  // blank counts as absent

  // Opening the file again empties it first. A client ID of the wrong type then counts as absent.
  std::ofstream(dir / "oauth-clients.json") << R"({"googleClientId":7})";
  EXPECT_FALSE(oauth::load_builtin_clients(dir).google_client_id);
  std::filesystem::remove_all(dir);
}

TEST(Bearer, AddsTheHeader) {
  platform::http::Request r;
  // Each call appends a header and neither replaces an earlier one, so a request given two tokens
  // carries two Authorization headers.
  oauth::with_bearer(r, "tok");
  oauth::with_bearer_ref(r, std::string_view("tok2"));
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].name, "Authorization");
  EXPECT_EQ(r.headers[0].value, "Bearer tok");
  EXPECT_EQ(r.headers[1].value, "Bearer tok2");
}

// ---------------------------------------------------------------------------------------------
// Against the loopback token endpoint

namespace {

// The present moment for all token requests below. Expected expiry times are written relative to
// it.
constexpr std::uint64_t kNow = 1'800'000'000;

// Gives a test an event loop on two threads and an HTTPS fake shared by the suite. Tests pass the
// coroutine under test to run() and afterwards ask the fake what it received. Since the fake
// outlives a single test, its last form and its count carry over from one to the next.
class TokenEndpoint : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new peers::HttpsFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // The guard is what keeps run() from returning, so releasing it first is what lets the threads
    // end and be joined.
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  // Starts the coroutine on the event loop and blocks until its result is there. It must be called
  // from the test thread: a call on one of the loop's own threads would block a thread that the
  // coroutine may need.
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  oauth::RequestSettings settings(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    oauth::RequestSettings s;
    s.timeout = timeout;
    s.extra_roots_pem = fake_->ca_pem();
    // Replaces the real time with kNow, so a test can place a token exactly on the edge of its
    // expiry.
    s.clock = [] { return kNow; };
    return s;
  }

  // Passing nullopt gives a client without a secret. Only the token address is redirected to the
  // fake, since nothing here opens a browser.
  oauth::OAuthConfig config(std::optional<std::string> secret = "s3cret") {
    oauth::OAuthConfig c = oauth::google_config("client-1", std::move(secret));
    c.token_url = fake_->url("/token");
    return c;
  }

  // Fetches one of the fake's own pages. A failed request gives an empty body, which then fails
  // the caller's check.
  std::string get(const std::string& path) {
    platform::http::ClientOptions o;
    o.roots_pem = fake_->ca_pem();
    platform::http::Client client(io_.get_executor(), o);
    platform::http::Request r;
    r.url = fake_->url(path);
    auto resp = run(client.send(r));
    return resp ? resp->body : "";
  }
  // How many requests the fake has counted. The number includes those of earlier tests, so tests
  // compare two readings and do not expect a fixed value.
  int requests() { return std::atoi(get("/count").c_str()); }

  static peers::HttpsFake* fake_;
  asio::io_context io_;
  // Must follow io_, which it is built from, since members are initialised in the order of their
  // declaration.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

peers::HttpsFake* TokenEndpoint::fake_ = nullptr;

// One answer of the token endpoint. A row has either an expected set or an error text. The access
// token in the set is left empty because only its "at-" prefix is checked.
struct ExchangeCase {
  const char* name;
  const char* grant;  // "code" or "refresh"
  const char* value;  // what the fake keys its answer on
  std::optional<TokenSet> expected;
  const char* error;  // the display text when it fails
};

// Takes the event loop and the fake from TokenEndpoint. WithParamInterface adds the parameter to
// that existing fixture, where TestWithParam would bring in a second Test base.
class Exchange : public TokenEndpoint, public ::testing::WithParamInterface<ExchangeCase> {};

}  // namespace

TEST_P(Exchange, Answers) {
  const auto& c = GetParam();
  oauth::Pairs form;
  // The refresh token held before the request, to fall back on when the answer brings none. A code
  // exchange has no earlier one, so it stays empty there.
  std::optional<std::string> previous;
  if (std::string(c.grant) == "code") {
    form = {{"grant_type", "authorization_code"},
            {"code", c.value},
            {"redirect_uri", "http://127.0.0.1:9/"},
            {"code_verifier", "v"}};
  } else {
    form = {{"grant_type", "refresh_token"}, {"refresh_token", c.value}};
    // On a refresh the same token is both sent in the form and given as the one to keep.
    previous = c.value;
  }
  auto r = run(oauth::token_request(config(), form, previous, settings()));
  if (c.expected) {
    ASSERT_TRUE(r) << r.error().to_string();
    TokenSet want = *c.expected;
    EXPECT_EQ(r->refresh_token, want.refresh_token);
    EXPECT_EQ(r->expires_at, want.expires_at);
    EXPECT_EQ(r->scope, want.scope);
    EXPECT_TRUE(r->access_token.starts_with("at-"));
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
  }
}

// kNow + 3540 is a lifetime of 3600 seconds less the margin of 60. An answer without a refresh
// token is fine on a refresh, where the old one is kept, but fails on a code exchange, which has
// nothing to keep. In the same way invalid_grant becomes advice to sign in again only on a
// refresh, while a code exchange shows the bare error. An error page in HTML and JSON without an
// expiry both count as undecodable bodies.
INSTANTIATE_TEST_SUITE_P(
    Cases, Exchange,
    ::testing::Values(
        ExchangeCase{"code_ok", "code", "code-ok", TokenSet{"", "rt-ok", kNow + 3540, "mail openid"}, nullptr},
        ExchangeCase{"code_without_refresh_token", "code", "code-keep", std::nullopt,
                     "Authentication failed: no refresh token returned"},
        ExchangeCase{"refresh_keeps_old_refresh_token", "refresh", "rt-keep", TokenSet{"", "rt-keep", kNow + 3540, {}},
                     nullptr},
        ExchangeCase{"short_lifetime_expires_now", "refresh", "rt-short", TokenSet{"", "rt-ok", kNow, "mail openid"},
                     nullptr},
        ExchangeCase{"refresh_invalid_grant", "refresh", "rt-invalid", std::nullopt,
                     "Authentication failed: Your sign-in has expired or was revoked. Open Settings → Accounts, edit "
                     "this account and choose Sign In Again."},
        ExchangeCase{"code_invalid_grant", "code", "code-invalid", std::nullopt,
                     "Authentication failed: invalid_grant"},
        ExchangeCase{"described_error", "refresh", "rt-described", std::nullopt,
                     "Authentication failed: Client is unknown."},
        ExchangeCase{"html_error_page", "refresh", "rt-html", std::nullopt, "HTTP error: error decoding response body"},
        ExchangeCase{"answer_without_expiry", "refresh", "rt-badjson", std::nullopt,
                     "HTTP error: error decoding response body"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TokenEndpoint, SendsTheFormInOrderWithClientCredentials) {
  auto r = run(oauth::token_request(config(), {{"grant_type", "refresh_token"}, {"refresh_token", "rt-ok"}}, "rt-ok",
                                    settings()));
  ASSERT_TRUE(r) << r.error().to_string();
  auto last = platform::json::parse(get("/last"));
  ASSERT_TRUE(last);
  std::vector<std::string> keys;
  // The expected order is not alphabetical, so it could not come from an object that sorts its
  // members. The client's own pairs follow the caller's.
  for (auto it = last->begin(); it != last->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"grant_type", "refresh_token", "client_id", "client_secret"}));
  EXPECT_EQ((*last)["client_secret"], "s3cret");

  ASSERT_TRUE(run(oauth::token_request(
      config(std::nullopt), {{"grant_type", "refresh_token"}, {"refresh_token", "rt-ok"}}, "rt-ok", settings())));
  // Without a secret the member is left out, not sent empty.
  EXPECT_FALSE(platform::json::parse(get("/last"))->contains("client_secret"));
}

TEST_F(TokenEndpoint, AnAnswerPastItsLimitIsNotReadOn) {
  // Small on the wire, 64 MiB once unpacked: a token answer is never that long.
  auto r = run(oauth::token_request(config(), {{"grant_type", "refresh_token"}, {"refresh_token", "rt-huge"}},
                                    "rt-huge", settings()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Http);
  // The text is checked as well as the kind, because a lost connection or a timeout would also be
  // an HTTP error.
  EXPECT_NE(r.error().to_string().find("the answer is longer than"), std::string::npos) << r.error().to_string();
}

TEST_F(TokenEndpoint, HungEndpointHitsTheTimeLimit) {
  // The limit is cut from 30 seconds to 300 ms so that the test ends soon. The time limit is
  // reported as an ordinary HTTP error, not as a kind of its own.
  auto r = run(oauth::token_request(config(), {{"grant_type", "refresh_token"}, {"refresh_token", "rt-hang"}},
                                    "rt-hang", settings(std::chrono::milliseconds(300))));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Http);
  EXPECT_TRUE(r.error().to_string().starts_with("HTTP error: ")) << r.error().to_string();
}

// ---------------------------------------------------------------------------------------------
// Token sources over the real keychain

namespace {

// Adds one keychain entry to the endpoint fixture. Tests write a token set with put(), ask a token
// source for a token, and read back through stored() what the source saved.
class Source : public TokenEndpoint {
protected:
  void SetUp() override {
    // The skip comes before the threads are started and the key is set. TearDown runs even then,
    // which is why it checks both before it cleans up.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a D-Bus session with a Secret Service: run under scripts/with-desktop";
    TokenEndpoint::SetUp();
    // The process ID and the test's name keep test runs at the same time, and tests within one
    // run, from sharing an entry.
    key_ = "oauth-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  void TearDown() override {
    if (!key_.empty()) credentials::delete_entry(key_);
    if (!threads_.empty()) TokenEndpoint::TearDown();
  }
  void put(const TokenSet& set) { ASSERT_TRUE(credentials::store(key_, oauth::token_set_json(set))); }
  // Reads the keychain directly and not through the source, so it shows what was really saved and
  // not what the source holds in memory.
  TokenSet stored() { return oauth::parse_token_set(credentials::load(key_).value()).value(); }

  std::string key_;
};

}  // namespace

TEST_F(Source, ValidTokenComesFromMemoryAfterOneKeychainRead) {
  // One second of life left is enough: the 60-second margin was already taken off when the expiry
  // was computed and is not applied again here.
  put({"at-valid", "rt-ok", kNow + 1, std::nullopt});
  auto source = oauth::token_source(key_, config(), settings());
  int before = requests();
  EXPECT_EQ(run(oauth::access_token(source)).value(), "at-valid");
  credentials::delete_entry(key_);  // served from the cache from now on
  EXPECT_EQ(run(oauth::access_token(source)).value(), "at-valid");
  // Neither call reached the token endpoint: the first was answered from the keychain and the
  // second from memory, its entry being gone.
  EXPECT_EQ(requests(), before);
}

TEST_F(Source, ExpiredAtExactlyNowIsRefreshedAndStored) {
  // An expiry equal to the present counts as expired. With the kNow + 1 of the test before, this
  // fixes the boundary: a token is valid only while its expiry is later than now.
  put({"at-old", "rt-keep", kNow, "mail"});
  auto source = oauth::token_source(key_, config(), settings());
  auto token = run(oauth::access_token(source));
  ASSERT_TRUE(token) << token.error().to_string();
  EXPECT_NE(*token, "at-old");
  TokenSet now = stored();
  EXPECT_EQ(now.access_token, *token);
  EXPECT_EQ(now.refresh_token, "rt-keep");  // the answer had none: the old one is kept
  EXPECT_EQ(now.expires_at, kNow + 3540);
  // Unlike the refresh token, the old scope "mail" is not carried over when the answer names none.
  EXPECT_FALSE(now.scope);
}

TEST_F(Source, ConcurrentCallersShareOneRefresh) {
  put({"at-old", "rt-slow", 0, std::nullopt});
  auto source = oauth::token_source(key_, config(), settings());
  int before = requests();
  // Both calls are started before either is waited for, so the second can arrive while the first
  // is still refreshing. Should it come later, the token in memory has to serve it, and the count
  // stays the same.
  auto a = asio::co_spawn(io_, oauth::access_token(source), asio::use_future);
  auto b = asio::co_spawn(io_, oauth::access_token(source), asio::use_future);
  auto ta = a.get(), tb = b.get();
  ASSERT_TRUE(ta && tb);
  EXPECT_EQ(*ta, *tb);
  // One request for two callers. A second refresh could also fail at a provider that accepts each
  // refresh token only once.
  EXPECT_EQ(requests(), before + 1);
}

TEST_F(Source, RejectedRefreshKeepsTheOldSetAndTriesAgain) {
  put({"at-old", "rt-invalid", 0, std::nullopt});
  auto source = oauth::token_source(key_, config(), settings());
  int before = requests();
  // The failure is not remembered: the second call asks the endpoint again, which makes two
  // requests in all. The stored set is left as it was and not deleted.
  for (int i = 0; i < 2; ++i) {
    auto r = run(oauth::access_token(source));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("Authentication failed: Your sign-in has expired or was revoked."));
  }
  EXPECT_EQ(requests(), before + 2);
  EXPECT_EQ(stored().access_token, "at-old");
}

TEST_F(Source, KeychainFailures) {
  // Creating the source succeeds although the key has no entry yet. The failure appears only when
  // a token is asked for.
  auto source = oauth::token_source(key_, config(), settings());
  auto missing = run(oauth::access_token(source));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "Authentication failed: no stored credentials (No matching entry found in secure storage)");

  // The same source is used again and now finds the new entry, so the earlier miss was not kept in
  // memory.
  ASSERT_TRUE(credentials::store(key_, "a plain password"));
  auto not_a_set = run(oauth::access_token(source));
  ASSERT_FALSE(not_a_set);
  EXPECT_EQ(not_a_set.error().kind(), core::AppError::Kind::Json);
  // The stored text could be a real password, so the error must not contain it.
  EXPECT_EQ(not_a_set.error().to_string().find("a plain password"), std::string::npos);
}
