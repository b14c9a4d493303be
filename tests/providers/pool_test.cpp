// The session pool and the token login against scripted servers, one script per connection the
// pool opens. The pool logs in with the stored password (or token), so these tests need the
// Secret Service (scripts/with-desktop provides an unlocked keyring).
#include "imap/pool.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "credentials/credentials.hpp"
#include "imap/service.hpp"
#include "oauth/oauth.hpp"
#include "platform/imap/encoding.hpp"
#include "providers/harness.hpp"

namespace {

using core::ProviderKind;
using core::Security;
using fake::C;
using fake::Close;
using fake::S;
using harness::run;
using namespace std::chrono_literals;

// The capability list names IMAP4rev1 and not SASL-IR, so the XOAUTH2 scripts below wait for a "+"
// line before the token response. Each script in this file opens with this greeting.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n";

// Builds a script whose login has already used tag a1, so `rest` has to start at a2. Tags count
// per connection: a replacement connection logs in with a1 again and its first command is a2 once
// more, which is how a script tells a reused session (a3, a4, ...) from a new one.
std::vector<fake::Step> logged_in(std::vector<fake::Step> rest = {}) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"),
                                   S("a1 OK Logged in\r\n")};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// An account whose password is in the keychain under a name no other test run uses.
class PoolTest : public ::testing::Test {
protected:
  // Stores the password that the scripted LOGIN line expects. The account built in provider()
  // carries the same id, which is how the pool finds the entry; change the password here and
  // logged_in() has to change with it.
  void SetUp() override {
    // The pid keeps concurrent runs apart and the test name keeps the tests of one run apart.
    id_ = "providers-pool-test-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto stored = credentials::store(id_, "stored-pw");
    ASSERT_TRUE(stored) << stored.error().to_string();
  }
  // GoogleTest calls this even after a failed ASSERT in the body or in SetUp, so the keyring keeps
  // no leftovers. It also removes the token set that TokenLoginTest writes under the same id.
  void TearDown() override { credentials::delete_entry(id_); }

  // Builds a service for the scripted server, with the test clock behind its timings. No test here
  // counts a connection before the service is first used.
  std::unique_ptr<imap::Service> provider(const harness::ScriptedServer& server,
                                          ProviderKind kind = ProviderKind::Imap) {
    auto timings = harness::fast_timings(clock_);
    // Bounds the wait for a NOOP answer. SilentNoopIsAbandonedForAFreshConnection has a server
    // that never answers, so this limit is what ends that wait.
    timings.noop_limit = 200ms;
    auto account = harness::account(id_, kind, "127.0.0.1", server.port, Security::None);
    // A Gmail account with a client id signs in with a token; without one it would count as an
    // app-password account and have no token source.
    if (kind == ProviderKind::Gmail) account.google_client_id = "cid.apps.googleusercontent.com";
    return std::make_unique<imap::Service>(account, std::move(timings));
  }

  // One CHECK on the slot under the retry-once rule.
  core::Result<std::string> check(providers::ImapProvider& p, providers::SlotMutex& slot) {
    // with_session may run the operation a second time on a new connection, so the lambda keeps no
    // state of its own and uses whichever session it is handed. Converting the error with
    // to_app_error keeps the difference between a lost connection and a server's refusal, and the
    // retry depends on it.
    return run(imap::with_session(p, slot, [](platform::imap::Session& s) -> imap::Task<std::string> {
      auto c = co_await s.command("CHECK");
      if (!c) co_return core::fail(imap::to_app_error(c.error()));
      co_return std::string("checked");
    }));
  }

  // Compares connection `i`, counted in the order of acceptance, with its script. `mismatch` says
  // where the two parted, and the byte comparison also catches a client that sent less or more
  // than scripted. The session has to be over by then, so callers first reset the provider, let it
  // go out of scope or close the session.
  static void expect_followed(harness::ScriptedServer& server, const std::vector<fake::Step>& steps, std::size_t i) {
    auto t = server.transcript(i);
    EXPECT_TRUE(t.mismatch.empty()) << "connection " << i << ": " << t.mismatch;
    EXPECT_EQ(t.client_sent, fake::client_bytes(steps)) << "connection " << i;
  }

  // Serves both as the account id and as the name of the keychain entry.
  std::string id_;
  // Idle time passes through advance() instead of real waiting, so a test can sit exactly on
  // either side of a limit, such as 19999 ms and 20 s.
  harness::TestClock clock_;
};

// Idle time is counted from the previous use, not from the login. The uses start at 0, 19.999,
// 39.999, 40.999 and 70.999 s, giving gaps of 19.999, 20, 1 and 30 s; the two gaps of 20 s or more
// each put a NOOP before the command.
TEST_F(PoolTest, IdleSessionsAreProbedWithNoopFromTwentySeconds) {
  auto steps = logged_in({
      C("a2 CHECK\r\n"), S("a2 OK done\r\n"),                                         // first use
      C("a3 CHECK\r\n"), S("a3 OK done\r\n"),                                         // 19.9 s later: no probe
      C("a4 NOOP\r\n"), S("a4 OK idle\r\n"), C("a5 CHECK\r\n"), S("a5 OK done\r\n"),  // 20 s later
      C("a6 CHECK\r\n"), S("a6 OK done\r\n"),                                         // a 30-second operation ...
      C("a7 NOOP\r\n"), S("a7 OK idle\r\n"), C("a8 CHECK\r\n"), S("a8 OK done\r\n"),  // ... then a probe
  });
  harness::ScriptedServer server({steps});
  auto p = provider(server);
  EXPECT_TRUE(check(*p, p->slot_a));
  clock_.advance(19999ms);
  EXPECT_TRUE(check(*p, p->slot_a));
  clock_.advance(20s);
  EXPECT_TRUE(check(*p, p->slot_a));
  clock_.advance(1s);
  // The clock moves 30 s while the operation still holds the slot. If its end were taken as the
  // last use, the next check would see no idle time, send CHECK as a7 and part from the script,
  // which expects a7 NOOP.
  auto long_op = run(imap::with_session(*p, p->slot_a, [&](platform::imap::Session& s) -> imap::Task<int> {
    auto c = co_await s.command("CHECK");
    clock_.advance(30s);  // the operation takes its time; last_used marks its start
    if (!c) co_return core::fail(imap::to_app_error(c.error()));
    co_return 1;
  }));
  EXPECT_TRUE(long_op);
  EXPECT_TRUE(check(*p, p->slot_a));
  // Both probes were answered, so the same connection served all five uses.
  EXPECT_EQ(server.accepted(), 1u);
  // Ends the pooled session, so that the transcript is complete when it is read.
  p.reset();
  expect_followed(server, steps, 0);
}

// The 60 s gap is past the 20 s limit, so the dead connection comes to light before the command
// runs and the caller sees a plain success. Just the second connection is compared with its
// script; whether a NOOP still went out on the first is left open.
TEST_F(PoolTest, ServerThatDroppedTheIdleConnectionIsReplacedUnseen) {
  auto first = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n"), Close()});
  auto second = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n")});
  harness::ScriptedServer server({first, second});
  auto p = provider(server);
  EXPECT_TRUE(check(*p, p->slot_a));
  // The result is not needed. The call makes sure the close has happened before the next check,
  // which could otherwise race with it.
  server.transcript(0);  // the server has hung up
  clock_.advance(60s);
  auto r = check(*p, p->slot_a);
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.accepted(), 2u);
  p.reset();
  expect_followed(server, second, 1);
}

// A server that answers a command it was never sent: the operation fails (not retried: the server
// is out of step, not unreachable) and the next use, seconds later, gets a fresh connection.
TEST_F(PoolTest, SessionOutOfStepIsReplacedWithoutAProbe) {
  // The client sent a2 and gets a completion for a9, a tag it has not used yet. No later answer on
  // this connection can be matched to its command with confidence, so the session must not be used
  // again.
  auto first = logged_in({C("a2 CHECK\r\n"), S("a9 OK done\r\n")});
  auto second = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n")});
  harness::ScriptedServer server({first, second});
  auto p = provider(server);
  auto bad = check(*p, p->slot_a);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "IMAP error: parse: the server completed a command the client never sent");
  // One second is far below the 20 s limit, so no probe is due. The new connection therefore comes
  // from the session being marked as broken, not from a NOOP that failed.
  clock_.advance(1s);
  auto r = check(*p, p->slot_a);
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.accepted(), 2u);
  p.reset();
  // The first script ends at its a2 command, so this also shows that neither a retry nor a NOOP
  // went out on the old connection.
  expect_followed(server, first, 0);
  expect_followed(server, second, 1);
}

// The connection stays open here, unlike one the server has closed, so nothing but the time limit
// can end the wait for a3. CHECK then runs as a2 on the second connection, and the caller gets its
// result without an error.
TEST_F(PoolTest, SilentNoopIsAbandonedForAFreshConnection) {
  auto first = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n"), C("a3 NOOP\r\n")});  // never answered
  auto second = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n")});
  harness::ScriptedServer server({first, second});
  auto p = provider(server);
  EXPECT_TRUE(check(*p, p->slot_a));
  clock_.advance(25s);
  auto r = check(*p, p->slot_a);
  EXPECT_TRUE(r) << r.error().to_string();
  p.reset();
  expect_followed(server, first, 0);
  expect_followed(server, second, 1);
}

// An operation cut off by a lost connection is run once more on a new one, and a second loss is
// reported. In "recovers" the first connection even delivers "* 2 EXISTS", but without the tagged
// OK the SELECT is not complete, so the value returned comes from the second run.
TEST_F(PoolTest, ConnectionLostMidOperationRunsItAgainFromTheStart) {
  // `scripts` holds one script for each connection the case is expected to open: two for
  // "recovers", three for "fails twice". `ok` is the expected outcome of the SELECT, not of the
  // CHECK that follows.
  struct Case {
    std::string name;
    std::vector<std::vector<fake::Step>> scripts;
    bool ok;
  } cases[] = {
      {"recovers",
       {logged_in({C("a2 SELECT \"INBOX\"\r\n"), S("* 2 EXISTS\r\n"), Close()}),
        logged_in({C("a2 SELECT \"INBOX\"\r\n"), S("* 2 EXISTS\r\na2 OK [READ-WRITE] done\r\n")})},
       true},
      {"fails twice",
       {logged_in({C("a2 SELECT \"INBOX\"\r\n"), Close()}), logged_in({C("a2 SELECT \"INBOX\"\r\n"), Close()}),
        logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n")})},  // the next command reconnects at once
       false},
  };
  for (auto& c : cases) {
    // A new server for each case makes connection numbers start at 0 again, so they match the
    // indexes in `scripts`.
    harness::ScriptedServer server(c.scripts);
    auto p = provider(server);
    int attempts = 0;
    auto r = run(imap::with_session(*p, p->slot_a, [&](platform::imap::Session& s) -> imap::Task<std::uint32_t> {
      // Counted before the first await, so a run that loses its connection counts too. Both cases
      // expect 2: the first run and one retry.
      ++attempts;
      auto box = co_await s.select("INBOX");
      if (!box) co_return core::fail(imap::to_app_error(box.error()));
      co_return box->exists;
    }));
    EXPECT_EQ(attempts, 2) << c.name;
    if (c.ok) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, 2u);
    } else {
      ASSERT_FALSE(r) << c.name;
      // The second loss reaches the caller as an ordinary IMAP error carrying the text of the io
      // failure, with nothing added about the retry.
      EXPECT_EQ(r.error().kind(), core::AppError::Kind::Imap);
      EXPECT_EQ(r.error().to_string(), "IMAP error: io: The mail server closed the connection");
      auto next = check(*p, p->slot_a);  // broken: no NOOP, straight to a new connection
      EXPECT_TRUE(next) << next.error().to_string();
    }
    p.reset();
    // Also shows that each scripted connection was opened, including the third one of "fails
    // twice", which the follow-up CHECK uses.
    for (std::size_t i = 0; i < c.scripts.size(); ++i) expect_followed(server, c.scripts[i], i);
  }
}

// A tagged NO is a complete answer over a working connection, so running the SELECT again would
// only repeat it. The CHECK that follows goes out as a3 on the same connection, which shows that
// the slot kept its session.
TEST_F(PoolTest, NoAnswerIsNotRetriedAndKeepsTheSession) {
  auto steps = logged_in({C("a2 SELECT \"Gone\"\r\n"), S("a2 NO [NONEXISTENT] Mailbox doesn't exist: Gone\r\n"),
                          C("a3 CHECK\r\n"), S("a3 OK done\r\n")});
  harness::ScriptedServer server({steps});
  auto p = provider(server);
  int attempts = 0;
  auto r = run(imap::with_session(*p, p->slot_a, [&](platform::imap::Session& s) -> imap::Task<int> {
    ++attempts;
    auto box = co_await s.select("Gone");
    if (!box) co_return core::fail(imap::to_app_error(box.error()));
    co_return 0;
  }));
  ASSERT_FALSE(r);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(r.error().to_string(), "IMAP error: no response: [NONEXISTENT] Mailbox doesn't exist: Gone");
  EXPECT_TRUE(check(*p, p->slot_a));
  EXPECT_EQ(server.accepted(), 1u);
  p.reset();
  expect_followed(server, steps, 0);
}

// One check opens one connection. Had the refused login been retried, the first check would have
// used up the accepting script and succeeded. The error shows the account's own sentence instead
// of the server's text, and the second check connects without any delay on the clock.
TEST_F(PoolTest, FailedReconnectLeavesTheSlotEmptyForTheNextTry) {
  auto refused = std::vector<fake::Step>{S(kGreeting), C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"),
                                         S("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")};
  auto accepted = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n")});
  harness::ScriptedServer server({refused, accepted});
  auto p = provider(server);
  auto r = check(*p, p->slot_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Authentication failed: The server rejected the username or password.");
  auto again = check(*p, p->slot_a);
  EXPECT_TRUE(again) << again.error().to_string();
  p.reset();
  expect_followed(server, refused, 0);
  expect_followed(server, accepted, 1);
}

TEST_F(PoolTest, ReadyListingSessionLogsInSlotAForTheNextListing) {
  // Logged in ahead: the next use of slot A finds the session and sends no second LOGIN.
  auto a = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n")});
  // Refused: nothing is reported, and the listing that follows tries afresh and reports it.
  auto refused = std::vector<fake::Step>{S(kGreeting), C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"),
                                         S("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")};
  // Scripts go out in order of connection: the first to `p`, the second to the ready_listing call
  // of `q`, the third to its check.
  harness::ScriptedServer server({a, refused, refused});
  auto p = std::shared_ptr<imap::Service>(provider(server));
  // The lambda is called in place. Its captures live in the temporary closure, not in the
  // coroutine frame, and that closure lasts until run() has returned.
  run([&]() -> boost::asio::awaitable<int> {
    co_await p->ready_listing();
    co_return 0;
  }());
  // Counted before the check, so the login is known to come from ready_listing itself; the count
  // is still 1 afterwards.
  EXPECT_EQ(server.accepted(), 1u);
  EXPECT_TRUE(check(*p, p->slot_a));
  EXPECT_EQ(server.accepted(), 1u);

  auto q = std::shared_ptr<imap::Service>(provider(server));
  run([&]() -> boost::asio::awaitable<int> {
    co_await q->ready_listing();
    co_return 0;
  }());
  EXPECT_EQ(server.accepted(), 2u);
  // The refused login left no session in slot A, so this check opens the third connection, and its
  // own refusal is the one reported.
  auto r = check(*q, q->slot_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Authentication failed: The server rejected the username or password.");
  // Both services go before any transcript is read, since `p` still holds an open session.
  p.reset();
  q.reset();
  expect_followed(server, a, 0);
  expect_followed(server, refused, 1);
  expect_followed(server, refused, 2);
}

// The callback belongs to the login, not to the listing. A refused login must not trigger it, and
// a retry that logs in a second time must not trigger it again.
TEST_F(PoolTest, FolderListingSaysOnceWhenItsSessionIsLoggedIn) {
  const auto list = std::vector<fake::Step>{C("a2 LIST \"\" *\r\n")};
  const auto listed =
      std::vector<fake::Step>{S("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\na2 OK List completed\r\n"),
                              C("a3 STATUS \"INBOX\" (MESSAGES UNSEEN)\r\n"),
                              S("* STATUS \"INBOX\" (MESSAGES 2 UNSEEN 1)\r\na3 OK Status completed\r\n")};
  // Takes the first script by value, so the result is a new script and the shared `list` and
  // `listed` parts can be used again.
  auto join = [](std::vector<fake::Step> a, const std::vector<fake::Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto refused = std::vector<fake::Step>{S(kGreeting), C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"),
                                         S("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")};
  // Logged in; the connection drops during LIST; the retry on a fresh connection succeeds.
  auto dropped = join(logged_in(list), {Close()});
  auto fresh = join(logged_in(list), listed);
  // Both cases share this server, so their order matters: the refused login takes connection 0,
  // the retried listing takes 1 and 2.
  harness::ScriptedServer server({refused, dropped, fresh});

  struct Case {
    const char* name;
    bool listed;
    std::size_t calls;
  };
  for (const auto& c : {Case{"refused login", false, 0}, Case{"retried listing", true, 1}}) {
    // Goes out of scope at the end of each round, which ends its connection before the transcripts
    // are read below the loop.
    auto p = std::shared_ptr<imap::Service>(provider(server));
    std::size_t calls = 0;
    std::size_t connections_then = 0;
    // Records how many connections existed when the callback ran. In the second case 2 means the
    // refused one plus the one that drops during LIST; 3 would mean the callback had waited for
    // the retry.
    std::function<void()> said = [&] {
      ++calls;
      connections_then = server.accepted();
    };
    auto r = run(p->list_folders(std::move(said)));
    EXPECT_EQ(static_cast<bool>(r), c.listed) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    if (c.listed) {
      ASSERT_TRUE(r) << r.error().to_string();
      ASSERT_EQ(r->size(), 1u);
      // The count comes from UNSEEN 1 in the STATUS answer, not from MESSAGES 2.
      EXPECT_EQ(r->front().unread, 1u);
      EXPECT_EQ(connections_then, 2u) << "said after the first connection's login, before its LIST";
    }
  }
  expect_followed(server, refused, 0);
  expect_followed(server, dropped, 1);
  expect_followed(server, fresh, 2);
}

// Each slot keeps its own connection, and users of the same slot wait for each other. Slot A
// serves one CHECK alone and two from competing coroutines, hence a2 to a4; slot B serves two,
// hence a2 and a3.
TEST_F(PoolTest, SlotsServeInTurnAndSideBySide) {
  auto a = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n"), C("a3 CHECK\r\n"), S("a3 OK done\r\n"), C("a4 CHECK\r\n"),
                      S("a4 OK done\r\n")});
  auto b = logged_in({C("a2 CHECK\r\n"), S("a2 OK done\r\n"), C("a3 CHECK\r\n"), S("a3 OK done\r\n")});
  harness::ScriptedServer server({a, b});
  auto p = provider(server);
  // Using the slots one after the other first fixes which connection belongs to which slot; a
  // concurrent start could give them out in either order.
  ASSERT_TRUE(check(*p, p->slot_a));  // connection 0
  ASSERT_TRUE(check(*p, p->slot_b));  // connection 1
  auto all = run([&]() -> boost::asio::awaitable<int> {
    auto ex = co_await boost::asio::this_coro::executor;
    // The detached coroutines refer to these counters and to `one`, all of which live in this
    // frame, so the frame must not finish before `done` reaches 3.
    std::atomic<int> ok{0}, done{0};
    auto one = [&](providers::SlotMutex& slot) -> boost::asio::awaitable<void> {
      auto r = co_await imap::with_session(*p, slot, [](platform::imap::Session& s) -> imap::Task<int> {
        auto c = co_await s.command("CHECK");
        if (!c) co_return core::fail(imap::to_app_error(c.error()));
        co_return 1;
      });
      if (r) ++ok;
      // Comes after the update of `ok`: once `done` is 3 the waiting coroutine reads `ok` and
      // returns, and a later increment would be missed.
      ++done;
    };
    boost::asio::co_spawn(ex, one(p->slot_a), boost::asio::detached);
    boost::asio::co_spawn(ex, one(p->slot_a), boost::asio::detached);
    boost::asio::co_spawn(ex, one(p->slot_b), boost::asio::detached);
    while (done < 3) co_await platform::runtime::sleep_for(1ms);
    co_return ok.load();
  }());
  EXPECT_EQ(all, 3);
  // Two users of slot A at once did not cause a third connection.
  EXPECT_EQ(server.accepted(), 2u);
  p.reset();
  expect_followed(server, a, 0);
  expect_followed(server, b, 1);
}

// XOAUTH2: the token set in the keychain is still valid, so no token endpoint is asked.
class TokenLoginTest : public PoolTest {
protected:
  // The base SetUp runs first because it sets `id_`. The token set then replaces the password
  // under that id.
  void SetUp() override {
    PoolTest::SetUp();
    // The access token has to match the one inside the encoded responses below. The expiry lies an
    // hour ahead, so the token counts as valid for the whole test.
    oauth::TokenSet set{"ya29.token", "refresh", oauth::now_secs() + 3600, std::nullopt};
    auto stored = credentials::store(id_, oauth::token_set_json(set));
    ASSERT_TRUE(stored) << stored.error().to_string();
  }
  // "user=<name>^Aauth=Bearer ya29.token^A^A" in padded base64, written out so the test does not
  // lean on the encoder it checks.
  static std::string initial_response(const std::string& user) {
    if (user == "me@example.com") return "dXNlcj1tZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnRva2VuAQE=\r\n";
    if (user == "login-name") return "dXNlcj1sb2dpbi1uYW1lAWF1dGg9QmVhcmVyIHlhMjkudG9rZW4BAQ==\r\n";
    // ASSERT_ macros cannot be used in a function that returns a value, so this records the
    // failure and goes on with an empty string.
    ADD_FAILURE() << "no encoded response for " << user;
    return {};
  }
};

// XOAUTH2 puts the whole sign-in into its first response. When the server refuses, it sends the
// reason as a further challenge and holds back the tagged NO until the client answers, so the
// client sends an empty line; without it both sides would wait.
TEST_F(TokenLoginTest, Xoauth2AnswersLaterChallengesWithAnEmptyLine) {
  const std::string error_challenge =
      platform::imap::base64_encode(R"({"status":"400","schemes":"Bearer","scope":"https://mail.google.com/"})");
  // An absent `error` means that the login should succeed. In the undecodable case the client
  // cancels with "*" and the server answers BAD, but the reported error is the client's own parse
  // message, not "Canceled".
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    std::optional<std::string> error;
  } cases[] = {
      {"accepted",
       {S(kGreeting), C("a1 AUTHENTICATE XOAUTH2\r\n"), S("+ \r\n"), C(initial_response("me@example.com")),
        S("a1 OK [CAPABILITY IMAP4rev1] me@example.com authenticated (Success)\r\n")},
       std::nullopt},
      {"refused after a second challenge",
       {S(kGreeting), C("a1 AUTHENTICATE XOAUTH2\r\n"), S("+ \r\n"), C(initial_response("me@example.com")),
        S("+ " + error_challenge + "\r\n"), C("\r\n"),
        S("a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n")},
       "Authentication failed: Gmail rejected the Google sign-in. On Google's consent screen, make sure the box for "
       "\"Read, compose, send, and permanently delete all your email from Gmail\" is checked, then try again. If "
       "you're on Google Workspace, your admin may need to allow IMAP or this app."},
      {"challenge that is not base64",
       {S(kGreeting), C("a1 AUTHENTICATE XOAUTH2\r\n"), S("+ %%%\r\n"), C("*\r\n"), S("a1 BAD Canceled\r\n")},
       "Authentication failed: parse: the server's SASL challenge is not base64"},
  };
  for (const auto& c : cases) {
    harness::ScriptedServer server({c.steps});
    auto p = provider(server, ProviderKind::Gmail);
    // Makes sure the account signs in with a token; without a token source the script's
    // AUTHENTICATE line would not apply.
    ASSERT_TRUE(p->token_source);
    auto r = run(imap::test_login(*p, std::nullopt));
    if (!c.error) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().to_string();
      // test_login hands the open session to its caller instead of putting it in a slot, so the
      // caller closes it.
      if (r) r->close();
    } else {
      ASSERT_FALSE(r) << c.name;
      // Even the parse failure counts as an authentication error, because it happened during the
      // login.
      EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth);
      EXPECT_EQ(r.error().to_string(), *c.error);
    }
    p.reset();
    expect_followed(server, c.steps, 0);
  }
}

// The `user=` field carries the account's username when there is one, and the e-mail address
// otherwise, as in the test above.
TEST_F(TokenLoginTest, Xoauth2UsesTheUsernameWhenPresent) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 AUTHENTICATE XOAUTH2\r\n"), S("+ \r\n"),
                                   C(initial_response("login-name")), S("a1 OK done\r\n")};
  harness::ScriptedServer server({steps});
  auto timings = harness::fast_timings(clock_);
  auto account = harness::account(id_, ProviderKind::Gmail, "127.0.0.1", server.port, Security::None);
  account.google_client_id = "cid.apps.googleusercontent.com";
  account.username = "login-name";
  // Built directly because provider() has no way to set a username. `p` stays alive to the end of
  // the test, so closing the session is what completes the transcript.
  providers::ImapProvider p(account, timings);
  auto r = run(imap::test_login(p, std::nullopt));
  EXPECT_TRUE(r) << r.error().to_string();
  if (r) r->close();
  expect_followed(server, steps, 0);
}

}  // namespace

namespace {

// A lambda coroutine reads its captures from the closure object, not from its own frame.
// with_session therefore has to keep the closure alive across the connect, the login and the
// SELECT; the folder name in the script shows that the copy was still intact when it was used.
TEST_F(PoolTest, OperationMayOwnItsArguments) {
  auto steps = logged_in({C("a2 SELECT \"Archive/2024\"\r\n"), S("* 7 EXISTS\r\na2 OK done\r\n")});
  harness::ScriptedServer server({steps});
  auto p = provider(server);
  std::string folder = "Archive/2024";
  auto r = run(imap::with_session(*p, p->slot_a, [folder](platform::imap::Session& s) -> imap::Task<std::uint32_t> {
    auto box = co_await s.select(folder);
    if (!box) co_return core::fail(imap::to_app_error(box.error()));
    co_return box->exists;
  }));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, 7u);
  p.reset();
  expect_followed(server, steps, 0);
}

}  // namespace

namespace {

// A Google sign-in account never falls back to a stored password: when no token can be had, the
// token source's error is the answer and nothing is sent after the greeting.
TEST_F(PoolTest, TokenAccountWithoutUsableTokenSendsNothing) {
  // There is no client step, so a single byte from the client, such as a LOGIN with the stored
  // password, makes the comparison at the end fail.
  std::vector<fake::Step> steps = {S(kGreeting)};
  harness::ScriptedServer server({steps});
  auto p = provider(server, ProviderKind::Gmail);  // the keychain entry holds a password, not a token set
  // Asks the token source directly for the error it gives with this keychain entry. The login must
  // then report the same kind and text, so the test does not depend on the wording.
  auto expected = run(oauth::access_token(*p->token_source));
  ASSERT_FALSE(expected);
  auto r = run(imap::test_login(*p, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), expected.error().kind());
  EXPECT_EQ(r.error().to_string(), expected.error().to_string());
  p.reset();
  expect_followed(server, steps, 0);
}

}  // namespace
