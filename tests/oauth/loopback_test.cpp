// The loopback sign-in: PKCE texts, the authorisation URL, the reading of redirect requests, and
// whole flows against a real listener, with the test playing the browser (raw HTTP requests) and
// the loopback token endpoint fake answering the code exchange.
#include "oauth/loopback.hpp"

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "peers/https_fake.hpp"
#include "support/browser.hpp"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test_support::browser_get;
using test_support::http_request;

namespace {

// Installed before GLib reads the XDG folders: the system's default handler is the recorder.
test_support::RecorderHome& recorder() {
  // A function-local static is built on the first call and lives until the program ends, so all
  // callers share one home and one list of opened URLs.
  static test_support::RecorderHome home;
  return home;
}
// The comma expression calls recorder() while the globals are initialised, before main and so
// before the first test. The constant itself is not read, hence maybe_unused.
[[maybe_unused]] const bool kRecorderInstalled = (recorder(), true);

}  // namespace

// ---------------------------------------------------------------------------------------------
// Random texts

TEST(Pkce, TokensAre43UrlSafeCharactersAndDiffer) {
  // The set collects the tokens, so a repeated one would leave fewer than 50 entries at the end.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = oauth::random_token();
    // 43 characters is the length of 32 bytes in base64url without padding: 256 bits at 6 bits a
    // character make 42.67, rounded up.
    ASSERT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

// The challenge is the SHA-256 digest of the verifier's text. A digest has 32 bytes whatever the
// verifier is, so the challenge is 43 characters long as well.
TEST(Pkce, ChallengeIsBase64UrlOfSha256) {
  // The example pair of RFC 7636, appendix B.
  EXPECT_EQ(oauth::pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  EXPECT_EQ(oauth::pkce_challenge(oauth::random_token()).size(), 43u);
}

// ---------------------------------------------------------------------------------------------
// The authorisation URL

TEST(AuthorizationUrl, PairsInTheirFixedOrder) {
  // The space in the client ID shows how values are encoded: a space becomes '+', while ':' and
  // '/' in the redirect URI become %3A and %2F. The provider's own pair, prompt=select_account,
  // follows the fixed ones.
  auto ms = oauth::microsoft_config("client 1", "contoso.onmicrosoft.com");
  auto url = oauth::authorization_url(ms, "http://localhost:4711", "STATE", "CHAL");
  ASSERT_TRUE(url) << url.error().to_string();
  EXPECT_EQ(*url,
            "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/authorize?client_id=client+1&"
            "response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A4711&scope=offline_access+openid+profile+"
            "email+User.Read+Mail.ReadWrite+Mail.Send&state=STATE&code_challenge=CHAL&code_challenge_method=S256&"
            "prompt=select_account");

  auto google = oauth::google_config("g", "s");
  // This configuration has a client secret, so the search for client_secret in the URL below is a
  // real check and not one that passes for want of a secret. The config's extra pairs come last,
  // in their own order.
  auto gurl = oauth::authorization_url(google, "http://localhost:1", "S", "C");
  ASSERT_TRUE(gurl);
  EXPECT_TRUE(gurl->ends_with("&code_challenge_method=S256&access_type=offline&prompt=consent")) << *gurl;
  EXPECT_EQ(gurl->find("client_secret"), std::string::npos) << "the secret never goes to the browser";

  // The hint is appended after the extra pairs. Its '+' has to become %2B, because a bare plus in
  // a query is read as a space and would name another mailbox.
  auto hinted =
      oauth::authorization_url(oauth::set_login_hint(google, "me+x@gmail.com"), "http://localhost:1", "S", "C");
  ASSERT_TRUE(hinted);
  EXPECT_TRUE(hinted->ends_with("&access_type=offline&prompt=consent&login_hint=me%2Bx%40gmail.com")) << *hinted;
}

TEST(AuthorizationUrl, ExistingQueryAndBadAddresses) {
  oauth::OAuthConfig c = oauth::google_config("g", std::nullopt);
  c.auth_url = "https://127.0.0.1:9/auth?tenant=x";
  // The address already has a query, so the new pairs are joined to it with '&' and the tenant
  // pair stays in front. A second '?' would make the pairs part of the tenant's value.
  auto url = oauth::authorization_url(c, "http://localhost:1", "S", "C");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("https://127.0.0.1:9/auth?tenant=x&client_id=g&")) << *url;

  // In turn: no URL at all, no scheme or host, a scheme a browser sign-in cannot use, and a
  // fragment. Pairs appended after a '#' would belong to the fragment, which a browser does not
  // send to the server.
  for (const char* bad : {"not a url", "/relative/path", "ftp://host/x", "https://host/x#frag"}) {
    c.auth_url = bad;
    auto r = oauth::authorization_url(c, "http://localhost:1", "S", "C");
    // The assertion ends the test if the address was accepted, so error() below is only asked of a
    // failed result.
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind(), core::AppError::Kind::Message);
  }
}

// ---------------------------------------------------------------------------------------------
// Reading a redirect request

TEST(RedirectRequest, PairsOfTheRequestLine) {
  struct Case {
    const char* head;
    // No value means that the request line has no target to read. An empty map means that it was
    // read and carried no pairs.
    std::optional<oauth::RedirectPairs> pairs;
  };
  // Worked cases: for a=1&a=2 the last value wins. In a+b%20c%2 both '+' and %20 become spaces,
  // the cut-off escape %2 stays as it is, and x without '=' gets an empty value. %FF is not valid
  // UTF-8 and turns into U+FFFD (EF BF BD), %41 is 'A', and the text from '#' on is dropped. That
  // expected value is written as two literals because a hex escape would take the following A as
  // one more digit. Tabs separate the parts as spaces do, and a bare newline ends the line.
  const Case cases[] = {
      {"GET /?code=abc&state=s1 HTTP/1.1\r\nHost: x\r\n\r\n", oauth::RedirectPairs{{"code", "abc"}, {"state", "s1"}}},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", oauth::RedirectPairs{}},
      {"GET /? HTTP/1.1\r\n\r\n", oauth::RedirectPairs{}},
      {"GET /?&& HTTP/1.1\r\n\r\n", oauth::RedirectPairs{}},
      {"GET /?a=1&a=2 HTTP/1.1\r\n", oauth::RedirectPairs{{"a", "2"}}},
      {"GET /?e=a+b%20c%2&x HTTP/1.1\r\n", oauth::RedirectPairs{{"e", "a b c%2"}, {"x", ""}}},
      {"GET /?k=%FF%41#frag=1 HTTP/1.1\r\n", oauth::RedirectPairs{{"k",
                                                                   "\xEF\xBF\xBD"
                                                                   "A"}}},
      {"GET\t /?a=b\tHTTP/1.1\n\n", oauth::RedirectPairs{{"a", "b"}}},
      {"GET\r\n\r\n", std::nullopt},
      {"", std::nullopt},
      {"\r\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::request_pairs(c.head), c.pairs) << c.head;
}

TEST(RedirectRequest, LongLinesAreCutAtTheHeadLimit) {
  // The code value alone is longer than the limit, so the cut falls inside it and the " HTTP/1.1"
  // after it is lost. The pairs must be readable all the same.
  std::string head = "GET /?state=s&code=" + std::string(20000, 'x') + " HTTP/1.1\r\n\r\n";
  auto pairs = oauth::request_pairs(head);
  ASSERT_TRUE(pairs);
  // The prefix is 19 characters long, so the code keeps kMaxRequestHead - 19 of its 20000. This
  // holds only while the limit is at most 20019.
  EXPECT_EQ((*pairs)["code"].size(), oauth::kMaxRequestHead - std::string("GET /?state=s&code=").size());
}

TEST(RedirectRequest, OnlyTheFlowsOwnStateDecides) {
  using P = oauth::RedirectPairs;
  // The code and the error are both empty for a request that must be ignored. At most one of them
  // is set in a row.
  struct Case {
    const char* name;
    P pairs;
    std::optional<std::string> code;  // the decided code
    const char* error;                // or the decided error; neither: not ours
  };
  // Where the state matches, a description is preferred to the bare error name, and a request with
  // neither code nor error is itself a failure. Where it is absent or different, even an error is
  // ignored. The row other_state sends "s" for "S": the comparison minds the case.
  const Case cases[] = {
      {"code", P{{"code", "c1"}, {"state", "S"}}, "c1", nullptr},
      {"error_with_description", P{{"error", "access_denied"}, {"error_description", "User said no"}, {"state", "S"}},
       std::nullopt, "Authentication failed: User said no"},
      {"error_without_description", P{{"error", "access_denied"}, {"state", "S"}}, std::nullopt,
       "Authentication failed: access_denied"},
      {"no_code", P{{"state", "S"}}, std::nullopt, "Authentication failed: No authorization code"},
      {"no_state", P{{"code", "c1"}}, std::nullopt, nullptr},
      {"other_state", P{{"code", "c1"}, {"state", "s"}}, std::nullopt, nullptr},
      {"error_without_state", P{{"error", "x"}, {"error_description", "steered"}}, std::nullopt, nullptr},
      {"error_with_other_state", P{{"error", "x"}, {"state", "T"}}, std::nullopt, nullptr},
      {"unrelated_pair", P{{"x", "1"}}, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    // The answer has two layers. An empty outer value says that the request is not this flow's;
    // otherwise the inner result holds the code or the error that ends the sign-in.
    auto d = oauth::decide_redirect(c.pairs, "S");
    if (!c.code && !c.error) {
      EXPECT_FALSE(d) << c.name;
      // There is no inner result to look at here, and the checks below would dereference an empty
      // value.
      continue;
    }
    ASSERT_TRUE(d) << c.name;
    if (c.code) {
      ASSERT_TRUE(*d) << c.name;
      EXPECT_EQ(**d, *c.code);
    } else {
      ASSERT_FALSE(*d) << c.name;
      EXPECT_EQ(d->error().to_string(), c.error);
    }
  }
}

TEST(RedirectRequest, AnswerPages) {
  std::string ok = oauth::sign_in_answer(true);
  const std::string page =
      "<!doctype html><meta charset=utf-8><title>Larkpost</title><body style=\"font:16px -apple-system,Segoe "
      "UI,sans-serif;display:grid;place-items:center;height:90vh\"><p>You're signed in. You can close this tab and "
      "return to Larkpost.</p></body>";
  // The whole answer is compared, with the length computed from the page, so a change to the
  // page's wording has to be made in this test too.
  EXPECT_EQ(ok, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                    std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
  EXPECT_NE(oauth::sign_in_answer(false).find("<p>Sign-in failed. Return to Larkpost for details.</p>"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Whole flows

namespace {

// Runs a sign-in on background threads while the test thread acts as the browser. start() launches
// the flow, the opener from settings() passes the URL on through opened_, and opened_url() waits
// for it. The test then sends requests to the port named in that URL and reads the outcome from
// the future. The token endpoint fake is shared by the suite; the event loop, threads and promise
// are new for each test.
class Flow : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new peers::HttpsFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // The work guard is already in place, so run() does not return for lack of work before the
    // first flow is started. The second thread lets handlers of two connections or flows run at
    // the same time.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // The guard has to go before the join: while it exists, run() does not return and join() would
    // wait for ever. Without it, run() returns when the last pending operation has ended, so a
    // flow still waiting delays the end of its test.
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  oauth::OAuthConfig config() {
    oauth::OAuthConfig c = oauth::google_config("client-1", "s3cret");
    // No test sends a request to this address. It only has to be a well-formed URL whose query the
    // tests can take apart.
    c.auth_url = "https://127.0.0.1:9/o/oauth2/v2/auth";
    c.token_url = fake_->url("/token");
    return c;
  }

  // Settings whose opener hands the URL to the test (nothing when `opener_error` is set).
  oauth::SignInSettings settings(std::chrono::steady_clock::duration wait = 20s,
                                 std::optional<std::string> opener_error = std::nullopt) {
    oauth::SignInSettings s;
    // The time allowed for the whole sign-in, while serve.request below limits a single
    // connection. It is kept short here so that a silent connection is dropped soon.
    s.wait = wait;
    s.serve.request = 400ms;
    // The fake's certificate comes from its own authority, which the system's roots do not
    // contain. Without this the code exchange would fail in the TLS handshake.
    s.token.extra_roots_pem = fake_->ca_pem();
    // The opener holds a pointer to the fixture, which is valid because TearDown joins the threads
    // before the fixture is destroyed. A promise takes one value only, so a second flow in the
    // same test needs an opener of its own.
    s.open = [this, opener_error](const std::string& url) -> std::expected<void, std::string> {
      if (opener_error) return std::unexpected(*opener_error);
      opened_.set_value(url);
      return {};
    };
    return s;
  }

  std::future<core::Result<oauth::TokenSet>> start(oauth::OAuthConfig c, oauth::SignInSettings s) {
    // The wrapper takes its arguments by value, so they live in the coroutine's frame until the
    // flow has ended and callers may pass temporaries. The lambda captures nothing: it is
    // destroyed when start() returns, long before the coroutine finishes, and captures would be
    // destroyed with it.
    auto flow = [](oauth::OAuthConfig c, oauth::SignInSettings s) -> asio::awaitable<core::Result<oauth::TokenSet>> {
      co_return co_await oauth::authorize_loopback(c, s);
    };
    return asio::co_spawn(io_, flow(std::move(c), std::move(s)), asio::use_future);
  }

  std::string opened_url() {
    // The future of a promise can be taken once, so a test calls this once and keeps the URL.
    auto f = opened_.get_future();
    EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
    return f.get();
  }

  // Asks the fake for the form it received last and returns one member of it. A failed request, an
  // unreadable answer and an absent member all give the empty text.
  std::string last_form(const std::string& name) {
    platform::http::ClientOptions o;
    o.roots_pem = fake_->ca_pem();
    platform::http::Client client(io_.get_executor(), o);
    platform::http::Request r;
    r.url = fake_->url("/last");
    // Waiting here also keeps the client and the request, both locals, alive until the coroutine
    // has finished with them.
    auto resp = asio::co_spawn(io_, client.send(r), asio::use_future).get();
    if (!resp) return "";
    auto v = platform::json::parse(resp->body);
    if (!v || !v->contains(name)) return "";
    return (*v)[name].get<std::string>();
  }

  static peers::HttpsFake* fake_;
  std::promise<std::string> opened_;
  asio::io_context io_;
  // Declared after io_ because members are initialised in order and the guard needs a finished
  // context.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

peers::HttpsFake* Flow::fake_ = nullptr;

// Builds the path the provider would redirect to. Without a given state it takes the one from the
// URL, which is URL-safe and needs no escaping; the code is inserted as it is, so it must be
// URL-safe too.
std::string redirect_target(const std::string& url, const std::string& code, std::optional<std::string> state = {}) {
  auto pairs = test_support::url_pairs(url);
  return "/?code=" + code + "&state=" + (state ? *state : pairs["state"]);
}

// Both pages are sent with status 200, so only the sentence in the page tells success from
// failure.
bool is_success_page(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.find("You're signed in.") != std::string::npos;
}
bool is_failure_page(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.find("Sign-in failed.") != std::string::npos;
}

}  // namespace

// One flow receives all the strays first and the real redirect last, so any stray that ended or
// changed the sign-in would show in the final token set.
TEST_F(Flow, StrayRequestsNeitherEndNorSteerTheSignIn) {
  auto result = start(config(), settings());
  std::string url = opened_url();
  int port = test_support::redirect_port(url);
  auto pairs = test_support::url_pairs(url);
  EXPECT_EQ(pairs["redirect_uri"], "http://localhost:" + std::to_string(port));
  EXPECT_EQ(pairs["state"].size(), 43u);
  EXPECT_EQ(pairs["code_challenge"].size(), 43u);

  // A connection that says nothing is dropped after its time limit and holds nobody up.
  int silent = test_support::connect_loopback(port);
  ASSERT_GE(silent, 0);
  // Opened and closed without data: no answer.
  close(test_support::connect_loopback(port));
  // The site icon: 404, and the wait goes on.
  EXPECT_EQ(browser_get(port, "/favicon.ico"), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  // Another program's guesses: no state, another state, an error without the state.
  EXPECT_TRUE(is_failure_page(browser_get(port, "/?code=evil")));
  // A guess of the right length and alphabet, so it is the comparison itself that rejects it and
  // not a check of the form.
  EXPECT_TRUE(is_failure_page(browser_get(port, "/?code=evil&state=" + std::string(43, 'A'))));
  EXPECT_TRUE(is_failure_page(browser_get(port, "/?error=access_denied&error_description=gotcha")));
  // A wait of zero only polls: timeout means that the flow has produced no result yet.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "the sign-in is still waiting";

  // The browser's redirect, its head arriving in three reads.
  std::string target = redirect_target(url, "code-ok");
  // The first cut falls inside the code, after "/?code=cod", and the second inside the Host
  // header. An answer based on the first read alone would see a wrong code and no state.
  std::string answer = http_request(
      port, {"GET " + target.substr(0, 10), target.substr(10) + " HTTP/1.1\r\nHost: local", "host\r\n\r\n"});
  EXPECT_TRUE(is_success_page(answer)) << answer;
  // Held open until now, so the redirect above was answered while this client had still sent
  // nothing.
  close(silent);

  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto set = result.get();
  ASSERT_TRUE(set) << set.error().to_string();
  EXPECT_EQ(set->refresh_token, "rt-ok");
  EXPECT_EQ(set->scope, "mail openid");

  // The exchange carried the code, the same redirect URI and the verifier of the challenge.
  EXPECT_EQ(last_form("grant_type"), "authorization_code");
  EXPECT_EQ(last_form("code"), "code-ok");
  EXPECT_EQ(last_form("redirect_uri"), pairs["redirect_uri"]);
  // The verifier does not appear in the browser's URL. Hashing the one sent to the token endpoint
  // must give back the challenge from that URL.
  EXPECT_EQ(oauth::pkce_challenge(last_form("code_verifier")), pairs["code_challenge"]);
  EXPECT_EQ(last_form("client_secret"), "s3cret");

  // The listener is closed once the flow ends.
  EXPECT_EQ(test_support::connect_loopback(port), -1);
}

// Local connections that say nothing never hold up the redirect: each is served on its own, and
// those still open when the sign-in ends are closed with it.
TEST_F(Flow, IdleConnectionsDoNotHoldUpTheRedirect) {
  // Both limits are set far above the 20 seconds the test waits below, so neither can expire and
  // free the redirect by itself.
  oauth::SignInSettings s = settings(120s);
  s.serve.request = 60s;  // one idle connection alone would hold a one-at-a-time server this long
  auto result = start(config(), s);
  std::string url = opened_url();
  int port = test_support::redirect_port(url);
  std::vector<int> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(test_support::connect_loopback(port));
    ASSERT_GE(idle.back(), 0);
  }
  // The request runs on its own thread so that the test can put a bound on the wait. The
  // destructor of a future from std::async waits for that thread, so the idle sockets are closed
  // before any assertion may leave the test.
  auto answer = std::async(std::launch::async, [&] { return browser_get(port, redirect_target(url, "code-ok")); });
  // A bound far below the idle connections' own limit.
  const bool answered = answer.wait_for(20s) == std::future_status::ready;
  const bool signed_in = result.wait_for(20s) == std::future_status::ready;
  // Each idle connection is closed by the listener once the sign-in has ended.
  std::vector<ssize_t> reads;
  for (int fd : idle) {
    timeval limit{20, 0};
    // Bounds the read below, which would otherwise block for as long as the listener kept the
    // connection open.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    // recv gives 0 when the other side has closed and -1 when the limit ran out. If the sign-in
    // has not ended there is no close to wait for, so -1 is recorded at once.
    reads.push_back(signed_in ? recv(fd, &byte, 1, 0) : -1);
    close(fd);  // ends the wait of a server that serves one connection at a time
  }
  ASSERT_TRUE(answered) << "the redirect waited for the idle connections";
  EXPECT_TRUE(is_success_page(answer.get()));
  ASSERT_TRUE(signed_in);
  auto set = result.get();
  ASSERT_TRUE(set) << set.error().to_string();
  EXPECT_EQ(set->refresh_token, "rt-ok");
  // One zero is expected for each idle connection: closed by the listener, not timed out.
  EXPECT_EQ(reads, std::vector<ssize_t>(idle.size(), 0));
}

// The state makes this error the flow's own, unlike the stray errors. The '+' signs in the
// description are decoded before it becomes the text of the result.
TEST_F(Flow, ProviderErrorWithTheStateEndsTheSignIn) {
  auto result = start(config(), settings());
  std::string url = opened_url();
  int port = test_support::redirect_port(url);
  std::string state = test_support::url_pairs(url)["state"];
  EXPECT_TRUE(
      is_failure_page(browser_get(port, "/?error=access_denied&error_description=The+user+declined.&state=" + state)));
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto set = result.get();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(), "Authentication failed: The user declined.");
}

// A matching state with neither code nor error ends the sign-in at once; it is not treated as a
// stray request.
TEST_F(Flow, RedirectWithoutCode) {
  auto result = start(config(), settings());
  std::string url = opened_url();
  int port = test_support::redirect_port(url);
  EXPECT_TRUE(is_failure_page(browser_get(port, "/?state=" + test_support::url_pairs(url)["state"])));
  auto set = result.get();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(), "Authentication failed: No authorization code");
}

TEST_F(Flow, ExchangeFailureIsTheFlowsResult) {
  auto result = start(config(), settings());
  std::string url = opened_url();
  // The page reports only that a code arrived with the right state. The failed exchange shows in
  // the flow's result, not in the browser.
  EXPECT_TRUE(is_success_page(browser_get(test_support::redirect_port(url), redirect_target(url, "code-invalid"))));
  auto set = result.get();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(), "Authentication failed: invalid_grant");
}

TEST_F(Flow, IPv6LoopbackOnTheSamePort) {
  auto result = start(config(), settings());
  std::string url = opened_url();
  int port = test_support::redirect_port(url);
  int probe = test_support::connect_loopback(port, true);
  // The sign-in is completed even when the test is about to be skipped, because a flow left
  // waiting would hold up the join in TearDown.
  if (probe < 0) {
    // No IPv6 loopback here: the IPv4 listener alone serves.
    EXPECT_TRUE(is_success_page(browser_get(port, redirect_target(url, "code-ok"))));
    ASSERT_TRUE(result.get());
    GTEST_SKIP() << "no IPv6 loopback on this system";
  }
  close(probe);
  EXPECT_EQ(browser_get(port, "/favicon.ico", true), std::string(oauth::kNotFoundAnswer));
  EXPECT_TRUE(is_success_page(browser_get(port, redirect_target(url, "code-ok"), true)));
  auto set = result.get();
  ASSERT_TRUE(set) << set.error().to_string();
}

TEST_F(Flow, TimesOutWhenNoRedirectComes) {
  auto result = start(config(), settings(600ms));
  std::string url = opened_url();
  int port = test_support::redirect_port(url);
  // The stray request must neither end the wait early nor replace the timeout error. It has to be
  // sent within the 600 ms, while the listener still exists.
  EXPECT_TRUE(is_failure_page(browser_get(port, "/?code=x&state=wrong")));
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  auto set = result.get();
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().to_string(), "Authentication failed: Timed out waiting for sign-in");
  EXPECT_EQ(test_support::connect_loopback(port), -1);
}

TEST_F(Flow, OpenerAndAddressFailures) {
  // The opener's text becomes the error unchanged, without the "Authentication failed: " in front
  // that other failures have. opened_url() is not used here, since this opener never sets the
  // promise.
  auto failed = start(config(), settings(20s, "no browser here")).get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "no browser here");

  oauth::OAuthConfig bad = config();
  bad.auth_url = "::nonsense";
  auto refused = start(bad, settings()).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::AppError::Kind::Message);
}

TEST_F(Flow, TheSystemsDefaultHandlerOpensTheUrl) {
  oauth::SignInSettings s = settings();
  s.open = nullptr;  // the real opener: the recorder is the default handler of this home
  // The recorder is shared by the whole program, so the test waits for one URL more than it held
  // before and does not rely on an empty list.
  std::size_t before = recorder().opened().size();
  auto result = start(config(), s);
  auto url = recorder().wait_for(before + 1);
  ASSERT_TRUE(url) << "the recorder was not started";
  EXPECT_TRUE(url->starts_with("https://127.0.0.1:9/o/oauth2/v2/auth?client_id=client-1&response_type=code&"));
  EXPECT_TRUE(is_success_page(browser_get(test_support::redirect_port(*url), redirect_target(*url, "code-ok"))));
  auto set = result.get();
  ASSERT_TRUE(set) << set.error().to_string();
}

TEST_F(Flow, TwoSignInsAtOnceKeepTheirOwnListeners) {
  // The fixture's opened_ takes one value only, so each flow reports to its own promise. The
  // openers refer to these by reference, and both flows have called them before the URLs are read
  // below.
  std::promise<std::string> first, second;
  auto make = [&](std::promise<std::string>& p) {
    oauth::SignInSettings s = settings();
    s.open = [&p](const std::string& url) -> std::expected<void, std::string> {
      p.set_value(url);
      return {};
    };
    return start(config(), s);
  };
  auto a = make(first);
  auto b = make(second);
  std::string ua = first.get_future().get(), ub = second.get_future().get();
  ASSERT_NE(test_support::redirect_port(ua), test_support::redirect_port(ub));
  // b's state at a's listener is a stranger there.
  EXPECT_TRUE(is_failure_page(browser_get(test_support::redirect_port(ua), redirect_target(ub, "code-ok"))));
  // The flow started second is finished first, so the next request also shows that the end of one
  // sign-in leaves the other's listener open.
  EXPECT_TRUE(is_success_page(browser_get(test_support::redirect_port(ub), redirect_target(ub, "code-ok"))));
  EXPECT_TRUE(is_success_page(browser_get(test_support::redirect_port(ua), redirect_target(ua, "code-ok"))));
  EXPECT_TRUE(a.get());
  EXPECT_TRUE(b.get());
}
