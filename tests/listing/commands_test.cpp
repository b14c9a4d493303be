// list_messages and list_folders as the interface calls them through the router, against a real
// dovecot: the cached first page, the widened limit, the cache files written and left alone.
// The account's provider is put in the provider cache with sessions already logged in, so no
// keyring is needed.

#include <gtest/gtest.h>

#include <unistd.h>

#include "cache/files.hpp"
#include "commands/listing.hpp"
#include "core/app_state.hpp"
#include "imap/connect.hpp"
#include "imap/service.hpp"
#include "core/app_state.hpp"
#include "commands/listing.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "recent/recent.hpp"
#include "support/router_call.hpp"

namespace {

namespace fw = platform::framework;
namespace fs = std::filesystem;
using cache::MessagePage;
using harness::run;
using test_support::invoke;

// Dated yesterday, so that its correspondents are recent.
std::string message(int i) {
  std::time_t t = std::time(nullptr) - 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) +
         "@example.org>\r\nTo: alice@example.com\r\nSubject: Message " + std::to_string(i) + "\r\nDate: " + date +
         "\r\n\r\nBody " + std::to_string(i) + "\r\n";
}

MessagePage page_of(const std::string& text) {
  auto v = platform::json::Value::parse(text);
  auto p = MessagePage::deserialize(v);
  EXPECT_TRUE(p) << text;
  return p ? *p : MessagePage{};
}

class ListingCommands : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new peers::Dovecot();
    auto added = platform::tls::add_test_root(peers::read_file(server_->ca_pem));
    ASSERT_TRUE(added) << added.error().text;
    for (int i = 1; i <= 12; ++i) server_->deliver("alice", message(i));
  }
  static void TearDownTestSuite() {
    platform::tls::clear_test_roots();
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/lp-listing-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    state_ = fw::App::get().state<core::AppState>();
    if (!state_) {
      state_ = std::make_shared<core::AppState>();
      fw::App::get().manage(state_);
    }
    state_->cache_root = base_ / "mailboxes";
    recent_ = fw::App::get().state<recent::RecentAddresses>();
    if (!recent_) {
      recent_ = recent::RecentAddresses::make();
      fw::App::get().manage(recent_);
    }
    recent::forget_account(*recent_, "acc");
    auto account = harness::account("acc", core::ProviderKind::Imap, "127.0.0.1", server_->imap_port,
                                    core::Security::None);
    account.email = "Alice@Example.com";  // the recipient of every message, in another case
    account.username = server_->user(0).name;
    state_->accounts = {account.clone()};
    auto imap = std::make_shared<imap::Service>(std::move(account), harness::fast_timings());
    login(*imap, imap->slot_a);
    login(*imap, imap->slot_b);
    state_->providers["acc"] = imap;
  }
  void TearDown() override {
    state_->providers.clear();
    state_->accounts.clear();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Fills the slot with a session logged in with the password; the test clock never ages it.
  static void login(providers::ImapProvider& p, providers::SlotMutex& slot) {
    auto done = run([&]() -> boost::asio::awaitable<bool> {
      auto c = co_await imap::connect(p, p.timings.read_limit, server_->user(0).password);
      if (!c) co_return false;
      auto held = co_await slot.lock();
      held->session.emplace(std::move(c->session));
      held->broken = c->broken;
      held->last_used = p.timings.clock();
      co_return true;
    }());
    ASSERT_TRUE(done);
  }

  std::shared_ptr<test_support::Answer> call(const std::string& name, const std::string& args) {
    auto a = invoke(name, args);
    a->wait();
    return a;
  }

  fs::path root() const { return base_ / "mailboxes"; }
  std::optional<MessagePage> cached(const std::string& folder) {
    return cache::load_message_page(root(), "acc", cache::message_page_key(folder));
  }

  static peers::Dovecot* server_;
  fs::path base_;
  std::shared_ptr<core::AppState> state_;
  std::shared_ptr<recent::RecentAddresses> recent_;
};

peers::Dovecot* ListingCommands::server_ = nullptr;

TEST(WidenedLimit, TheCachedPageSizeUpToAThousand) {
  struct Case {
    std::uint32_t limit;
    std::size_t cached;
    std::uint32_t runs_with;
  } cases[] = {
      {50, 0, 50},     {50, 30, 50},    {50, 300, 300},   {100, 1500, 1000},
      {2000, 1500, 2000}, {0, 1000, 1000}, {4294967295u, 5, 4294967295u}, {3, 1000000000000, 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::widened_limit(c.limit, c.cached), c.runs_with) << c.limit << " " << c.cached;
}

TEST_F(ListingCommands, AFirstPageIsCachedAndLaterRefreshedAtItsOwnSize) {
  auto first = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":8})");
  ASSERT_TRUE(first->ok) << first->text;
  auto page = page_of(first->text);
  EXPECT_EQ(page.messages.size(), 8u);
  EXPECT_EQ(page.messages[0].subject, "Message 12");
  EXPECT_EQ(cached("INBOX"), page);

  // Asked again for 3, the first page keeps the 8 the cache holds.
  auto second = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":3})");
  ASSERT_TRUE(second->ok) << second->text;
  EXPECT_EQ(page_of(second->text), page);
  EXPECT_EQ(second->text, platform::json::to_compact(page));

  // A page further down is neither read from nor written to the cache.
  fs::remove_all(root());
  auto deeper = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":8,"limit":3})");
  ASSERT_TRUE(deeper->ok) << deeper->text;
  auto tail = page_of(deeper->text);
  EXPECT_EQ(tail.messages.size(), 3u);
  EXPECT_EQ(tail.messages[0].id, "4");
  EXPECT_TRUE(tail.has_more);
  EXPECT_FALSE(fs::exists(root() / "acc" / cache::file_name(cache::message_page_key("INBOX"))));

  // Every page feeds the recent correspondents, the deeper one too (the store was reset with the
  // cache folder gone, so its file holds what the last page added).
  auto entries = recent::load_entries(root(), "acc");
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->contains("sender4@example.org"));
  EXPECT_EQ(entries->at("sender4@example.org").name, "Sender 4");
}

TEST_F(ListingCommands, TheFirstPagesCorrespondentsAreRecordedWithoutTheAccountsOwnAddress) {
  auto a = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":2})");
  ASSERT_TRUE(a->ok) << a->text;
  auto entries = recent::load_entries(root(), "acc");
  ASSERT_TRUE(entries);
  std::vector<std::string> keys;
  for (const auto& [k, e] : *entries) keys.push_back(k);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"sender11@example.org", "sender12@example.org"}));
}

TEST_F(ListingCommands, FailuresAnswerTheirTextAndLeaveTheCacheAlone) {
  MessagePage kept;
  kept.total = 99;
  cache::write_message_page(root(), "acc", cache::message_page_key("Nope"), kept);
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  } cases[] = {
      {"no such folder", R"({"accountId":"acc","folderId":"Nope","offset":0,"limit":5})",
       "\"IMAP error: no response: Mailbox doesn't exist: Nope"},
      {"no such account", R"({"accountId":"gone","folderId":"Nope","offset":0,"limit":5})",
       "\"Account not found: gone\""},
      {"negative offset", R"({"accountId":"acc","folderId":"Nope","offset":-1,"limit":5})",
       "\"invalid args `offset` for command `list_messages`"},
      {"text limit", R"({"accountId":"acc","folderId":"Nope","offset":0,"limit":"5"})",
       "\"invalid args `limit` for command `list_messages`"},
  };
  for (const auto& c : cases) {
    auto a = call("list_messages", c.args);
    EXPECT_FALSE(a->ok) << c.name;
    EXPECT_EQ(a->text.rfind(c.error, 0), 0u) << c.name << ": " << a->text;
    EXPECT_EQ(cached("Nope"), kept) << c.name;
  }
}

TEST_F(ListingCommands, FoldersAreAnsweredAndCached) {
  auto a = call("list_folders", R"({"accountId":"acc"})");
  ASSERT_TRUE(a->ok) << a->text;
  auto folders = cache::load_folders(root(), "acc");
  ASSERT_TRUE(folders);
  std::string written;
  platform::json::Writer w(written);
  platform::json::write_folder_list(w, *folders);
  EXPECT_EQ(a->text, written);
  auto inbox = std::find_if(folders->begin(), folders->end(), [](const auto& f) { return f.id == "INBOX"; });
  ASSERT_NE(inbox, folders->end());
  EXPECT_EQ(inbox->role, cache::FolderRole::Inbox);
  EXPECT_EQ(inbox->total, 12u);

  auto missing = call("list_folders", R"({"accountId":"gone"})");
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->text, "\"Account not found: gone\"");
  EXPECT_FALSE(fs::exists(root() / "gone"));
}

}  // namespace
