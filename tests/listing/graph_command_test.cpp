// list_messages and list_folders for a Microsoft account against the loopback Graph fake: the
// cached first page is read but neither widens the request nor reaches the listing, the fresh
// page replaces it, and the folder list is cached. The account's token set sits in the keychain
// (scripts/with-desktop provides one).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "cache/files.hpp"
#include "commands/listing.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_fake.hpp"
#include "graph/listing.hpp"
#include "graph/service.hpp"
#include "oauth/oauth.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"

namespace {

namespace fs = std::filesystem;
using cache::MessagePage;
using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;

// The suite shares one GraphFake, while each test gets its own AppState, cache directory and
// Service. SetUp puts that Service into the map of service_cache(state_) under the account's id,
// so commands called with state_ and id_ reach the fake instead of the real Graph host.
class GraphCommands : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new GraphFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    // The process id keeps two test runs on one machine from writing the same keychain entry.
    // Tests within one process do share the id, which works because TearDown deletes the entry
    // before the next SetUp stores it.
    id_ = "listing-graph-" + std::to_string(getpid());
    oauth::TokenSet set;
    set.access_token = "tok";
    set.refresh_token = "refresh";
    // One hour ahead of now, so the access token does not run out while a test is going on.
    set.expires_at = static_cast<std::uint64_t>(std::time(nullptr)) + 3600;
    auto stored = credentials::store(id_, oauth::token_set_json(set));
    ASSERT_TRUE(stored) << stored.error().to_string();

    // mkdtemp fills in the X's in place, so this has to be a writable array, and base_ may take
    // the name only after the call.
    char tmpl[] = "/tmp/lp-listing-graph-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    state_.cache_root = base_ / "mailboxes";
    core::AccountConfig account;
    account.id = id_;
    account.kind = core::ProviderKind::Microsoft;
    account.email = "me@example.com";
    state_.accounts.push_back(account);
    // A client that trusts the fake's test CA; everything else as the program builds it.
    platform::http::ClientOptions o;
    // The test CA goes in twice: into the options of the client built below and into the tuning
    // that the Service receives beside it.
    o.extra_roots_pem = fake_->ca_pem();
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    // A wait asked for through the tuning returns at once, so no test spends real seconds on it.
    tuning_.sleep = [](std::chrono::seconds) -> graph::Task<void> { co_return; };
    services::service_cache(state_).services[id_] = std::make_shared<graph::Service>(
        oauth::token_source(id_, oauth::microsoft_config("client", "common")),
        platform::http::Client(platform::runtime::Runtime::shared().executor(), o), tuning_);
  }
  // gtest calls this even after a failed ASSERT in SetUp, when base_ may still be empty. The
  // error_code overload keeps a failed removal from throwing out of the teardown.
  void TearDown() override {
    credentials::delete_entry(id_);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  // Owned by the two suite hooks and non-null between them, so SetUp and the test bodies use it
  // unchecked.
  static GraphFake* fake_;
  std::string id_;
  fs::path base_;
  core::AppState state_;
  recent::RecentAddresses recent_;
  graph::Tuning tuning_;
};

GraphFake* GraphCommands::fake_ = nullptr;

TEST_F(GraphCommands, TheCachedPageIsReadButNeitherWidensNorReachesTheListing) {
  MessagePage cached;
  // 300 cached rows against a limit of 50: if the cached count widened the request, the URL would
  // no longer be the one scripted below.
  for (int i = 0; i < 300; ++i) {
    cache::MessageSummary s;
    s.id = "old" + std::to_string(i);
    cached.messages.push_back(s);
  }
  cached.total = 300;
  const std::string key = cache::message_page_key("inbox id");
  cache::write_message_page(state_.cache_root, id_, key, cached);

  // Only the URL text is wanted here, so the first two members of the Link stay null. Passing
  // tuning_ gives the URL the fake's base, and cutting off the origin leaves the path that the
  // route is keyed by.
  std::string url = graph::messages_url(graph::Link{nullptr, nullptr, {}, tuning_}, "inbox id", 0, 50);
  std::string path = url.substr(fake_->origin().size());
  // The built URL holds a plain space before "desc", while the route has to name the request as it
  // is sent, with %20. Were " desc" missing, find would give npos and replace would throw, so a
  // changed sort clause cannot pass unnoticed.
  path.replace(path.find(" desc"), 5, "%20desc");
  Value routes = Value::object();
  routes["GET " + path] = Value::parse(R"([{"status":200,"json":{"@odata.count":1,"value":[
      {"id":"m1","subject":"Hi","from":{"emailAddress":{"name":"Ann","address":"ann@example.org"}},
       "receivedDateTime":"2024-05-01T10:00:00Z","isRead":true}]}}])");
  fake_->script(routes);

  auto page = run(commands::list_messages(state_, recent_, id_, "inbox id", 0, 50));
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->messages[0].id, "m1");
  EXPECT_FALSE(page->sync);
  EXPECT_EQ(fake_->log().size(), 1u);  // $top=50: the scripted URL, nothing else
  // The file held 300 rows before the call. Equality with the one-row page shows that it was
  // replaced and not merged.
  EXPECT_EQ(cache::load_message_page(state_.cache_root, id_, key), *page);
}

// The page file is replaced (a new file renamed over it) only when the refreshed page differs.
TEST_F(GraphCommands, AnUnchangedPageLeavesItsCacheFileAloneAndAChangedOneReplacesIt) {
  const std::string key = cache::message_page_key("inbox id");
  std::string url = graph::messages_url(graph::Link{nullptr, nullptr, {}, tuning_}, "inbox id", 0, 50);
  std::string path = url.substr(fake_->origin().size());
  path.replace(path.find(" desc"), 5, "%20desc");
  // The two variants differ in isRead alone, so any difference between the resulting pages comes
  // from that value. Each script holds a single answer and is therefore set again before each
  // listing.
  auto script = [&](bool read) {
    Value routes = Value::object();
    routes["GET " + path] = Value::parse(std::string(R"([{"status":200,"json":{"@odata.count":1,"value":[
        {"id":"m1","subject":"Hi","from":{"emailAddress":{"name":"Ann","address":"ann@example.org"}},
         "receivedDateTime":"2024-05-01T10:00:00Z","isRead":)") +
                                         (read ? "true" : "false") + "}]}}]");
    fake_->script(routes);
  };
  // A file renamed over the old one brings its own inode number, which tells a rewrite from an
  // untouched file even when the contents are equal. 0 stands for a missing path or a failed stat,
  // so the first number is checked against 0 before it is compared.
  auto inode = [&] {
    struct stat st {};
    auto file = cache::file_path(state_.cache_root, id_, key);
    return file && ::stat(file->c_str(), &st) == 0 ? st.st_ino : ino_t{0};
  };

  script(true);
  auto first = run(commands::list_messages(state_, recent_, id_, "inbox id", 0, 50));
  ASSERT_TRUE(first) << first.error().to_string();
  const ino_t written = inode();
  ASSERT_NE(written, ino_t{0});

  script(true);
  auto same = run(commands::list_messages(state_, recent_, id_, "inbox id", 0, 50));
  ASSERT_TRUE(same) << same.error().to_string();
  EXPECT_EQ(*same, *first);
  EXPECT_EQ(inode(), written);

  script(false);
  auto changed = run(commands::list_messages(state_, recent_, id_, "inbox id", 0, 50));
  ASSERT_TRUE(changed) << changed.error().to_string();
  // isRead false turns into unread true. This has to hold first, or the inode check below would
  // say nothing about a changed page.
  ASSERT_TRUE(changed->messages.at(0).unread);
  EXPECT_NE(inode(), written);
  EXPECT_EQ(cache::load_message_page(state_.cache_root, id_, key), *changed);
}

TEST_F(GraphCommands, FoldersAreListedAndCached) {
  Value routes = Value::object();
  routes["GET /v1.0/me/mailFolders?$top=250"] = Value::parse(
      R"([{"status":200,"json":{"value":[{"id":"A","displayName":"Inbox","unreadItemCount":1,"totalItemCount":2}]}}])");
  // The id of the inbox is asked for separately. It answers A, the id of the one folder listed,
  // which is expected with the Inbox role.
  routes["GET /v1.0/me/mailFolders/inbox?$select=id"] = Value::parse(R"([{"status":200,"json":{"id":"A"}}])");
  fake_->script(routes);
  auto folders = run(commands::list_folders(state_, id_));
  ASSERT_TRUE(folders) << folders.error().to_string();
  const std::vector<cache::Folder> want{{"A", "Inbox", cache::FolderRole::Inbox, 1, 2, 0, true}};
  EXPECT_EQ(*folders, want);
  EXPECT_EQ(cache::load_folders(state_.cache_root, id_), want);
}

}  // namespace

namespace {

// What the interface reads of an account's service instead of its kind: how later pages are
// asked for, and whether the service keeps its own Sent copy.
TEST(ServiceTraits, EachServiceSaysHowItPagesAndWhetherItKeepsItsSentCopy) {
  struct Case {
    core::ProviderKind kind;
    std::optional<std::string> smtp_host;
    std::string traits;
  };
  // The kind alone does not decide: two Imap accounts differ in filesOwnSentCopy by their SMTP
  // host, and the mixed-case "SMTP.Office365.com" shows that the host is matched without regard to
  // case. Paging by offset is true for the Microsoft row alone.
  const std::vector<Case> cases = {
      {core::ProviderKind::Microsoft, std::nullopt, R"({"pagesByOffset":true,"filesOwnSentCopy":true})"},
      {core::ProviderKind::Imap, "mail.example.org", R"({"pagesByOffset":false,"filesOwnSentCopy":false})"},
      {core::ProviderKind::Imap, "SMTP.Office365.com", R"({"pagesByOffset":false,"filesOwnSentCopy":true})"},
      {core::ProviderKind::Gmail, "smtp.gmail.com", R"({"pagesByOffset":false,"filesOwnSentCopy":true})"},
      {core::ProviderKind::Icloud, "smtp.mail.me.com", R"({"pagesByOffset":false,"filesOwnSentCopy":false})"},
  };
  core::AppState state;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    core::AccountConfig a;
    a.id = "traits-" + std::to_string(i);
    a.kind = cases[i].kind;
    a.email = "me@example.org";
    // The Microsoft row has no host, so its account keeps smtp unset.
    if (cases[i].smtp_host) a.smtp = core::ServerConfig{*cases[i].smtp_host, 465, core::Security::Tls};
    state.accounts.push_back(std::move(a));
  }
  // All five accounts are in the state before the first question, so each lookup has to pick its
  // own by id.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto traits = run(commands::service_traits(state, "traits-" + std::to_string(i)));
    ASSERT_TRUE(traits) << traits.error().to_string();
    // The dumped text is compared, so the order of the keys counts as well as their values.
    EXPECT_EQ(traits->dump(), cases[i].traits) << i;
  }
  auto unknown = run(commands::service_traits(state, "nobody"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Account not found: nobody");
}

}  // namespace
