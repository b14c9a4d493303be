// Changing messages on the server: each command's effect read back from dovecot over a second
// connection, and the requests a Microsoft account sends to the Graph fake.

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "commands/server_changes.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_account.hpp"
#include "graph/graph_fake.hpp"
#include "graph/request.hpp"
#include "imap/connect.hpp"
#include "imap/flags.hpp"
#include "oauth/oauth.hpp"
#include "peers/dovecot.hpp"
#include "platform/imap/encoding.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "services/cache.hpp"

namespace {

using platform::json::Value;

// The colour's three bits map to $MailFlagBit0 to 2. The first operation adds \Flagged with the
// bits that are set, the second removes the ones that are not, so bits of an earlier colour can't
// mix with the new one.
TEST(FlagOperations, EveryColourAndClearing) {
  using V = std::vector<std::string>;
  // 0 is binary 000: no keyword is added, and all three are removed.
  EXPECT_EQ(imap::flag_operations(0),
            (V{"+FLAGS.SILENT (\\Flagged)", "-FLAGS.SILENT ($MailFlagBit0 $MailFlagBit1 $MailFlagBit2)"}));
  // 3 is binary 011: bits 0 and 1 are added, bit 2 is removed.
  EXPECT_EQ(imap::flag_operations(3),
            (V{"+FLAGS.SILENT (\\Flagged $MailFlagBit0 $MailFlagBit1)", "-FLAGS.SILENT ($MailFlagBit2)"}));
  // 6 is binary 110: bits 1 and 2 are added, bit 0 is removed.
  EXPECT_EQ(imap::flag_operations(6),
            (V{"+FLAGS.SILENT (\\Flagged $MailFlagBit1 $MailFlagBit2)", "-FLAGS.SILENT ($MailFlagBit0)"}));
  // Clearing has nothing to add, so a single operation takes away the flag and all the keywords.
  EXPECT_EQ(imap::flag_operations(std::nullopt),
            (V{"-FLAGS.SILENT (\\Flagged $MailFlagBit0 $MailFlagBit1 $MailFlagBit2)"}));
}

// ---- dovecot ----

struct Seen {
  std::string subject_line;
  std::vector<std::string> flags;
};

// Commands run through state_, and their effect is read through separate sessions from login(), so
// a check sees what the server holds and not what the client believes. One dovecot serves the
// whole suite; each test creates its own two folders on it and puts three messages in the first.
class ImapChanges : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    // The server's CA must be known before the first TLS login, or no connection to it would
    // verify.
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
  }
  static void TearDownTestSuite() { delete dovecot_; }

  void SetUp() override {
    // The server outlives each test and TearDown removes only the password, so folder names must
    // differ between tests. With process id 1234, the second test gets the tag "1234-1" and the
    // folder "Work-1234-1".
    static std::atomic<int> n{0};
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(n++);
    account_ = harness::account("changes-" + tag, core::ProviderKind::Imap, "127.0.0.1", dovecot_->imaps_port,
                                core::Security::Tls);
    // The address and the login name differ here, so both are set explicitly, and before the
    // account is put into state_.
    account_.email = "alice@example.org";
    account_.username = "alice";
    // Must come before login() below, which is given no password of its own.
    ASSERT_TRUE(credentials::store(account_.id, "alice-secret"));
    state_.accounts = {account_};
    folder_ = "Work-" + tag;
    // Folder ids are names as the server lists them: modified UTF-7.
    auto encoded = platform::imap::encode_mailbox_name("Dépôt \"q\" " + tag);
    ASSERT_TRUE(encoded);
    other_ = *encoded;
    auto s = login();
    ASSERT_TRUE(harness::run(s->create(folder_)));
    ASSERT_TRUE(harness::run(s->create(other_)));
    for (int i = 1; i <= 3; ++i) {
      std::string msg = "From: a@example.org\r\nSubject: m" + std::to_string(i) + "\r\n\r\nbody\r\n";
      auto appended = harness::run(s->append(folder_, {}, std::nullopt, msg));
      ASSERT_TRUE(appended);
      // The append can succeed without reporting UIDs. The tests address messages by them, so
      // setup stops if they are missing.
      ASSERT_TRUE(*appended);
      // Kept in append order: uids_[0] is the message with subject m1, uids_[2] the one with m3.
      uids_.push_back((*appended)->uids);
    }
  }
  void TearDown() override { credentials::delete_entry(account_.id); }

  // Opens a new session for the test itself. It uses EXPECT and an empty optional because
  // GoogleTest's ASSERT macros can't be used in a function that returns a value.
  std::optional<platform::imap::Session> login() {
    providers::ImapProvider provider(account_);
    auto s = harness::run(imap::test_login(provider, std::nullopt));
    EXPECT_TRUE(s);
    if (!s) return std::nullopt;
    return std::move(*s);
  }

  // uid -> flags, read over a connection of its own.
  std::map<std::string, std::vector<std::string>> read_back(const std::string& name) {
    // Stays empty both for an empty mailbox and after a failure; in the second case a failed
    // EXPECT has already marked the test.
    std::map<std::string, std::vector<std::string>> out;
    auto s = login();
    if (!s) return out;
    // EXAMINE opens the mailbox read-only, so looking at the flags can't change them.
    auto box = harness::run(s->examine(name));
    EXPECT_TRUE(box);
    // In an empty mailbox 1:* matches no message, so the fetch is skipped.
    if (!box || box->exists == 0) return out;
    auto all = platform::imap::SequenceSet::parse("1:*");
    auto got = harness::run(s->uid_fetch(*all, "(UID FLAGS)"));
    EXPECT_TRUE(got);
    if (!got) return out;
    // A row without a UID would be filed under "0", and one without FLAGS gets an empty list.
    for (const auto& m : *got) out[std::to_string(m.uid.value_or(0))] = m.flags.value_or(std::vector<std::string>{});
    return out;
  }
  // Compares byte for byte, so a keyword that came back in a different case would not be found.
  bool has(const std::vector<std::string>& flags, std::string_view f) {
    for (const auto& x : flags)
      if (x == f) return true;
    return false;
  }

  static peers::Dovecot* dovecot_;
  core::AccountConfig account_;
  core::AppState state_;
  std::string folder_, other_;
  std::vector<std::string> uids_;
};

peers::Dovecot* ImapChanges::dovecot_ = nullptr;

TEST_F(ImapChanges, MarkReadAndUnread) {
  // The ids are passed out of order and leave out the middle message, which serves as the control:
  // its \Seen must stay unset.
  auto done = harness::run(commands::set_read(state_, account_.id, folder_, {uids_[2], uids_[0]}, true));
  ASSERT_TRUE(done) << done.error().to_string();
  auto flags = read_back(folder_);
  EXPECT_TRUE(has(flags[uids_[0]], "\\Seen"));
  EXPECT_FALSE(has(flags[uids_[1]], "\\Seen"));
  EXPECT_TRUE(has(flags[uids_[2]], "\\Seen"));
  done = harness::run(commands::set_read(state_, account_.id, folder_, {uids_[0]}, false));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_FALSE(has(read_back(folder_)[uids_[0]], "\\Seen"));
  // Nothing to change: nothing sent, success.
  EXPECT_TRUE(harness::run(commands::set_read(state_, account_.id, "No such folder", {}, true)));
  // A folder that does not exist is the server's error.
  auto missing = harness::run(commands::set_read(state_, account_.id, "No such folder", {uids_[0]}, true));
  // An assertion, because error() may only be read once the call is known to have failed.
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("IMAP error: ")) << missing.error().to_string();
}

TEST_F(ImapChanges, FlagColoursReadBackAsTheirKeywords) {
  ASSERT_TRUE(harness::run(commands::set_flag(state_, account_.id, folder_, {uids_[0]}, 6)));  // gray
  // Gray is 6, binary 110, so bits 1 and 2 are expected and bit 0 is not.
  auto f = read_back(folder_)[uids_[0]];
  EXPECT_TRUE(has(f, "\\Flagged"));
  EXPECT_FALSE(has(f, "$MailFlagBit0"));
  EXPECT_TRUE(has(f, "$MailFlagBit1"));
  EXPECT_TRUE(has(f, "$MailFlagBit2"));
  // Orange over gray: the gray bits go.
  ASSERT_TRUE(harness::run(commands::set_flag(state_, account_.id, folder_, {uids_[0]}, 1)));
  // Orange is 1, binary 001. Without the second STORE, gray's 110 would stay beside it and the
  // message would read as 111, a different colour.
  f = read_back(folder_)[uids_[0]];
  EXPECT_TRUE(has(f, "\\Flagged"));
  EXPECT_TRUE(has(f, "$MailFlagBit0"));
  EXPECT_FALSE(has(f, "$MailFlagBit1"));
  EXPECT_FALSE(has(f, "$MailFlagBit2"));
  // Clearing removes the flag and every colour keyword.
  ASSERT_TRUE(harness::run(commands::set_flag(state_, account_.id, folder_, {uids_[0]}, std::nullopt)));
  f = read_back(folder_)[uids_[0]];
  EXPECT_FALSE(has(f, "\\Flagged"));
  EXPECT_FALSE(has(f, "$MailFlagBit0"));
}

TEST_F(ImapChanges, MoveToAFolderWithAQuoteAndNonAsciiName) {
  // other_ is already in modified UTF-7, as a listed folder id would be. Two of the three messages
  // move, which leaves 1 here and 2 there.
  auto moved = harness::run(commands::move_messages(state_, account_.id, folder_, {uids_[1], uids_[0]}, other_));
  ASSERT_TRUE(moved) << moved.error().to_string();
  EXPECT_EQ(read_back(folder_).size(), 1u);
  EXPECT_EQ(read_back(other_).size(), 2u);
  auto missing = harness::run(commands::move_messages(state_, account_.id, folder_, {uids_[2]}, "Nowhere-at-all"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("IMAP error: "));
  // The message is still in its folder: a move to a missing destination must not remove the
  // original.
  EXPECT_EQ(read_back(folder_).size(), 1u);
}

TEST_F(ImapChanges, DeleteMovesToTrashOrDeletesForGood) {
  // Another folder named as trash: a move.
  auto trashed = harness::run(
      commands::delete_messages(state_, account_.id, folder_, {uids_[0]}, std::optional<std::string>(other_)));
  ASSERT_TRUE(trashed) << trashed.error().to_string();
  EXPECT_EQ(read_back(other_).size(), 1u);
  // The folder itself as trash: for good, only the named message.
  auto gone = harness::run(
      commands::delete_messages(state_, account_.id, folder_, {uids_[1]}, std::optional<std::string>(folder_)));
  ASSERT_TRUE(gone) << gone.error().to_string();
  // One message went to other_ and one was deleted for good, so of the three only uids_[2] may be
  // left.
  auto left = read_back(folder_);
  EXPECT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.contains(uids_[2]));
  // No trash: for good.
  ASSERT_TRUE(harness::run(commands::delete_messages(state_, account_.id, folder_, {uids_[2]}, std::nullopt)));
  EXPECT_TRUE(read_back(folder_).empty());
  // Still 1, the message from the first step: neither of the permanent deletions put a copy in the
  // other folder.
  EXPECT_EQ(read_back(other_).size(), 1u);
}

// ---- Graph ----

class GraphChanges : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fake_ = new graphtest::GraphFake();
    ASSERT_TRUE(platform::tls::add_test_root(fake_->ca_pem()));
  }
  static void TearDownTestSuite() { delete fake_; }

  void SetUp() override {
    static std::atomic<int> n{0};
    account_ = graphtest::microsoft_account("graph-changes-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    ASSERT_TRUE(graphtest::store_fresh_tokens(account_.id));
    state_.accounts = {account_};
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    // Returns at once, so any wait the Graph code makes through this hook costs no test time.
    tuning_.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; };
    // Stores a copy, so a change to tuning_ after this line would have no effect. It must be in
    // place before the first command, or the requests would not go to the fake.
    services::service_cache(state_).graph_tuning = std::make_shared<graph::Tuning>(tuning_);
  }
  void TearDown() override { credentials::delete_entry(account_.id); }

  // A multiset makes the comparison independent of the order in which requests were logged, while
  // a request sent twice still shows up as an extra entry.
  std::multiset<std::string> requests() {
    std::multiset<std::string> out;
    // substr(5) cuts off "/v1.0", so "/v1.0/me/messages/b" becomes "/me/messages/b". A request
    // without a body keeps the space after its path, which expected strings must include.
    for (const auto& r : fake_->log()) out.insert(r.method + " " + r.path.substr(5) + " " + r.body);
    return out;
  }

  static graphtest::GraphFake* fake_;
  core::AccountConfig account_;
  core::AppState state_;
  graph::Tuning tuning_;
};

graphtest::GraphFake* GraphChanges::fake_ = nullptr;

TEST_F(GraphChanges, MarkReadIsOnePatchEachAndTheFirstFailureInIdOrderAnswers) {
  // "b" and "c" are not scripted, so both fail; "b" comes first in the list.
  fake_->script(Value::parse(R"({"PATCH /v1.0/me/messages/a%2B1": [{"status": 200, "json": {}}]})"));
  auto done = harness::run(commands::set_read(state_, account_.id, "inbox", {"a+1", "b", "c"}, false));
  ASSERT_FALSE(done);
  // All three requests are there although b fails: one failure doesn't keep the remaining ids from
  // being sent.
  EXPECT_EQ(requests(), (std::multiset<std::string>{R"(PATCH /me/messages/a%2B1 {"isRead":false})",
                                                    R"(PATCH /me/messages/b {"isRead":false})",
                                                    R"(PATCH /me/messages/c {"isRead":false})"}));
  EXPECT_TRUE(done.error().to_string().starts_with("Microsoft Graph (404 Not Found)")) << done.error().to_string();
  fake_->script(Value::parse("{}"));
  EXPECT_TRUE(harness::run(commands::set_read(state_, account_.id, "inbox", {}, true)));
  // An empty id list succeeds without a request, as it does on IMAP.
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(GraphChanges, FlagKeepsOtherCategoriesAndReplacesTheColour) {
  // The stored list mixes an ordinary category, two colours, one of them in unusual case, and a
  // number. "Work" must survive; both colours and the number must go.
  fake_->script(Value::parse(R"({
    "GET /v1.0/me/messages/m1?$select=categories": [{"status": 200,
        "json": {"categories": ["Work", "red CATEGORY", 5, "Blue category"]}}],
    "PATCH /v1.0/me/messages/m1": [{"status": 200, "json": {}}]})"));
  auto done = harness::run(commands::set_flag(state_, account_.id, "inbox", {"m1"}, 3));
  ASSERT_TRUE(done) << done.error().to_string();
  auto log = fake_->log();
  // The PATCH replaces the whole category list, so the current one has to be read first: one GET,
  // then one PATCH.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].method, "PATCH");
  // Parsed before comparing, so spacing in the body doesn't matter. Colour 3 adds "Green category"
  // after the categories that were kept.
  EXPECT_EQ(Value::parse(log[1].body),
            Value::parse(R"({"flag": {"flagStatus": "flagged"}, "categories": ["Work", "Green category"]})"));

  // The answer has no "categories" member at all, which must count as an empty list and not as an
  // error.
  fake_->script(Value::parse(R"({
    "GET /v1.0/me/messages/m2?$select=categories": [{"status": 200, "json": {"id": "m2"}}],
    "PATCH /v1.0/me/messages/m2": [{"status": 200, "json": {}}]})"));
  ASSERT_TRUE(harness::run(commands::set_flag(state_, account_.id, "inbox", {"m2"}, std::nullopt)));
  log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Value::parse(log[1].body), Value::parse(R"({"flag": {"flagStatus": "notFlagged"}, "categories": []})"));
}

TEST_F(GraphChanges, MoveAndDelete) {
  // m2 has no script and so fails, yet m3 after it must still be requested, and the command as a
  // whole reports the failure.
  fake_->script(Value::parse(R"({"POST /v1.0/me/messages/m1/move": [{"status": 201, "json": {}}],
                                 "POST /v1.0/me/messages/m3/move": [{"status": 201, "json": {}}]})"));
  auto moved = harness::run(commands::move_messages(state_, account_.id, "inbox", {"m1", "m2", "m3"}, "arch"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(requests(), (std::multiset<std::string>{R"(POST /me/messages/m1/move {"destinationId":"arch"})",
                                                    R"(POST /me/messages/m2/move {"destinationId":"arch"})",
                                                    R"(POST /me/messages/m3/move {"destinationId":"arch"})"}));
  // With a trash folder: a move, no DELETE.
  fake_->script(Value::parse(R"({"POST /v1.0/me/messages/m1/move": [{"status": 201, "json": {}}]})"));
  ASSERT_TRUE(harness::run(
      commands::delete_messages(state_, account_.id, "inbox", {"m1"}, std::optional<std::string>("trash"))));
  EXPECT_EQ(requests(), (std::multiset<std::string>{R"(POST /me/messages/m1/move {"destinationId":"trash"})"}));
  // Without one: one DELETE each.
  fake_->script(Value::parse(R"({"DELETE /v1.0/me/messages/m1": [{"status": 204, "body": ""}],
                                 "DELETE /v1.0/me/messages/m2": [{"status": 204, "body": ""}]})"));
  ASSERT_TRUE(harness::run(commands::delete_messages(state_, account_.id, "inbox", {"m1", "m2"}, std::nullopt)));
  // The trailing space is the separator before an empty body: DELETE sends none.
  EXPECT_EQ(requests(), (std::multiset<std::string>{"DELETE /me/messages/m1 ", "DELETE /me/messages/m2 "}));
}

}  // namespace
