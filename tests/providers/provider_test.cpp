// The providers an account gets, the provider cache, and the rejection sentences. No network.
#include "providers/provider.hpp"

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "graph/service.hpp"
#include "imap/connect.hpp"
#include "providers/harness.hpp"
#include "services/cache.hpp"

namespace {

using core::ProviderKind;
using core::Security;
using harness::run;

// Gives a plain IMAP configuration with no sign-in fields. The host can be chosen because one test
// tells an old provider from a new one by it.
core::AccountConfig imap_account(std::string id, std::string host = "imap.example.com") {
  return harness::account(std::move(id), ProviderKind::Imap, std::move(host), 993, Security::Tls);
}

// Leaves `ms_tenant` unset, which stands for the "common" endpoint until a test fills it in.
core::AccountConfig microsoft_account(std::string id) {
  core::AccountConfig a;
  a.id = std::move(id);
  a.kind = ProviderKind::Microsoft;
  a.email = "me@outlook.com";
  a.ms_client_id = "ms-client";
  return a;
}

// Waits for the asynchronous lookup and returns its result. Each call goes through the cache of
// `state`, so two calls for one id show whether the cached entry is used.
core::Result<std::shared_ptr<providers::MailService>> provider(core::AppState& state, std::string id) {
  return run(services::provider_for_account(state, std::move(id)));
}

// The kind of service an account got, seen through what each kind keeps.
providers::ImapProvider* imap_of(const std::shared_ptr<providers::MailService>& p) {
  // Null when the service is of another kind, which the tests use as an answer in itself. The
  // pointer owns nothing and is valid as long as some shared_ptr keeps the service alive.
  return dynamic_cast<providers::ImapProvider*>(p.get());
}
// Counterpart of imap_of() with the same rules: null for another kind, and no ownership.
graph::Service* graph_of(const std::shared_ptr<providers::MailService>& p) {
  return dynamic_cast<graph::Service*>(p.get());
}

// The lookup reports the id it was asked for, and the failure leaves no entry behind, so an
// account added later under that id would not meet a remembered failure.
TEST(ProviderCache, UnknownAccountFailsAndCachesNothing) {
  core::AppState state;
  state.accounts = {imap_account("a")};
  auto p = provider(state, "nope");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), core::AppError::Kind::AccountNotFound);
  EXPECT_EQ(p.error().to_string(), "Account not found: nope");
  EXPECT_TRUE(services::service_cache(state).services.empty());
}

// Three lookups for two accounts leave two entries, because the second lookup of "a" returns the
// very object the first one created.
TEST(ProviderCache, SecondUseGetsTheSameProvider) {
  core::AppState state;
  state.accounts = {imap_account("a"), imap_account("b")};
  auto first = provider(state, "a");
  auto second = provider(state, "a");
  auto other = provider(state, "b");
  ASSERT_TRUE(first && second && other);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_NE(first->get(), other->get());
  EXPECT_EQ(services::service_cache(state).services.size(), 2u);
}

// A provider works from its own copy of the account, so an edit takes effect only once the cache
// entry has been dropped and the provider built again. Code that changes an account has to drop
// its entry as well.
TEST(ProviderCache, DroppedEntryIsRebuiltFromTheEditedAccount) {
  core::AppState state;
  state.accounts = {imap_account("a", "old.example.com")};
  auto old = provider(state, "a");
  ASSERT_TRUE(old);
  // Changes the list in the state alone; the provider made above keeps the old host.
  state.accounts[0].imap->host = "new.example.com";
  // Until the entry is dropped the cached copy of the account stays in use.
  EXPECT_EQ(imap_of(*provider(state, "a"))->account.imap->host, "old.example.com");
  // Gives up the cache's reference. `old` still holds its own, so that provider is not destroyed.
  services::service_cache(state).services.erase("a");
  auto fresh = provider(state, "a");
  ASSERT_TRUE(fresh);
  // Comparing addresses is sound here because `old` is still alive, so the new object cannot have
  // been given the same one.
  EXPECT_NE(old->get(), fresh->get());
  auto* imap = imap_of(*fresh);
  ASSERT_NE(imap, nullptr);
  EXPECT_EQ(imap->account.imap->host, "new.example.com");
  // The slot's contents can be reached only through its lock, so the test takes it as a user
  // would. A rebuilt provider starts without a session and without the broken mark; nothing is
  // carried over from the old one.
  auto held =
      run([&]() -> boost::asio::awaitable<providers::SlotMutex::Held> { co_return co_await imap->slot_a.lock(); }());
  EXPECT_FALSE(held->session);
  EXPECT_FALSE(held->broken->load());
  // the old provider still serves whoever holds it
  EXPECT_EQ(imap_of(*old)->account.imap->host, "old.example.com");
}

// Guards the order of the two locks. If a miss kept the cache locked while waiting for the account
// list, one account being saved would block every other lookup, and a writer that then needed the
// cache would deadlock.
TEST(ProviderCache, NeverHoldsTheCacheLockWhileWaitingForTheAccountList) {
  core::AppState state;
  state.accounts = {imap_account("a"), imap_account("b")};
  // Fills the cache for "a", so the lookup made under the write lock below is a hit.
  ASSERT_TRUE(provider(state, "a"));
  auto result = run([&]() -> boost::asio::awaitable<bool> {
    using namespace std::chrono_literals;
    auto ex = co_await boost::asio::this_coro::executor;
    // Held until it is cleared further down; in between, nothing can read the account list.
    auto writer = co_await state.accounts_lock.write();  // an account being saved
    // A cached account is served without the account list.
    auto cached = co_await services::provider_for_account(state, "a");
    EXPECT_TRUE(cached);
    // A miss waits for the account list, and meanwhile the cache stays free for others.
    std::optional<core::Result<std::shared_ptr<providers::MailService>>> missed;
    // Set after `missed` has been filled, so whoever sees it as true can read the result.
    std::atomic<bool> missed_done{false};
    boost::asio::co_spawn(
        ex,
        [&]() -> boost::asio::awaitable<void> {
          missed.emplace(co_await services::provider_for_account(state, "b"));
          missed_done = true;
        },
        boost::asio::detached);
    // Gives the spawned lookup time to reach the account lock and wait there.
    co_await platform::runtime::sleep_for(10ms);
    // Takes the cache's write lock, the stronger claim, so even a reader left inside would block
    // it. If the lock is not free within 5 s the result is false, and the test fails instead of
    // hanging.
    bool cache_free = co_await platform::runtime::with_timeout(
        5s, [&]() -> boost::asio::awaitable<void> { auto w = co_await services::service_cache(state).lock.write(); }());
    // Shows that the lookup was still waiting while the cache was free; had it already finished,
    // the check above would prove nothing.
    EXPECT_FALSE(missed_done.load());
    // Assigning an empty guard releases the account list and lets the waiting lookup finish. The
    // loop that follows keeps this frame alive until then, since the lookup writes to its locals.
    writer = {};
    while (!missed_done) co_await platform::runtime::sleep_for(1ms);
    EXPECT_TRUE(*missed);
    co_return cache_free;
  }());
  EXPECT_TRUE(result);
  EXPECT_EQ(services::service_cache(state).services.size(), 2u);
}

// The kind chooses between the Graph and the IMAP service. Among Gmail accounts the client id
// decides between token and app password, and a client secret changes the token settings but not
// the choice.
TEST(ProviderCache, KindChoosesTheProvider) {
  // `graph` is the expected type of service; `token_source` and `client_secret` are compared on
  // IMAP providers.
  struct Case {
    core::AccountConfig account;
    bool graph;
    bool token_source;
    std::optional<std::string> client_secret;
  };
  // Each Gmail variant copies the one before and adds a single field, so a difference in the
  // outcome can be traced to that field. The ids differ as well.
  auto gmail = harness::account("g", ProviderKind::Gmail, "imap.gmail.com", 993, Security::Tls);
  auto gmail_oauth = gmail;
  gmail_oauth.id = "g2";
  gmail_oauth.google_client_id = "cid.apps.googleusercontent.com";
  auto gmail_secret = gmail_oauth;
  gmail_secret.id = "g3";
  gmail_secret.google_client_secret = "shh";
  auto icloud = harness::account("i", ProviderKind::Icloud, "imap.mail.me.com", 993, Security::Tls);
  Case cases[] = {
      {imap_account("a"), false, false, std::nullopt},
      {icloud, false, false, std::nullopt},
      {gmail, false, false, std::nullopt},  // app password
      {gmail_oauth, false, true, std::nullopt},
      {gmail_secret, false, true, std::string("shh")},
      {microsoft_account("m"), true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new state for each row, so no provider cached for an earlier row can answer.
    core::AppState state;
    state.accounts = {c.account};
    auto p = provider(state, c.account.id);
    ASSERT_TRUE(p) << c.account.id;
    EXPECT_EQ(graph_of(*p) != nullptr, c.graph) << c.account.id;
    EXPECT_EQ(imap_of(*p) != nullptr, !c.graph) << c.account.id;
    if (auto* imap = imap_of(*p)) {
      EXPECT_EQ(imap->token_source.has_value(), c.token_source) << c.account.id;
      // Compares the whole configuration, so a field lost while copying shows up here.
      EXPECT_EQ(imap->account, c.account);
      if (imap->token_source) {
        // The token source looks up its token set by account id; another key would miss the set
        // stored for this account.
        EXPECT_EQ(imap->token_source->key(), c.account.id);
        EXPECT_EQ(imap->token_source->config().client_id, *c.account.google_client_id);
        EXPECT_EQ(imap->token_source->config().client_secret, c.client_secret);
      }
    }
  }
}

// The tenant becomes one path segment of the token address, and an account without one gets
// "common": no tenant gives /common/oauth2/v2.0/token, "contoso.onmicrosoft.com" gives
// /contoso.onmicrosoft.com/oauth2/v2.0/token.
TEST(ProviderCache, MicrosoftProviderUsesTheTenantOrCommon) {
  struct Case {
    std::optional<std::string> tenant;
    std::string token_url;
  } cases[] = {
      {std::nullopt, "https://login.microsoftonline.com/common/oauth2/v2.0/token"},
      {std::string("contoso.onmicrosoft.com"),
       "https://login.microsoftonline.com/contoso.onmicrosoft.com/oauth2/v2.0/token"},
  };
  for (const auto& c : cases) {
    core::AppState state;
    auto account = microsoft_account("m");
    account.ms_tenant = c.tenant;
    state.accounts = {account};
    auto p = provider(state, "m");
    ASSERT_TRUE(p);
    auto* graph = graph_of(*p);
    ASSERT_NE(graph, nullptr);
    EXPECT_EQ(graph->token_source.key(), "m");
    EXPECT_EQ(graph->token_source.config().client_id, "ms-client");
    EXPECT_EQ(graph->token_source.config().token_url, c.token_url);
    // A new service has all four request permits free, and its folder map is null until one has
    // been set.
    EXPECT_EQ(graph->request_permits.available(), 4u);
    EXPECT_EQ(graph->well_known_folders.get(), nullptr);
  }
}

// An empty map is ignored and does not count as the one permitted set. The calls pass an empty
// map, then "inbox-id", then "other-id", and "inbox-id" stays. If the empty call counted, the real
// folders could never be stored afterwards.
TEST(ProviderCache, WellKnownFoldersAreSetOnceAndNeverEmpty) {
  providers::WellKnownFolders cell;
  cell.set({});
  EXPECT_EQ(cell.get(), nullptr);
  cell.set({{"inbox-id", cache::FolderRole(cache::FolderRole::Inbox)}});
  cell.set({{"other-id", cache::FolderRole(cache::FolderRole::Sent)}});
  auto map = cell.get();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->size(), 1u);
  EXPECT_TRUE(map->contains("inbox-id"));
}

// Two decisions meet here. A NO or BAD with the code AUTHENTICATIONFAILED or the words "invalid
// credentials", in upper or lower case, is a rejection and gets the sentence for the account's
// kind. Other errors keep their own text, so "[UNAVAILABLE] Server busy" is not blamed on the
// password.
TEST(AuthErrorMessage, RejectionSentencesByAccount) {
  auto imap = imap_account("a");
  auto icloud = harness::account("i", ProviderKind::Icloud, "imap.mail.me.com", 993, Security::Tls);
  auto gmail = harness::account("g", ProviderKind::Gmail, "imap.gmail.com", 993, Security::Tls);
  auto gmail_oauth = gmail;
  gmail_oauth.google_client_id = "cid";
  const std::string rejected_imap = "The server rejected the username or password.";
  const std::string rejected_google_sign_in =
      "Gmail rejected the Google sign-in. On Google's consent screen, make sure the box for \"Read, compose, send, "
      "and permanently delete all your email from Gmail\" is checked, then try again. If you're on Google Workspace, "
      "your admin may need to allow IMAP or this app.";
  // `text` is the detail without the "Authentication failed: " prefix. NO and BAD texts appear
  // bare, while io and validation errors keep the name of their kind in front.
  struct Case {
    core::AccountConfig account;
    platform::imap::Error error;
    std::string text;
  } cases[] = {
      {imap, platform::imap::Error::no("[AUTHENTICATIONFAILED] Authentication failed."), rejected_imap},
      {imap, platform::imap::Error::no("[authenticationfailed] lower case code"), rejected_imap},
      {imap, platform::imap::Error::no("INVALID CREDENTIALS"), rejected_imap},
      {imap, platform::imap::Error::bad("Invalid credentials"), rejected_imap},
      {imap, platform::imap::Error::no("[UNAVAILABLE] Server busy"), "[UNAVAILABLE] Server busy"},
      {imap, platform::imap::Error::no(""), ""},
      {imap, platform::imap::Error::io("The mail server closed the connection"),
       "io: The mail server closed the connection"},
      {imap, platform::imap::Error::validation("a quoted string cannot hold CR, LF or NUL"),
       "validation: a quoted string cannot hold CR, LF or NUL"},
      {icloud, platform::imap::Error::no("[AUTHENTICATIONFAILED] Authentication failed."),
       "iCloud rejected the password. Use an app-specific password from account.apple.com, not your Apple ID "
       "password, and your full iCloud email address."},
      {gmail, platform::imap::Error::no("[AUTHENTICATIONFAILED] Invalid credentials (Failure)"),
       "Gmail rejected the password. Use a 16-letter app password from myaccount.google.com/apppasswords (requires "
       "2-Step Verification), not your regular Google password."},
      {gmail_oauth, platform::imap::Error::no("[AUTHENTICATIONFAILED] Invalid credentials (Failure)"),
       rejected_google_sign_in},
      {gmail_oauth, platform::imap::Error::no("[ALERT] Please log in via your web browser"),
       "[ALERT] Please log in via your web browser"},
  };
  for (const auto& c : cases) {
    // Needs the account alone: its kind and client id select the sentence, and nothing is
    // connected.
    providers::ImapProvider p(c.account);
    auto e = imap::auth_error_message(p, c.error);
    // Holds for io and validation errors as well, since the failed step was the login.
    EXPECT_EQ(e.kind(), core::AppError::Kind::Auth) << c.error.text;
    EXPECT_EQ(e.detail(), c.text) << c.error.text;
    EXPECT_EQ(e.to_string(), "Authentication failed: " + c.text);
  }
}

// The flag decides whether with_session runs an operation again. io and connection lost mean the
// answer never came, so a new connection may help. With no and bad the server has answered, and
// with parse it is out of step, so these go to the caller at once.
TEST(ImapErrors, ConnectionLevelKinds) {
  struct Case {
    platform::imap::Error error;
    bool connection_level;
    std::string text;
  } cases[] = {
      {platform::imap::Error::io("The mail server stopped responding"), true,
       "IMAP error: io: The mail server stopped responding"},
      {platform::imap::Error::connection_lost("the server closed the connection"), true,
       "IMAP error: connection lost: the server closed the connection"},
      {platform::imap::Error::no("[NONEXISTENT] Mailbox doesn't exist"), false,
       "IMAP error: no response: [NONEXISTENT] Mailbox doesn't exist"},
      {platform::imap::Error::bad("Unknown command"), false, "IMAP error: bad response: Unknown command"},
      {platform::imap::Error::parse("junk"), false, "IMAP error: parse: junk"},
  };
  for (const auto& c : cases) {
    auto e = imap::to_app_error(c.error);
    EXPECT_EQ(e.is_connection_level(), c.connection_level) << c.text;
    EXPECT_EQ(e.to_string(), c.text);
  }
}

}  // namespace
