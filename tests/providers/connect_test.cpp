// Connecting and logging in against a scripted server: the transcripts are exactly what each side
// sends. Everything a real dovecot cannot be made to do lives here.
#include "imap/connect.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "credentials/credentials.hpp"
#include "providers/harness.hpp"

namespace {

using core::AppError;
using core::ProviderKind;
using core::Security;
using fake::C;
using fake::Close;
using fake::S;
using harness::run;
using namespace std::chrono_literals;

// Offers AUTH=PLAIN, yet the scripts that go on to a login expect a LOGIN command, with the first
// client tag being a1. A script that begins with this greeting also expects no CAPABILITY command
// before it.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Fake ready.\r\n";

// Returns the provider by pointer so that a test can reset() it and let go of its connection
// before reading the transcript. Tests that alter the account itself, such as its username or id,
// build their provider directly instead.
std::unique_ptr<providers::ImapProvider> provider_for(const harness::ScriptedServer& server, Security security,
                                                      ProviderKind kind = ProviderKind::Imap,
                                                      providers::ImapTimings timings = harness::fast_timings()) {
  return std::make_unique<providers::ImapProvider>(harness::account("acct-1", kind, "127.0.0.1", server.port, security),
                                                   std::move(timings));
}

// Blocks until connection i has ended, because transcript() waits for that. Close the session or
// reset the provider before calling this, or the wait has nothing to end it. An empty mismatch
// means the script was followed, and the byte comparison also catches anything the client sent
// beyond it.
void expect_followed(harness::ScriptedServer& server, const std::vector<fake::Step>& steps, std::size_t i = 0) {
  auto t = server.transcript(i);
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
  EXPECT_EQ(t.client_sent, fake::client_bytes(steps));
}

TEST(ImapConnect, AccountWithoutImapSettingsFailsWithoutTraffic) {
  harness::ScriptedServer server({});
  auto account = harness::account("acct-1", ProviderKind::Imap, "127.0.0.1", server.port, Security::None);
  account.imap.reset();
  providers::ImapProvider provider(account, harness::fast_timings());
  auto r = run(imap::connect(provider, 60s, std::string("pw")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
  EXPECT_EQ(r.error().to_string(), "IMAP server not configured");
  // No password is given this time, and the error is still about the missing settings, so that
  // check is reported ahead of anything to do with credentials.
  auto t = run(imap::test_login(provider, std::nullopt));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().to_string(), "IMAP server not configured");
  // ScriptedServer counts a connection before it looks for a script, so even with no scripts a
  // zero here proves that neither call opened one.
  EXPECT_EQ(server.accepted(), 0u);
}

// Where the silence is felt depends on the mode: without TLS and with STARTTLS the client waits
// for a greeting, while with Security::Tls it is stuck in the handshake. The same limit and the
// same sentence must cover all three.
TEST(ImapConnect, ServerThatNeverGreetsRunsIntoTheOverallLimit) {
  for (auto security : {Security::None, Security::Starttls, Security::Tls}) {
    harness::ScriptedServer server(harness::silent());
    auto timings = harness::fast_timings();
    // Far below the 60s handed to connect(), so it is the limit on connecting that ends the wait
    // and not the one on a silent read.
    timings.connect_limit = 200ms;
    auto provider = provider_for(server, security, ProviderKind::Imap, timings);
    auto r = run(imap::connect(*provider, 60s, std::string("pw")));
    ASSERT_FALSE(r) << core::to_text(security);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
    EXPECT_EQ(r.error().to_string(), "Couldn't reach 127.0.0.1: the server didn't respond") << core::to_text(security);
  }
}

// The same hang-up surfaces differently by mode. Without TLS the lost connection is a network
// error, with STARTTLS the greeting awaited before the upgrade is reported missing, and with
// direct TLS the handshake breaks.
TEST(ImapConnect, HangUpRightAfterAccept) {
  struct Case {
    Security security;
    AppError::Kind kind;
    std::string text;  // empty: any text
  } cases[] = {
      {Security::None, AppError::Kind::Io, "Network error: The mail server closed the connection"},
      {Security::Starttls, AppError::Kind::Message, "no IMAP greeting"},
      {Security::Tls, AppError::Kind::Io, ""},  // the handshake fails
  };
  for (const auto& c : cases) {
    harness::ScriptedServer server({{Close()}});
    auto provider = provider_for(server, c.security);
    auto r = run(imap::connect(*provider, 60s, std::string("pw")));
    ASSERT_FALSE(r) << core::to_text(c.security);
    EXPECT_EQ(r.error().kind(), c.kind) << core::to_text(c.security) << ": " << r.error().to_string();
    // The TLS case pins only the error kind, since its wording is left open.
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().to_string(), c.text);
    }
  }
}

// The greeting's status does not steer the client: even after PREAUTH, which in IMAP means already
// authenticated, or BYE, which announces a shutdown, it sends LOGIN and goes by the tagged answer.
TEST(ImapConnect, AnyGreetingIsAcceptedAndTheLoginAttempted) {
  for (std::string greeting :
       {"* OK ready\r\n", "* PREAUTH [CAPABILITY IMAP4rev1] already in\r\n", "* BYE [UNAVAILABLE] going down\r\n"}) {
    std::vector<fake::Step> steps = {S(greeting), C("a1 LOGIN \"me@example.com\" \"pw\"\r\n"),
                                     S("a1 OK Logged in\r\n")};
    harness::ScriptedServer server({steps});
    auto provider = provider_for(server, Security::None);
    auto r = run(imap::connect(*provider, 60s, std::string("pw")));
    EXPECT_TRUE(r) << greeting << (r ? "" : r.error().to_string());
    if (r) {
      EXPECT_FALSE(r->broken->load());
      // r is still in scope when the transcript is read, so its session has to be closed here;
      // otherwise the connection would stay open and expect_followed would keep waiting.
      r->session.close();
    }
    expect_followed(server, steps);
  }
}

TEST(ImapConnect, LoginNameIsTheUsernameWhenPresentElseTheEmail) {
  struct Case {
    std::optional<std::string> username;
    std::string login;
  } cases[] = {
      {std::nullopt, "a1 LOGIN \"me@example.com\" \"pw\"\r\n"},
      {std::string("mailuser"), "a1 LOGIN \"mailuser\" \"pw\"\r\n"},
      {std::string(""), "a1 LOGIN \"\" \"pw\"\r\n"},  // present though empty
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting), C(c.login), S("a1 OK Logged in\r\n")};
    harness::ScriptedServer server({steps});
    auto account = harness::account("acct-1", ProviderKind::Imap, "127.0.0.1", server.port, Security::None);
    account.username = c.username;
    providers::ImapProvider provider(account, harness::fast_timings());
    auto r = run(imap::test_login(provider, std::string("pw")));
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    if (r) r->close();
    expect_followed(server, steps);
  }
}

TEST(ImapConnect, ExplicitPasswordBeatsTheGoogleTokenSource) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 LOGIN \"me@example.com\" \"app-pw\"\r\n"), S("a1 OK in\r\n")};
  harness::ScriptedServer server({steps});
  auto account = harness::account("acct-1", ProviderKind::Gmail, "127.0.0.1", server.port, Security::None);
  account.google_client_id = "client.apps.googleusercontent.com";
  providers::ImapProvider provider(account, harness::fast_timings());
  // Guards the premise: without a token source there would be nothing for the password to beat,
  // and the test would pass without showing anything.
  ASSERT_TRUE(provider.token_source);
  auto r = run(imap::test_login(provider, std::string("app-pw")));
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  if (r) r->close();
  expect_followed(server, steps);
}

// Two things shape the sentence. A refusal recognised as bad credentials gets fixed advice chosen
// by account kind; the last case shows that a BAD answer without a response code counts too, with
// the word in capitals. Another refusal keeps the server's own words: "a1 NO [UNAVAILABLE] Try
// again later" loses its tag and status and follows "Authentication failed: ".
TEST(ImapConnect, RejectedLoginsBecomeTheAccountKindsSentence) {
  struct Case {
    ProviderKind kind;
    std::string answer;
    std::string text;
  } cases[] = {
      {ProviderKind::Imap, "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       "Authentication failed: The server rejected the username or password."},
      {ProviderKind::Icloud, "a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
       "Authentication failed: iCloud rejected the password. Use an app-specific password from account.apple.com, "
       "not your Apple ID password, and your full iCloud email address."},
      {ProviderKind::Gmail, "a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n",
       "Authentication failed: Gmail rejected the password. Use a 16-letter app password from "
       "myaccount.google.com/apppasswords (requires 2-Step Verification), not your regular Google password."},
      {ProviderKind::Imap, "a1 NO [UNAVAILABLE] Try again later\r\n",
       "Authentication failed: [UNAVAILABLE] Try again later"},
      {ProviderKind::Imap, "a1 BAD Invalid CREDENTIALS supplied\r\n",
       "Authentication failed: The server rejected the username or password."},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting), C("a1 LOGIN \"me@example.com\" \"wrong\"\r\n"), S(c.answer)};
    harness::ScriptedServer server({steps});
    auto provider = provider_for(server, Security::None, c.kind);
    auto r = run(imap::test_login(*provider, std::string("wrong")));
    ASSERT_FALSE(r) << c.answer;
    EXPECT_EQ(r.error().kind(), AppError::Kind::Auth);
    EXPECT_EQ(r.error().to_string(), c.text);
    // The failed result carries no session to close, so the provider is dropped instead, leaving
    // nothing on this side that could hold the connection open while the transcript is awaited.
    provider.reset();
    expect_followed(server, steps);
  }
}

// IMAP commands end at a line break, so sent as it stands this password would cut LOGIN short and
// make "A2 DELETE INBOX" a command of its own. The script holds only the greeting, so the
// transcript check demands that the client sent no bytes at all.
TEST(ImapConnect, PasswordWithALineBreakFailsTheLoginBeforeAnythingIsSent) {
  std::vector<fake::Step> steps = {S(kGreeting)};
  harness::ScriptedServer server({steps});
  auto provider = provider_for(server, Security::None);
  auto r = run(imap::test_login(*provider, std::string("pass\r\nA2 DELETE INBOX")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Auth);
  EXPECT_NE(r.error().to_string().find("validation"), std::string::npos) << r.error().to_string();
  provider.reset();
  expect_followed(server, steps);
}

// The expected client bytes stop at the STARTTLS command. That proves the client does not carry on
// unencrypted after the refusal, which would put the password on the wire in the clear.
TEST(ImapConnect, RefusedStarttlsIsAnImapError) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 STARTTLS\r\n"), S("a1 NO [ALERT] TLS is not available\r\n")};
  harness::ScriptedServer server({steps});
  auto provider = provider_for(server, Security::Starttls);
  auto r = run(imap::connect(*provider, 60s, std::string("pw")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Imap);
  EXPECT_EQ(r.error().imap_kind(), core::ImapKind::No);
  EXPECT_EQ(r.error().to_string(), "IMAP error: no response: [ALERT] TLS is not available");
  provider.reset();
  expect_followed(server, steps);
}

// The untagged "* 3 EXISTS" is only part of an answer: SELECT is complete once its tagged a2 line
// arrives, which never happens. Some data having come in does not save the read from its limit.
TEST(ImapConnect, SilenceMidCommandEndsTheReadAndMarksTheConnectionBroken) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 LOGIN \"me@example.com\" \"pw\"\r\n"), S("a1 OK in\r\n"),
                                   C("a2 SELECT \"INBOX\"\r\n"), S("* 3 EXISTS\r\n")};  // then nothing
  harness::ScriptedServer server({steps});
  auto provider = provider_for(server, Security::None);
  // The 200ms given here stays with the session after login and later ends the SELECT; the limit
  // on connecting is left at its normal value.
  auto c = run(imap::connect(*provider, 200ms, std::string("pw")));
  // GoogleTest evaluates the streamed message only when the assertion fails, so error() is not
  // called on a successful result.
  ASSERT_TRUE(c) << c.error().to_string();
  EXPECT_FALSE(c->broken->load());
  // The coroutine uses c through the lambda's captures, so the lambda must outlive it. As a
  // temporary it lasts to the end of this statement, and run() blocks until the result is there.
  auto selected = run([&]() -> boost::asio::awaitable<platform::imap::Result<platform::imap::Mailbox>> {
    co_return co_await c->session.select("INBOX");
  }());
  ASSERT_FALSE(selected);
  auto e = imap::to_app_error(selected.error());
  EXPECT_TRUE(e.is_connection_level());
  EXPECT_EQ(e.to_string(), "IMAP error: io: The mail server stopped responding");
  EXPECT_TRUE(c->broken->load());
  c->session.close();
  expect_followed(server, steps);
}

// The stored password is read once the server has answered the connection, while it greets, not
// after: here it is removed from the keychain while the server holds its greeting back, and the
// login still carries it.
TEST(ImapConnect, TheStoredPasswordIsReadWhileTheServerGreets) {
  const std::string id = "connect-test-read-ahead";
  ASSERT_TRUE(credentials::store(id, "stored-pw"));
  // Counted from the accept, the entry is deleted after about 700ms and the greeting goes out
  // after 2000ms. A client that looked up the password only after the greeting would find nothing
  // and could not send this LOGIN.
  std::vector<fake::Step> steps = {fake::Pause(2000ms), S(kGreeting),
                                   C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"), S("a1 OK Logged in\r\n")};
  harness::ScriptedServer server({steps});
  providers::ImapProvider provider(harness::account(id, ProviderKind::Imap, "127.0.0.1", server.port, Security::None),
                                   harness::fast_timings());
  std::thread remover([&server, id] {
    while (server.accepted() == 0) std::this_thread::sleep_for(5ms);
    // Far longer than a keychain read takes, far shorter than the greeting's wait.
    std::this_thread::sleep_for(700ms);
    credentials::delete_entry(id);
  });
  auto r = run(imap::connect(provider, 60s, std::nullopt));
  // Must come before the assertion below: ASSERT_TRUE returns from the test on failure, and
  // destroying a std::thread that is still joinable terminates the process.
  remover.join();
  credentials::delete_entry(id);
  ASSERT_TRUE(r) << r.error().to_string();
  r->session.close();
  expect_followed(server, steps);
}

// Without a stored password the server's failure still comes first, and the keychain's only once
// the server has greeted.
TEST(ImapConnect, AMissingStoredPasswordFailsOnlyAfterTheServersOwnFailure) {
  const std::string id = "connect-test-no-password";
  // Removes an entry that an earlier run may have left under this fixed id; the test depends on
  // there being none.
  credentials::delete_entry(id);
  struct Case {
    const char* name;
    std::vector<fake::Step> steps;
    AppError::Kind kind;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {"greets", {S(kGreeting), fake::Drain()}, AppError::Kind::Auth, "Authentication failed: no stored credentials"},
      {"hangs up", {Close()}, AppError::Kind::Io, "Network error: The mail server closed the connection"},
  };
  for (const auto& c : cases) {
    harness::ScriptedServer server({c.steps});
    providers::ImapProvider provider(harness::account(id, ProviderKind::Imap, "127.0.0.1", server.port, Security::None),
                                     harness::fast_timings());
    auto r = run(imap::connect(provider, 60s, std::nullopt));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
    // rfind with position 0 can match only at the start, so this is a prefix test and whatever
    // follows the prefix stays open.
    EXPECT_EQ(r.error().to_string().rfind(c.starts, 0), 0u) << c.name << ": " << r.error().to_string();
  }
}

// Calls tls_connect directly on a connected socket, without imap::connect around it. The server
// never answers a handshake, so the error has to come from checking the name and not from anything
// the peer said.
TEST(ImapConnect, TlsNeedsADnsNameOrAnAddress) {
  harness::ScriptedServer server(harness::silent());
  auto r = run([&]() -> imap::Task<std::unique_ptr<platform::imap::ByteStream>> {
    boost::asio::ip::tcp::socket sock(co_await boost::asio::this_coro::executor);
    co_await sock.async_connect({boost::asio::ip::make_address("127.0.0.1"), server.port},
                                boost::asio::as_tuple(boost::asio::use_awaitable));
    co_return co_await imap::tls_connect("not a host!", std::move(sock));
  }());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
  EXPECT_EQ(r.error().to_string(), "invalid dns name");
}

}  // namespace
