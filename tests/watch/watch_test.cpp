// Watchers and the inbox refresh: the pure rules as tables, then a password account added against
// dovecot whose watcher announces the inbox and, through IDLE, a delivery.

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "cache/files.hpp"
#include "commands/add_account.hpp"
#include "credentials/credentials.hpp"
#include "peers/dovecot.hpp"
#include "peers/smtp.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "watch/watch.hpp"

namespace {

using cache::MessageSummary;
using harness::run;
using platform::json::Value;

// Sets just what the filter test needs, the id and the unread flag, with INBOX as the folder of
// each message. The other fields keep their defaults.
MessageSummary summary(std::string id, bool unread) {
  MessageSummary m;
  m.id = std::move(id);
  m.folder_id = "INBOX";
  m.unread = unread;
  return m;
}

// Keeps the order of the list, so comparing the result checks the order of the messages as well as
// which ones are there.
std::vector<std::string> ids(const std::vector<MessageSummary>& list) {
  std::vector<std::string> out;
  for (const auto& m : list) out.push_back(m.id);
  return out;
}

}  // namespace

TEST(NewMessages, UnreadAndNotSeenBefore) {
  // Against the known ids 7 and 6, message 8 drops out because it is read and 7 because it is
  // known, which leaves 9 and 5. The known 6 is not in the fresh list and changes nothing.
  std::vector<MessageSummary> fresh = {summary("9", true), summary("8", false), summary("7", true), summary("5", true)};
  EXPECT_EQ(ids(watch::new_messages(fresh, {"7", "6"})), (std::vector<std::string>{"9", "5"}));
  // With no known ids the filter passes every unread message, so it does not treat an empty set as
  // a special case.
  EXPECT_EQ(ids(watch::new_messages(fresh, {})), (std::vector<std::string>{"9", "7", "5"}));
  EXPECT_TRUE(watch::new_messages({}, {"1"}).empty());
}

TEST(RefreshLimit, FollowsTheCachedPageWithinBounds) {
  // The messages are default-made, since the limit depends on how many the page holds and not on
  // what is in them.
  auto page = [](std::size_t n) {
    cache::MessagePage p;
    p.messages.resize(n);
    return std::optional<cache::MessagePage>(p);
  };
  // With the flag true, the limit is the cached page's size held between 200 and 1000: no page or
  // 5 messages give 200, 350 stays 350, and 5000 is cut to 1000. With the flag false the cached
  // page is ignored, so 350 gives 200.
  EXPECT_EQ(watch::refresh_limit(true, std::nullopt), 200u);
  EXPECT_EQ(watch::refresh_limit(true, page(5)), 200u);
  EXPECT_EQ(watch::refresh_limit(true, page(350)), 350u);
  EXPECT_EQ(watch::refresh_limit(true, page(5000)), 1000u);
  EXPECT_EQ(watch::refresh_limit(false, page(350)), 200u);
}

TEST(MailChanged, MembersInTheirOrder) {
  cache::MessagePage page;
  page.total = 3;
  auto v = watch::mail_changed("acc", "folder-id", page, {}, 3, 1);
  std::vector<std::string> keys;
  // Walks the object itself because order is the point: page comes before newMessages, so an
  // object that sorted its keys would fail here.
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"accountId", "folderId", "page", "newMessages", "total", "unread"}));
  EXPECT_EQ(v["folderId"], "folder-id");
}

TEST(AddPasswordAccount, NamesAndPasswords) {
  using core::ProviderKind;
  EXPECT_EQ(commands::default_account_name(ProviderKind::Imap, "me@example.org"), "example.org");
  // An at sign with nothing after it gives an empty name, while an address without one falls back
  // to "Mail". With two signs the name is the part between them, so a@b@c gives b.
  EXPECT_EQ(commands::default_account_name(ProviderKind::Imap, "me@"), "");
  EXPECT_EQ(commands::default_account_name(ProviderKind::Imap, "me"), "Mail");
  EXPECT_EQ(commands::default_account_name(ProviderKind::Imap, "a@b@c"), "b");
  EXPECT_EQ(commands::default_account_name(ProviderKind::Icloud, "x@y"), "iCloud");
  EXPECT_EQ(commands::default_account_name(ProviderKind::Gmail, "x@y"), "Gmail");
  // For Gmail, whitespace goes from inside the password too, including the tab and the no-break
  // space, which is the bytes C2 A0 in UTF-8. Other accounts lose it at the ends only, so the
  // space in "pass word" stays.
  EXPECT_EQ(commands::clean_password(ProviderKind::Gmail, " abcd efgh\xC2\xA0ijkl\tmnop "), "abcdefghijklmnop");
  EXPECT_EQ(commands::clean_password(ProviderKind::Imap, " pass word\n"), "pass word");
}

namespace {

// Collects the events a watcher announces; waits (boundedly) for the n-th.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Value> seen;

  void add(const Value& v) {
    std::lock_guard l(mutex);
    seen.push_back(v);
    cv.notify_all();
  }
  // Counts from one and returns at once if the n-th event has already come. Events are never
  // removed, so n keeps its meaning. After 30 seconds without it the result is empty, and callers
  // assert on that before reading.
  std::optional<Value> wait_for(std::size_t n) {
    std::unique_lock l(mutex);
    if (!cv.wait_for(l, std::chrono::seconds(30), [&] { return seen.size() >= n; })) return std::nullopt;
    return seen[n - 1];
  }
  std::size_t count() {
    std::lock_guard l(mutex);
    return seen.size();
  }
};

class Watching : public ::testing::Test {
protected:
  // The servers are shared by the suite, so mail delivered in one test stays in the mailbox for
  // the next. The test root has to be added before the first TLS connection to dovecot.
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
    // Adding an account proves its outgoing server too.
    smtp_ = new peers::SmtpServer();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    delete smtp_;
  }

  void SetUp() override {
    state_ = std::make_shared<core::AppState>();
    state_->accounts_path = dir_.path() / "accounts.json";
    state_->cache_root = dir_.path() / "mailboxes";
    watch::Context ctx;
    ctx.state = state_;
    ctx.recent = recent::RecentAddresses::make();
    ctx.emit = [this](const std::string& event, const Value& payload) {
      if (event == "mail-changed") events_.add(payload);
    };
    // Short pauses keep the tests quick, and the silence check in the last test relies on them
    // being well under its 500 ms.
    ctx.timings.merge = std::chrono::milliseconds(50);
    ctx.timings.stop_check = std::chrono::milliseconds(50);
    watchers_ = std::make_shared<watch::Watchers>(std::move(ctx));
  }
  // Watchers are stopped while the events they report to still exist. The passwords are deleted
  // because the keyring outlives the fixture. The last test has already stopped its account, so a
  // second stop for the same id must do no harm.
  void TearDown() override {
    for (const auto& a : state_->accounts) {
      watchers_->stop_account(a.id);
      credentials::delete_entry(a.id);
    }
  }

  commands::NewPasswordAccount input(std::string password) {
    commands::NewPasswordAccount in;
    in.kind = core::ProviderKind::Imap;
    // Padded on purpose: the stored address is expected without the spaces.
    in.email = " alice@example.org ";
    in.display_name = "Alice";
    in.username = "alice";
    in.password = std::move(password);
    in.imap = core::ServerConfig{"127.0.0.1", dovecot_->imaps_port, core::Security::Tls};
    in.smtp = core::ServerConfig{"127.0.0.1", smtp_->port("plain"), core::Security::None};
    return in;
  }

  static peers::Dovecot* dovecot_;
  static peers::SmtpServer* smtp_;
  peers::TempDir dir_;
  std::shared_ptr<core::AppState> state_;
  std::shared_ptr<watch::Watchers> watchers_;
  Events events_;
};

peers::Dovecot* Watching::dovecot_ = nullptr;
peers::SmtpServer* Watching::smtp_ = nullptr;

}  // namespace

TEST_F(Watching, ARefusedLoginStoresNothing) {
  auto start = [this](const std::string& id) { watchers_->start_account(id); };
  auto added = run(commands::add_password_account(*state_, input("wrong"), start));
  ASSERT_FALSE(added);
  EXPECT_TRUE(state_->accounts.empty());
  EXPECT_FALSE(std::filesystem::exists(state_->accounts_path));
}

TEST_F(Watching, AListThatCannotBeWrittenTakesTheStoredPasswordWithIt) {
  // The list's folder is a file: the login succeeds, the password is stored, then accounts.json
  // cannot be written. The keyring must not keep a password for an account that does not exist.
  std::filesystem::path blocked = dir_.path() / "blocked";
  { std::ofstream(blocked) << "x"; }
  // A path below a regular file cannot be created whatever the user's rights, so the write fails
  // even for root.
  state_->accounts_path = blocked / "accounts.json";
  std::vector<std::string> started;
  auto start = [&started](const std::string& id) { started.push_back(id); };
  // Bob's password: no other test keeps it in the shared keyring, so its absence proves the point.
  commands::NewPasswordAccount in = input("bob \"quoted\" secret");
  in.email = "bob@example.org";
  in.username = "bob";
  auto added = run(commands::add_password_account(*state_, std::move(in), start));
  ASSERT_FALSE(added);
  // The kind shows that the failure came from writing the list. A refused login would also leave
  // no password behind and prove nothing.
  EXPECT_EQ(added.error().kind(), core::AppError::Kind::Io) << added.error().to_string();
  EXPECT_TRUE(started.empty());
  FILE* p = popen("secret-tool search --all --unlock service com.larkpost.app 2>&1", "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  EXPECT_EQ(out.find("bob \"quoted\" secret"), std::string::npos) << out;
}

TEST_F(Watching, ANewAccountIsAnnouncedAndIdleSeesADelivery) {
  auto start = [this](const std::string& id) { watchers_->start_account(id); };
  // The padded password logs in only if its ends are trimmed first.
  auto added = run(commands::add_password_account(*state_, input(" alice-secret "), start));
  ASSERT_TRUE(added) << added.error().to_string();
  const std::string id = (*added)["id"].get<std::string>();
  EXPECT_EQ((*added)["email"], "alice@example.org");
  EXPECT_EQ((*added)["name"], "example.org ");
  EXPECT_TRUE(std::filesystem::exists(state_->accounts_path));
  EXPECT_TRUE(watchers_->watching(id));

  // The first refresh announces the inbox and names no new mail.
  auto first = events_.wait_for(1);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["accountId"], id);
  EXPECT_EQ((*first)["folderId"], "INBOX");
  EXPECT_TRUE((*first)["newMessages"].empty());
  // The mailbox is shared, so the test compares with this count and assumes no fixed number.
  auto before = (*first)["total"].get<std::uint32_t>();

  // A delivery reaches the watcher through IDLE; the next event names it.
  dovecot_->deliver("alice", "From: Bob <bob@example.org>\r\nSubject: Watched arrival\r\n\r\nhello\r\n");
  auto second = events_.wait_for(2);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["total"].get<std::uint32_t>(), before + 1);
  ASSERT_EQ((*second)["newMessages"].size(), 1u);
  EXPECT_EQ((*second)["newMessages"][0]["subject"], "Watched arrival");
  EXPECT_TRUE(cache::load_message_page(state_->cache_root, id, cache::message_page_key("INBOX")));

  // After a stop nothing of the account is announced any more.
  watchers_->stop_account(id);
  auto count = events_.count();
  dovecot_->deliver("alice", "Subject: After the stop\r\n\r\nx\r\n");
  // Silence cannot be waited for, so the test allows ten times the 50 ms merge pause before it
  // counts again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(events_.count(), count);
}
