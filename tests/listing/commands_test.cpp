// list_messages and list_folders as the interface calls them through the router, against a real
// dovecot: the cached first page, the widened limit, the cache files written and left alone.
// The account's provider is put in the provider cache with sessions already logged in, so no
// keyring is needed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cache/files.hpp"
#include "commands/listing.hpp"
#include "core/app_state.hpp"
#include "imap/connect.hpp"
#include "imap/service.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"
#include "support/router_call.hpp"

namespace {

namespace fw = platform::framework;
namespace fs = std::filesystem;
using cache::MessagePage;
using harness::run;
using test_support::invoke;

// Dated yesterday, so that its correspondents are recent.
std::string message(int i) {
  // 86400 seconds are one day. The time is broken down with gmtime_r, which is what makes the
  // fixed +0000 in the header true.
  std::time_t t = std::time(nullptr) - 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char date[64];
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return "From: Sender " + std::to_string(i) + " <sender" + std::to_string(i) +
         "@example.org>\r\nTo: alice@example.com\r\nSubject: Message " + std::to_string(i) + "\r\nDate: " + date +
         "\r\n\r\nBody " + std::to_string(i) + "\r\n";
}

// A helper that returns a value can't use ASSERT, so bad text is recorded as a failure and an
// empty page returned; the caller carries on with that.
MessagePage page_of(const std::string& text) {
  auto v = platform::json::Value::parse(text);
  auto p = MessagePage::deserialize(v);
  EXPECT_TRUE(p) << text;
  return p ? *p : MessagePage{};
}

// One dovecot serves the whole suite, and its mail is only read here, so INBOX holds the same 12
// messages in each test. The application state is process-wide and outlives a test, so SetUp
// resets the parts these tests use and gives each its own cache folder.
class ListingCommands : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    server_ = new peers::Dovecot();
    auto added = platform::tls::add_test_root(peers::read_file(server_->ca_pem));
    ASSERT_TRUE(added) << added.error().text;
    // Delivered in order into a new mailbox, so message i gets UID i, and a listing, newest first,
    // starts with Message 12.
    for (int i = 1; i <= 12; ++i) server_->deliver("alice", message(i));
    // dovecot writes a protocol log of every session that logs in while this folder exists; as
    // root its mail processes write as another user.
    std::error_code ec;
    fs::create_directories(rawlog(), ec);
    for (const auto& dir : {rawlog().parent_path(), rawlog()})
      fs::permissions(dir, fs::perms::all, fs::perm_options::replace, ec);
  }
  static fs::path rawlog() { return server_->config.parent_path() / "rawlog" / "alice"; }

  // How many commands named `name` the client has sent over all of alice's sessions.
  static int sent(const std::string& name) { return peers::commands_sent(rawlog(), name); }
  static void TearDownTestSuite() {
    platform::tls::clear_test_roots();
    delete server_;
    server_ = nullptr;
  }

  // The order counts: state first, then the account, then the provider with its sessions, as the
  // commands look all of them up by "acc".
  void SetUp() override {
    char tmpl[] = "/tmp/lp-listing-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // The state is registered once and found again by later tests, so they all share one object;
    // what is set on it below replaces what the test before left.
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
    // The store of recent addresses is shared in the same way. Without this, correspondents seen
    // in an earlier test would still be in memory and turn up in this one's file.
    recent::forget_account(*recent_, "acc");
    auto account =
        harness::account("acc", core::ProviderKind::Imap, "127.0.0.1", server_->imap_port, core::Security::None);
    account.email = "Alice@Example.com";  // the recipient of every message, in another case
    account.username = server_->user(0).name;
    // The state gets a clone because the account itself is moved into the service next; the two
    // lines can't be swapped.
    state_->accounts = {account.clone()};
    auto imap = std::make_shared<imap::Service>(std::move(account), harness::fast_timings());
    // Both slots are filled, so that a command finds a live session whichever one it uses and has
    // no reason to log in, which would need the password from the keyring.
    login(*imap, imap->slot_a);
    login(*imap, imap->slot_b);
    // Registered under the account's id, where the commands find it instead of building a provider
    // of their own.
    services::service_cache(*state_).services["acc"] = imap;
  }
  void TearDown() override {
    // The state lives on after the test, so its providers and accounts are dropped here and not
    // left for the next one.
    services::service_cache(*state_).services.clear();
    state_->accounts.clear();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Fills the slot with a session logged in with the password; the test clock never ages it.
  static void login(providers::ImapProvider& p, providers::SlotMutex& slot) {
    // The lambda is called on the spot, and the closure lives to the end of this full expression,
    // so its captures stay valid while run drives the coroutine.
    auto done = run([&]() -> boost::asio::awaitable<bool> {
      auto c = co_await imap::connect(p, p.timings.read_limit, server_->user(0).password);
      if (!c) co_return false;
      // The slot is changed only while its lock is held, as for other users of the slot. The
      // connection is made before that, so the lock isn't held during the login.
      auto held = co_await slot.lock();
      held->session.emplace(std::move(c->session));
      held->broken = c->broken;
      // Taken from the provider's own clock, the one its idle time is measured with, not from the
      // system's.
      held->last_used = p.timings.clock();
      co_return true;
    }());
    ASSERT_TRUE(done);
  }

  // Waits for the answer, so two of these never overlap. Tests about shared work use invoke and
  // wait later.
  std::shared_ptr<test_support::Answer> call(const std::string& name, const std::string& args) {
    auto a = invoke(name, args);
    a->wait();
    return a;
  }

  fs::path root() const { return base_ / "mailboxes"; }
  // Reads the file from disk under the same key the command uses, so tests see what was really
  // written and not what is held in memory.
  std::optional<MessagePage> cached(const std::string& folder) {
    return cache::load_message_page(root(), "acc", cache::message_page_key(folder));
  }

  static peers::Dovecot* server_;
  fs::path base_;
  std::shared_ptr<core::AppState> state_;
  std::shared_ptr<recent::RecentAddresses> recent_;
};

peers::Dovecot* ListingCommands::server_ = nullptr;

// The rule behind the table is the larger of the limit asked for and the cached size, with the
// cached size first capped at 1000. So 100 with 1500 cached gives 1000, while 2000 with 1500
// cached stays 2000: the cap never lowers what was asked for.
TEST(WidenedLimit, TheCachedPageSizeUpToAThousand) {
  // cached is wider than the 32-bit limit. The last case, a million million, shows that the cap
  // comes before any narrowing; cut to 32 bits first, the number would be another one.
  struct Case {
    std::uint32_t limit;
    std::size_t cached;
    std::uint32_t runs_with;
  } cases[] = {
      {50, 0, 50},
      {50, 30, 50},
      {50, 300, 300},
      {100, 1500, 1000},
      {2000, 1500, 2000},
      {0, 1000, 1000},
      {4294967295u, 5, 4294967295u},
      {3, 1000000000000, 1000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(commands::widened_limit(c.limit, c.cached), c.runs_with) << c.limit << " " << c.cached;
}

TEST_F(ListingCommands, AFirstPageIsCachedAndLaterRefreshedAtItsOwnSize) {
  auto first = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":8})");
  ASSERT_TRUE(first->ok) << first->text;
  auto page = page_of(first->text);
  EXPECT_EQ(page.messages.size(), 8u);
  EXPECT_EQ(page.messages[0].subject, "Message 12");
  // What was answered and what was written are the same page, so the next start can show the file
  // as it is.
  EXPECT_EQ(cached("INBOX"), page);

  // Asked again for 3, the first page keeps the 8 the cache holds.
  auto second = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":3})");
  ASSERT_TRUE(second->ok) << second->text;
  EXPECT_EQ(page_of(second->text), page);
  // Compared as text too: the answer is the compact JSON of the page, byte for byte.
  EXPECT_EQ(second->text, platform::json::to_compact(page));

  // A page further down is neither read from nor written to the cache.
  fs::remove_all(root());
  // Newest first, offset 8 passes over 12 down to 5 and limit 3 takes 4, 3 and 2. Message 1 is
  // left, hence has_more.
  auto deeper = call("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":8,"limit":3})");
  ASSERT_TRUE(deeper->ok) << deeper->text;
  auto tail = page_of(deeper->text);
  EXPECT_EQ(tail.messages.size(), 3u);
  EXPECT_EQ(tail.messages[0].id, "4");
  EXPECT_TRUE(tail.has_more);
  // The folder was removed just before, so a file here could only come from the deeper listing.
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
  // Sorted so that the comparison doesn't depend on the order the container hands its entries out
  // in.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"sender11@example.org", "sender12@example.org"}));
}

TEST_F(ListingCommands, FailuresAnswerTheirTextAndLeaveTheCacheAlone) {
  MessagePage kept;
  // A total that no listing here could produce marks the planted page: were it rewritten or
  // emptied, the comparison in the loop would show it.
  kept.total = 99;
  cache::write_message_page(root(), "acc", cache::message_page_key("Nope"), kept);
  // Answers are JSON text, so an error is a quoted string and the expected ones start with a
  // quote. The two negative or mistyped arguments are refused while the arguments are read, before
  // a folder is looked up.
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
    // Matches only the start of the text: some expected strings leave off the end of the message,
    // where the server or the parser adds its own words.
    EXPECT_EQ(a->text.rfind(c.error, 0), 0u) << c.name << ": " << a->text;
    EXPECT_EQ(cached("Nope"), kept) << c.name;
  }
}

TEST_F(ListingCommands, AsksForAFirstPageOrFolderListBeingListedShareItsAnswer) {
  const std::string page = R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":5})";
  // The logs also hold what earlier tests sent, so only the difference from these starting counts
  // means anything.
  const int selects = sent("SELECT");
  const int lists = sent("LIST");
  auto first = invoke("list_messages", page);
  // Sent without waiting for the first, so it arrives while that page is still being listed and
  // joins it.
  auto second = invoke("list_messages", page);
  first->wait();
  second->wait();
  ASSERT_TRUE(first->ok) << first->text;
  EXPECT_EQ(second->text, first->text);
  EXPECT_EQ(page_of(first->text).messages.size(), 5u);
  // One SELECT for two answers is the proof of sharing; equal text alone would also come from two
  // separate listings.
  EXPECT_EQ(sent("SELECT") - selects, 1);

  // Another limit is another page, and a page further down is never shared: each is listed.
  auto five = invoke("list_messages", page);
  auto six = invoke("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":6})");
  auto deeper = invoke("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":5,"limit":2})");
  auto deeper_again = invoke("list_messages", R"({"accountId":"acc","folderId":"INBOX","offset":5,"limit":2})");
  for (const auto& a : {five, six, deeper, deeper_again}) {
    a->wait();
    EXPECT_TRUE(a->ok) << a->text;
  }
  // The one from before plus four: limit 5 again, since the shared listing is over by now, limit
  // 6, and the page at offset 5 twice.
  EXPECT_EQ(sent("SELECT") - selects, 5);

  auto folders = invoke("list_folders", R"({"accountId":"acc"})");
  auto folders_again = invoke("list_folders", R"({"accountId":"acc"})");
  folders->wait();
  folders_again->wait();
  ASSERT_TRUE(folders->ok) << folders->text;
  EXPECT_EQ(folders_again->text, folders->text);
  EXPECT_EQ(sent("LIST") - lists, 1);
}

// Runs the early listing with and without a cached folder list, and both times expects the page's
// first asks to take the prepared answers without another command to the server.
TEST_F(ListingCommands, WhatIsListedAheadAtStartIsWhatThePagesFirstAsksGet) {
  // A fresh cache root: the account's first generation.
  const std::string key = commands::first_page_key("acc", "INBOX", commands::kFirstPageLimit, 0);
  const std::string folders_key = commands::folder_list_key("acc", 0);
  // The limit has to equal kFirstPageLimit. It is part of the key the prepared page is held under,
  // and an ask with another limit would list afresh.
  const std::string page = R"({"accountId":"acc","folderId":"INBOX","offset":0,"limit":200})";
  // Polls for up to 1000 times 10 ms, about ten seconds, then asks once more, so the result is the
  // condition itself and not whether time ran out.
  auto waits_for = [](auto done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  for (bool cached_folders : {true, false}) {
    SCOPED_TRACE(cached_folders ? "the folder list is cached" : "nothing is cached");
    // The second round must not find the folder list or the page that the first one wrote.
    fs::remove_all(root());
    if (cached_folders) {
      cache::Folder inbox;
      inbox.id = "INBOX";
      inbox.name = "Inbox";
      inbox.role = cache::FolderRole::Inbox;
      cache::Folder archive;
      archive.id = "Archive";
      archive.name = "Archive";
      // Archive comes first and has no role, so taking simply the first folder as the start folder
      // would prepare the wrong page.
      std::vector<cache::Folder> folders{archive, inbox};
      cache::write_folders(root(), "acc", folders);
    }
    const int selects = sent("SELECT");
    const int lists = sent("LIST");
    commands::list_ahead(state_, recent_, "acc");
    // list_ahead returns before its work is done. Asking before the listing is held would start
    // one of its own and spoil the counts.
    ASSERT_TRUE(waits_for([&] { return state_->folder_lists.holds(folders_key); }));
    // With a cached folder list the start folder's page is begun at once; without one, as soon as
    // the fresh list names it, before that list is handed on.
    if (cached_folders) {
      ASSERT_TRUE(waits_for([&] { return state_->first_pages.holds(key); }));
    }
    auto folders = call("list_folders", R"({"accountId":"acc"})");
    ASSERT_TRUE(folders->ok) << folders->text;
    // Checked without waiting: even with nothing cached, the page has to be under way by the time
    // the folder list is answered.
    ASSERT_TRUE(state_->first_pages.holds(key));
    auto first = call("list_messages", page);
    ASSERT_TRUE(first->ok) << first->text;
    EXPECT_EQ(page_of(first->text).messages.size(), 12u);
    // One SELECT and one LIST cover both the early work and the two asks, so neither ask went to
    // the server again.
    EXPECT_EQ(sent("SELECT") - selects, 1);
    EXPECT_EQ(sent("LIST") - lists, 1);
    // Taken once: the next asks list again.
    EXPECT_FALSE(state_->first_pages.holds(key));
    EXPECT_FALSE(state_->folder_lists.holds(folders_key));
    auto again = call("list_messages", page);
    ASSERT_TRUE(again->ok) << again->text;
    // The prepared answer is gone, so this ask costs a second SELECT.
    EXPECT_EQ(sent("SELECT") - selects, 2);
  }
}

TEST(FirstPageLimit, IsTheSizeOfTheInterfacesFirstPage) {
  // Reads the constant from the interface's source, as the two sides share no header. If they
  // drifted apart, the page's first ask would miss the listing prepared for it.
  std::ifstream in(fs::path(LARKPOST_SOURCE_DIR) / "ui" / "src" / "main" / "pages.ts");
  std::stringstream text;
  text << in.rdbuf();
  const std::string needle = "export const FIRST_PAGE_LIMIT = ";
  const auto at = text.str().find(needle);
  ASSERT_NE(at, std::string::npos);
  // stoul stops at the first character that isn't a digit, so whatever follows the number on that
  // line does no harm.
  EXPECT_EQ(std::stoul(text.str().substr(at + needle.size())), commands::kFirstPageLimit);
}

TEST_F(ListingCommands, FoldersAreAnsweredAndCached) {
  auto a = call("list_folders", R"({"accountId":"acc"})");
  ASSERT_TRUE(a->ok) << a->text;
  auto folders = cache::load_folders(root(), "acc");
  ASSERT_TRUE(folders);
  std::string written;
  // The writer appends to written. Serialising the list loaded from the cache and comparing it
  // with the answer checks both at once: the file holds the same folders in the same order.
  platform::json::Writer w(written);
  platform::json::write_folder_list(w, *folders);
  EXPECT_EQ(a->text, written);
  auto inbox = std::find_if(folders->begin(), folders->end(), [](const auto& f) { return f.id == "INBOX"; });
  ASSERT_NE(inbox, folders->end());
  EXPECT_EQ(inbox->role, cache::FolderRole::Inbox);
  // The count of messages delivered for the suite, so the totals come from the server and aren't
  // left at zero.
  EXPECT_EQ(inbox->total, 12u);

  auto missing = call("list_folders", R"({"accountId":"gone"})");
  EXPECT_FALSE(missing->ok);
  EXPECT_EQ(missing->text, "\"Account not found: gone\"");
  // An unknown account must fail before the cache is touched; not even an empty folder is made for
  // it.
  EXPECT_FALSE(fs::exists(root() / "gone"));
}

}  // namespace
