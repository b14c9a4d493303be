/*
 * Runs the coroutine HTTP client against a local HTTPS fake and checks both what reaches the
 * server and what comes back to the caller. The fixture drives an io_context on two threads, while
 * the test thread starts a request there and blocks on a future until it ends. The cases cover
 * request encoding, redirects, refused input, certificate trust, time limits, cancellation, the
 * head hook and the limit on the body. Failures arrive as an Error with a kind, and tests compare
 * the kind because callers can tell causes apart by it. The trusted test root is process-wide
 * state, so the test that adds it also removes it.
 */
#include "platform/http/http.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "peers/https_fake.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace asio = boost::asio;
using platform::http::Client;
using platform::http::ClientOptions;
using platform::http::Error;
using platform::http::Request;

namespace {

class Http : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new peers::HttpsFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // Two threads let handlers of different requests overlap, as they would in a program with
    // several workers.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  void TearDown() override {
    // Dropping the work guard lets run() return once the remaining work is done. Without this step
    // the joins below would wait forever.
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  // Blocks the calling thread until the task ends, so it belongs on the test thread: called from
  // the io_ threads it could hold up the very work it waits for. An exception in the task is
  // rethrown by get().
  template <class T>
  T run(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  ClientOptions trusting_test_ca() {
    ClientOptions o;
    // This sets the base roots and not the extra ones, so the fake's CA is what the client
    // verifies against.
    o.roots_pem = fake_->ca_pem();
    return o;
  }

  static peers::HttpsFake* fake_;
  asio::io_context io_;
  // Keeps run() from returning while no request is pending. It is built from io_, so it must be
  // declared after it.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

peers::HttpsFake* Http::fake_ = nullptr;

}  // namespace

TEST_F(Http, PostFormAndReadAnswer) {
  Client client(io_.get_executor(), trusting_test_ca());
  Request req;
  req.method = "POST";
  req.url = fake_->url("/echo?x=1");
  req.header("Content-Type", "application/x-www-form-urlencoded");
  // The expected body below shows the rules: a space becomes "+", "&" becomes %26, "=" becomes
  // %3D, and "é" is encoded as its two UTF-8 bytes, %C3%A9. Pairs keep their order.
  req.body = platform::http::form_encode({{"a b", "c&d=é"}, {"grant_type", "refresh_token"}});
  auto r = run(client.send(req));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->header("content-type"), "application/json");
  auto echo = nlohmann::json::parse(r->body);
  EXPECT_EQ(echo["method"], "POST");
  EXPECT_EQ(echo["path"], "/echo?x=1");
  EXPECT_EQ(echo["body"], "a+b=c%26d%3D%C3%A9&grant_type=refresh_token");
  EXPECT_EQ(echo["headers"]["content-type"], "application/x-www-form-urlencoded");
  // libcurl can add "Expect: 100-continue" by itself to a request with a body and then wait for
  // the server's go-ahead, so its absence is checked.
  EXPECT_FALSE(echo["headers"].contains("expect"));
}

TEST_F(Http, MethodsHeadersAndRedirects) {
  ClientOptions o = trusting_test_ca();
  o.user_agent = "Larkpost/0.1.0";
  Client client(io_.get_executor(), o);
  Request del;
  del.method = "DELETE";
  del.url = fake_->url("/echo");
  del.header("Authorization", "Bearer tok");
  auto r = run(client.send(del));
  ASSERT_TRUE(r) << r.error().message;
  auto echo = nlohmann::json::parse(r->body);
  EXPECT_EQ(echo["method"], "DELETE");
  EXPECT_EQ(echo["headers"]["authorization"], "Bearer tok");
  EXPECT_EQ(echo["headers"]["user-agent"], "Larkpost/0.1.0");

  Request get;
  get.url = fake_->url("/redirect");
  auto redirected = run(client.send(get));
  ASSERT_TRUE(redirected);
  EXPECT_EQ(nlohmann::json::parse(redirected->body)["path"], "/echo");
  // The response carries the address that finally answered, not the one that was asked for.
  EXPECT_EQ(redirected->url, fake_->url("/echo"));

  // An HTTP error status is still a response and not an Error. Callers have to look at success()
  // or the status themselves.
  get.url = fake_->url("/status/403");
  auto forbidden = run(client.send(get));
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->status, 403);
  EXPECT_FALSE(forbidden->success());
  EXPECT_EQ(platform::http::reason_phrase(403), "Forbidden");
  // A code without a registered phrase gives nullopt, so callers need a fallback of their own.
  EXPECT_EQ(platform::http::reason_phrase(299), std::nullopt);
}

TEST_F(Http, ManyConcurrentRequestsOnOneClient) {
  Client client(io_.get_executor(), trusting_test_ca());
  // All twenty requests are started before the first result is awaited, so they overlap on the one
  // client. Each has its number in the path, which would reveal an answer delivered to the wrong
  // request.
  std::vector<std::future<std::expected<platform::http::Response, Error>>> futures;
  for (int i = 0; i < 20; ++i) {
    Request req;
    req.url = fake_->url("/echo/" + std::to_string(i));
    futures.push_back(asio::co_spawn(io_, client.send(req), asio::use_future));
  }
  for (int i = 0; i < 20; ++i) {
    auto r = futures[i].get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(nlohmann::json::parse(r->body)["path"], "/echo/" + std::to_string(i));
  }
}

struct Refusal {
  const char* name;
  std::string url;
  std::vector<platform::http::Header> headers;
  Error::Kind kind;
};

class HttpRefusal : public Http, public ::testing::WithParamInterface<Refusal> {};

// Where the address points at port 1, a request that was really attempted would end in a Connect
// error. The Builder kind therefore shows that the input was refused first.
TEST_P(HttpRefusal, FailsBeforeAnyTraffic) {
  Client client(io_.get_executor(), trusting_test_ca());
  Request req;
  req.url = GetParam().url;
  req.headers = GetParam().headers;
  auto r = run(client.send(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GetParam().kind);
  EXPECT_TRUE(r.error().message.starts_with("builder error")) << r.error().message;
}

// Strings with a NUL are built with an explicit length, 3 and 25 bytes, because the plain
// constructor would stop at the NUL and the case would test nothing. The last argument makes the
// name part of the test's name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRefusal,
    ::testing::Values(
        Refusal{"line_break_in_value",
                "https://127.0.0.1:1/",
                {{"Authorization", "Bearer a\r\nX-Evil: 1"}},
                Error::Kind::Builder},
        Refusal{"nul_in_value", "https://127.0.0.1:1/", {{"X", std::string("a\0b", 3)}}, Error::Kind::Builder},
        Refusal{"bad_name", "https://127.0.0.1:1/", {{"Bad Name", "x"}}, Error::Kind::Builder},
        // libcurl would read the URL only up to the NUL and send the request somewhere else.
        Refusal{"nul_in_url", std::string("https://127.0.0.1:1/a\0@b/", 25), {}, Error::Kind::Builder},
        Refusal{"file_scheme", "file:///etc/passwd", {}, Error::Kind::Builder},
        Refusal{"no_scheme", "127.0.0.1/x", {}, Error::Kind::Builder}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Http, UntrustedPeerFailsVerification) {
  ClientOptions o;
  // The client trusts a CA that did not sign the fake's certificate, so the handshake has to fail.
  o.roots_pem = fake_->other_ca_pem();
  Client client(io_.get_executor(), o);
  Request req;
  req.url = fake_->url("/echo?key=SECRET");
  auto r = run(client.send(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Tls) << r.error().message;
  // URLs can carry keys in their query, and error messages may end up in logs or on screen, so the
  // query must not appear in the message.
  EXPECT_EQ(r.error().message.find("SECRET"), std::string::npos) << r.error().message;
}

TEST_F(Http, ExtraRootIsTrustedBesideTheBaseSet) {
  ClientOptions o;
  // This base set alone can't verify the fake, as the test before shows, so success here comes
  // from the extra root.
  o.roots_pem = fake_->other_ca_pem();
  o.extra_roots_pem = fake_->ca_pem();
  Client client(io_.get_executor(), o);
  Request req;
  req.url = fake_->url("/echo");
  auto r = run(client.send(req));
  ASSERT_TRUE(r) << r.error().message;
}

TEST_F(Http, HungPeerHitsTheTimeLimit) {
  ClientOptions o = trusting_test_ca();
  o.timeout = std::chrono::milliseconds(300);
  Client client(io_.get_executor(), o);
  Request req;
  req.method = "POST";
  req.url = fake_->url("/token");
  // The test counts on the fake leaving this token request unanswered, so only the client's limit
  // of 300 ms can end it.
  req.body = "grant_type=refresh_token&refresh_token=rt-hang";
  auto r = run(client.send(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Timeout) << r.error().message;
}

TEST_F(Http, NothingListeningIsAConnectError) {
  Client client(io_.get_executor(), trusting_test_ca());
  Request req;
  req.url = "https://127.0.0.1:1/";
  auto r = run(client.send(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Error::Kind::Connect) << r.error().message;
}

TEST_F(Http, ClientDroppedWhileRequestRuns) {
  // Held by pointer so that the client can be destroyed while its send() is still suspended.
  auto client = std::make_unique<Client>(io_.get_executor(), trusting_test_ca());
  Request req;
  req.method = "POST";
  req.url = fake_->url("/token");
  req.body = "refresh_token=rt-hang";
  auto f = asio::co_spawn(io_, client->send(req), asio::use_future);
  // The request is in flight (or about to be); dropping the client ends it with an error.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.reset();
  // The future must become ready even though the client is gone. Only failure is checked, not its
  // kind, since the request may be at a different stage each time.
  auto r = f.get();
  ASSERT_FALSE(r);
}

TEST_F(Http, DefaultTrustIsTheSharedTlsRoots) {
  Request req;
  req.url = fake_->url("/echo");
  {
    // The first client shows that the fake is not trusted by default, which gives the success
    // below its meaning. It is gone before the root is added, and a new client is built afterwards
    // to pick that root up.
    Client client(io_.get_executor());
    auto r = run(client.send(req));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Error::Kind::Tls) << r.error().message;
  }
  ASSERT_TRUE(platform::tls::add_test_root(fake_->ca_pem()));
  Client client(io_.get_executor());
  auto r = run(client.send(req));
  // Cleared before the assertions, because a failing ASSERT leaves the function at once and the
  // added root would then stay for later tests.
  platform::tls::clear_test_roots();
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
}

TEST_F(Http, CancelledRequestLetsGo) {
  Client client(io_.get_executor(), trusting_test_ca());  // no time limit of its own
  Request req;
  req.method = "POST";
  req.url = fake_->url("/token");
  req.body = "refresh_token=rt-hang";
  // The limit of 200 ms comes from outside the client, so what is tested is that cancelling the
  // awaiting coroutine really ends a request that would otherwise hang.
  auto limited = run(platform::runtime::with_timeout(std::chrono::milliseconds(200), client.send(req)));
  EXPECT_FALSE(limited);  // the limit passed first and the request was cancelled
  // The client still serves requests afterwards.
  Request echo;
  echo.url = fake_->url("/echo");
  auto r = run(client.send(echo));
  ASSERT_TRUE(r) << r.error().message;
}

// The head hook fires once, for the final response only, and before send() completes.
struct HeadCase {
  const char* path;
  long max_redirects;
  std::vector<int> heads;  // statuses the hook saw, in order
  int status;              // of the response send() gives
};

TEST_F(Http, HeadHookSeesTheFinalHeadOnce) {
  const HeadCase cases[] = {
      {"/echo", 10, {200}, 200},
      {"/status/404", 10, {404}, 404},
      {"/redirect", 10, {200}, 200},  // the 302 that is followed is no final head
      {"/redirect", 0, {302}, 302},   // ... but it is when redirects are not followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " redirects " + std::to_string(c.max_redirects));
    ClientOptions o = trusting_test_ca();
    o.max_redirects = c.max_redirects;
    Client client(io_.get_executor(), o);
    // The hook shares ownership of the vector, so it stays valid for as long as a copy of the
    // request exists. It is read only after run() has returned, when the hook has already fired.
    auto heads = std::make_shared<std::vector<int>>();
    Request req;
    req.url = fake_->url(c.path);
    req.on_head = [heads](int status) { heads->push_back(status); };
    auto r = run(client.send(req));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(*heads, c.heads);
  }

  // A request that never gets a head never calls it.
  Client client(io_.get_executor(), trusting_test_ca());
  int calls = 0;
  Request refused;
  // Nothing accepts a connection here, so there is no status to report and the counter must stay
  // at 0.
  refused.url = "https://127.0.0.1:1/";
  refused.on_head = [&calls](int) { ++calls; };
  EXPECT_FALSE(run(client.send(refused)));
  EXPECT_EQ(calls, 0);
}

TEST_F(Http, ABodyPastItsLimitFailsTheRequest) {
  Client client(io_.get_executor(), trusting_test_ca());
  Request req;
  req.url = fake_->url("/echo");
  // The echo sends the 5000 bytes back inside JSON, so the answer is longer than that: well over
  // the limit of 1000, yet within the 100000 set for the second try.
  req.body = std::string(5000, 'x');
  req.method = "PUT";
  req.max_body = 1000;
  auto r = run(client.send(req));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, platform::http::Error::Kind::Other);
  EXPECT_NE(r.error().message.find("the answer is longer than 1000 bytes"), std::string::npos) << r.error().message;
  // The same request passes once the limit is raised, so the first failure came from the limit
  // alone and left the client usable.
  req.max_body = 100000;
  auto fits = run(client.send(req));
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->status, 200);
}
