// imap::delete_messages on slot A: the retry-once rule against scripted servers, and the result
// read back from a real dovecot. The pool logs in with the stored password, so these tests need
// the Secret Service (scripts/with-desktop provides an unlocked keyring).
#include "imap/move.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "credentials/credentials.hpp"
#include "peers/dovecot.hpp"
#include "providers/harness.hpp"

namespace {

using core::ProviderKind;
using core::Security;
using fake::C;
using fake::Close;
using fake::S;
using harness::run;

// UIDPLUS is the extension that defines UID EXPUNGE, which the delete scripts expect. MOVE is not
// listed, yet the move test still expects UID MOVE to be sent.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] Fake ready.\r\n";

// Puts the greeting and login in front of a script, so rest starts at tag a2. Tags restart on a
// new connection, which is why a retried script repeats the same numbers. The password must match
// the one SetUp stores.
std::vector<fake::Step> logged_in(std::vector<fake::Step> rest) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"),
                                   S("a1 OK Logged in\r\n")};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

class DeleteMessages : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and test name keep the keychain entries of tests running at the same time
    // apart, so one test's TearDown cannot delete another's password.
    id_ = "imap-delete-test-" + std::to_string(getpid()) + "-" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto stored = credentials::store(id_, "stored-pw");
    ASSERT_TRUE(stored) << stored.error().to_string();
  }
  void TearDown() override { credentials::delete_entry(id_); }

  // folder and ids stay alive for the whole operation because run() blocks until the task has
  // finished.
  core::Result<void> remove(providers::ImapProvider& p, const std::vector<std::string>& ids) {
    const std::string folder = "INBOX";
    return run(imap::delete_messages(p, folder, ids));
  }

  std::string id_;
};

// The connection drops after STORE was sent, so the client cannot know whether it took effect.
// Replaying from SELECT is harmless to the outcome, since adding \Deleted a second time changes
// nothing, and a new connection has no folder selected anyway.
TEST_F(DeleteMessages, ALostConnectionIsRetriedOnceFromTheSelect) {
  const std::vector<fake::Step> select_and_store = {C("a2 SELECT \"INBOX\"\r\n"),
                                                    S("* 2 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n"),
                                                    C("a3 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n")};
  auto first = logged_in(select_and_store);
  first.push_back(Close());
  auto second = logged_in(select_and_store);
  // UID EXPUNGE names the message by UID 8, while the reply "* 2 EXPUNGE" gives its sequence
  // number, here the second of two messages.
  second.insert(second.end(), {S("a3 OK Store completed.\r\n"), C("a4 UID EXPUNGE 8\r\n"),
                               S("* 2 EXPUNGE\r\na4 OK Expunge completed.\r\n")});
  harness::ScriptedServer server({first, second});
  providers::ImapProvider p(harness::account(id_, ProviderKind::Imap, "127.0.0.1", server.port, Security::None),
                            harness::fast_timings());
  const std::vector<std::string> ids{"8"};
  auto r = remove(p, ids);
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.accepted(), 2u);
  // Only the first transcript is read, as the server ended that connection itself. The second may
  // still be held by p, and transcript(1) would wait for it to end.
  EXPECT_EQ(server.transcript(0).client_sent, fake::client_bytes(first));
}

// An answer from the server is final even when it comes late: STORE has already succeeded when the
// expunge is refused, and still nothing is replayed. The single accepted connection shows that no
// retry took place.
TEST_F(DeleteMessages, ARefusalIsNotRetried) {
  auto only = logged_in({C("a2 SELECT \"INBOX\"\r\n"), S("* 2 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n"),
                         C("a3 UID STORE 8 +FLAGS.SILENT (\\Deleted)\r\n"), S("a3 OK Store completed.\r\n"),
                         C("a4 UID EXPUNGE 8\r\n"), S("a4 BAD Unknown command\r\n")});
  harness::ScriptedServer server({only});
  providers::ImapProvider p(harness::account(id_, ProviderKind::Imap, "127.0.0.1", server.port, Security::None),
                            harness::fast_timings());
  const std::vector<std::string> ids{"8"};
  auto r = remove(p, ids);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().imap_kind(), core::ImapKind::Bad);
  EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(DeleteMessages, NothingToDeleteTakesNoConnection) {
  harness::ScriptedServer server({});
  providers::ImapProvider p(harness::account(id_, ProviderKind::Imap, "127.0.0.1", server.port, Security::None),
                            harness::fast_timings());
  const std::vector<std::string> none;
  EXPECT_TRUE(remove(p, none));
  EXPECT_EQ(server.accepted(), 0u);
}

// Losing the connection says nothing about whether the server supports MOVE, so the second script
// expects the same UID MOVE again. The UIDs go out in the order given, "8,5", not sorted.
TEST_F(DeleteMessages, AMoveCutOffMidwayRunsAgainOnAFreshConnectionWithoutTheFallback) {
  const std::vector<fake::Step> select_and_move = {C("a2 SELECT \"INBOX\"\r\n"),
                                                   S("* 2 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n"),
                                                   C("a3 UID MOVE 8,5 \"Trash\"\r\n")};
  auto first = logged_in(select_and_move);
  first.push_back(Close());
  auto second = logged_in(select_and_move);
  second.push_back(S("a3 OK Move completed.\r\n"));
  harness::ScriptedServer server({first, second});
  providers::ImapProvider p(harness::account(id_, ProviderKind::Imap, "127.0.0.1", server.port, Security::None),
                            harness::fast_timings());
  const std::string from = "INBOX", to = "Trash";
  const std::vector<std::string> ids{"8", "5"};
  // with_session may call this twice, with a different session the second time, so it must leave
  // its captured inputs unchanged.
  auto op = [&](platform::imap::Session& s) { return imap::move_messages(s, from, ids, to); };
  auto r = run(imap::with_session(p, p.slot_a, op));
  EXPECT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(server.accepted(), 2u);
  EXPECT_EQ(server.transcript(0).client_sent, fake::client_bytes(first));
}

TEST_F(DeleteMessages, DovecotKeepsOnlyTheOthers) {
  peers::Dovecot server;
  // On a new mailbox the three deliveries get UIDs 1, 2 and 3 in this order, which the ids below
  // rely on. The login uses user(0), so that has to be alice for the check to see these messages.
  for (const char* subject : {"one", "two", "three"})
    server.deliver("alice", std::string("From: a@example.com\r\nSubject: ") + subject + "\r\n\r\nbody\r\n");
  auto account = harness::account(id_, ProviderKind::Imap, "127.0.0.1", server.imap_port, Security::None);
  account.email = server.user(0).name;
  // Replaces the password SetUp stored under the same id. It has to happen before the first use of
  // the pool, which reads the entry when it logs in.
  auto stored = credentials::store(id_, server.user(0).password);
  ASSERT_TRUE(stored);
  providers::ImapProvider p(account, harness::fast_timings());
  const std::vector<std::string> ids{"1", "3"};
  auto r = remove(p, ids);
  ASSERT_TRUE(r) << r.error().to_string();

  // A second connection (slot B) sees what is left.
  auto left = run([&]() -> imap::Task<std::vector<std::uint32_t>> {
    auto held = co_await imap::session(p, p.slot_b);
    if (!held) co_return core::fail(held.error());
    auto& s = imap::touch_slot(p, *held);
    // EXAMINE opens the folder read-only, so looking at the result cannot change it.
    auto box = co_await s.examine("INBOX");
    if (!box) co_return core::fail(imap::to_app_error(box.error()));
    const std::string all = "ALL";
    auto uids = co_await s.uid_search(all);
    if (!uids) co_return core::fail(imap::to_app_error(uids.error()));
    co_return *uids;
  }());
  ASSERT_TRUE(left) << left.error().to_string();
  EXPECT_EQ(*left, (std::vector<std::uint32_t>{2}));
}

}  // namespace
