// The shared and kept listings of the start (list_ahead, core::InFlight) and the cache files they
// write, while the account is switched, changed or removed, against real dovecots: what was begun
// for an account as it was answers no ask made after it changed, writes nothing once the account
// is gone, and a listing that read a shorter first page never shrinks a longer one stored since.
// Listings are held in place by holding the provider's session slot, as a slow server would.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cache/files.hpp"
#include "commands/account_changes.hpp"
#include "commands/listing.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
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
using platform::runtime::Task;
using platform::runtime::UnboundedQueue;
using test_support::invoke;

MessagePage page_of(const std::string& text) {
  auto v = platform::json::Value::parse(text);
  auto p = MessagePage::deserialize(v);
  EXPECT_TRUE(p) << text;
  return p ? *p : MessagePage{};
}

std::string first_subject(const std::optional<MessagePage>& page) {
  return page && !page->messages.empty() ? page->messages.front().subject : "(none)";
}

template <class F>
bool eventually(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// A session slot held as a listing under way holds it, until released.
class SlotHold {
public:
  explicit SlotHold(providers::SlotMutex& slot) {
    auto body = [](providers::SlotMutex& s, std::shared_ptr<UnboundedQueue<char>> release,
                   std::shared_ptr<std::atomic<bool>> held) -> Task<void> {
      auto guard = co_await s.lock();
      held->store(true);
      co_await release->pop();
    };
    platform::runtime::Runtime::shared().spawn(body(slot, release_, held_));
    EXPECT_TRUE(eventually([&] { return held_->load(); }));
  }
  ~SlotHold() { release(); }
  void release() {
    if (!released_) release_->push(1);
    released_ = true;
  }

private:
  std::shared_ptr<UnboundedQueue<char>> release_ = std::make_shared<UnboundedQueue<char>>();
  std::shared_ptr<std::atomic<bool>> held_ = std::make_shared<std::atomic<bool>>(false);
  bool released_ = false;
};

class Startup : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    old_ = new peers::Dovecot();
    new_ = new peers::Dovecot();
    for (auto* server : {old_, new_}) {
      auto added = platform::tls::add_test_root(peers::read_file(server->ca_pem));
      ASSERT_TRUE(added) << added.error().text;
    }
    for (int i = 1; i <= 12; ++i) old_->deliver("alice", "Subject: Old " + std::to_string(i) + "\r\n\r\nBody\r\n");
    for (int i = 1; i <= 3; ++i) new_->deliver("alice", "Subject: New " + std::to_string(i) + "\r\n\r\nBody\r\n");
    // dovecot writes a protocol log of every session that logs in while this folder exists; as
    // root its mail processes write as another user.
    std::error_code ec;
    fs::create_directories(rawlog(), ec);
    for (const auto& dir : {rawlog().parent_path(), rawlog()})
      fs::permissions(dir, fs::perms::all, fs::perm_options::replace, ec);
  }
  static fs::path rawlog() { return old_->config.parent_path() / "rawlog" / "alice"; }

  // How many SELECTs the client has sent the old server over all of alice's sessions.
  static int selects() { return peers::commands_sent(rawlog(), "SELECT"); }
  static void TearDownTestSuite() {
    platform::tls::clear_test_roots();
    delete old_;
    delete new_;
    old_ = new_ = nullptr;
  }

  void SetUp() override {
    char tmpl[] = "/tmp/lp-listing-startup-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    state_ = fw::App::get().state<core::AppState>();
    if (!state_) {
      state_ = std::make_shared<core::AppState>();
      fw::App::get().manage(state_);
    }
    state_->cache_root = base_ / "mailboxes";
    state_->accounts_path = base_ / "accounts.json";
    state_->first_pages.set_clock(clock_.fn());
    state_->folder_lists.set_clock(clock_.fn());
    recent_ = fw::App::get().state<recent::RecentAddresses>();
    if (!recent_) {
      recent_ = recent::RecentAddresses::make();
      fw::App::get().manage(recent_);
    }
    // The keychain is shared by the tests that run at once: an id of this run only.
    id_ =
        "startup-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto account = harness::account(id_, core::ProviderKind::Imap, "127.0.0.1", old_->imap_port, core::Security::None);
    account.username = old_->user(0).name;
    state_->accounts = {account.clone()};
    // For the services built after the account changed.
    ASSERT_TRUE(credentials::store(id_, old_->user(0).password));
    provider_ = service(*old_);
    services::service_cache(*state_).services[id_] = provider_;
  }
  void TearDown() override {
    services::service_cache(*state_).services.clear();
    state_->accounts.clear();
    credentials::delete_entry(id_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // A service of the account on `server`, both sessions logged in.
  std::shared_ptr<imap::Service> service(const peers::Dovecot& server) {
    auto account = state_->accounts.front().clone();
    auto imap = std::make_shared<imap::Service>(std::move(account), harness::fast_timings());
    for (auto* slot : {&imap->slot_a, &imap->slot_b}) {
      auto done = run([&]() -> boost::asio::awaitable<bool> {
        auto c = co_await imap::connect(*imap, imap->timings.read_limit, server.user(0).password);
        if (!c) co_return false;
        auto held = co_await slot->lock();
        held->session.emplace(std::move(c->session));
        held->broken = c->broken;
        held->last_used = imap->timings.clock();
        co_return true;
      }());
      EXPECT_TRUE(done);
    }
    return imap;
  }

  // Waits until `n` more tasks than at `base` hold the service (listings have taken it).
  static void wait_taken(const std::shared_ptr<imap::Service>& s, long base, long n) {
    ASSERT_TRUE(eventually([&] { return s.use_count() >= base + n; }));
  }

  std::string page_args(std::uint32_t limit) const {
    return R"({"accountId":")" + id_ + R"(","folderId":"INBOX","offset":0,"limit":)" + std::to_string(limit) + "}";
  }
  std::optional<MessagePage> cached() const {
    return cache::load_message_page(state_->cache_root, id_, cache::message_page_key("INBOX"));
  }
  std::string page_key() const {
    return commands::first_page_key(id_, "INBOX", commands::kFirstPageLimit,
                                    cache::account_generation(state_->cache_root, id_));
  }
  core::Result<platform::json::Value> update(commands::AccountChanges changes) {
    return run(commands::update_account(*state_, id_, std::move(changes), {}));
  }

  static peers::Dovecot* old_;
  static peers::Dovecot* new_;
  fs::path base_;
  harness::TestClock clock_;
  std::string id_;
  std::shared_ptr<core::AppState> state_;
  std::shared_ptr<recent::RecentAddresses> recent_;
  std::shared_ptr<imap::Service> provider_;
};

peers::Dovecot* Startup::old_ = nullptr;
peers::Dovecot* Startup::new_ = nullptr;

TEST_F(Startup, AListingBegunBeforeTheAccountsServerChangedAnswersNoAskAfterIt) {
  SlotHold slot(provider_->slot_a);
  const long base = provider_.use_count();
  auto before = invoke("list_messages", page_args(5));
  wait_taken(provider_, base, 1);

  commands::AccountChanges changes;
  changes.imap = core::ServerConfig{"127.0.0.1", new_->imap_port, core::Security::None};
  changes.password = new_->user(0).password;
  auto updated = update(std::move(changes));
  ASSERT_TRUE(updated) << updated.error().to_string();

  auto after = invoke("list_messages", page_args(5));
  after->wait();
  ASSERT_TRUE(after->ok) << after->text;
  EXPECT_EQ(first_subject(page_of(after->text)), "New 3");

  slot.release();
  before->wait();
  ASSERT_TRUE(before->ok) << before->text;
  EXPECT_EQ(first_subject(page_of(before->text)).rfind("Old ", 0), 0u);
  // The old server's answer, ended last, is not what the cache holds.
  EXPECT_EQ(first_subject(cached()), "New 3");
}

TEST_F(Startup, NothingIsWrittenForAnAccountRemovedWhileItsListingsRun) {
  SlotHold pages(provider_->slot_a);
  SlotHold folders(provider_->slot_b);
  const long base = provider_.use_count();
  auto page = invoke("list_messages", page_args(5));
  auto list = invoke("list_folders", R"({"accountId":")" + id_ + R"("})");
  wait_taken(provider_, base, 2);

  fs::create_directories(state_->cache_root / id_);
  auto removed = run(commands::remove_account(*state_, *recent_, id_, {}));
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_FALSE(fs::exists(state_->cache_root / id_));

  pages.release();
  folders.release();
  page->wait();
  list->wait();
  EXPECT_TRUE(page->ok) << page->text;
  EXPECT_TRUE(list->ok) << list->text;
  EXPECT_FALSE(fs::exists(state_->cache_root / id_)) << "the removed account's folder came back";
}

// What list_ahead listed is the page's first asks' only while the start lasts.
TEST_F(Startup, StartUpAnswersAreKeptOnlyWhileTheStartLasts) {
  struct Case {
    const char* name;
    std::function<void()> meanwhile;  // after the ahead listing has ended, before the page asks
    bool shared;
  };
  const Case cases[] = {
      {"asked at once", [] {}, true},
      {"asked once the start is long over (no paint was reported)",
       [&] {
         clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(core::InFlight<MessagePage>::kKeepAhead));
       },
       false},
      {"the account changed meanwhile",
       [&] {
         commands::AccountChanges changes;
         changes.name = "Renamed";
         ASSERT_TRUE(update(std::move(changes)));
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    services::service_cache(*state_).services[id_] = provider_;
    core::drop_kept_listings(*state_, id_);  // the row before left its folder list unasked
    std::error_code ec;
    fs::remove_all(state_->cache_root, ec);
    const std::string key = page_key();
    const std::string folders_key = commands::folder_list_key(id_, cache::account_generation(state_->cache_root, id_));
    commands::list_ahead(state_, recent_, id_);
    ASSERT_TRUE(eventually([&] { return state_->first_pages.kept(key) && state_->folder_lists.kept(folders_key); }));
    c.meanwhile();
    const int before = selects();
    auto asked = invoke("list_messages", page_args(commands::kFirstPageLimit));
    asked->wait();
    ASSERT_TRUE(asked->ok) << asked->text;
    EXPECT_EQ(selects() - before, c.shared ? 0 : 1);
    EXPECT_FALSE(state_->first_pages.kept(key));
  }
}

TEST_F(Startup, TheRemovedAccountsStartUpAnswersAreLetGo) {
  commands::list_ahead(state_, recent_, id_);
  const std::string key = page_key();
  ASSERT_TRUE(eventually([&] { return state_->first_pages.kept(key); }));
  auto removed = run(commands::remove_account(*state_, *recent_, id_, {}));
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_FALSE(state_->first_pages.holds(key));
  EXPECT_FALSE(state_->folder_lists.holds(commands::folder_list_key(id_, 0)));
  EXPECT_FALSE(fs::exists(state_->cache_root / id_));
}

// The Smart Inbox's fill stores a longer first page while a refresh that read the shorter one
// still runs: the refresh, ending last, must not shrink it again.
TEST_F(Startup, ARefreshThatReadTheShorterPageDoesNotShrinkTheFillsLongerOne) {
  auto seeded = invoke("list_messages", page_args(5));
  seeded->wait();
  ASSERT_TRUE(seeded->ok) << seeded->text;
  ASSERT_EQ(cached()->messages.size(), 5u);
  // New mail: the refresh's page differs from the one it read, so it is written.
  old_->deliver("alice", "Subject: Old arrival\r\n\r\nBody\r\n");

  SlotHold slot(provider_->slot_a);
  const long base = provider_.use_count();
  auto refresh = invoke("list_messages", page_args(5));
  wait_taken(provider_, base, 1);  // it has read the cached page of 5
  // The fill goes through another service of the account, so it ends first.
  services::service_cache(*state_).services[id_] = service(*old_);
  auto fill = invoke("list_messages", page_args(10));
  fill->wait();
  ASSERT_TRUE(fill->ok) << fill->text;
  ASSERT_EQ(cached()->messages.size(), 10u);

  slot.release();
  refresh->wait();
  ASSERT_TRUE(refresh->ok) << refresh->text;
  EXPECT_EQ(page_of(refresh->text).messages.size(), 5u);
  EXPECT_EQ(cached()->messages.size(), 10u);
}

// Without a cached folder list, an IMAP account's inbox page is begun at once, beside the folder
// list, as with a cached one. It waits neither for the list, whose STATUS of every folder can cost
// the server as much as the page does, nor for the folder listing's login: here no login is ever
// answered, and both sessions are already asking.
TEST(StartupWithoutCache, TheInboxPageIsBegunBesideTheFolderListing) {
  using fake::L;
  using fake::S;
  const std::string greeting = "* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n";
  const std::vector<fake::Step> unanswered = {S(greeting), L(), fake::Stall()};
  harness::ScriptedServer server({unanswered, unanswered});

  char tmpl[] = "/tmp/lp-listing-nocache-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path base = tmpl;
  const std::string id = "startup-nocache-" + std::to_string(::getpid());
  ASSERT_TRUE(credentials::store(id, "pw"));
  auto state = std::make_shared<core::AppState>();
  state->cache_root = base / "mailboxes";
  auto account = harness::account(id, core::ProviderKind::Imap, "127.0.0.1", server.port, core::Security::None);
  state->accounts = {account.clone()};
  services::service_cache(*state).services[id] =
      std::make_shared<imap::Service>(std::move(account), harness::fast_timings());

  commands::list_ahead(state, recent::RecentAddresses::make(), id);
  EXPECT_TRUE(eventually([&] { return server.accepted() == 2; }))
      << "the page's session waited for the folder listing's login";

  services::service_cache(*state).services.clear();
  credentials::delete_entry(id);
  std::error_code ec;
  fs::remove_all(base, ec);
}

}  // namespace
