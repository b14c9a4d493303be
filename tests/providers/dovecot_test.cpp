// Logins and the session pool against a real dovecot on loopback. The pool logs in with the stored
// password, so this needs the Secret Service (scripts/with-desktop provides one).
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "imap/pool.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"

namespace {

using core::ProviderKind;
using core::Security;
using harness::run;
using namespace std::chrono_literals;

// One dovecot serves the whole suite, so mailboxes carry over from test to test. The pool test
// expects exactly one message in the first user's INBOX; another test delivering there would break
// its counts.
class DovecotTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new peers::Dovecot();
    // The server's certificate comes from its own CA, so TLS logins depend on this root being
    // registered first. The registration outlives single tests, hence the clearing in
    // TearDownTestSuite.
    auto added = platform::tls::add_test_root(peers::read_file(server_->ca_pem));
    ASSERT_TRUE(added) << added.error().text;
  }
  static void TearDownTestSuite() {
    platform::tls::clear_test_roots();
    delete server_;
    server_ = nullptr;
  }

  static core::AccountConfig account(std::string id, ProviderKind kind, Security security,
                                     std::string host = "127.0.0.1") {
    // STARTTLS begins on the plain port and upgrades there, so only Security::Tls takes the imaps
    // port.
    auto port = security == Security::Tls ? server_->imaps_port : server_->imap_port;
    auto a = harness::account(std::move(id), kind, std::move(host), port, security);
    a.email = server_->user(0).name;  // dovecot's users log in by their bare name
    return a;
  }

  // Besides ending the session, a successful LOGOUT shows that the connection still carries
  // commands after the login.
  static core::Result<void> logout(platform::imap::Session& s) {
    return run([&]() -> boost::asio::awaitable<core::Result<void>> {
      auto r = co_await s.logout();
      if (!r) co_return core::fail(imap::to_app_error(r.error()));
      co_return core::Result<void>{};
    }());
  }

  // Waits (without a time limit of its own) until dovecot reports no connection of the user.
  static void wait_until_disconnected(const std::string& user) {
    // Polls at most 500 times with 20ms pauses, roughly 10s plus the time the commands take, and
    // then returns even if the user is still listed.
    for (int i = 0; i < 500; ++i) {
      std::string cmd =
          "doveadm -c '" + server_->config.string() + "' who '" + user + "' 2>/dev/null | grep -q '^" + user + " '";
      // The pipeline's status is grep's, and grep fails when no line starts with the user. The
      // space after the name keeps a longer name with the same beginning from matching. If doveadm
      // prints nothing, for whatever reason, that also counts as disconnected.
      if (std::system(cmd.c_str()) != 0) return;
      std::this_thread::sleep_for(20ms);
    }
  }

  static peers::Dovecot* server_;
};

peers::Dovecot* DovecotTest::server_ = nullptr;

TEST_F(DovecotTest, PasswordLoginInEverySecurityMode) {
  struct Case {
    Security security;
    std::string host;
  } cases[] = {
      {Security::Tls, "127.0.0.1"},       // an address as the TLS server name
      {Security::Tls, "localhost"},       // a DNS name
      {Security::Starttls, "127.0.0.1"},  // one greeting, none after the handshake
      {Security::Starttls, "localhost"}, {Security::None, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    // The host serves both as the address to dial and as the name the certificate is checked
    // against, so the certificate has to cover the address as well as localhost.
    providers::ImapProvider p(account("dovecot-login", ProviderKind::Imap, c.security, c.host),
                              harness::fast_timings());
    auto s = run(imap::test_login(p, server_->user(0).password));
    ASSERT_TRUE(s) << core::to_text(c.security) << " " << c.host << ": " << s.error().to_string();
    EXPECT_TRUE(logout(*s)) << core::to_text(c.security);
  }
}

TEST_F(DovecotTest, QuotedCharactersInAPasswordReachTheServerIntact) {
  auto a = account("dovecot-bob", ProviderKind::Imap, Security::Tls);
  // account() fills in the first user, so the name has to be switched to the one this password
  // belongs to.
  a.email = server_->user(1).name;
  providers::ImapProvider p(a, harness::fast_timings());
  auto s = run(imap::test_login(p, server_->user(1).password));  // holds a space and double quotes
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_TRUE(logout(*s));
}

// The same dovecot refuses each login, so the differing sentences come from the account kind
// alone. It also confirms that a real server's refusal is recognised, not just the scripted ones.
TEST_F(DovecotTest, RefusedPasswordIsExplainedByAccountKind) {
  struct Case {
    ProviderKind kind;
    std::string text;
  } cases[] = {
      {ProviderKind::Imap, "Authentication failed: The server rejected the username or password."},
      {ProviderKind::Icloud,
       "Authentication failed: iCloud rejected the password. Use an app-specific password from account.apple.com, "
       "not your Apple ID password, and your full iCloud email address."},
      {ProviderKind::Gmail,
       "Authentication failed: Gmail rejected the password. Use a 16-letter app password from "
       "myaccount.google.com/apppasswords (requires 2-Step Verification), not your regular Google password."},
  };
  for (const auto& c : cases) {
    providers::ImapProvider p(account("dovecot-refused", c.kind, Security::Tls), harness::fast_timings());
    auto s = run(imap::test_login(p, std::string("not the password")));
    ASSERT_FALSE(s) << core::to_text(c.kind);
    EXPECT_EQ(s.error().kind(), core::AppError::Kind::Auth);
    EXPECT_EQ(s.error().to_string(), c.text);
  }
}

TEST_F(DovecotTest, NoStoredPasswordIsTheKeychainsError) {
  // The process id makes it unlikely that an entry exists under this name, and passing nullopt as
  // the password sends test_login to the keychain.
  providers::ImapProvider p(
      account("providers-dovecot-never-stored-" + std::to_string(getpid()), ProviderKind::Imap, Security::Tls),
      harness::fast_timings());
  auto s = run(imap::test_login(p, std::nullopt));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), core::AppError::Kind::Auth);
  EXPECT_EQ(s.error().to_string().rfind("Authentication failed: no stored credentials", 0), 0u)
      << s.error().to_string();
}

TEST_F(DovecotTest, PoolSurvivesTheServerClosingItsConnections) {
  const std::string id = "providers-dovecot-pool-" + std::to_string(getpid());
  ASSERT_TRUE(credentials::store(id, server_->user(0).password));
  // Delivered once, outside the loop, so both security modes count the same single message.
  server_->deliver(server_->user(0).name, "Subject: one\r\nFrom: a@example.com\r\n\r\nbody\r\n");
  // Stands still unless advanced, so however slowly the kicks and waits run, the pool sees no idle
  // time beyond the 25s added below.
  harness::TestClock clock;
  for (auto security : {Security::Tls, Security::Starttls}) {
    providers::ImapProvider p(account(id, ProviderKind::Imap, security), harness::fast_timings(clock));
    // Counts how often the pool runs the operation, which tells a connection replaced beforehand
    // (1) from an operation that failed and was repeated (2).
    int attempts = 0;
    auto select_inbox = [&]() {
      return run(imap::with_session(p, p.slot_a, [&](platform::imap::Session& s) -> imap::Task<std::uint32_t> {
        ++attempts;
        auto box = co_await s.select("INBOX");
        if (!box) co_return core::fail(imap::to_app_error(box.error()));
        co_return box->exists;
      }));
    };
    auto first = select_inbox();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(*first, 1u);

    // Closed while idle: the NOOP probe notices and the slot reconnects before the command.
    std::system(
        ("doveadm -c '" + server_->config.string() + "' kick '" + server_->user(0).name + "' >/dev/null").c_str());
    // The kick takes effect on its own schedule. Without this wait the next command could still
    // reach the old connection and succeed, and the recovery would go untested.
    wait_until_disconnected(server_->user(0).name);
    clock.advance(25s);
    attempts = 0;
    auto second = select_inbox();
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(*second, 1u);
    // The dead connection was found by the probe, so the operation itself ran only once, on the
    // new one.
    EXPECT_EQ(attempts, 1);

    // Closed just before a command, with no probe due: the command fails, reconnects and runs again.
    std::system(
        ("doveadm -c '" + server_->config.string() + "' kick '" + server_->user(0).name + "' >/dev/null").c_str());
    wait_until_disconnected(server_->user(0).name);
    // The clock is deliberately not advanced here, so the session looks freshly used and the
    // operation is the first to meet the closed connection.
    attempts = 0;
    auto third = select_inbox();
    ASSERT_TRUE(third) << third.error().to_string();
    EXPECT_EQ(*third, 1u);
    // The first run fails in SELECT and the second succeeds after the reconnect. The lambda must
    // return that failure as an error, or with_session would have nothing to retry on.
    EXPECT_EQ(attempts, 2);

    // Slot B is its own connection.
    auto on_b = run(imap::with_session(p, p.slot_b, [](platform::imap::Session& s) -> imap::Task<std::uint32_t> {
      // STATUS works without a selected folder, so it suits a fresh connection. The returned 1 is
      // a placeholder; only success is checked.
      auto st = co_await s.status("INBOX", "(MESSAGES UNSEEN)");
      if (!st) co_return core::fail(imap::to_app_error(st.error()));
      co_return 1u;
    }));
    EXPECT_TRUE(on_b) << on_b.error().to_string();
  }
  credentials::delete_entry(id);
}

}  // namespace
