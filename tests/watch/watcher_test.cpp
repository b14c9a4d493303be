// The watcher's cycles: polling an IMAP server without IDLE and a Microsoft inbox on virtual time
// (every sleep is stepped by the test, none is waited for), the back-off after failures, and a
// watcher that dovecot kicks off coming back through IDLE.

#include <atomic>
#include <cstdlib>

#include <gtest/gtest.h>

#include "cache/files.hpp"
#include "commands/account_changes.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_account.hpp"
#include "graph/graph_fake.hpp"
#include "graph/request.hpp"
#include "oauth/oauth.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "services/cache.hpp"
#include "watch/watch.hpp"
#include "watch/watcher_fakes.hpp"

namespace {

using namespace std::chrono_literals;
using platform::json::Value;
using std::chrono::milliseconds;
using watchtest::FakeTime;
using watchtest::NoIdleServer;
using watchtest::StderrLines;

std::string unique_id(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++);
}

// The "mail-changed" events a watcher announces.
struct Events {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Value> seen;

  void add(const Value& v) {
    std::lock_guard l(mutex);
    seen.push_back(v);
    cv.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, watchtest::kPatience, [&] { return seen.size() >= n; });
  }
  // Waits for an event whose newMessages names this subject.
  bool wait_new_mail(const std::string& subject) {
    std::unique_lock l(mutex);
    return cv.wait_for(l, watchtest::kPatience, [&] {
      for (const auto& e : seen)
        for (const auto& m : e["newMessages"])
          if (m["subject"] == subject) return true;
      return false;
    });
  }
};

// One account's watcher with its state, on the test's clock and limits.
class Rig {
public:
  explicit Rig(core::AccountConfig account, watch::Timings timings, graph::Tuning graph = {})
      : account_(std::move(account)) {
    state_->accounts = {account_};
    state_->accounts_path = dir_.path() / "accounts.json";
    state_->cache_root = dir_.path() / "mailboxes";
    services::service_cache(*state_).graph_tuning = std::make_shared<graph::Tuning>(std::move(graph));
    watch::Context ctx;
    ctx.state = state_;
    ctx.recent = recent_;
    ctx.emit = [this](const std::string& event, const Value& payload) {
      if (event == "mail-changed") events.add(payload);
    };
    time_ = std::dynamic_pointer_cast<FakeTime>(timings.time);
    ctx.timings = std::move(timings);
    watchers_ = std::make_shared<watch::Watchers>(std::move(ctx));
  }
  ~Rig() {
    watchers_->stop_account(account_.id);
    if (time_) time_->release_all();
  }
  void start() { watchers_->start_account(account_.id); }
  void stop() { watchers_->stop_account(account_.id); }
  // remove_account as the settings window calls it: the record goes, then the watcher stops.
  core::Result<Value> remove() {
    commands::AccountHooks hooks;
    hooks.stop_watcher = [this](const std::string& id) { watchers_->stop_account(id); };
    return harness::run(commands::remove_account(*state_, *recent_, account_.id, hooks));
  }
  const std::string& id() const { return account_.id; }
  const std::filesystem::path& cache_root() const { return state_->cache_root; }

  Events events;

private:
  peers::TempDir dir_{"larkpost-watcher"};
  core::AccountConfig account_;
  std::shared_ptr<core::AppState> state_ = std::make_shared<core::AppState>();
  std::shared_ptr<recent::RecentAddresses> recent_ = recent::RecentAddresses::make();
  std::shared_ptr<FakeTime> time_;
  std::shared_ptr<watch::Watchers> watchers_;
};

// Virtual time with refreshes that start at once, so each request is one refresh.
watch::Timings virtual_timings(const std::shared_ptr<FakeTime>& time) {
  watch::Timings t;
  t.time = time;
  t.merge = 0ms;
  return t;
}

// Every refresh of these tests fails after its request (the servers refuse the listing), and
// says so in one line: the count of those lines is the count of refreshes.
std::string refresh_line(const std::string& id) { return "[watch] inbox refresh for " + id + " failed: "; }

class ImapPolling : public ::testing::Test {
protected:
  void TearDown() override {
    if (!id_.empty()) credentials::delete_entry(id_);
  }
  core::AccountConfig account(std::uint16_t port) {
    auto a = harness::account(unique_id("poll"), core::ProviderKind::Imap, "127.0.0.1", port, core::Security::None);
    id_ = a.id;
    EXPECT_TRUE(credentials::store(a.id, "secret"));
    return a;
  }
  std::string id_;
};

TEST_F(ImapPolling, ChangesAskForARefreshAndFailuresBackOff) {
  using Inbox = NoIdleServer::Inbox;
  // The SELECT at the start, then one per poll; the fifth poll finds the server gone for good.
  NoIdleServer server({Inbox{1, 2}, Inbox{1, 2}, Inbox{1, 2}, Inbox{2, 3}, std::nullopt});
  auto time = std::make_shared<FakeTime>();
  StderrLines log;
  Rig rig(account(server.port), virtual_timings(time));
  const std::string refreshed = refresh_line(rig.id());
  rig.start();

  auto sleeps = time->wait_sleeps(1);
  ASSERT_EQ(sleeps, std::vector<milliseconds>{60s});
  EXPECT_EQ(server.watcher_selects(), 1u);
  ASSERT_TRUE(log.wait_count(refreshed, 1));  // every start refreshes the inbox
  // The log is read through a pipe: a line may land a moment after what followed it.
  EXPECT_TRUE(log.wait_count("[watch] me@example.com: server lacks IDLE; checking every 60s", 1));

  // The first poll only sets the memory, and an unchanged inbox asks for nothing.
  for (std::size_t poll = 1; poll <= 2; ++poll) {
    time->advance(60s);
    sleeps = time->wait_sleeps(poll + 1);
    ASSERT_EQ(sleeps.size(), poll + 1);
    EXPECT_EQ(server.watcher_selects(), poll + 1);
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.count(refreshed), 1u);

  // A delivery moved EXISTS and UIDNEXT: one refresh, and no line of the watcher's own.
  time->advance(60s);
  sleeps = time->wait_sleeps(4);
  EXPECT_TRUE(log.wait_count(refreshed, 2));
  EXPECT_EQ(log.count("[watch] me@example.com: change"), 0u);

  // The server hangs up four minutes into the cycle: a cycle that long backs off 5 s only.
  time->advance(60s);
  sleeps = time->wait_sleeps(5);
  ASSERT_EQ(sleeps.size(), 5u);
  EXPECT_EQ(std::vector<milliseconds>(sleeps.begin(), sleeps.begin() + 4), std::vector<milliseconds>(4, 60s));
  EXPECT_EQ(sleeps[4], 5s);
  EXPECT_TRUE(log.wait_count("[watch] watching " + rig.id() + " stopped: ", 1));

  // Every later connection is refused at once: the back-off doubles up to ten minutes, and each
  // wait ends with a refresh of the inbox.
  const std::vector<milliseconds> steps = {10s, 20s, 40s, 80s, 160s, 320s, 600s, 600s};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    time->advance(sleeps.back());
    sleeps = time->wait_sleeps(6 + i);
    ASSERT_EQ(sleeps.size(), 6 + i);
    EXPECT_EQ(sleeps.back(), steps[i]) << "after failure " << i + 2;
    EXPECT_TRUE(log.wait_count(refreshed, 3 + i));
  }
  EXPECT_TRUE(log.wait_count("[watch] watching " + rig.id() + " stopped: ", 1 + steps.size()));
  EXPECT_EQ(log.count("[watch] watching " + rig.id() + " stopped: "), 1 + steps.size());
  EXPECT_EQ(server.watcher_selects(), 5u);
}

// The account goes while the refresh it asked for waits for further requests to merge with: that
// refresh still runs far enough to say the account is gone, and nothing else of the account is
// written or announced.
TEST_F(ImapPolling, ARefreshAfterTheAccountIsRemovedLogsThatItIsGone) {
  NoIdleServer server({NoIdleServer::Inbox{1, 2}});
  auto time = std::make_shared<FakeTime>();
  StderrLines log;
  watch::Timings timings = virtual_timings(time);
  timings.merge = 400ms;
  Rig rig(account(server.port), timings);
  rig.start();
  // Both wait on the clock: the watcher's first poll and the first refresh's merge pause.
  auto sleeps = time->wait_sleeps(2);
  std::sort(sleeps.begin(), sleeps.end());
  ASSERT_EQ(sleeps, (std::vector<milliseconds>{400ms, 60s}));

  auto removed = rig.remove();
  ASSERT_TRUE(removed) << removed.error().to_string();
  time->release_all();
  EXPECT_TRUE(log.wait_count(refresh_line(rig.id()) + "Account not found: " + rig.id(), 1));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log.count(refresh_line(rig.id())), 1u);
  {
    std::lock_guard lock(rig.events.mutex);
    EXPECT_TRUE(rig.events.seen.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(rig.cache_root() / rig.id()));
}

class GraphPolling : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fake_ = new graphtest::GraphFake();
    ASSERT_TRUE(platform::tls::add_test_root(fake_->ca_pem()));
  }
  static void TearDownTestSuite() { delete fake_; }
  void SetUp() override {
    account_ = graphtest::microsoft_account(unique_id("graph-poll"));
    ASSERT_TRUE(graphtest::store_fresh_tokens(account_.id));
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    tuning_.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; };
  }
  void TearDown() override { credentials::delete_entry(account_.id); }

  // The inbox as both the watcher and the refresh see it; the listing itself is not scripted.
  static void inbox(const std::string& newest) {
    Value routes = Value::object();
    routes["GET /v1.0/me/mailFolders/inbox?$select=id,totalItemCount,unreadItemCount"] = Value::array(
        {Value{{"status", 200}, {"json", Value{{"id", "inbox-1"}, {"totalItemCount", 3}, {"unreadItemCount", 1}}}}});
    Value first = Value::object();
    first["id"] = newest;
    routes["GET /v1.0/me/mailFolders/inbox/messages?$top=1&$select=id&$orderby=receivedDateTime%20desc"] =
        Value::array({Value{{"status", 200}, {"json", Value{{"value", Value::array({first})}}}}});
    fake_->script(routes);
  }

  static graphtest::GraphFake* fake_;
  core::AccountConfig account_;
  graph::Tuning tuning_;
};

graphtest::GraphFake* GraphPolling::fake_ = nullptr;

TEST_F(GraphPolling, OnlyAChangedSnapshotAsksForARefresh) {
  inbox("m1");
  auto time = std::make_shared<FakeTime>();
  StderrLines log;
  Rig rig(account_, virtual_timings(time), tuning_);
  const std::string refreshed = refresh_line(rig.id());
  rig.start();

  auto sleeps = time->wait_sleeps(1);
  ASSERT_EQ(sleeps, std::vector<milliseconds>{30s});
  ASSERT_TRUE(log.wait_count(refreshed, 1));
  EXPECT_TRUE(log.wait_count("[watch] Microsoft account: checking Inbox every 30s", 1));

  // The same snapshot 30 s later asks for nothing.
  time->advance(30s);
  sleeps = time->wait_sleeps(2);
  ASSERT_EQ(sleeps.size(), 2u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.count(refreshed), 1u);
  EXPECT_EQ(log.count("[watch] Microsoft account: Inbox changed"), 0u);

  // A new newest message: one line and one refresh; then quiet again.
  inbox("m2");
  time->advance(30s);
  sleeps = time->wait_sleeps(3);
  EXPECT_TRUE(log.wait_count(refreshed, 2));
  EXPECT_TRUE(log.wait_count("[watch] Microsoft account: Inbox changed", 1));
  time->advance(30s);
  sleeps = time->wait_sleeps(4);
  EXPECT_EQ(sleeps, std::vector<milliseconds>(4, 30s));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(log.count(refreshed), 2u);
  EXPECT_EQ(log.count("[watch] Microsoft account: Inbox changed"), 1u);

  // Both polls since the change asked for the folder and its newest message.
  std::size_t folder_reads = 0;
  for (const auto& r : fake_->log())
    if (r.path == "/v1.0/me/mailFolders/inbox/messages?$top=1&$select=id&$orderby=receivedDateTime%20desc")
      ++folder_reads;
  EXPECT_GE(folder_reads, 2u);
}

TEST_F(GraphPolling, ARefreshRunningWhenItsAccountIsRemovedWritesNothing) {
  inbox("m1");
  auto time = std::make_shared<FakeTime>();
  StderrLines log;
  Rig rig(account_, virtual_timings(time), tuning_);
  rig.start();
  time->wait_sleeps(1);
  ASSERT_TRUE(log.wait_count(refresh_line(rig.id()), 1));
  // The first refresh asked for the listing the fake does not know: take its exact path.
  std::string listing;
  for (const auto& r : fake_->log())
    if (r.path.starts_with("/v1.0/me/mailFolders/inbox-1/messages?")) listing = r.path;
  ASSERT_FALSE(listing.empty());

  // The inbox changes; the refresh it asks for gets its listing's head, and the body waits.
  Value routes = Value::object();
  routes["GET /v1.0/me/mailFolders/inbox?$select=id,totalItemCount,unreadItemCount"] = Value::array(
      {Value{{"status", 200}, {"json", Value{{"id", "inbox-1"}, {"totalItemCount", 1}, {"unreadItemCount", 1}}}}});
  Value newest = Value::object();
  newest["id"] = "m2";
  routes["GET /v1.0/me/mailFolders/inbox/messages?$top=1&$select=id&$orderby=receivedDateTime%20desc"] =
      Value::array({Value{{"status", 200}, {"json", Value{{"value", Value::array({newest})}}}}});
  Value message = Value::parse(R"({"id": "m2", "subject": "Late", "isRead": false,
    "from": {"emailAddress": {"name": "Ann", "address": "ann@contoso.example"}}})");
  routes["GET " + listing] = Value::array({Value{
      {"status", 200}, {"json", Value{{"value", Value::array({message})}, {"@odata.count", 1}}}, {"holdBody", true}}});
  routes["GET /v1.0/me/mailFolders/inbox-1?$select=totalItemCount,unreadItemCount"] =
      Value::array({Value{{"status", 200}, {"json", Value{{"totalItemCount", 1}, {"unreadItemCount", 1}}}}});
  fake_->script(routes);
  time->advance(30s);
  ASSERT_EQ(fake_->wait_held(1), 1);

  // The account goes while the page is on its way: no cache file, no event, no line.
  rig.stop();
  fake_->release_bodies();
  std::this_thread::sleep_for(500ms);
  auto file = cache::file_path(rig.cache_root(), rig.id(), cache::message_page_key("inbox-1"));
  ASSERT_TRUE(file);
  EXPECT_FALSE(std::filesystem::exists(*file));
  {
    std::lock_guard lock(rig.events.mutex);
    EXPECT_TRUE(rig.events.seen.empty());
  }
  EXPECT_EQ(log.count(refresh_line(rig.id())), 1u);
}

class Reconnecting : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
  }
  static void TearDownTestSuite() { delete dovecot_; }
  static peers::Dovecot* dovecot_;
};

peers::Dovecot* Reconnecting::dovecot_ = nullptr;

TEST_F(Reconnecting, AKickedWatcherComesBackAndSeesNewMail) {
  auto account = harness::account(unique_id("kick"), core::ProviderKind::Imap, "127.0.0.1", dovecot_->imaps_port,
                                  core::Security::Tls);
  account.email = "alice@example.org";
  account.username = "alice";
  ASSERT_TRUE(credentials::store(account.id, "alice-secret"));
  watch::Timings timings;
  timings.merge = 50ms;
  timings.stop_check = 50ms;
  timings.backoff_start = 50ms;
  timings.backoff_max = 400ms;
  StderrLines log;
  {
    Rig rig(account, timings);
    rig.start();
    ASSERT_TRUE(log.wait_count("[watch] alice@example.org: push via IMAP IDLE", 1));
    ASSERT_TRUE(rig.events.wait_for(1));

    const std::string kick = "doveadm -c '" + dovecot_->config.string() + "' kick alice >/dev/null 2>&1";
    ASSERT_EQ(std::system(kick.c_str()), 0);
    EXPECT_TRUE(log.wait_count("[watch] watching " + rig.id() + " stopped: ", 1));
    ASSERT_TRUE(log.wait_count("[watch] alice@example.org: push via IMAP IDLE", 2));

    // The new connection's IDLE sees a delivery, and the refresh names it.
    dovecot_->deliver("alice", "From: Bob <bob@example.org>\r\nSubject: After the kick\r\n\r\nhello\r\n");
    EXPECT_TRUE(rig.events.wait_new_mail("After the kick"));
  }
  credentials::delete_entry(account.id);
}

}  // namespace
