// Adding Microsoft and Google accounts and signing them in again. The program's real opener
// starts the default handler of a private home (a recorder); the test plays the browser's
// redirect; a loopback HTTPS fake answers the token, user-information and Graph /me endpoints;
// Google accounts log in to dovecot with XOAUTH2; secrets go to the real keyring.

#include "commands/oauth_accounts.hpp"

#include <cstdio>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "core/account_list.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_fake.hpp"
#include "graph/request.hpp"
#include "peers/dovecot.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"
#include "support/browser.hpp"

namespace {

using core::AccountConfig;
using core::ProviderKind;
using harness::run;
using platform::json::Value;
using namespace std::chrono_literals;

// Created on first use and then shared by the whole run, so the list of opened URLs keeps growing
// from test to test. sign_in therefore compares counts instead of expecting an empty list.
test_support::RecorderHome& recorder() {
  static test_support::RecorderHome home;
  return home;
}
// Before GLib first reads the XDG folders.
[[maybe_unused]] const bool kRecorderInstalled = (recorder(), true);

constexpr const char* kNoMailScope =
    "Authentication failed: Google didn't grant access to your mail. Try again, and on the consent screen check the "
    "box for \"Read, compose, send, and permanently delete all your email from Gmail\".";
// Routes of the fake are named by method and target, and the query is part of the target.
constexpr const char* kMsMe = "GET /v1.0/me?$select=displayName,mail,userPrincipalName";

// One scripted reply of the fake: the HTTP status and the JSON body.
Value answer(int status, Value json) {
  Value a = Value::object();
  a["status"] = status;
  a["json"] = std::move(json);
  return a;
}

// The refresh token is derived from the access token: token-alice comes with rt-token-alice.
// Without a scope the member is left out entirely, which the sign-in treats differently from a
// scope that lacks mail access.
Value token_answer(const std::string& access, std::optional<std::string> scope) {
  Value t = Value::object();
  t["access_token"] = access;
  t["token_type"] = "Bearer";
  t["expires_in"] = 3600;
  t["refresh_token"] = "rt-" + access;
  if (scope) t["scope"] = *scope;
  return answer(200, t);
}

// Whether any entry of the program's keychain service holds `needle` (its name or its secret).
bool keychain_holds(const std::string& needle) {
  // Asks the keyring from a separate process and by service name, so a secret stored under an id
  // the test never learned is still found.
  FILE* p = popen("secret-tool search --all --unlock service com.larkpost.app 2>/dev/null", "r");
  if (!p) return false;
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  // Searched after the chunks are joined, so a match that spans two reads is not missed.
  return out.find(needle) != std::string::npos;
}

// Starts the Graph fake and dovecot once for the suite and gives each test its own state, folder
// and watcher records. A test scripts the fake and then calls add_google, add_microsoft or
// reauthorize. These take fresh settings and go through sign_in, which plays the browser's part.
// Afterwards the test examines the account list, the stored token set, the fake's log and the
// recorded hooks.
class SignIn : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fake_ = new graphtest::GraphFake();
    dovecot_ = new peers::Dovecot();
    // Login over IMAPS needs dovecot's certificate authority to be trusted. The fake's own
    // authority is passed through the settings and the Graph tuning instead.
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
  }
  static void TearDownTestSuite() {
    delete fake_;
    delete dovecot_;
  }

  // A new state means an empty account list. The Graph tuning is put into that state's service
  // cache before any command runs, so requests built from it go to the fake.
  void SetUp() override {
    state_ = std::make_shared<core::AppState>();
    state_->accounts_path = dir_.path() / "accounts.json";
    state_->cache_root = dir_.path() / "mailboxes";
    graph::Tuning graph;
    graph.base_url = fake_->base();
    graph.extra_roots_pem = fake_->ca_pem();
    services::service_cache(*state_).graph_tuning = std::make_shared<graph::Tuning>(std::move(graph));
  }
  // The keyring outlives the test, so the entries of the accounts still listed are deleted here.
  void TearDown() override {
    for (const auto& a : state_->accounts) credentials::delete_entry(a.id);
  }

  commands::OAuthAccountSettings settings() {
    commands::OAuthAccountSettings s;
    s.sign_in.wait = 30s;
    s.sign_in.serve.request = 2s;
    s.sign_in.token.extra_roots_pem = fake_->ca_pem();
    // Copied into the lambda below, which outlives this function's locals.
    const std::string origin = fake_->origin();
    s.endpoints = [origin](oauth::OAuthConfig& c) {
      for (const char* host :
           {"https://login.microsoftonline.com", "https://accounts.google.com", "https://oauth2.googleapis.com"}) {
        for (std::string* url : {&c.auth_url, &c.token_url})
          if (url->starts_with(host)) *url = origin + url->substr(std::string(host).size());
      }
    };
    s.google_userinfo_url = origin + "/v1/userinfo";
    // The first server is IMAP, the second SMTP. Nothing is expected to answer on port 1, so a
    // sign-in that succeeds did not depend on reaching SMTP.
    s.gmail_servers = std::pair{core::ServerConfig{"127.0.0.1", dovecot_->imaps_port, core::Security::Tls},
                                core::ServerConfig{"127.0.0.1", 1, core::Security::Tls}};
    s.builtin.google_client_id = "builtin-google.apps.googleusercontent.com";
    s.builtin.google_client_secret = "GOCSPX-builtin";
    s.builtin.microsoft_client_id = "00000000-1111-2222-3333-444444444444";
    // The hooks only record ids, so tests can tell whether a watcher would have been started or
    // stopped. They capture this, so the settings must not outlive the fixture.
    s.hooks.start_watcher = [this](const std::string& id) { started_.push_back(id); };
    s.hooks.stop_watcher = [this](const std::string& id) { stopped_.push_back(id); };
    return s;
  }

  // Runs the command; plays the browser's redirect to the URL it opens (when `browser`), with the
  // flow's own state.
  core::Result<Value> sign_in(std::function<boost::asio::awaitable<core::Result<Value>>()> command,
                              bool browser = true) {
    // Taken before the command starts; otherwise a URL opened quickly would be counted as an old
    // one.
    std::size_t before = recorder().opened().size();
    // The command needs a second thread because it waits for a redirect that this thread has to
    // send. The lambda refers to command by reference, so the future must be finished before this
    // function returns.
    auto running = std::async(std::launch::async, [&] { return run(command()); });
    if (browser) {
      auto url = recorder().wait_for(before + 1);
      EXPECT_TRUE(url) << "no browser was opened";
      // If no browser was opened, the redirect is skipped but the command is still awaited below,
      // so its own error can be reported.
      if (url) {
        opened_ = *url;
        // The state value has to be sent back unchanged, since it ties the redirect to this
        // sign-in. The port comes from the redirect address inside the same URL.
        auto pairs = test_support::url_pairs(*url);
        std::string page =
            test_support::browser_get(test_support::redirect_port(*url), "/?code=the-code&state=" + pairs["state"]);
        EXPECT_NE(page.find("You're signed in."), std::string::npos) << page;
      }
    }
    auto r = running.get();
    if (!browser) {
      // Compared after the command has ended, so a browser opened late in the flow would also be
      // noticed.
      EXPECT_EQ(recorder().opened().size(), before) << "a browser was opened";
    }
    return r;
  }

  core::Result<Value> add_google(std::optional<std::string> client, std::optional<std::string> secret,
                                 std::optional<std::string> name = std::nullopt, bool browser = true) {
    // Kept as a local because the command lambda refers to it; sign_in does not return before the
    // command is done.
    auto s = settings();
    return sign_in([&] { return commands::add_google_account(*state_, client, secret, name, s); }, browser);
  }
  core::Result<Value> add_microsoft(std::optional<std::string> client, std::optional<std::string> tenant,
                                    std::optional<std::string> name = std::nullopt, bool browser = true) {
    auto s = settings();
    return sign_in([&] { return commands::add_microsoft_account(*state_, client, tenant, name, s); }, browser);
  }
  core::Result<Value> reauthorize(const std::string& id, bool browser = true) {
    auto s = settings();
    return sign_in([&] { return commands::reauthorize_account(*state_, id, s); }, browser);
  }

  // Gives nothing both when no entry exists and when its text is not a token set, so a test that
  // must tell these apart reads the credential directly.
  std::optional<oauth::TokenSet> stored_set(const std::string& id) {
    auto text = credentials::load(id);
    if (!text) return std::nullopt;
    auto set = oauth::parse_token_set(*text);
    if (!set) return std::nullopt;
    return *set;
  }

  // Returns the first match, with the query compared as part of the path. The pointer leads into
  // the given vector, so keep the log in a variable if the entry is used beyond one statement.
  const graphtest::Logged* logged(const std::vector<graphtest::Logged>& log, const std::string& method,
                                  const std::string& path) {
    for (const auto& l : log)
      if (l.method == method && l.path == path) return &l;
    return nullptr;
  }

  // Follows state_->accounts_path as it is now, and gives empty text if that file does not exist.
  std::string file() {
    std::ifstream in(state_->accounts_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // A Gmail OAuth account of dovecot's alice, listed, with `previous` as its stored set.
  AccountConfig google_account(std::optional<std::string> previous) {
    AccountConfig a;
    // A random suffix keeps the keyring entries of different rows and runs apart.
    a.id = "gmail-" + oauth::random_token().substr(0, 8);
    a.kind = ProviderKind::Gmail;
    a.name = "Gmail";
    a.email = "alice";
    a.display_name = "Alice";
    a.imap = core::ServerConfig{"127.0.0.1", dovecot_->imaps_port, core::Security::Tls};
    a.smtp = core::ServerConfig{"127.0.0.1", 1, core::Security::Tls};
    // With a client id the Gmail account counts as an OAuth account; without one it would be a
    // password account, which reauthorizing refuses.
    a.google_client_id = "own-client";
    if (previous) {
      EXPECT_TRUE(credentials::store(a.id, *previous));
    }
    // The list receives a clone, so the returned copy can later be compared with what the command
    // answers.
    EXPECT_TRUE(run(core::append_account(*state_, a.clone())));
    return a;
  }

  static graphtest::GraphFake* fake_;
  static peers::Dovecot* dovecot_;
  // Belongs to the test object, so accounts.json and the mailbox cache start empty for each test.
  peers::TempDir dir_{"larkpost-signin"};
  std::shared_ptr<core::AppState> state_;
  std::vector<std::string> started_, stopped_;
  std::string opened_;
};

graphtest::GraphFake* SignIn::fake_ = nullptr;
peers::Dovecot* SignIn::dovecot_ = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Rules

TEST(MicrosoftTenant, OnePlainSegmentOrCommon) {
  struct Case {
    std::optional<std::string> typed;
    const char* tenant;  // null: refused
  };
  // The tenant becomes a segment of the sign-in URL, so nothing that could change the path, query
  // or fragment is accepted. Surrounding spaces are dropped and blank input means common. The rows
  // . and .. are refused although dots are allowed inside a name.
  const Case cases[] = {
      {std::nullopt, "common"},
      {"   ", "common"},
      {" contoso.onmicrosoft.com ", "contoso.onmicrosoft.com"},
      {"72f988bf-86f1-41af-91ab-2d7cd011db47", "72f988bf-86f1-41af-91ab-2d7cd011db47"},
      {"organizations", "organizations"},
      {"a_b-c.d", "a_b-c.d"},
      {"contoso/oauth2", nullptr},
      {"..", nullptr},
      {".", nullptr},
      {"x?prompt=none", nullptr},
      {"x#y", nullptr},
      {"a b", nullptr},
      {"evil.com%2F", nullptr},
      {"t\xC3\xA9nant", nullptr},
  };
  for (const auto& c : cases) {
    auto r = commands::microsoft_tenant(c.typed);
    if (c.tenant) {
      ASSERT_TRUE(r) << c.typed.value_or("<none>");
      EXPECT_EQ(*r, c.tenant);
    } else {
      ASSERT_FALSE(r) << c.typed.value_or("<none>");
      // A Message error is text meant for the reader as it stands, without the prefix that
      // authentication errors carry.
      EXPECT_EQ(r.error().kind(), core::AppError::Kind::Message);
    }
  }
}

TEST(SameMailbox, AsciiLettersIgnoreCaseOnly) {
  EXPECT_TRUE(commands::same_mailbox("Alice@Example.COM", "alice@example.com"));
  EXPECT_TRUE(commands::same_mailbox("", ""));
  EXPECT_FALSE(commands::same_mailbox("", "alice@example.com"));
  EXPECT_FALSE(commands::same_mailbox("alice@example.co", "alice@example.com"));
  // The second bytes 0x89 and 0xA9 differ by 0x20, the same distance as between A and a. Folding
  // case by that bit on every byte would wrongly make these addresses equal.
  EXPECT_FALSE(commands::same_mailbox("\xC3\x89lise@example.com", "\xC3\xA9lise@example.com"));  // É vs é
  EXPECT_TRUE(commands::same_mailbox("\xC3\xA9LISE@example.com", "\xC3\xA9lise@example.com"));
}

// ---------------------------------------------------------------------------------------------
// add_google_account

TEST_F(SignIn, GoogleAccountWithItsOwnClientLogsInWithXoauth2) {
  // The script maps a route to an array of answers. The access token must be one that dovecot
  // accepts for alice, because the account is tested by a real login.
  Value script = Value::object();
  script["POST /token"] = Value::array({token_answer("token-alice", "https://mail.google.com/ openid email")});
  script["GET /v1/userinfo"] = Value::array({answer(200, Value::parse(R"({"email":"alice","name":"Alice L."})"))});
  fake_->script(script);

  // The client id is trimmed. A secret or name of blanks counts as not given, so no secret is
  // stored and the name falls back to Gmail.
  auto r = add_google(" own-client ", "  ", "  ");
  ASSERT_TRUE(r) << r.error().to_string();
  ASSERT_EQ(state_->accounts.size(), 1u);
  const AccountConfig& a = state_->accounts[0];
  EXPECT_EQ((*r)["id"], a.id);
  // The length of a UUID in text form: 32 digits and 4 hyphens.
  EXPECT_EQ(a.id.size(), 36u);
  EXPECT_EQ(a.kind, ProviderKind::Gmail);
  EXPECT_EQ(a.name, "Gmail");
  EXPECT_EQ(a.email, "alice");
  EXPECT_EQ(a.display_name, "Alice L.");
  EXPECT_EQ(a.google_client_id, "own-client");
  EXPECT_EQ(a.google_client_secret, std::nullopt);
  // The answer must leave the key out instead of giving it as null or empty.
  EXPECT_FALSE(r->contains("googleClientSecret"));
  EXPECT_EQ(a.imap->port, dovecot_->imaps_port);
  EXPECT_NE(file().find(a.id), std::string::npos);
  auto set = stored_set(a.id);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->access_token, "token-alice");
  // The watcher is started once, and for the id that was stored.
  EXPECT_EQ(started_, std::vector<std::string>{a.id});

  EXPECT_TRUE(opened_.starts_with(fake_->origin() + "/o/oauth2/v2/auth?client_id=own-client&response_type=code&"))
      << opened_;
  // Offline access is what makes Google issue a refresh token, and the consent prompt makes it do
  // so again for a user who has agreed before.
  EXPECT_TRUE(opened_.ends_with("&access_type=offline&prompt=consent")) << opened_;
  auto log = fake_->log();
  auto token = logged(log, "POST", "/token");
  ASSERT_TRUE(token);
  auto form = oauth::parse_form(token->body);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["code"], "the-code");
  EXPECT_EQ(form["client_id"], "own-client");
  // A client without a secret sends no such field; an empty one would be a different request.
  EXPECT_FALSE(form.contains("client_secret"));
  auto info = logged(log, "GET", "/v1/userinfo");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->authorization, "Bearer token-alice");
}

TEST_F(SignIn, AUserInformationThatNeverComesEndsTheSignInAtTheRequestLimit) {
  Value script = Value::object();
  script["POST /token"] = Value::array({token_answer("token-hung-7f1", "https://mail.google.com/")});
  // The fake accepts this request and does not answer, so the sign-in can end only through its own
  // time limit.
  script["GET /v1/userinfo"] = Value::parse(R"([{"hang":true}])");
  fake_->script(script);
  auto s = settings();
  // This limit covers the user-information request as well as the token exchange. It is far below
  // the 30 seconds allowed for the browser, so the two limits cannot be confused.
  s.sign_in.token.timeout = 1s;
  auto r = sign_in(
      [&] { return commands::add_google_account(*state_, std::string("own-client"), std::nullopt, std::nullopt, s); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Http);
  EXPECT_NE(r.error().to_string().find("timed out"), std::string::npos) << r.error().to_string();
  EXPECT_TRUE(state_->accounts.empty());
  // The token was obtained before the failure but must not have been stored. Its distinct text
  // keeps the search from matching entries of other tests.
  EXPECT_FALSE(keychain_holds("token-hung-7f1"));
}

TEST_F(SignIn, GoogleAccountWithTheBuiltInClientAndNoScopeAnswered) {
  Value script = Value::object();
  // An answer without a scope is taken to mean that what was asked for was granted, so the sign-in
  // goes on instead of reporting missing mail access.
  script["POST /token"] = Value::array({token_answer("token-alice", std::nullopt)});
  script["GET /v1/userinfo"] = Value::array({answer(200, Value::parse(R"({"email":"alice"})"))});
  fake_->script(script);

  // A secret without its own client id is ignored, since the built-in client brings its own. A
  // name that is not blank is kept exactly as typed, spaces included.
  auto r = add_google(std::nullopt, "ignored-secret", " Personal ");
  ASSERT_TRUE(r) << r.error().to_string();
  const AccountConfig& a = state_->accounts.at(0);
  EXPECT_EQ(a.name, " Personal ");
  // Without a name in the user information, the address serves as the display name.
  EXPECT_EQ(a.display_name, "alice");
  EXPECT_EQ(a.google_client_id, "builtin-google.apps.googleusercontent.com");
  EXPECT_EQ(a.google_client_secret, "GOCSPX-builtin");
  auto form = oauth::parse_form(logged(fake_->log(), "POST", "/token")->body);
  EXPECT_EQ(form["client_secret"], "GOCSPX-builtin");
}

TEST_F(SignIn, GoogleRefusalsLeaveNoAccountAndNoSecret) {
  struct Case {
    const char* name;
    const char* token;
    std::optional<std::string> scope;
    const char* userinfo;
    const char* error;  // empty: any text of that kind
    core::AppError::Kind kind;
    const char* userinfo_answers = nullptr;  // the route's whole script, when not `userinfo` as it is
  };
  // Each row fails at a later or different step, and each token text is unique so that the keyring
  // can be searched for it. In login_refused the profile is fine and it is dovecot that rejects
  // the token.
  const Case cases[] = {
      {"no_mail_scope", "token-nomail-7f1", "openid email profile", R"({"email":"alice"})", kNoMailScope,
       core::AppError::Kind::Auth},
      {"no_email", "token-noemail-7f1", "https://mail.google.com/", R"({"name":"Nameless"})",
       "Authentication failed: Google didn't return the account's email address", core::AppError::Kind::Auth},
      {"login_refused", "token-refused-7f1", "https://mail.google.com/", R"({"email":"alice"})", "",
       core::AppError::Kind::Auth},
      // Small on the wire, 2 MiB once unpacked: no user information is that long.
      {"huge_userinfo", "token-huge-7f1", "https://mail.google.com/", "", "", core::AppError::Kind::Http,
       R"([{"gzipSpaces":2097152}])"},
  };
  for (const auto& c : cases) {
    Value script = Value::object();
    script["POST /token"] = Value::array({token_answer(c.token, c.scope)});
    script["GET /v1/userinfo"] =
        c.userinfo_answers ? Value::parse(c.userinfo_answers) : Value::array({answer(200, Value::parse(c.userinfo))});
    fake_->script(script);
    auto r = add_google("own-client", std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind(), c.kind) << c.name << ": " << r.error().to_string();
    if (*c.error) {
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
    // A refused sign-in must leave no trace in memory, on disk, in the keyring or among the
    // started watchers.
    EXPECT_TRUE(state_->accounts.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(state_->accounts_path)) << c.name;
    EXPECT_FALSE(keychain_holds(c.token)) << c.name;
    EXPECT_TRUE(started_.empty()) << c.name;
    // Being the first row, it cannot be confused by a user-information request that an earlier row
    // logged.
    if (std::string(c.name) == "no_mail_scope") {
      EXPECT_FALSE(logged(fake_->log(), "GET", "/v1/userinfo")) << "refused before asking who signed in";
    }
  }

  auto s = settings();
  // With no built-in client and a blank typed one there is nothing to sign in with, so the command
  // fails before opening a browser.
  s.builtin = {};
  auto no_client = sign_in(
      [&] { return commands::add_google_account(*state_, std::string(" "), std::nullopt, std::nullopt, s); }, false);
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().kind(), core::AppError::Kind::Message);
}

// ---------------------------------------------------------------------------------------------
// add_microsoft_account

TEST_F(SignIn, MicrosoftAccountKeepsTheClientAndTenantItUsed) {
  Value script = Value::object();
  // The tenant is part of the route, so the exchange succeeds only if the typed tenant was trimmed
  // and used.
  script["POST /contoso.onmicrosoft.com/oauth2/v2.0/token"] = Value::array({token_answer("ms-token-1", "Mail.Send")});
  // The profile has no mail member, so the address has to come from userPrincipalName.
  script[kMsMe] =
      Value::array({answer(200, Value::parse(R"({"displayName":"Adele","userPrincipalName":"adele@contoso.com"})"))});
  fake_->script(script);

  auto r = add_microsoft(" ms-client ", " contoso.onmicrosoft.com ", "  My Mail  ");
  ASSERT_TRUE(r) << r.error().to_string();
  const AccountConfig& a = state_->accounts.at(0);
  // Compares the whole answer: the client and tenant are trimmed and kept with the account for
  // later sign-ins, while the name keeps its spaces.
  EXPECT_EQ(r->dump(), R"({"id":")" + a.id +
                           R"(","kind":"microsoft","name":"  My Mail  ","email":"adele@contoso.com","displayName":)"
                           R"("Adele","msClientId":"ms-client","msTenant":"contoso.onmicrosoft.com"})");
  EXPECT_TRUE(
      opened_.starts_with(fake_->origin() + "/contoso.onmicrosoft.com/oauth2/v2.0/authorize?client_id=ms-client&"))
      << opened_;
  EXPECT_TRUE(opened_.ends_with("&code_challenge_method=S256&prompt=select_account")) << opened_;
  auto log = fake_->log();
  auto me = logged(log, "GET", "/v1.0/me?$select=displayName,mail,userPrincipalName");
  ASSERT_TRUE(me);
  EXPECT_EQ(me->authorization, "Bearer ms-token-1");
  EXPECT_EQ(stored_set(a.id)->access_token, "ms-token-1");
  EXPECT_EQ(started_, std::vector<std::string>{a.id});
}

TEST_F(SignIn, MicrosoftDefaults) {
  Value script = Value::object();
  // The blank tenant typed below must lead to common, or this route is not hit and the exchange
  // fails.
  script["POST /common/oauth2/v2.0/token"] = Value::array({token_answer("ms-token-2", std::nullopt)});
  script[kMsMe] = Value::array({answer(200, Value::parse(R"({"mail":"me@outlook.com"})"))});
  fake_->script(script);
  auto r = add_microsoft(std::nullopt, "   ");
  ASSERT_TRUE(r) << r.error().to_string();
  const AccountConfig& a = state_->accounts.at(0);
  EXPECT_EQ(a.name, "Outlook");
  // The profile gives an address but no displayName, so the address is used for both.
  EXPECT_EQ(a.display_name, "me@outlook.com");
  EXPECT_EQ(a.ms_client_id, "00000000-1111-2222-3333-444444444444");
  EXPECT_EQ(a.ms_tenant, "common");
}

TEST_F(SignIn, MicrosoftRefusals) {
  // A tenant that is not one plain segment never reaches the browser.
  auto bad = add_microsoft("ms-client", "common/../evil", std::nullopt, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), core::AppError::Kind::Message);

  // A profile without any address, and one the service refuses.
  struct Case {
    const char* name;
    // A complete scripted reply and not just a body, because one row needs a status other than
    // 200.
    Value me;
    // Null means that only the error kind is checked, as the wording depends on the service's
    // refusal.
    const char* error;
  };
  const Case cases[] = {
      {"no_address", answer(200, Value::parse(R"({"displayName":"Ghost"})")),
       "Authentication failed: Microsoft didn't return the account's email address. Sign in with an account that has "
       "a mailbox."},
      {"refused", answer(401, Value::parse(R"({"error":{"message":"no"}})")), nullptr},
  };
  for (const auto& c : cases) {
    Value script = Value::object();
    script["POST /common/oauth2/v2.0/token"] = Value::array({token_answer("ms-token-refused-9", std::nullopt)});
    script[kMsMe] = Value::array({c.me});
    fake_->script(script);
    auto r = add_microsoft("ms-client", std::nullopt);
    ASSERT_FALSE(r) << c.name;
    if (c.error)
      EXPECT_EQ(r.error().to_string(), c.error);
    else
      EXPECT_EQ(r.error().kind(), core::AppError::Kind::Http) << r.error().to_string();
    EXPECT_TRUE(state_->accounts.empty());
    // The token exchange succeeded in both rows, so this shows that the set is not kept when the
    // profile step fails.
    EXPECT_FALSE(keychain_holds("ms-token-refused-9")) << c.name;
  }
}

TEST_F(SignIn, AListThatCannotBeWrittenTakesTheStoredSetWithIt) {
  Value script = Value::object();
  script["POST /common/oauth2/v2.0/token"] = Value::array({token_answer("ms-token-orphan-3", std::nullopt)});
  script[kMsMe] = Value::array({answer(200, Value::parse(R"({"mail":"me@outlook.com"})"))});
  fake_->script(script);
  // A regular file stands where a folder is needed, so creating accounts.json below it fails even
  // for root.
  std::filesystem::path blocked = dir_.path() / "blocked";
  { std::ofstream(blocked) << "x"; }
  state_->accounts_path = blocked / "accounts.json";
  auto r = add_microsoft("ms-client", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Io) << r.error().to_string();
  // The sign-in itself worked, so the failure comes at the very end. No secret may remain under an
  // id that no listed account refers to.
  EXPECT_FALSE(keychain_holds("ms-token-orphan-3"));
  EXPECT_TRUE(started_.empty());
}

// ---------------------------------------------------------------------------------------------
// reauthorize_account

TEST_F(SignIn, ReauthorizeGoogleForTheSameMailbox) {
  // The expiry time lies far in the past, so the old set counts as expired.
  AccountConfig a = google_account(R"({"access_token":"old-token","refresh_token":"old-rt","expires_at":1})");
  // Puts a provider for the account into the cache first; without this, the check that the entry
  // is gone would hold for no reason.
  ASSERT_TRUE(run(services::provider_for_account(*state_, a.id)));
  Value script = Value::object();
  script["POST /token"] = Value::array({token_answer("token-alice", "openid https://mail.google.com/")});
  // The same mailbox in capitals, which the comparison must accept.
  script["GET /v1/userinfo"] = Value::array({answer(200, Value::parse(R"({"email":"ALICE"})"))});
  fake_->script(script);

  auto r = reauthorize(a.id);
  ASSERT_TRUE(r) << r.error().to_string();
  // The account comes back unchanged, so its address stays alice and does not take the spelling of
  // the user information.
  EXPECT_EQ(*r, core::account_value(a));
  EXPECT_TRUE(opened_.ends_with("&access_type=offline&prompt=consent&login_hint=alice")) << opened_;
  EXPECT_EQ(stored_set(a.id)->access_token, "token-alice");
  // The cached provider was made with the old token set, so it has to be dropped for the new one
  // to take effect.
  EXPECT_FALSE(services::service_cache(*state_).services.contains(a.id));
  EXPECT_EQ(stopped_, std::vector<std::string>{a.id});
  EXPECT_EQ(started_, std::vector<std::string>{a.id});
  EXPECT_FALSE(std::filesystem::exists(state_->cache_root));
}

TEST_F(SignIn, ReauthorizeGoogleFailuresKeepThePreviousSet) {
  // Kept as exact text so that the stored entry can be compared byte for byte after a failure.
  const std::string previous = R"({"access_token":"old-token","refresh_token":"old-rt","expires_at":1})";
  struct Case {
    const char* name;
    const char* token;
    const char* email;
    bool had_previous;
    const char* error;  // empty: the login test's
  };
  // The second row signs in with an empty address, which matches no account and leaves gaps in the
  // message. The last two reach the login test with tokens dovecot refuses, once with an earlier
  // set to preserve and once without.
  const Case cases[] = {
      {"other_account", "token-bob", "bob", true,
       "Authentication failed: You signed in as bob, but this account is alice. Sign in again with alice, or add bob "
       "as a new account."},
      {"empty_email", "token-alice", "", true,
       "Authentication failed: You signed in as , but this account is alice. Sign in again with alice, or add  as a "
       "new account."},
      {"login_refused", "token-refused-4c2", "alice", true, ""},
      {"login_refused_without_previous", "token-refused-5d3", "alice", false, ""},
  };
  for (const auto& c : cases) {
    // Each row adds an account of its own, so a row does not see the credential of the one before;
    // the list grows and TearDown deletes the entries.
    AccountConfig a = google_account(c.had_previous ? std::optional(previous) : std::nullopt);
    Value script = Value::object();
    script["POST /token"] = Value::array({token_answer(c.token, "https://mail.google.com/")});
    Value info = Value::object();
    info["email"] = c.email;
    script["GET /v1/userinfo"] = Value::array({answer(200, info)});
    fake_->script(script);
    auto r = reauthorize(a.id);
    ASSERT_FALSE(r) << c.name;
    if (*c.error)
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    else
      EXPECT_EQ(r.error().kind(), core::AppError::Kind::Auth) << c.name << ": " << r.error().to_string();
    // Comparing the raw text would also catch a set that was parsed and written again. If there
    // was no earlier set, the refused one must not be left in its place.
    if (c.had_previous)
      EXPECT_EQ(credentials::load(a.id).value_or(""), previous) << c.name;
    else
      EXPECT_FALSE(credentials::load(a.id)) << c.name;
    EXPECT_TRUE(started_.empty()) << c.name;
  }
}

TEST_F(SignIn, ReauthorizeMicrosoftWithoutLoginTest) {
  AccountConfig a;
  a.id = "ms-" + oauth::random_token().substr(0, 8);
  a.kind = ProviderKind::Microsoft;
  a.name = "Outlook";
  a.email = "adele@contoso.com";
  a.display_name = "Adele";
  a.ms_client_id = "ms-client";
  // Reauthorizing takes the client and tenant from the account, not from the built-in defaults;
  // the token route below answers only for this tenant.
  a.ms_tenant = "contoso.onmicrosoft.com";
  ASSERT_TRUE(run(core::append_account(*state_, a.clone())));
  Value script = Value::object();
  script["POST /contoso.onmicrosoft.com/oauth2/v2.0/token"] = Value::array({token_answer("ms-new", std::nullopt)});
  // Differs from the stored address only in letter case, so it counts as the same mailbox.
  script[kMsMe] = Value::array({answer(200, Value::parse(R"({"mail":"Adele@Contoso.com"})"))});
  fake_->script(script);
  auto r = reauthorize(a.id);
  ASSERT_TRUE(r) << r.error().to_string();
  // The stored address is passed as a hint with its @ percent-encoded as %40.
  EXPECT_TRUE(opened_.ends_with("&prompt=select_account&login_hint=adele%40contoso.com")) << opened_;
  EXPECT_EQ(stored_set(a.id)->access_token, "ms-new");
  EXPECT_EQ(started_, std::vector<std::string>{a.id});
}

TEST_F(SignIn, ReauthorizeRefusesPasswordAccountsAndUnknownIds) {
  const char* text = "This account signs in with a password; change it in the Password field instead";
  // Gmail belongs in this list because the account made here has no Google client id, which marks
  // it as one that uses a password.
  for (auto kind : {ProviderKind::Icloud, ProviderKind::Imap, ProviderKind::Gmail}) {
    AccountConfig a;
    a.id = std::string("pw-") + std::string(core::to_text(kind));
    a.kind = kind;
    a.email = "me@example.com";
    ASSERT_TRUE(run(core::append_account(*state_, a.clone())));
    // The false asserts that the refusal comes before any browser is opened.
    auto r = reauthorize(a.id, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), text);
  }
  auto missing = reauthorize("nobody", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Account not found: nobody");
}
