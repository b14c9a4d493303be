// save_draft and delete_draft for IMAP accounts against dovecot (with gnome-keyring holding the
// password), and the APPEND retry against a scripted server.

#include <atomic>

#include <gtest/gtest.h>

#include "commands/drafts.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"

namespace {

using core::EmailAddress;
using core::OutgoingMessage;
using harness::run;

// One message as read back from the server. A fetch answer without a UID gives uid 0, and one
// without body data gives empty bytes.
struct Stored {
  std::uint32_t uid;
  std::string bytes;
  bool draft, seen;
};

// The server is started once and shared by the whole suite, while accounts are made per test.
// Every test logs in as the same mail user, so a draft left in a folder is visible to the tests
// that run after it.
class Drafts : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    // The accounts connect over TLS, so the server's own CA has to be added before the first
    // login. The server must exist by then, since it supplies the path of the PEM file.
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
  }
  static void TearDownTestSuite() { delete dovecot_; }
  void TearDown() override {
    // Runs after a failed ASSERT too, so a test that stops early still removes its passwords from
    // the keyring.
    for (const auto& id : stored_) credentials::delete_entry(id);
  }

  // Builds an account for the shared server and stores its password under the account id. The kind
  // changes only how the account is treated: a Gmail account here still talks to dovecot.
  core::AccountConfig account(core::ProviderKind kind = core::ProviderKind::Imap) {
    // Counts across all tests in the process, and the pid separates parallel runs, so ids such as
    // drafts-test-4711-0 and drafts-test-4711-1 never share a keyring entry.
    static std::atomic<int> n{0};
    auto a = harness::account("drafts-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++), kind,
                              "127.0.0.1", dovecot_->imaps_port, core::Security::Tls);
    a.email = "alice@example.org";
    a.username = "alice";
    a.display_name = "Alice";
    EXPECT_TRUE(credentials::store(a.id, "alice-secret"));
    stored_.push_back(a.id);
    return a;
  }

  // Leaves the sender and the To list unset. The subject is the part that differs, so tests use it
  // to recognise a draft.
  static OutgoingMessage message(std::string subject) {
    OutgoingMessage m;
    m.bcc = {EmailAddress{std::nullopt, "hidden@example.org"}};
    m.subject = std::move(subject);
    m.text = "Half written";
    return m;
  }

  // Reads a folder over a login of its own, so the result shows what the server holds and not what
  // a command reported. A failed login or fetch fails the test, but a folder that can't be opened
  // comes back as an empty list, just like an empty one.
  static std::vector<Stored> folder(const core::AccountConfig& a, const std::string& name) {
    providers::ImapProvider provider(a);
    auto session = run(imap::test_login(provider, std::nullopt));
    EXPECT_TRUE(session);
    std::vector<Stored> out;
    if (!session) return out;
    auto box = run(session->examine(name));
    if (!box || box->exists == 0) return out;
    auto all = platform::imap::SequenceSet::parse("1:*");
    // PEEK keeps the fetch from setting \Seen, so the seen flag found here was set by the save.
    auto got = run(session->uid_fetch(*all, "(UID FLAGS BODY.PEEK[])"));
    EXPECT_TRUE(got);
    if (!got) return out;
    for (const auto& m : *got) {
      auto* body = m.body("");
      out.push_back(
          {m.uid.value_or(0), body && body->data ? *body->data : "", m.has_flag("\\Draft"), m.has_flag("\\Seen")});
    }
    return out;
  }

  // Searches the raw message, headers included, which is why a subject is enough to find a draft.
  // An empty list gives false.
  static bool holds(const std::vector<Stored>& list, const std::string& text) {
    for (const auto& s : list)
      if (s.bytes.find(text) != std::string::npos) return true;
    return false;
  }

  static peers::Dovecot* dovecot_;
  std::vector<std::string> stored_;
};

peers::Dovecot* Drafts::dovecot_ = nullptr;

}  // namespace

TEST_F(Drafts, EachSaveReplacesThePreviousOneAndDeleteRemovesTheLast) {
  auto a = account();
  core::AppState state;
  state.accounts = {a};

  auto first = run(commands::save_draft(state, a.id, message("First version"), "Drafts", std::nullopt, std::nullopt));
  ASSERT_TRUE(first) << first.error().to_string();
  auto stored = folder(a, "Drafts");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::to_string(stored[0].uid), *first);
  EXPECT_TRUE(stored[0].draft);
  EXPECT_TRUE(stored[0].seen);
  // A draft has no recipient yet and keeps its Bcc and a Message-ID.
  EXPECT_NE(stored[0].bytes.find("\r\nBcc: hidden@example.org\r\n"), std::string::npos);
  EXPECT_NE(stored[0].bytes.find("\r\nMessage-ID: <"), std::string::npos);

  // Passing the first UID makes this save a replacement. The new draft gets its own UID, and the
  // single message left shows that the old one is gone.
  auto second = run(commands::save_draft(state, a.id, message("Second version"), "Drafts", *first, std::nullopt));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_NE(*second, *first);
  stored = folder(a, "Drafts");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(std::to_string(stored[0].uid), *second);
  EXPECT_TRUE(holds(stored, "Second version"));

  auto removed = run(commands::delete_draft(state, a.id, "Drafts", *second, std::nullopt));
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_TRUE(folder(a, "Drafts").empty());
}

TEST_F(Drafts, AGmailDraftIsRemovedThroughTheTrash) {
  auto a = account(core::ProviderKind::Gmail);
  core::AppState state;
  state.accounts = {a};
  auto first = run(commands::save_draft(state, a.id, message("Gmail draft one"), "Drafts", std::nullopt, "Trash"));
  ASSERT_TRUE(first) << first.error().to_string();
  auto second = run(commands::save_draft(state, a.id, message("Gmail draft two"), "Drafts", *first, "Trash"));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_FALSE(holds(folder(a, "Drafts"), "Gmail draft one"));
  EXPECT_FALSE(holds(folder(a, "Trash"), "Gmail draft one"));  // moved there, then removed for good
  EXPECT_TRUE(holds(folder(a, "Drafts"), "Gmail draft two"));
  // Empties Drafts again for the other tests, one of which expects to find exactly one message
  // there.
  run(commands::delete_draft(state, a.id, "Drafts", *second, "Trash"));
}

TEST_F(Drafts, RefusalsStoreNothing) {
  auto a = account();
  core::AppState state;
  state.accounts = {a};
  auto m = message("Not from me");
  m.from = EmailAddress{std::nullopt, "mallory@example.org"};
  auto refused = run(commands::save_draft(state, a.id, m, "Drafts", std::nullopt, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "mallory@example.org isn't one of this account's addresses");
  auto unknown = run(commands::save_draft(state, "nobody", message("x"), "Drafts", std::nullopt, std::nullopt));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Account not found: nobody");
  // The server words this refusal, so only the prefix is compared.
  auto no_folder = run(commands::save_draft(state, a.id, message("x"), "No Such Folder", std::nullopt, std::nullopt));
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().to_string().starts_with("IMAP error: ")) << no_folder.error().to_string();
  EXPECT_FALSE(holds(folder(a, "Drafts"), "Not from me"));
}

// The APPEND reaches the server but the connection drops before its answer: the retry finds the
// draft by its Message-ID instead of appending it again. Without APPENDUID the UID comes from
// that search, never from the folder's highest UID.
TEST_F(Drafts, ARetriedSaveFilesOneCopy) {
  using fake::C;
  using fake::Close;
  using fake::L;
  using fake::S;
  // The password still comes from the keyring and must match the scripted LOGIN; only the server
  // address is replaced further down.
  auto a = account();
  auto login = std::vector<fake::Step>{S("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\r\n"),
                                       C("a1 LOGIN \"alice\" \"alice-secret\"\r\n"), S("a1 OK done\r\n")};
  auto first = login;
  first.push_back(C("a2 APPEND \"Drafts\" (\\Draft \\Seen) {"));
  first.push_back(Close());
  auto second = login;
  second.push_back(C("a2 SELECT \"Drafts\"\r\n"));
  // The folder holds 3 messages but the search answers 12, so a result of 12 can't come from the
  // message count.
  second.push_back(S("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\na2 OK [READ-WRITE] done\r\n"));
  second.push_back(L());  // UID SEARCH HEADER Message-ID "<...>"
  second.push_back(S("* SEARCH 12\r\na3 OK done\r\n"));
  harness::ScriptedServer imap_server({first, second});
  a.imap = core::ServerConfig{"127.0.0.1", imap_server.port, core::Security::None};
  {
    core::AppState state;
    state.accounts = {a};
    auto saved = run(commands::save_draft(state, a.id, message("Retried"), "Drafts", std::nullopt, std::nullopt));
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(*saved, "12");
  }
  // Index 1 is the second connection, the one on which the retry searches.
  auto t = imap_server.transcript(1);
  EXPECT_EQ(t.mismatch, "");
  // The Message-ID isn't known to the test, so the comparison ends at its opening bracket.
  EXPECT_NE(t.client_sent.find("a3 UID SEARCH HEADER Message-ID \"<"), std::string::npos) << t.client_sent;
}
