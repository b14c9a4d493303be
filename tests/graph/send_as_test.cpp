// Send-as addresses of Microsoft and Gmail accounts, and the built-in sign-in clients.

#include <fstream>

#include <gtest/gtest.h>

#include "commands/oauth_accounts.hpp"
#include "commands/send_as.hpp"
#include "core/app_state.hpp"
#include "graph/graph_fake.hpp"
#include "graph/service.hpp"
#include "imap/service.hpp"

namespace {

using cache::EmailAddress;
using core::AppError;
using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;
template <class T>
using Task = boost::asio::awaitable<T>;
using List = std::vector<EmailAddress>;

Value J(const char* text) { return Value::parse(text); }

// The prefix match is case-sensitive, since case alone separates the primary address from the
// others.
TEST(ProxyAddresses, LowerCaseSmtpEntriesOnlyInOrder) {
  struct Case {
    const char* entry;
    List expected;
  };
  // A field that is missing, empty or not an array gives an empty list, not an error. In the last
  // case 7 and null are passed over, "Smtp:" and "sip:" don't match, and the bare "smtp:" does
  // match, which yields one entry with an empty address.
  const Case cases[] = {
      {R"({"proxyAddresses":["SMTP:me@contoso.example","smtp:b@contoso.example","X500:/o=x","smtp:c@x.example"]})",
       {{std::nullopt, "b@contoso.example"}, {std::nullopt, "c@x.example"}}},
      {R"({"proxyAddresses":[]})", {}},
      {R"({})", {}},
      {R"({"proxyAddresses":"smtp:a@x.example"})", {}},
      {R"({"proxyAddresses":[7,null,"smtp:","Smtp:a@x.example","sip:a@x.example"]})", {{std::nullopt, ""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(graph::proxy_addresses(J(c.entry)), c.expected) << c.entry;
}

TEST(GmailSendAs, AcceptedNonPrimaryEntriesWithTheirNames) {
  struct Case {
    const char* settings;
    List expected;
  };
  // In the long case "pending" drops an entry, but a missing status or one that isn't a string (7)
  // does not. An empty displayName becomes no name at all, and entries whose sendAsEmail is
  // missing or a number are dropped. The primary address is left out even when accepted.
  const Case cases[] = {
      {R"({"sendAs":[{"sendAsEmail":"me@gmail.com","isPrimary":true,"verificationStatus":"accepted"}]})", {}},
      {R"({"sendAs":[{"sendAsEmail":"a@x.example","displayName":"Ann","verificationStatus":"accepted"},
                     {"sendAsEmail":"p@x.example","verificationStatus":"pending"},
                     {"sendAsEmail":"n@x.example","displayName":""},
                     {"sendAsEmail":"v@x.example","verificationStatus":7,"isPrimary":false},
                     {"displayName":"No address"},
                     {"sendAsEmail":5}]})",
       {{"Ann", "a@x.example"}, {std::nullopt, "n@x.example"}, {std::nullopt, "v@x.example"}}},
      {R"({})", {}},
      {R"({"sendAs":{}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(oauth::gmail_send_as(J(c.settings)), c.expected) << c.settings;
}

TEST(BuiltinOauthClients, TrueOnlyWhereAClientIsConfigured) {
  // With no ids set both answers are false. Below, the middle member stays empty and both are
  // still true, so the two ids alone decide.
  oauth::BuiltinClients none;
  EXPECT_EQ(commands::builtin_oauth_clients(none).dump(), R"({"google":false,"microsoft":false})");
  oauth::BuiltinClients both{"g-id", std::nullopt, "m-id"};
  EXPECT_EQ(commands::builtin_oauth_clients(both).dump(), R"({"google":true,"microsoft":true})");

  peers::TempDir dir;
  // The directory is still empty here, and a missing oauth-clients.json counts as no clients
  // instead of an error.
  EXPECT_EQ(commands::builtin_oauth_clients(dir.path()).dump(), R"({"google":false,"microsoft":false})");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the next line reads it. The Google id consists of blanks only and must count as not
  // configured.
  std::ofstream(dir.path() / "oauth-clients.json") << R"({"microsoftClientId":"m-id","googleClientId":"  "})";
  EXPECT_EQ(commands::builtin_oauth_clients(dir.path()).dump(), R"({"google":false,"microsoft":true})");
}

TEST(SendAddresses, AccountsWithoutAWayToListThemAreToldToAddThemByHand) {
  // These three kinds share the imap::Service and must give the same sentence, which tells the
  // user what to do next.
  for (auto kind : {core::ProviderKind::Icloud, core::ProviderKind::Imap, core::ProviderKind::Gmail}) {
    core::AccountConfig account;
    account.id = "acc";
    account.kind = kind;
    account.email = "me@x.example";
    imap::Service provider(account);
    auto r = run(provider.send_addresses());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "This account can't list its addresses. Add them yourself.");
  }
}

TEST(FindSendAddresses, AnUnknownAccountIsNamed) {
  // A fresh state holds no accounts, so the lookup fails on the id, and the message must repeat
  // that id.
  core::AppState state;
  auto r = run(commands::find_send_addresses(state, "nobody"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Account not found: nobody");
}

// Both APIs are played by one fake server. The Gmail settings point at its origin and the Graph
// tuning at its base, which already ends in the /v1.0 part that the Graph routes carry.
class SendAsFake : public ::testing::Test {
protected:
  static void SetUpTestSuite() { fake_ = new GraphFake(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    settings_.extra_roots_pem = fake_->ca_pem();
    settings_.stall_limit = std::chrono::seconds(1);
    settings_.gmail_base = fake_->origin();
    graph_.base_url = fake_->base();
    graph_.extra_roots_pem = fake_->ca_pem();
    graph_.stall_limit = std::chrono::seconds(1);
  }
  // Makes a token source that gives the same token on each call. The coroutine reads t from the
  // lambda object and not from its own frame, so the returned function must outlive any task it
  // started.
  static std::function<Task<core::Result<std::string>>()> token(std::string t) {
    return [t]() -> Task<core::Result<std::string>> { co_return t; };
  }

  static GraphFake* fake_;
  oauth::GmailSettings settings_;
  graph::Tuning graph_;
};

GraphFake* SendAsFake::fake_ = nullptr;

TEST_F(SendAsFake, GmailAnswersAreReadOrTurnedIntoASentence) {
  const std::string key = "GET /gmail/v1/users/me/settings/sendAs";
  // A case expects one of three things: a list, an exact error sentence, or, when both are left
  // out, just an error of kind Http.
  struct Case {
    const char* answers;
    std::optional<List> expected;
    std::string error;
  };
  // The 403 gets its own sentence that points to adding addresses by hand, and Google's message
  // text does not appear in it. The last answer has status 200 but a body that isn't JSON, which
  // must come out as an error and not as an empty list.
  const Case cases[] = {
      {R"([{"status":200,"json":{"sendAs":[{"sendAsEmail":"me@gmail.com","isPrimary":true},
                                           {"sendAsEmail":"w@work.example","displayName":"Work"}]}}])",
       List{{"Work", "w@work.example"}}, ""},
      {R"([{"status":403,"json":{"error":{"code":403,"message":"Insufficient Permission"}}}])", std::nullopt,
       "Gmail didn't list your addresses (403 Forbidden). Add them yourself."},
      {R"([{"status":200,"body":"<html>"}])", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Value routes = Value::object();
    routes[key] = J(c.answers);
    // Scripting again also starts a new log: the check for exactly one entry below holds in each
    // round of the loop.
    fake_->script(routes);
    auto r = run(oauth::gmail_send_addresses(token("g-token"), settings_));
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.expected);
    } else if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
    }
    auto log = fake_->log();
    ASSERT_EQ(log.size(), 1u);  // never repeated
    EXPECT_EQ(log[0].authorization, "Bearer g-token");
  }
}

// gzip makes a few hundred kilobytes on the wire into an answer of 64 MiB: reading stops at the
// bound the other sign-in answers have, long before that.
TEST_F(SendAsFake, AGmailAnswerIsReadOnlyUpToItsBoundHoweverSmallOnTheWire) {
  Value routes = Value::object();
  // The fake builds 67108864 spaces, 64 times the bound of 1048576 bytes. The bound therefore has
  // to count the unpacked bytes, as the compressed size would pass it.
  routes["GET /gmail/v1/users/me/settings/sendAs"] = J(R"([{"gzipSpaces":67108864}])");
  fake_->script(routes);
  auto r = run(oauth::gmail_send_addresses(token("g-token"), settings_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Http);
  EXPECT_NE(r.error().to_string().find("the answer is longer than 1048576 bytes"), std::string::npos)
      << r.error().to_string();
}

TEST_F(SendAsFake, GmailTokenFailureEndsWithoutARequest) {
  fake_->script(Value::object());
  // The token source fails instead of throwing. Its error must reach the caller unchanged, and the
  // empty log shows that the token is asked for before a request goes out.
  auto failing = []() -> Task<core::Result<std::string>> { co_return core::fail(AppError::auth("expired")); };
  auto r = run(oauth::gmail_send_addresses(failing, settings_));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Authentication failed: expired");
  EXPECT_TRUE(fake_->log().empty());
}

TEST_F(SendAsFake, MicrosoftReadsTheDirectoryEntry) {
  platform::http::ClientOptions o;
  o.extra_roots_pem = fake_->ca_pem();
  platform::http::Client client(platform::runtime::Runtime::shared().executor(), o);
  platform::runtime::Semaphore permits(graph::REQUEST_PERMITS);
  // The link only points at the client and the permits, so both are declared before it and outlive
  // each call made through it.
  graph::Link link{&client, &permits, token("ms-token"), graph_};

  Value routes = Value::object();
  routes["GET /v1.0/me?$select=proxyAddresses"] =
      J(R"([{"status":200,"json":{"proxyAddresses":["SMTP:me@contoso.example","smtp:sales@contoso.example",
                                                    "smtp:me@contoso.onmicrosoft.example"]}}])");
  fake_->script(routes);
  auto r = run(graph::send_addresses(link));
  ASSERT_TRUE(r) << r.error().to_string();
  // The directory's order is kept, and the tenant's own onmicrosoft address is listed like the
  // others.
  EXPECT_EQ(*r, (List{{std::nullopt, "sales@contoso.example"}, {std::nullopt, "me@contoso.onmicrosoft.example"}}));
  EXPECT_EQ(fake_->log().at(0).authorization, "Bearer ms-token");

  // Assigning the same key replaces the earlier answer, and it takes effect only with the next
  // script() call. The message inside the error JSON is appended to the status in the error text.
  routes["GET /v1.0/me?$select=proxyAddresses"] = J(R"([{"status":403,"json":{"error":{"message":"Denied."}}}])");
  fake_->script(routes);
  auto denied = run(graph::send_addresses(link));
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "Microsoft Graph (403 Forbidden): Denied.");
}

}  // namespace
