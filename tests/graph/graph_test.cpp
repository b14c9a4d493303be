// The Microsoft Graph request layer, message listing, summaries and folder records, against a
// loopback HTTPS fake of the service.

#include <algorithm>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "graph/folders.hpp"
#include "graph/graph_fake.hpp"
#include "graph/listing.hpp"
#include "graph/request.hpp"
#include "graph/service.hpp"

namespace {

using core::AppError;
using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;
// Names the coroutine type that the link's token and sleep hooks must return; both are lambdas
// written in the fixture below.
template <class T>
using Task = boost::asio::awaitable<T>;

Value J(const char* text) { return Value::parse(text); }

// ---------------------------------------------------------------------------------------------
// Pure rules

struct WaitCase {
  // Unset means the answer had no Retry-After at all, which is a different input from an empty
  // one. Both end in the doubling rule.
  std::optional<std::string> header;
  // Counts from zero: without a usable header the wait is 2 to the power of this, so attempt 0
  // waits 1 second and attempt 3 waits 8.
  std::uint32_t attempt;
  long expected;
};

// A header that reads as a whole number wins over the attempt and is clamped to 1 to 60 seconds: "
// 7 " at attempt 2 gives 7, not 4, and "0" gives 1. Signs other than "+", fractions, dates, units
// and stray bytes make the header unusable, so "-5" at attempt 2 gives 4. The largest 64-bit
// number still reads and clamps to 60, while a longer run of digits falls back. Attempt 40 checks
// that the doubling stops at 60 rather than overflowing.
TEST(RetryWait, FollowsRetryAfterOrDoublesUpToSixty) {
  const WaitCase cases[] = {
      {"0", 0, 1},
      {"120", 0, 60},
      {" 7 ", 2, 7},
      {"\t7\t", 0, 7},
      {"+5", 3, 5},
      {"60", 0, 60},
      {"59", 0, 59},
      {"-5", 2, 4},
      {"5.5", 1, 2},
      {"+", 3, 8},
      {"-", 0, 1},
      {"", 1, 2},
      {"   ", 0, 1},
      {"++5", 0, 1},
      {"5s", 0, 1},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 2, 4},
      {"99999999999999999999999", 1, 2},
      {"18446744073709551615", 0, 60},
      {"7\x01", 0, 1},
      {"7\xc3\xa9", 1, 2},
      {std::nullopt, 0, 1},
      {std::nullopt, 1, 2},
      {std::nullopt, 2, 4},
      {std::nullopt, 3, 8},
      {std::nullopt, 6, 60},
      {std::nullopt, 40, 60},
  };
  for (const auto& c : cases)
    EXPECT_EQ(graph::retry_wait(c.header, c.attempt).count(), c.expected)
        << (c.header ? *c.header : "(none)") << " attempt " << c.attempt;
}

// Ids go into the URL path, so a "/" left as it is would split one id into two segments, and "?"
// or "#" would end the path. Encoding works byte by byte on UTF-8, so one accented letter becomes
// two escapes. A "%" already in the id is escaped too: "..%2F" must arrive as the same text and
// not turn into a slash.
TEST(EncodeSegment, KeepsIdCharactersAndPercentEncodesTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"AAMkAD-abc_1.x*", "AAMkAD-abc_1.x*"},
      {"AQMk=/+", "AQMk%3D%2F%2B"},
      {"two words", "two%20words"},  // a path segment: never "+"
      {"a?b#c&d", "a%3Fb%23c%26d"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"", ""},
      {"..%2F", "..%252F"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(graph::encode_segment(in), out) << in;
}

// The base URL sets which host and port count as the service. The result is the text to send, with
// the host's letter case kept and a space turned into %20. A user-info part is refused even in
// front of the right host, and an explicit port passes only when it equals the scheme's default,
// as 443 does.
TEST(CheckedUrl, OnlyHttpsOnTheGraphHostIsSent) {
  const std::string base = "https://graph.microsoft.com/v1.0";
  struct Case {
    // A std::string and not a char pointer, because one case holds a NUL byte in the middle and is
    // built with its length, 42. A reader that stopped at the NUL would see just the allowed host.
    std::string url;
    std::optional<std::string> sent;  // none: refused
  };
  const Case cases[] = {
      {"https://graph.microsoft.com/v1.0/me/messages?$top=1", "https://graph.microsoft.com/v1.0/me/messages?$top=1"},
      {"https://GRAPH.microsoft.com/v1.0/me", "https://GRAPH.microsoft.com/v1.0/me"},
      {"https://graph.microsoft.com/v1.0/me?$orderby=a desc", "https://graph.microsoft.com/v1.0/me?$orderby=a%20desc"},
      {"http://graph.microsoft.com/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com.evil.example/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com@evil.example/v1.0/me", std::nullopt},
      {"https://evil.example/?https://graph.microsoft.com/", std::nullopt},
      {"https://graph.microsoft.com:8443/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com:443/v1.0/me", "https://graph.microsoft.com:443/v1.0/me"},
      // libcurl does not end the host at a backslash: this one goes to evil.example.
      {"https://graph.microsoft.com\\@evil.example/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com\\.evil.example/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com/v1.0/me\\x", std::nullopt},
      {"https://user@graph.microsoft.com/v1.0/me", std::nullopt},
      {"https://user:pw@graph.microsoft.com/v1.0/me", std::nullopt},
      {"https://:pw@graph.microsoft.com/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com;x=y@evil.example/v1.0/me", std::nullopt},
      {"https://graph.microsoft.com%2F@evil.example/v1.0/me", std::nullopt},
      {"https://evil.example#@graph.microsoft.com/", std::nullopt},
      {"HTTPS://graph.microsoft.com/v1.0/me", "HTTPS://graph.microsoft.com/v1.0/me"},
      {std::string("https://graph.microsoft.com\0@evil.example/", 42), std::nullopt},
      {"//graph.microsoft.com/v1.0/me", std::nullopt},
      {"/me/messages", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = graph::checked_url(base, c.url);
    if (c.sent) {
      // Stops here on a refusal, since the next line reads the value and a result holding an error
      // has none.
      ASSERT_TRUE(r) << c.url << ": " << r.error().to_string();
      EXPECT_EQ(*r, *c.sent);
    } else {
      EXPECT_FALSE(r) << c.url;
    }
  }
}

// The service's own words are used only when the body is JSON with an "error" object whose
// "message" is a string. In all the other shapes below the text falls back to "request failed", so
// a broken error body never hides the status.
TEST(FailureText, NamesTheStatusAndTheServicesMessage) {
  EXPECT_EQ(graph::failure_text(404, R"({"error":{"code":"ErrorItemNotFound","message":"Not here."}})"),
            "Microsoft Graph (404 Not Found): Not here.");
  EXPECT_EQ(graph::failure_text(503, ""), "Microsoft Graph (503 Service Unavailable): request failed");
  // A proxy or gateway may answer with HTML; the body must neither fail the call nor leak into the
  // text.
  EXPECT_EQ(graph::failure_text(500, "<html>oops</html>"),
            "Microsoft Graph (500 Internal Server Error): request failed");
  EXPECT_EQ(graph::failure_text(400, R"({"error":{"message":7}})"),
            "Microsoft Graph (400 Bad Request): request failed");
  EXPECT_EQ(graph::failure_text(400, R"({"error":"bad"})"), "Microsoft Graph (400 Bad Request): request failed");
  // The body here is valid JSON but no object, and 599 has no registered reason phrase, so both
  // fallbacks show in one text.
  EXPECT_EQ(graph::failure_text(599, "null"), "Microsoft Graph (599 <unknown status code>): request failed");
}

// ---------------------------------------------------------------------------------------------
// Against the fake

class GraphLayer : public ::testing::Test {
protected:
  // One fake process serves the whole suite, so its routes and log outlive a single test. A test
  // that checks the log must call script() first, even with no routes, because that is what clears
  // it.
  static void SetUpTestSuite() { fake_ = new GraphFake(); }
  static void TearDownTestSuite() {
    // The destructor stops the child process and waits for it, so leaving this out would leave the
    // fake running after the suite.
    delete fake_;
    fake_ = nullptr;
  }

  // GoogleTest builds a new fixture object for each test, so the token counter, recorded waits and
  // permits start afresh here; just the fake is carried over.
  void SetUp() override {
    platform::http::ClientOptions o;
    // The fake's certificate comes from a CA made for this run, so without this extra root the TLS
    // handshake would fail.
    o.extra_roots_pem = fake_->ca_pem();
    client_ = std::make_unique<platform::http::Client>(platform::runtime::Runtime::shared().executor(), o);
    // The link holds plain pointers to the client and the semaphore. Both belong to the fixture
    // and must outlive any request started through the link.
    link_.client = client_.get();
    link_.permits = &permits_;
    // Each successful call hands out a new token, "tok-1" and then "tok-2", so a test can tell
    // from the log which call served a request. A set token_error_ returns before the counter
    // moves, so tokens_ counts tokens really given out.
    link_.token = [this]() -> Task<core::Result<std::string>> {
      if (token_error_) co_return core::fail(*token_error_);
      // Several requests may ask at once on the run time's executor. The lock covers no co_await,
      // so it is never held across a suspension.
      std::lock_guard l(mutex_);
      co_return "tok-" + std::to_string(++tokens_);
    };
    // Moves the allowed address from the real service to the fake's loopback origin; links to
    // other hosts, schemes or ports are then refused.
    link_.tuning.base_url = fake_->base();
    // Short enough that a hanging answer fails in about a second. Tests whose answers stay silent
    // on purpose raise it first.
    link_.tuning.stall_limit = std::chrono::seconds(1);
    // Needed besides the client's own option, because graph::me is given just a token and this
    // tuning, with no client of the fixture's.
    link_.tuning.extra_roots_pem = fake_->ca_pem();
    // Stands in for real waiting: it notes the length asked for and returns at once, so the
    // back-off up to 60 seconds can be checked without spending the time.
    link_.tuning.sleep = [this](std::chrono::seconds d) -> Task<void> {
      std::lock_guard l(mutex_);
      waits_.push_back(d.count());
      co_return;
    };
  }

  // Turns a full URL into the path and query that the fake uses in its route keys and log, such as
  // "/v1.0/me/thing". The URL must begin with the fake's origin, since the cut is by length alone.
  std::string path(const std::string& url) const { return url.substr(fake_->origin().size()); }

  static GraphFake* fake_;
  std::unique_ptr<platform::http::Client> client_;
  // Tests compare available() with the starting count after a request; a lower number would mean
  // that some way out of the request kept its permit.
  platform::runtime::Semaphore permits_{graph::REQUEST_PERMITS};
  // Declared after client_ and permits_, so it is destroyed before the objects it points to.
  graph::Link link_;
  // Guards tokens_ and waits_ while coroutines run. The tests read them without the lock, which
  // holds up because they do so after run() has returned.
  std::mutex mutex_;
  int tokens_ = 0;
  std::vector<long> waits_;
  // Set before a request starts, to make the token hook fail with this error instead of giving a
  // token.
  std::optional<AppError> token_error_;
};

GraphFake* GraphLayer::fake_ = nullptr;

struct ScriptCase {
  const char* name;
  const char* answers;               // JSON list for GET /v1.0/me/thing
  std::optional<std::string> error;  // none: success
  // All requests sent, the first one included.
  std::size_t sends;
  // Seconds asked for between the sends, in order. No wait follows the last send, so five sends
  // leave four entries.
  std::vector<long> waits;
};

// Statuses 429, 503 and 504 are repeated until five sends are used up, and the last answer decides
// the error. A script with one answer serves all five sends. In the Retry-After case "0" waits 1,
// "120" is cut to 60, " 7 " waits 7, and "-5" is unusable, so the fourth wait falls back to the
// doubling rule at attempt 3 and gives 8.
TEST_F(GraphLayer, RetriesThrottledAndUnavailableAnswersOnly) {
  const std::string busy = R"({"error":{"code":"x","message":"Try later."}})";
  const ScriptCase cases[] = {
      {"ok", R"([{"status":200,"json":{"a":1}}])", std::nullopt, 1, {}},
      {"429 five times", R"([{"status":429}])", std::string(graph::THROTTLED), 5, {1, 2, 4, 8}},
      {"503 five times with a message",
       R"([{"status":503,"json":{"error":{"message":"Try later."}}}])",
       "Microsoft Graph (503 Service Unavailable): Try later.",
       5,
       {1, 2, 4, 8}},
      {"504 five times without one",
       R"([{"status":504,"body":""}])",
       "Microsoft Graph (504 Gateway Timeout): request failed",
       5,
       {1, 2, 4, 8}},
      {"Retry-After honoured",
       R"([{"status":429,"headers":{"Retry-After":"0"}},
                                   {"status":503,"headers":{"Retry-After":"120"}},
                                   {"status":504,"headers":{"Retry-After":" 7 "}},
                                   {"status":429,"headers":{"Retry-After":"-5"}},
                                   {"status":200,"json":[]}])",
       std::nullopt,
       5,
       {1, 60, 7, 8}},
      {"401 not repeated",
       R"([{"status":401,"json":{"error":{"message":"Access token is empty."}}}])",
       "Microsoft Graph (401 Unauthorized): Access token is empty.",
       1,
       {}},
      {"404 not repeated",
       R"([{"status":404,"json":{"error":{"message":"Not found."}}}])",
       "Microsoft Graph (404 Not Found): Not found.",
       1,
       {}},
      {"unregistered status",
       R"([{"status":599,"body":"x"}])",
       "Microsoft Graph (599 <unknown status code>): request failed",
       1,
       {}},
      {"recovers after throttling", R"([{"status":429},{"status":200,"json":{}}])", std::nullopt, 2, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so waits from the case before would be added to this one's. The
    // log needs no such step, as script() clears it.
    waits_.clear();
    Value routes = Value::object();
    // A route key is the method, a space and the path with its query exactly as it arrives on the
    // wire.
    routes["GET /v1.0/me/thing"] = J(c.answers);
    fake_->script(routes);
    auto r = run(graph::get_json(link_, graph::url(link_, "/me/thing")));
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), *c.error);
    } else {
      EXPECT_TRUE(r) << r.error().to_string();
    }
    EXPECT_EQ(fake_->log().size(), c.sends);
    EXPECT_EQ(waits_, c.waits);
  }
}

// The token is asked for inside the retry loop and not once before it. A wait may last up to 60
// seconds, and a token fetched before the first send could have expired by the second.
TEST_F(GraphLayer, EveryAttemptCarriesAFreshBearerToken) {
  Value routes = Value::object();
  routes["GET /v1.0/me/thing"] = J(R"([{"status":429},{"status":200,"json":{}}])");
  fake_->script(routes);
  ASSERT_TRUE(run(graph::get_json(link_, graph::url(link_, "/me/thing"))));
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].authorization, "Bearer tok-1");
  EXPECT_EQ(log[1].authorization, "Bearer tok-2");
}

TEST_F(GraphLayer, ATokenFailureIsReturnedUnchangedAndNothingIsSent) {
  // No routes are needed; the call empties the log that earlier tests left in the shared fake, so
  // the check for an empty log means something.
  fake_->script(Value::object());
  token_error_ = AppError::auth("Your sign-in has expired or was revoked.");
  auto r = run(graph::get_json(link_, graph::url(link_, "/me/thing")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Authentication failed: Your sign-in has expired or was revoked.");
  EXPECT_TRUE(fake_->log().empty());
}

// The two calls treat a body differently: get_json must parse one, so an empty 200 is an error,
// while a delete goes by its status and needs no body.
TEST_F(GraphLayer, AnEmptyOkBodyIsNoJsonButAnEmptyDeleteAnswerIsFine) {
  Value routes = Value::object();
  routes["GET /v1.0/me/thing"] = J(R"([{"status":200,"body":""}])");
  routes["DELETE /v1.0/me/messages/m1"] = J(R"([{"status":204,"body":""}])");
  fake_->script(routes);
  auto r = run(graph::get_json(link_, graph::url(link_, "/me/thing")));
  ASSERT_FALSE(r);
  // A body that is not JSON counts as an HTTP failure. The Json kind is for valid JSON of the
  // wrong shape, as the listing test further down shows.
  EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
  auto d = run(graph::delete_messages(link_, {"m1"}));
  EXPECT_TRUE(d) << d.error().to_string();
}

// The fake takes the request and sends nothing, so the stall limit of 1 second ends it. The number
// in the message comes from that limit.
TEST_F(GraphLayer, AHungRequestFailsAsANetworkErrorAndGivesItsPermitBack) {
  Value routes = Value::object();
  routes["GET /v1.0/me/hang"] = J(R"([{"hang":true}])");
  fake_->script(routes);
  auto r = run(graph::get_json(link_, graph::url(link_, "/me/hang")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  EXPECT_EQ(r.error().to_string(), "Network error: Microsoft Graph didn't respond for 1 seconds");
  // The error path must return the permit as well; if it did not, four hung requests would block
  // the account's later ones for good.
  EXPECT_EQ(permits_.available(), graph::REQUEST_PERMITS);
}

TEST_F(GraphLayer, ASlowButMovingAnswerIsNotCutOff) {
  // Well over the 1-second stall limit in all, but never a second without a byte.
  Value routes = Value::object();
  // The pieces come a tenth of a second apart, so the limit has to start again with each of them.
  // The spaces are padding that JSON allows between tokens, which is why the parsed value shows
  // none of them.
  routes["GET /v1.0/me/slow"] = Value::array(
      {Value{{"trickle", Value::array({"{", "\"a\"", ":", "1", " ", " ", " ", " ", " ", " ", " ", " ", " ", "}"})},
             {"interval", 0.1}}});
  fake_->script(routes);
  auto r = run(graph::get_json(link_, graph::url(link_, "/me/slow")));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->dump(), R"({"a":1})");
}

// The cap is measured on the decoded body, so the reading has to stop while unpacking; a check on
// the length sent would let the second case through.
TEST_F(GraphLayer, AnAnswerIsReadOnlyUpToTheCapHoweverSmallOnTheWire) {
  // gzip makes a few hundred kilobytes on the wire into a body of any length once decoded.
  struct Case {
    const char* name;
    // The padding comes on top of a two-character "{}". With the cap less one as padding, the
    // decoded body is the cap plus one byte, the shortest that must fail.
    std::size_t spaces;
    bool read;
  };
  const Case cases[] = {
      {"a small answer", 1000, true},
      {"one past the cap", graph::MAX_ANSWER_BYTES - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Value routes = Value::object();
    routes["GET /v1.0/me/big"] = Value::array({Value{{"gzipSpaces", c.spaces}}});
    fake_->script(routes);
    auto r = run(graph::get_json(link_, graph::url(link_, "/me/big")));
    if (c.read) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(r->dump(), "{}");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
      EXPECT_NE(r.error().to_string().find("the answer is longer than"), std::string::npos) << r.error().to_string();
    }
    // Breaking off in the middle of a body must not cost a permit either.
    EXPECT_EQ(permits_.available(), graph::REQUEST_PERMITS);
  }
}

// A next link comes from the answer and is sent as it stands, with the bearer token, so it passes
// the same host check as the requests built here. The first half follows a good link to a second
// page; the second half tries links that must be refused.
TEST_F(GraphLayer, NextLinksAreFollowedOnlyOnTheGraphHost) {
  // Built on the fake's own origin, so it passes the check. Its query differs from the first
  // page's, which gives the two pages separate routes.
  const std::string next = fake_->base() + "/me/mailFolders?$top=250&$skiptoken=abc";
  Value routes = Value::object();
  Value first = Value::object();
  first["value"] = Value::array({J(R"({"id":"f1","displayName":"One"})")});
  first["@odata.nextLink"] = next;
  routes["GET /v1.0/me/mailFolders?$top=250"] = Value::array({Value{{"status", 200}, {"json", first}}});
  routes["GET /v1.0/me/mailFolders?$top=250&$skiptoken=abc"] =
      J(R"([{"status":200,"json":{"value":[{"id":"f2","displayName":"Two"}]}}])");
  fake_->script(routes);

  auto page1 = run(graph::get_json(link_, graph::url(link_, "/me/mailFolders?$top=250")));
  ASSERT_TRUE(page1);
  auto p1 = graph::Page::deserialize(*page1);
  ASSERT_TRUE(p1) << p1.error();
  // The link is dereferenced on the next line, so a page read without it has to end the test here.
  ASSERT_TRUE(p1->next_link);
  auto page2 = run(graph::get_json(link_, *p1->next_link));
  ASSERT_TRUE(page2) << page2.error().to_string();
  auto p2 = graph::Page::deserialize(*page2);
  ASSERT_TRUE(p2);
  EXPECT_FALSE(p2->next_link);
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  // The second page asked for its own token, as any other request does.
  EXPECT_EQ(log[1].authorization, "Bearer tok-2");

  // Links a hostile answer might give: none of them gets the token.
  const std::string foreign[] = {
      "https://evil.example/v1.0/me/mailFolders",
      "http://127.0.0.1:" + fake_->origin().substr(fake_->origin().rfind(':') + 1) + "/v1.0/me/mailFolders",
      "https://127.0.0.1:1/v1.0/me/mailFolders",
      "https://" + fake_->origin().substr(8) + "@evil.example/v1.0/me",
      "https://localhost:" + fake_->origin().substr(fake_->origin().rfind(':') + 1) + "/v1.0/me",
  };
  // The list changes one thing at a time: another host, plain http, another port, the right
  // address used as user info before a foreign host, and "localhost" in place of 127.0.0.1. The
  // last one reaches the same machine and is still refused, because the host is compared as text.
  for (const auto& url : foreign) {
    auto r = run(graph::get_json(link_, url));
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().to_string(),
              "Microsoft Graph pointed to an address outside Microsoft Graph; it wasn't followed.");
  }
  // Still the two requests from the paging above.
  EXPECT_EQ(fake_->log().size(), 2u);
  // The count has not moved either, so the address is checked before a token is asked for.
  EXPECT_EQ(tokens_, 2);
}

TEST_F(GraphLayer, ARedirectToAnotherHostDoesNotCarryTheToken) {
  const std::string port = fake_->origin().substr(fake_->origin().rfind(':') + 1);
  Value routes = Value::object();
  routes["GET /v1.0/me/moved"] =
      Value::array({Value{{"status", 302},
                          {"headers", Value{{"Location", "https://localhost:" + port + "/v1.0/me/landing"}}},
                          {"body", ""}}});
  routes["GET /v1.0/me/landing"] = J(R"([{"status":200,"json":{}}])");
  fake_->script(routes);
  auto r = run(graph::get_json(link_, graph::url(link_, "/me/moved")));
  EXPECT_TRUE(r) << r.error().to_string();
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].authorization, "Bearer tok-1");
  // The fake logs a request without the header as empty text.
  EXPECT_EQ(log[1].authorization, "");
}

// A bare path has no scheme or host, so it fails before the token hook is called, and with a
// different text from the one for a foreign address.
TEST_F(GraphLayer, AnUnparsableUrlIsNeverSent) {
  fake_->script(Value::object());
  auto r = run(graph::get_json(link_, "/me/messages"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), graph::NOT_REPEATABLE);
  EXPECT_TRUE(fake_->log().empty());
  EXPECT_EQ(tokens_, 0);
}

// With eight deletes and four permits, the fake's highest count of requests in flight must be
// exactly four. Fewer would mean that the deletes don't run side by side, more that the permits
// don't hold them back.
TEST_F(GraphLayer, NeverMoreThanFourRequestsOfAnAccountOnTheWire) {
  Value routes = Value::object();
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back("m" + std::to_string(i));
    // Each answer waits until four are in flight, so the most let through shows.
    routes["DELETE /v1.0/me/messages/m" + std::to_string(i)] = J(R"([{"status":204,"body":"","gate":4}])");
  }
  fake_->script(routes);
  // Must be set before the requests start. With the fixture's 1 second, a gated answer could be
  // taken for a hung one.
  link_.tuning.stall_limit = std::chrono::seconds(60);  // gated answers are silent for a while
  auto r = run(graph::delete_messages(link_, ids));
  EXPECT_TRUE(r) << r.error().to_string();
  int max_in_flight = 0;
  EXPECT_EQ(fake_->log(&max_in_flight).size(), 8u);
  EXPECT_EQ(max_in_flight, 4);
  EXPECT_EQ(permits_.available(), graph::REQUEST_PERMITS);
}

// A permit covers a request up to the head of its answer and not the reading of the body. Four
// long downloads therefore can't keep a short request waiting.
TEST_F(GraphLayer, APermitComesBackWithTheHeadWhileTheBodyIsStillComing) {
  Value routes = Value::object();
  routes["GET /v1.0/me/big"] = J(R"([{"status":200,"json":{"big":true},"holdBody":true}])");
  routes["GET /v1.0/me/small"] = J(R"([{"status":200,"json":{"small":true}}])");
  fake_->script(routes);
  link_.tuning.stall_limit = std::chrono::seconds(60);  // held bodies are silent for a while

  // Spawned with futures instead of run(), which would wait for the first answer, and that one
  // can't finish before the bodies are released.
  std::vector<std::future<core::Result<Value>>> big;
  for (int i = 0; i < 4; ++i)
    big.push_back(boost::asio::co_spawn(platform::runtime::Runtime::shared().executor(),
                                        graph::get_json(link_, graph::url(link_, "/me/big")), boost::asio::use_future));
  // Every permit has been taken, and every one of the four answers is past its head.
  ASSERT_EQ(fake_->wait_held(4), 4);

  // This is the fifth request with four permits. If permits were kept until the end of the body,
  // it would wait for one while the bodies wait for the release below, and the test would hang
  // until the stall limit.
  auto small = run(graph::get_json(link_, graph::url(link_, "/me/small")));
  ASSERT_TRUE(small) << small.error().to_string();
  EXPECT_EQ(small->dump(), R"({"small":true})");
  auto log = fake_->log();
  auto fifth = std::find_if(log.begin(), log.end(), [](const auto& e) { return e.path == "/v1.0/me/small"; });
  ASSERT_NE(fifth, log.end());
  EXPECT_EQ(fifth->held_bodies, 4);  // sent while the four bodies were still held back

  // Has to come before the futures are read, since get() blocks until its body has arrived.
  fake_->release_bodies();
  for (auto& f : big) {
    auto r = f.get();
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r->dump(), R"({"big":true})");
  }
  EXPECT_EQ(permits_.available(), graph::REQUEST_PERMITS);
}

// All ids are sent even when one fails, and the error follows the order of the ids given: "b="
// with its 404 is reported, not "c" with its 500. Three log entries for three ids also show that
// neither failure was repeated.
TEST_F(GraphLayer, DeleteReportsTheFirstFailedIdAfterSendingAll) {
  Value routes = Value::object();
  routes["DELETE /v1.0/me/messages/a"] = J(R"([{"status":204,"body":""}])");
  // The key has the id as it arrives, with "=" escaped.
  routes["DELETE /v1.0/me/messages/b%3D"] = J(R"([{"status":404,"json":{"error":{"message":"Gone."}}}])");
  routes["DELETE /v1.0/me/messages/c"] = J(R"([{"status":500,"json":{"error":{"message":"Broken."}}}])");
  fake_->script(routes);
  auto r = run(graph::delete_messages(link_, {"a", "b=", "c"}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Microsoft Graph (404 Not Found): Gone.");
  EXPECT_EQ(fake_->log().size(), 3u);

  // An empty list of ids succeeds without sending anything.
  fake_->script(Value::object());
  EXPECT_TRUE(run(graph::delete_messages(link_, {})));
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(GraphLayer, ListsAFolderPage) {
  // The arguments are the folder id, the offset and the page size, so 50 and 25 become $skip=50
  // and $top=25.
  auto url = graph::messages_url(link_, "AQMk=/x y", 50, 25);
  EXPECT_EQ(path(url),
            "/v1.0/me/mailFolders/AQMk%3D%2Fx%20y/messages?$select=id,subject,from,toRecipients,receivedDateTime,"
            "bodyPreview,isRead,flag,categories,hasAttachments,parentFolderId,conversationId,internetMessageHeaders"
            "&$expand=attachments($select=name,isInline)&$orderby=receivedDateTime desc&$top=25&$skip=50&$count=true");
  std::string sent = path(url);
  // The built URL still has a plain space in its sort order, and the address check turns it into
  // %20 before sending. The route key must match the sent form; 21 is the length of
  // "receivedDateTime desc".
  sent.replace(sent.find("receivedDateTime desc"), 21, "receivedDateTime%20desc");
  Value routes = Value::object();
  routes["GET " + sent] = J(R"([{"status":200,"json":{
      "@odata.context":"https://graph.microsoft.com/v1.0/$metadata#messages",
      "@odata.count":5000,
      "@odata.nextLink":"https://graph.microsoft.com/v1.0/next",
      "value":[
        {"id":"m1","subject":"Hello","from":{"emailAddress":{"name":"Ann","address":"ann@example.com"}},
         "toRecipients":[{"emailAddress":{"name":"","address":"me@example.com"}}],
         "receivedDateTime":"2024-05-01T10:00:00Z","bodyPreview":"Hi\r\n  there","isRead":false,
         "flag":{"flagStatus":"notFlagged"},"hasAttachments":false,"conversationId":"c1"},
        {"id":"m2","parentFolderId":"other"}
      ]}}])");
  fake_->script(routes);
  auto page = run(graph::list_messages(link_, "AQMk=/x y", 50, 25));
  ASSERT_TRUE(page) << page.error().to_string();
  // Taken from the service's count, not from the two messages on this page.
  EXPECT_EQ(page->total, 5000u);
  // Set because the answer has a next link. The link itself is not followed here, as the next page
  // is asked for by offset.
  EXPECT_TRUE(page->has_more);
  EXPECT_FALSE(page->sync);
  ASSERT_EQ(page->messages.size(), 2u);
  const auto& m = page->messages[0];
  EXPECT_EQ(m.id, "m1");
  // The first message names no parent folder, so it gets the id the caller listed, in its plain
  // form and not the escaped one from the URL.
  EXPECT_EQ(m.folder_id, "AQMk=/x y");
  EXPECT_EQ(m.from, (cache::EmailAddress{"Ann", "ann@example.com"}));
  // An empty display name is read as no name.
  EXPECT_EQ(m.to, (std::vector<cache::EmailAddress>{{std::nullopt, "me@example.com"}}));
  EXPECT_EQ(m.preview, "Hi there");
  EXPECT_TRUE(m.unread);
  EXPECT_EQ(m.thread_key, "c1");
  // A parentFolderId in the message wins over the listed folder.
  EXPECT_EQ(page->messages[1].folder_id, "other");
  EXPECT_EQ(page->messages[1].subject, "");
  // With isRead missing, a message counts as read.
  EXPECT_FALSE(page->messages[1].unread);
}

TEST_F(GraphLayer, AListingAnswerThatIsNoPageFailsWithAJsonError) {
  Value routes = Value::object();
  // The key is made from the same URL builder, with the space in " desc" (five characters)
  // replaced by the escape that goes over the wire.
  routes["GET " + path(graph::messages_url(link_, "f", 0, 10))
                      .replace(path(graph::messages_url(link_, "f", 0, 10)).find(" desc"), 5, "%20desc")] =
      J(R"([{"status":200,"json":{"@odata.count":1}}])");
  fake_->script(routes);
  auto page = run(graph::list_messages(link_, "f", 0, 10));
  ASSERT_FALSE(page);
  // The body parsed but lacks the list, so the failure is of the Json kind and carries the
  // reader's message with no prefix.
  EXPECT_EQ(page.error().kind(), AppError::Kind::Json);
  EXPECT_EQ(page.error().to_string(), "missing field `value`");
}

// One request goes out for each well-known name, and a name that fails is left out without failing
// the whole lookup. The map is kept in the cell, so a second call sends nothing.
TEST_F(GraphLayer, WellKnownFolderRolesAreKeptOnceAnyIsFound) {
  Value routes = Value::object();
  const char* ids[] = {"inbox", "sentitems", "drafts", "deleteditems", "junkemail"};
  for (const char* n : ids)
    routes[std::string("GET /v1.0/me/mailFolders/") + n + "?$select=id"] =
        Value::array({Value{{"status", 200}, {"json", Value{{"id", std::string("id-") + n}}}}});
  // archive: not there (404 from the fake)
  fake_->script(routes);
  providers::WellKnownFolders cell;
  auto map = run(graph::folder_roles(link_, cell));
  EXPECT_EQ(map.size(), 5u);
  EXPECT_EQ(map["id-inbox"], cache::FolderRole::Inbox);
  EXPECT_EQ(map["id-sentitems"], cache::FolderRole::Sent);
  EXPECT_EQ(map["id-drafts"], cache::FolderRole::Drafts);
  EXPECT_EQ(map["id-deleteditems"], cache::FolderRole::Trash);
  EXPECT_EQ(map["id-junkemail"], cache::FolderRole::Junk);
  // Five folders found plus the archive request that got a 404.
  EXPECT_EQ(fake_->log().size(), 6u);
  ASSERT_TRUE(cell.get());

  auto again = run(graph::folder_roles(link_, cell));
  EXPECT_EQ(again, map);
  EXPECT_EQ(fake_->log().size(), 6u);  // not asked again
}

// An empty result is not kept in the cell; otherwise one failed round would leave the account
// without folder roles for as long as the cell lives. The inbox does answer, but its id is a
// number and not text, so it counts as not found.
TEST_F(GraphLayer, WellKnownFolderRolesAreAskedAgainWhenNoneWasFound) {
  Value routes = Value::object();
  routes["GET /v1.0/me/mailFolders/inbox?$select=id"] = J(R"([{"status":200,"json":{"id":7}}])");
  fake_->script(routes);
  providers::WellKnownFolders cell;
  EXPECT_TRUE(run(graph::folder_roles(link_, cell)).empty());
  EXPECT_FALSE(cell.get());
  EXPECT_TRUE(run(graph::folder_roles(link_, cell)).empty());
  // Two rounds of six names.
  EXPECT_EQ(fake_->log().size(), 12u);
}

// The map is keyed by folder id, so two names for one folder leave a single entry. Archive comes
// after inbox in the lookup order and overwrites its role.
TEST_F(GraphLayer, TwoNamesWithOneIdTakeTheLaterRole) {
  Value routes = Value::object();
  routes["GET /v1.0/me/mailFolders/inbox?$select=id"] = J(R"([{"status":200,"json":{"id":"same"}}])");
  routes["GET /v1.0/me/mailFolders/archive?$select=id"] = J(R"([{"status":200,"json":{"id":"same"}}])");
  fake_->script(routes);
  auto map = run(graph::lookup_roles(link_));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map["same"], cache::FolderRole::Archive);
}

// Takes the token as an argument, so the fixture's token hook plays no part and the log shows the
// given text.
TEST_F(GraphLayer, MeReadsTheProfileWithTheGivenToken) {
  Value routes = Value::object();
  routes["GET /v1.0/me?$select=displayName,mail,userPrincipalName"] =
      J(R"([{"status":200,"json":{"mail":null,"userPrincipalName":"ann@contoso.example"}}])");
  fake_->script(routes);
  auto r = run(graph::me("signin-token", link_.tuning));
  ASSERT_TRUE(r) << r.error().to_string();
  // The pair is name and address. With "mail" null the principal name becomes the address, and
  // with no displayName that address serves as the name too.
  EXPECT_EQ(r->first, "ann@contoso.example");
  EXPECT_EQ(r->second, "ann@contoso.example");
  EXPECT_EQ(fake_->log().at(0).authorization, "Bearer signin-token");

  routes["GET /v1.0/me?$select=displayName,mail,userPrincipalName"] = J(R"([{"status":401,"json":{}}])");
  fake_->script(routes);
  auto denied = run(graph::me("bad", link_.tuning));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), AppError::Kind::Http);

  // Small on the wire, 2 MiB once unpacked: no profile is that long.
  routes["GET /v1.0/me?$select=displayName,mail,userPrincipalName"] = J(R"([{"gzipSpaces":2097152}])");
  fake_->script(routes);
  auto huge = run(graph::me("signin-token", link_.tuning));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind(), AppError::Kind::Http);
  EXPECT_NE(huge.error().to_string().find("the answer is longer than"), std::string::npos) << huge.error().to_string();
}

// The address is "mail" if that is text, else the principal name, else empty. Null or missing
// moves on to the next choice, but an empty string is text and is kept: "mail":"" gives an empty
// address though a principal name is there. The name is displayName if that is text, else the
// address found this way.
TEST(ProfileNames, MailThenPrincipalNameThenEmpty) {
  struct Case {
    const char* profile;
    std::string name, email;
  };
  const Case cases[] = {
      {R"({"displayName":"Ann","mail":"ann@x.example","userPrincipalName":"a@y.example"})", "Ann", "ann@x.example"},
      {R"({"mail":"","userPrincipalName":"a@y.example"})", "", ""},
      {R"({"mail":null,"userPrincipalName":"a@y.example"})", "a@y.example", "a@y.example"},
      {R"({"displayName":7})", "", ""},
      {R"([])", "", ""},
  };
  for (const auto& c : cases) {
    auto [name, email] = graph::profile_names(J(c.profile));
    EXPECT_EQ(name, c.name) << c.profile;
    EXPECT_EQ(email, c.email) << c.profile;
  }
}

// ---------------------------------------------------------------------------------------------
// Records and summaries

TEST(MessagePageTotals, CountElseOffsetPlusElements) {
  // The total is the service's count when there is one, else the offset plus the elements on this
  // page: 50 and 20 give 70. A null count is the same as none, so offset 7 with an empty list
  // gives 7.
  struct Case {
    const char* answer;
    std::uint32_t offset;
    std::uint32_t total;
    // Depends on the next link alone. In the third case the total is 1 while more follow, so a
    // total without a count is just the number known so far.
    bool has_more;
  };
  std::string twenty = "[";
  for (int i = 0; i < 20; ++i) twenty += (i ? ",{}" : "{}");
  twenty += "]";
  // This string and the next must outlive the table, which keeps pointers into them from c_str().
  const std::string without = R"({"value":)" + twenty + "}";
  const std::string with_next = R"({"value":[{}],"@odata.nextLink":"https://graph.microsoft.com/v1.0/x"})";
  const Case cases[] = {
      {R"({"value":[],"@odata.count":5000})", 50, 5000, false},
      {without.c_str(), 50, 70, false},
      {with_next.c_str(), 0, 1, true},
      {R"({"value":[],"@odata.nextLink":null,"@odata.count":null})", 7, 7, false},
  };
  for (const auto& c : cases) {
    auto page = graph::message_page(J(c.answer), "f", c.offset);
    ASSERT_TRUE(page) << c.answer;
    EXPECT_EQ(page->total, c.total) << c.answer;
    EXPECT_EQ(page->has_more, c.has_more) << c.answer;
  }
}

// A page is read from an object, where unknown members are ignored, or from an array holding the
// list, the next link and the count in that order. The array needs exactly three elements; null is
// fine for the last two, but leaving one out is not. The count must fit in 32 unsigned bits, so
// 4294967296 is the first value refused.
TEST(PageRead, ObjectsAndArraysWithTheCommonReaderMessages) {
  struct Case {
    const char* text;
    bool ok;
    std::optional<std::string> error;  // the exact message, where it matters
  };
  const Case cases[] = {
      {R"({"value":[1,2],"@odata.context":"x"})", true, {}},
      {R"([[1],"https://graph.microsoft.com/v1.0/n",3])", true, {}},
      {R"([[1],null,null])", true, {}},
      {R"({"@odata.count":3})", false, "missing field `value`"},
      {R"({"value":{}})", false, "invalid type: map, expected a sequence"},
      {R"({"value":[],"@odata.count":-1})", false, {}},
      {R"({"value":[],"@odata.count":1.5})", false, {}},
      {R"({"value":[],"@odata.count":4294967296})", false, {}},
      {R"({"value":[],"@odata.nextLink":5})", false, {}},
      {R"([[1],null])", false, {}},
      {R"([[1],null,null,4])", false, {}},
      {R"("page")", false, "invalid type: string \"page\", expected struct Page"},
  };
  for (const auto& c : cases) {
    auto p = graph::Page::deserialize(J(c.text));
    EXPECT_EQ(p.has_value(), c.ok) << c.text;
    if (c.error && !p) {
      EXPECT_EQ(p.error(), *c.error) << c.text;
    }
  }
}

// A missing count becomes 0, but a count that is present must be a whole number from 0 to
// 4294967295. Null is an error here, unlike the count of a page. The array form takes the members
// in the order id, name, unread, total, children.
TEST(GraphFolderRead, CountsDefaultToZeroAndMustBeUnsigned32) {
  struct Case {
    const char* text;
    std::optional<graph::GraphFolder> expected;  // none: a JSON error
  };
  const Case cases[] = {
      {R"({"id":"a","displayName":"Inbox","unreadItemCount":3,"totalItemCount":9,"childFolderCount":1,"x":[]})",
       graph::GraphFolder{"a", "Inbox", 3, 9, 1}},
      {R"({"id":"a","displayName":"Inbox"})", graph::GraphFolder{"a", "Inbox", 0, 0, 0}},
      {R"(["a","Inbox",1,2,0])", graph::GraphFolder{"a", "Inbox", 1, 2, 0}},
      {R"({"id":"a","displayName":"Inbox","totalItemCount":4294967295})",
       graph::GraphFolder{"a", "Inbox", 0, 4294967295u, 0}},
      {R"({"id":"a","displayName":"Inbox","unreadItemCount":null})", std::nullopt},
      {R"({"id":"a","displayName":"Inbox","unreadItemCount":-1})", std::nullopt},
      {R"({"id":"a","displayName":"Inbox","unreadItemCount":1.5})", std::nullopt},
      {R"({"id":"a","displayName":"Inbox","totalItemCount":4294967296})", std::nullopt},
      {R"({"displayName":"Inbox"})", std::nullopt},
      {R"({"id":"a"})", std::nullopt},
      {R"("a")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto f = graph::GraphFolder::deserialize(J(c.text));
    if (c.expected) {
      ASSERT_TRUE(f) << c.text << ": " << f.error();
      EXPECT_EQ(*f, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(f) << c.text;
    }
  }
  EXPECT_EQ(graph::GraphFolder::deserialize(J(R"({"id":"a"})")).error(), "missing field `displayName`");
  EXPECT_EQ(graph::GraphFolder::deserialize(J(R"("a")")).error(),
            "invalid type: string \"a\", expected struct GraphFolder");

  // One unreadable folder fails the whole page: the first is fine, the second has a null count,
  // and no partial list comes back.
  graph::Page page;
  page.value = {J(R"({"id":"a","displayName":"A"})"), J(R"({"id":"b","displayName":"B","childFolderCount":null})")};
  EXPECT_FALSE(graph::read_folders(page));
}

// The index runs from 0 to 6 and the name must match in full apart from letter case. Nothing is
// trimmed, so a trailing space is no match, and neither is the spelling "Grey".
TEST(ColorCategories, SevenNamesIgnoringCase) {
  EXPECT_EQ(graph::color_category_index("Red category"), 0);
  EXPECT_EQ(graph::color_category_index("blue CATEGORY"), 4);
  EXPECT_EQ(graph::color_category_index("Gray category"), 6);
  EXPECT_EQ(graph::color_category_index("Grey category"), std::nullopt);
  EXPECT_EQ(graph::color_category_index("Red category "), std::nullopt);
  // The way back from index to name, in the spelling with a capital first letter.
  EXPECT_EQ(graph::color_category_name(5), "Purple category");
}

struct SummaryCase {
  const char* name;
  const char* message;
  // A function for each case, because a case checks just the few members its message is about.
  std::function<void(const cache::MessageSummary&)> check;
};

// to_summary returns a plain summary and no error, so a member that is missing or of the wrong
// type has to turn into a default. That way one odd message can't fail the listing it is part of.
TEST(ToSummary, MembersTakeTheirDefaultsAndRules) {
  using cache::FlagColor;
  using cache::MailKind;
  const SummaryCase cases[] = {
      {"empty object", "{}",
       [](const cache::MessageSummary& s) {
         EXPECT_EQ(s.id, "");
         EXPECT_EQ(s.folder_id, "listed");
         EXPECT_FALSE(s.from);
         EXPECT_FALSE(s.date);
         // Unread needs an explicit isRead of false; nothing said means read.
         EXPECT_FALSE(s.unread);
         EXPECT_FALSE(s.flagged);
         EXPECT_FALSE(s.flag_color);
         EXPECT_FALSE(s.thread_key);
         EXPECT_FALSE(s.logo_domain);
         EXPECT_FALSE(s.mail_kind);
       }},
      {"not an object", "[1,2]", [](const cache::MessageSummary& s) { EXPECT_EQ(s.folder_id, "listed"); }},
      {"flag colour from categories",
       R"({"flag":{"flagStatus":"flagged"},"categories":["Work","blue category","Red category"]})",
       [](const cache::MessageSummary& s) {
         EXPECT_TRUE(s.flagged);
         // The first category that names a colour wins: "Work" is passed over, blue is taken, and
         // the red one after it no longer counts.
         EXPECT_EQ(s.flag_color, FlagColor::Blue);
       }},
      {"flagged without categories", R"({"flag":{"flagStatus":"flagged"}})",
       [](const cache::MessageSummary& s) { EXPECT_EQ(s.flag_color, FlagColor::Red); }},
      {"flagged with categories not a list", R"({"flag":{"flagStatus":"flagged"},"categories":"Blue category"})",
       [](const cache::MessageSummary& s) { EXPECT_EQ(s.flag_color, FlagColor::Red); }},
      {"complete is not flagged", R"({"flag":{"flagStatus":"complete"},"categories":["Green category"]})",
       [](const cache::MessageSummary& s) {
         // Only "flagged" sets the flag. The colour depends on it, so the green category is
         // ignored here.
         EXPECT_FALSE(s.flagged);
         EXPECT_FALSE(s.flag_color);
       }},
      {"flag status is case-sensitive", R"({"flag":{"flagStatus":"Flagged"}})",
       [](const cache::MessageSummary& s) { EXPECT_FALSE(s.flagged); }},
      {"empty sender name and recipients without address",
       R"({"from":{"emailAddress":{"name":"","address":"a@x.example"}},
           "toRecipients":[{"emailAddress":{"name":"B","address":"b@x.example"}},{"x":1},
                           {"emailAddress":{"name":"C"}},{"emailAddress":{"address":""}}]})",
       [](const cache::MessageSummary& s) {
         EXPECT_EQ(s.from, (cache::EmailAddress{std::nullopt, "a@x.example"}));
         // Two of the four recipients remain. Those without an address member are dropped, while
         // an address that is present but empty is kept as it is.
         EXPECT_EQ(s.to, (std::vector<cache::EmailAddress>{{"B", "b@x.example"}, {std::nullopt, ""}}));
       }},
      {"inline attachments are not named",
       R"({"hasAttachments":false,"attachments":[{"name":"a.pdf","isInline":false},{"name":"logo.png","isInline":true},
           {"name":""},{"isInline":false},{"name":7}]})",
       [](const cache::MessageSummary& s) {
         // Follows the service's hasAttachments alone, even though the list below it names a file.
         EXPECT_FALSE(s.has_attachments);
         // An entry without isInline counts as not inline, and an empty name is kept. The entries
         // with no name or with a number for a name are left out.
         EXPECT_EQ(s.attachment_names, (std::vector<std::string>{"a.pdf", ""}));
       }},
      {"preview on one line", "{\"bodyPreview\":\"  Dear Ann,\\r\\n\\r\\n  see\\u00a0you\\u2003soon\\t \"}",
       [](const cache::MessageSummary& s) { EXPECT_EQ(s.preview, "Dear Ann, see you soon"); }},
      {"read state needs the boolean", R"({"isRead":"false","hasAttachments":"true"})",
       [](const cache::MessageSummary& s) {
         // The text "false" is not the boolean, so it does not make the message unread, just as
         // "true" below does not give it attachments.
         EXPECT_FALSE(s.unread);
         EXPECT_FALSE(s.has_attachments);
       }},
      {"newsletter by List-Unsubscribe despite Auto-Submitted no",
       R"({"subject":"Our spring catalogue","from":{"emailAddress":{"address":"shop@news.example"}},
           "internetMessageHeaders":[{"name":"Auto-Submitted","value":"no"},
                                     {"name":"List-Unsubscribe","value":"<https://news.example/u>"}]})",
       [](const cache::MessageSummary& s) {
         // An Auto-Submitted value of "no" says the mail was not sent automatically, so it must
         // not stop List-Unsubscribe from deciding.
         EXPECT_EQ(s.mail_kind, MailKind::Newsletter);
         EXPECT_TRUE(s.mail_kind_reason);
       }},
      {"the first Auto-Submitted header counts",
       R"({"subject":"Hello","from":{"emailAddress":{"address":"robot@x.example"}},
           "internetMessageHeaders":[{"name":"auto-submitted","value":"auto-generated"},
                                     {"name":"Auto-Submitted","value":"no"}]})",
       [](const cache::MessageSummary& s) {
         EXPECT_EQ(s.mail_kind, MailKind::Notification);
         EXPECT_EQ(s.mail_kind_reason, "Sent automatically (Auto-Submitted)");
       }},
      {"logo domain from a DMARC pass",
       R"({"from":{"emailAddress":{"address":"news@mail.brand.example"}},
           "internetMessageHeaders":[{"name":"Authentication-Results",
             "value":"mx.microsoft.com; dmarc=pass header.from=mail.brand.example"},{"name":"X","value":"y"}]})",
       [](const cache::MessageSummary& s) { EXPECT_EQ(s.logo_domain, "mail.brand.example"); }},
      {"no logo domain without headers", R"({"from":{"emailAddress":{"address":"news@brand.example"}}})",
       [](const cache::MessageSummary& s) { EXPECT_FALSE(s.logo_domain); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second argument is the folder being listed, used when the message names no parent
    // folder.
    c.check(graph::to_summary(J(c.message), "listed"));
  }
}

}  // namespace
