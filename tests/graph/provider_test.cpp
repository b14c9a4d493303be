// The account-level Graph calls (over a graph::Service: its client, its permits, its token source
// reading the keychain, its tuning) against the loopback Graph fake. Needs a Secret Service: run under
// scripts/with-desktop.

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/send_as.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_fake.hpp"
#include "graph/service.hpp"

namespace {

using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;

Value J(const char* text) { return Value::parse(text); }

// All tests share one fake server, while each test gets its own keychain entry, tuning and
// service. The stored token is what a test expects to see in the Authorization header that reaches
// the fake.
class GraphProviderCalls : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new GraphFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  // The order matters: the token is stored under key_ before the service is built around a token
  // source for that same key, and the fake's address and CA go into the tuning before the service
  // receives it.
  void SetUp() override {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
      GTEST_SKIP() << "needs a D-Bus session with a Secret Service: run under scripts/with-desktop";
    // The process id and the test name together keep entries of parallel runs and of different
    // tests apart in the one keychain they share.
    key_ = "test-graph-provider-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The expiry lies 3600 seconds ahead, so the stored access token is still current and the
    // tests can expect exactly "wrapped-token" on the wire.
    oauth::TokenSet set{"wrapped-token", "refresh", oauth::now_secs() + 3600, std::nullopt};
    ASSERT_TRUE(credentials::store(key_, oauth::token_set_json(set)));
    platform::http::ClientOptions o;
    o.extra_roots_pem = fake_->ca_pem();
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    tuning_.stall_limit = std::chrono::seconds(5);
    // Waits between attempts end at once, so a test that scripts a 503 does not spend real time on
    // the retry.
    tuning_.sleep = [](std::chrono::seconds) -> graph::Task<void> { co_return; };
    provider_ = std::make_shared<graph::Service>(
        oauth::token_source(key_, oauth::microsoft_config("client-id", "common")),
        platform::http::Client(platform::runtime::Runtime::shared().executor(), o), tuning_);
  }
  void TearDown() override {
    // The key stays empty when SetUp skipped for want of a session bus. TearDown runs even then,
    // and must not turn to a keychain that isn't there.
    if (!key_.empty()) credentials::delete_entry(key_);
  }

  static GraphFake* fake_;
  std::string key_;
  std::shared_ptr<graph::Service> provider_;
  graph::Tuning tuning_;
};

GraphFake* GraphProviderCalls::fake_ = nullptr;

TEST_F(GraphProviderCalls, EveryWrapperGoesThroughTheProvidersTokenAndTuning) {
  Value routes = Value::object();
  // The first call uses up both answers, 503 and then 200, and returns the JSON of the second. The
  // later send_with_retry on the same URL expects 200 again, so it relies on the fake repeating
  // the last answer of a list.
  routes["GET /v1.0/me/thing"] = J(R"([{"status":503},{"status":200,"json":{"ok":1}}])");
  routes["DELETE /v1.0/me/messages/m1"] = J(R"([{"status":204,"body":""}])");
  routes["GET /v1.0/me/mailFolders/inbox?$select=id"] = J(R"([{"status":200,"json":{"id":"in-1"}}])");
  routes["GET /v1.0/me/mailFolders/sentitems?$select=id"] = J(R"([{"status":200,"json":{"id":"sent-1"}}])");
  fake_->script(routes);

  const graph::Link link = provider_->link();
  std::string url = tuning_.base_url + "/me/thing";
  auto value = run(graph::get_json(link, url));
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(value->dump(), R"({"ok":1})");

  platform::http::Request request;
  request.method = "GET";
  request.url = url;
  auto response = run(graph::send_with_retry(link, request));
  ASSERT_TRUE(response) << response.error().to_string();
  EXPECT_EQ(response->status, 200);

  std::vector<std::string> ids{"m1"};
  auto deleted = run(graph::delete_messages(link, ids));
  EXPECT_TRUE(deleted) << deleted.error().to_string();

  auto inbox = run(graph::well_known_folder_id(link, "inbox", cache::FolderRole::Inbox));
  ASSERT_TRUE(inbox);
  EXPECT_EQ(inbox->first, "in-1");

  // Only the inbox and sent items routes are scripted. Other folder names get no id from the fake,
  // and the lookup must still return the two it found instead of failing as a whole.
  auto roles = run(graph::folder_roles(link, provider_->well_known_folders));
  EXPECT_EQ(roles.size(), 2u);
  EXPECT_EQ(roles["sent-1"], cache::FolderRole::Sent);
  // The lookup leaves its result in the slot the provider owns, which is why that slot is passed
  // in.
  ASSERT_TRUE(provider_->well_known_folders.get());

  auto log = fake_->log();
  // Six is the least possible: two for the retried GET, one for the plain GET, one for the delete,
  // one for the inbox and at least one for the roles.
  ASSERT_GE(log.size(), 6u);
  for (const auto& entry : log) EXPECT_EQ(entry.authorization, "Bearer wrapped-token") << entry.path;
}

TEST_F(GraphProviderCalls, ListsAFolderPageAndItsFailure) {
  // Turns a full URL into the path the fake sees: everything before "/v1.0" is cut, and the space
  // in " desc" becomes "%20", as in "x desc" to "x%20desc". The URL must contain both pieces,
  // because substr and replace throw when find comes back with npos.
  auto path_of = [&](const std::string& full) {
    std::string p = full.substr(full.find("/v1.0"));
    p.replace(p.find(" desc"), 5, "%20desc");
    return p;
  };
  graph::Link link = provider_->link();
  Value routes = Value::object();
  routes["GET " + path_of(graph::messages_url(link, "f", 0, 10))] =
      J(R"([{"status":200,"json":{"@odata.count":1,"value":[{"id":"m1","subject":"Hi"}]}}])");
  fake_->script(routes);
  auto page = run(provider_->list_messages("f", 0, 10, std::nullopt));
  ASSERT_TRUE(page) << page.error().to_string();
  ASSERT_EQ(page->messages.size(), 1u);
  EXPECT_EQ(page->messages[0].subject, "Hi");

  fake_->script(Value::object());  // 404 for everything
  auto missing = run(provider_->list_messages("f", 0, 10, std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("Microsoft Graph (404 Not Found)"))
      << missing.error().to_string();
}

TEST_F(GraphProviderCalls, SendAddressesOfAMicrosoftAccount) {
  Value routes = Value::object();
  routes["GET /v1.0/me?$select=proxyAddresses"] =
      J(R"([{"status":200,"json":{"proxyAddresses":["SMTP:me@contoso.example","smtp:sales@contoso.example"]}}])");
  fake_->script(routes);
  auto list = run(provider_->send_addresses());
  ASSERT_TRUE(list) << list.error().to_string();
  // The upper-case "SMTP:" entry marks the primary address and is left out; the lower-case one is
  // returned without its prefix and without a display name.
  EXPECT_EQ(*list, (std::vector<cache::EmailAddress>{{std::nullopt, "sales@contoso.example"}}));
  EXPECT_EQ(fake_->log().at(0).authorization, "Bearer wrapped-token");
}

TEST_F(GraphProviderCalls, AMissingTokenEndsBeforeAnythingIsSent) {
  // The service already exists at this point, so the failure shows that the token is looked up
  // when a call is made and not when the service is built.
  credentials::delete_entry(key_);
  fake_->script(Value::object());
  const graph::Link link = provider_->link();
  std::string url = tuning_.base_url + "/me/thing";
  auto value = run(graph::get_json(link, url));
  ASSERT_FALSE(value);
  EXPECT_TRUE(fake_->log().empty());
}

}  // namespace
