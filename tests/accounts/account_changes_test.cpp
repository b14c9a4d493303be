// update_account and remove_account: the record rules as tables, then the commands against the
// real keyring, dovecot (password logins), the SMTP peer (the outgoing server that adding and
// changing servers prove) and a scripted IMAP server (a removal during the login test of an update).

#include "commands/account_changes.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cache/files.hpp"
#include "commands/add_account.hpp"
#include "core/account_list.hpp"
#include "credentials/credentials.hpp"
#include "peers/dovecot.hpp"
#include "peers/smtp.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "providers/provider.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"
#include "smtp/check.hpp"
#include "watch/watch.hpp"

namespace {

using commands::AccountChanges;
using core::AccountConfig;
using core::EmailAddress;
using core::ProviderKind;
using harness::run;
using platform::json::Value;
using namespace std::chrono_literals;

// Takes the address first, the reverse of EmailAddress's member order, so that the name can be
// left out.
EmailAddress addr(std::string email, std::optional<std::string> name = std::nullopt) {
  return EmailAddress{std::move(name), std::move(email)};
}

// The starting record of the rule tables: no servers, no aliases, no default sender. A test that
// puts it in the account list gives it another id, because the keychain entry is stored under that
// id.
AccountConfig record(ProviderKind kind = ProviderKind::Imap) {
  AccountConfig a;
  a.id = "acct-1";
  a.kind = kind;
  a.name = "Work";
  a.email = "me@example.com";
  a.display_name = "Me";
  return a;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The record rules

TEST(NormaliseAliases, FirstOccurrenceWinsAndTheOwnAddressGoes) {
  // Seven entries go in and three come out. The first has no @, the second is the account's own
  // address in other letter case, the fourth repeats the third, and the seventh repeats the sixth
  // once the accented capital and small letter count as equal.
  std::vector<EmailAddress> given = {addr(" no-at-sign "),
                                     addr("ME@Example.com", "Own"),
                                     addr(" Sales@Example.com ", " Sales "),
                                     addr("sales@example.COM", "Later"),
                                     addr("help@example.com", "   "),
                                     addr("\xC3\x89lan@example.com"),
                                     addr("\xC3\xA9LAN@example.com")};
  auto out = commands::normalise_aliases(given, "me@example.com");
  ASSERT_EQ(out.size(), 3u);
  // The surviving entry keeps the spelling of its first occurrence, trimmed but not lower-cased.
  EXPECT_EQ(out[0], addr("Sales@Example.com", "Sales"));
  EXPECT_EQ(out[1], addr("help@example.com"));         // a name of spaces is no name
  EXPECT_EQ(out[2], addr("\xC3\x89lan@example.com"));  // duplicates in Unicode letter case go too
}

TEST(ApplyChanges, TheDefaultSenderRule) {
  // A default sender is looked up among the aliases as they stand after the change, ignoring outer
  // spaces and letter case. A match stores the alias's own spelling; no match clears the default.
  AccountConfig base = record();
  base.aliases = {addr("Sales@Example.com", "Sales"), addr("help@example.com")};
  base.default_from = "Sales@Example.com";

  struct Case {
    const char* name;
    AccountChanges changes;
    std::optional<std::string> default_from;
    std::size_t aliases;
  };
  // Builds a change set with a single member given, so each table row shows just what it changes.
  auto changes = [](auto f) {
    AccountChanges c;
    f(c);
    return c;
  };
  const Case cases[] = {
      {"nothing_given", AccountChanges{}, "Sales@Example.com", 2},
      {"other_letter_case", changes([](auto& c) { c.default_from = " sales@example.COM "; }), "Sales@Example.com", 2},
      {"own_address", changes([](auto& c) { c.default_from = "me@example.com"; }), std::nullopt, 2},
      {"empty_clears", changes([](auto& c) { c.default_from = ""; }), std::nullopt, 2},
      {"unknown_address", changes([](auto& c) { c.default_from = "nobody@example.com"; }), std::nullopt, 2},
      {"its_alias_removed", changes([](auto& c) { c.aliases = std::vector<EmailAddress>{addr("help@example.com")}; }),
       std::nullopt, 1},
      {"alias_case_changed", changes([](auto& c) { c.aliases = std::vector<EmailAddress>{addr("SALES@example.com")}; }),
       "SALES@example.com", 1},
  };
  for (const auto& c : cases) {
    AccountConfig out = commands::apply_changes(base, c.changes);
    EXPECT_EQ(out.default_from, c.default_from) << c.name;
    EXPECT_EQ(out.aliases.size(), c.aliases) << c.name;
    // The name was not given in any row, so it has to come through untouched.
    EXPECT_EQ(out.name, "Work") << c.name;
  }

  // A record whose stored default sender is no alias loses it on any call.
  AccountConfig stray = record();
  // The account's own address is expressed by having no default sender, so storing it explicitly
  // counts as a stray value.
  stray.default_from = "me@example.com";
  EXPECT_EQ(commands::apply_changes(stray, AccountChanges{}).default_from, std::nullopt);
}

TEST(ApplyChanges, NamesAreTrimmedAndBlankOnesIgnored) {
  AccountChanges c;
  c.name = "  Home\t";
  // The two bytes are a no-break space in UTF-8, so trimming has to know Unicode white space to
  // see this name as blank and keep "Me".
  c.display_name = " \xC2\xA0 ";
  AccountConfig out = commands::apply_changes(record(), c);
  EXPECT_EQ(out.name, "Home");
  EXPECT_EQ(out.display_name, "Me");
}

TEST(NewPassword, RulesByKind) {
  const char* refused = "This account signs in through its provider and has no password to change";
  AccountConfig google = record(ProviderKind::Gmail);
  // The client id is what makes this Gmail record an OAuth one. Without it the same kind takes an
  // app password, as the gmail_app_password row shows.
  google.google_client_id = "client";
  struct Case {
    const char* name;
    AccountConfig account;
    std::optional<std::string> typed;
    std::optional<std::string> stored;  // none with no error: nothing to store
    const char* error;
  };
  // Inner spaces are dropped for Gmail only; the IMAP row keeps the one in "pass word". A blank
  // entry means no change even for an OAuth account, so only a password with something in it is
  // refused there.
  const Case cases[] = {
      {"imap_trimmed", record(ProviderKind::Imap), " pass word\n", "pass word", nullptr},
      {"icloud_trimmed", record(ProviderKind::Icloud), "\tabc-def ", "abc-def", nullptr},
      {"gmail_app_password", record(ProviderKind::Gmail), " abcd efgh ijkl mnop ", "abcdefghijklmnop", nullptr},
      {"blank", record(ProviderKind::Imap), "   ", std::nullopt, nullptr},
      {"absent", record(ProviderKind::Microsoft), std::nullopt, std::nullopt, nullptr},
      {"blank_for_oauth", google, " ", std::nullopt, nullptr},
      {"google_oauth", google, "pw", std::nullopt, refused},
      {"microsoft", record(ProviderKind::Microsoft), "pw", std::nullopt, refused},
  };
  for (const auto& c : cases) {
    auto r = commands::new_password(c.account, c.typed);
    // Three outcomes are told apart: an error, a password to store, and success with nothing to
    // store.
    if (c.error) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error);
    } else {
      ASSERT_TRUE(r) << c.name;
      EXPECT_EQ(*r, c.stored) << c.name;
    }
  }
}

TEST(AccountChangesReader, AbsentAndNullMembersChangeNothing) {
  // A null name reads like an absent one, the unknown member "other" is passed over, and an alias
  // needs no name.
  auto r = commands::read_account_changes(Value::parse(
      R"({"name":null,"displayName":"D","aliases":[{"email":"a@b"},{"name":"N","email":"c@d"}],"other":1})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->name);
  EXPECT_EQ(r->display_name, "D");
  ASSERT_TRUE(r->aliases);
  EXPECT_EQ(r->aliases->size(), 2u);
  EXPECT_FALSE(r->default_from);
  // In turn: a name that is no string, an alias without an email, aliases that are no array, and a
  // document that is no object. One bad member refuses the whole change set rather than being
  // skipped.
  for (const char* bad : {R"({"name":5})", R"({"aliases":[{"name":"x"}]})", R"({"aliases":"a@b"})", R"("x")"})
    EXPECT_FALSE(commands::read_account_changes(Value::parse(bad))) << bad;
}

TEST(AccountChangesReader, ServersAreReadAsInTheAccountList) {
  auto r = commands::read_account_changes(
      Value::parse(R"({"imap":null,"smtp":{"host":"smtp.example.org","port":465,"security":"tls","extra":1}})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->imap);
  EXPECT_EQ(r->smtp, (core::ServerConfig{"smtp.example.org", 465, core::Security::Tls}));
  // Port 70000 is above 65535, the security names are matched in lower case only, and a server
  // without a security member is refused instead of getting a default.
  for (const char* bad :
       {R"({"smtp":{"host":"h","port":70000,"security":"tls"}})",
        R"({"imap":{"host":"h","port":993,"security":"TLS"}})", R"({"imap":{"host":"h","port":993}})"})
    EXPECT_FALSE(commands::read_account_changes(Value::parse(bad))) << bad;
}

// ---------------------------------------------------------------------------------------------
// The commands

namespace {

// Runs the account commands against real peers. The two servers are started once for the suite,
// while every test gets its own state, folder and watcher registry. The hooks note each call and
// then carry it out, so a test can compare started_ and stopped_ while a real watcher is running.
// Secrets go to the real keychain, which is why the ids in added_ matter for the clean-up.
class Accounts : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    dovecot_ = new peers::Dovecot();
    // The peers' certificates come from authorities of their own, so both must be added as roots
    // before a test can sign in over TLS.
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
    smtp_ = new peers::SmtpServer();
    ASSERT_TRUE(platform::tls::add_test_root(smtp_->ca_pem()));
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
    delete smtp_;
    smtp_ = nullptr;
  }

  void SetUp() override {
    state_ = std::make_shared<core::AppState>();
    // The account list and the cache root lie side by side in the temporary folder. An id such as
    // ".." under the cache root would therefore reach the list, which the tests of unsafe ids make
    // use of.
    state_->accounts_path = dir_.path() / "accounts.json";
    state_->cache_root = dir_.path() / "mailboxes";
    recent_ = recent::RecentAddresses::make();
    watch::Context ctx;
    ctx.state = state_;
    ctx.recent = recent_;
    // Watchers started here really refresh the inbox; their announcements go nowhere because the
    // tests look only at which watchers run.
    ctx.emit = [](const std::string&, const Value&) {};
    // A stopped watcher that is sleeping notices within 50 ms instead of the usual second.
    ctx.timings.stop_check = 50ms;
    watchers_ = std::make_shared<watch::Watchers>(std::move(ctx));
    hooks_.start_watcher = [this](const std::string& id) {
      started_.push_back(id);
      watchers_->start_account(id);
    };
    hooks_.stop_watcher = [this](const std::string& id) {
      stopped_.push_back(id);
      watchers_->stop_account(id);
    };
  }
  // The keychain outlives the temporary folder, so both entries of each noted id are deleted by
  // hand. Stopping is harmless for an account that has no watcher, since stop_account returns when
  // it finds none.
  void TearDown() override {
    for (const auto& id : added_) {
      watchers_->stop_account(id);
      credentials::delete_entry(id);
      credentials::delete_entry(credentials::contacts_key(id));
    }
  }

  // A dovecot account of alice, in the list and the file, its password in the keychain.
  AccountConfig add_dovecot_account(std::string id, ProviderKind kind = ProviderKind::Imap) {
    AccountConfig a;
    a.id = std::move(id);
    a.kind = kind;
    a.name = "Dovecot";
    // The peer's login name stands in the address field: the record has no username, and sign-in
    // then falls back to the address.
    a.email = dovecot_->user(0).name;
    a.display_name = "Alice";
    a.imap = core::ServerConfig{"127.0.0.1", dovecot_->imaps_port, core::Security::Tls};
    // Nothing listens on port 1, so an update of this account that proved its outgoing server
    // would fail. One that succeeds shows that the stored SMTP server was left unchecked.
    a.smtp = core::ServerConfig{"127.0.0.1", 1, core::Security::Tls};
    add(a, dovecot_->user(0).password);
    return a;
  }

  // Puts the account in place without the add command, so no server is proven and no hook is
  // called. The id is noted first, so that TearDown cleans up even when a later step fails.
  void add(const AccountConfig& a, const std::string& secret) {
    added_.push_back(a.id);
    EXPECT_TRUE(credentials::store(a.id, secret));
    EXPECT_TRUE(run(core::append_account(*state_, a.clone())));
  }

  // Gives an empty string when the file is missing, so a check that some text is absent passes
  // then too.
  std::string file() {
    std::ifstream in(state_->accounts_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  core::Result<Value> update(const std::string& id, AccountChanges c) {
    return run(commands::update_account(*state_, id, std::move(c), hooks_));
  }
  core::Result<Value> remove(const std::string& id) {
    return run(commands::remove_account(*state_, *recent_, id, hooks_));
  }

  // Looks in the map itself, because asking provider_for_account would build and cache a service
  // on a miss and so change what is being tested.
  bool cached(const std::string& id) { return services::service_cache(*state_).services.contains(id); }
  void cache_provider(const std::string& id) { ASSERT_TRUE(run(services::provider_for_account(*state_, id))); }

  // The listener decides how the peer behaves, the security how the client talks to it. Tests pair
  // the two wrongly on purpose to provoke a failure.
  core::ServerConfig smtp_server(const std::string& listener, core::Security security) {
    return core::ServerConfig{"127.0.0.1", smtp_->port(listener), security};
  }

  static peers::Dovecot* dovecot_;
  static peers::SmtpServer* smtp_;
  peers::TempDir dir_{"larkpost-accounts"};
  std::shared_ptr<core::AppState> state_;
  std::shared_ptr<recent::RecentAddresses> recent_;
  std::shared_ptr<watch::Watchers> watchers_;
  commands::AccountHooks hooks_;
  // started_ and stopped_ hold the ids in call order, repeats included, so comparing the whole
  // list also proves that a hook ran just once.
  std::vector<std::string> started_, stopped_, added_;
};

peers::Dovecot* Accounts::dovecot_ = nullptr;
peers::SmtpServer* Accounts::smtp_ = nullptr;

}  // namespace

TEST_F(Accounts, UpdateWithoutChangesRewritesTheFileAndDropsTheProvider) {
  AccountConfig a = add_dovecot_account("upd-none");
  // With the file gone, finding the id in it afterwards proves that an update without changes
  // still writes the list.
  std::filesystem::remove(state_->accounts_path);
  cache_provider(a.id);
  auto r = update(a.id, AccountChanges{});
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, core::account_value(a));
  // The provider goes even though the record is the same. No watcher runs in this test that could
  // have built a new one meanwhile.
  EXPECT_FALSE(cached(a.id));
  EXPECT_NE(file().find("\"upd-none\""), std::string::npos);
  EXPECT_TRUE(started_.empty()) << "no password, no watcher restart";
}

TEST_F(Accounts, UpdateRecordMembers) {
  AccountConfig a = add_dovecot_account("upd-members");
  AccountChanges c;
  c.name = " Renamed ";
  // One alias is left of three: the second repeats the first in other letter case, and "alice" has
  // no @.
  c.aliases = std::vector<EmailAddress>{addr("Alias@Example.com", " Al "), addr("alias@example.com"), addr("alice")};
  // Matches the new alias rather than a stored one, so the aliases must be settled before the
  // default sender; the result takes the alias's spelling.
  c.default_from = "ALIAS@example.com";
  c.password = "  ";  // blank: no login test, no restart
  auto r = update(a.id, c);
  ASSERT_TRUE(r) << r.error().to_string();
  // Comparing the whole text pins the order of the members too, and shows that the servers, which
  // were not given, are still there.
  EXPECT_EQ(r->dump(),
            R"({"id":"upd-members","kind":"imap","name":"Renamed","email":"alice","displayName":"Alice",)"
            R"("imap":{"host":"127.0.0.1","port":)" +
                std::to_string(dovecot_->imaps_port) +
                R"(,"security":"tls"},"smtp":{"host":"127.0.0.1","port":1,"security":"tls"},)"
                R"("aliases":[{"name":"Al","email":"Alias@Example.com"}],"defaultFrom":"Alias@Example.com"})");
  auto stored = run(core::find_account(*state_, a.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(core::account_value(*stored), *r);
  // The file is written with a space after the colon, unlike the compact text of dump() above.
  EXPECT_NE(file().find("\"defaultFrom\": \"Alias@Example.com\""), std::string::npos) << file();
  EXPECT_TRUE(started_.empty());
}

TEST_F(Accounts, UpdatePasswordIsProvenStoredAndRestartsTheWatcher) {
  // A Gmail record without a client id signs in with a password, so the Gmail spacing rule can be
  // tried against the Dovecot peer.
  AccountConfig a = add_dovecot_account("upd-pw", ProviderKind::Gmail);
  // Replaces the right password with one the peer does not know, so that a later load tells
  // whether the update stored anything.
  ASSERT_TRUE(credentials::store(a.id, "old-secret"));
  auto before = run(services::provider_for_account(*state_, a.id));
  ASSERT_TRUE(before);

  // Refused by the server: nothing changes.
  AccountChanges wrong;
  wrong.password = "wrong password";
  // A harmless change travels with the wrong password, to show that a refused login holds back the
  // whole update and not just the password.
  wrong.name = "Never";
  auto refused = update(a.id, wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::AppError::Kind::Auth) << refused.error().to_string();
  EXPECT_EQ(credentials::load(a.id).value_or(""), "old-secret");
  EXPECT_EQ(run(core::find_account(*state_, a.id))->name, "Dovecot");
  EXPECT_TRUE(cached(a.id));

  // A Gmail app password typed in groups is tested and stored without its spaces.
  std::string pw = dovecot_->user(0).password;  // "alice-secret"
  AccountChanges right;
  // Gives " alice -secret ", which has to become "alice-secret" again before the login test, as
  // the peer would refuse it with the inner space.
  right.password = " " + pw.substr(0, 5) + " " + pw.substr(5) + " ";
  auto r = update(a.id, right);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(credentials::load(a.id).value_or(""), pw);
  // The restarted watcher may have built a provider already, but never kept the old one.
  auto after = run(services::provider_for_account(*state_, a.id));
  ASSERT_TRUE(after);
  // This compares addresses. It is reliable because before still holds the old service, so its
  // memory cannot have been reused for the new one.
  EXPECT_NE(*after, *before);
  // One stop and one start in the whole test: the refused attempt did not touch the watcher.
  EXPECT_EQ(stopped_, std::vector<std::string>{a.id});
  EXPECT_EQ(started_, std::vector<std::string>{a.id});
  EXPECT_TRUE(watchers_->watching(a.id));
}

TEST_F(Accounts, UpdateRefusals) {
  AccountConfig ms = record(ProviderKind::Microsoft);
  ms.id = "upd-ms";
  add(ms, R"({"access_token":"a","refresh_token":"r","expires_at":1})");
  AccountChanges c;
  c.password = "secret";
  auto r = update(ms.id, c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "This account signs in through its provider and has no password to change");

  auto missing = update("no-such-account", AccountChanges{});
  ASSERT_FALSE(missing);
  // Update reports an unknown id as an error, whereas remove accepts one.
  EXPECT_EQ(missing.error().to_string(), "Account not found: no-such-account");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "no-such-account"));
}

TEST_F(Accounts, UpdateThatLosesItsRecordDuringTheLoginStoresNothing) {
  using fake::C;
  using fake::S;
  // The script expects the login with the new password, then waits 1.5 s before it says OK. The
  // removal starts about 0.5 s in, which leaves it roughly a second to finish while the update is
  // still waiting for its answer.
  harness::ScriptedServer server(
      {{S("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Fake ready.\r\n"), C("a1 LOGIN \"me@example.com\" \"new-pw\"\r\n"),
        fake::Pause(1500ms), S("a1 OK in\r\n"), fake::L(), S("* BYE\r\na2 OK bye\r\n")}});
  // No TLS, because the scripted server speaks plain text.
  AccountConfig a = harness::account("upd-race", ProviderKind::Imap, "127.0.0.1", server.port, core::Security::None);
  add(a, "old-pw");
  AccountChanges c;
  c.password = "new-pw";
  // The update runs on a thread of its own, since run returns only when the command is done and
  // the removal must happen in between.
  auto updating = std::async(std::launch::async, [&] { return update(a.id, c); });
  std::this_thread::sleep_for(500ms);  // inside the login test, which holds no lock
  ASSERT_TRUE(remove(a.id));
  auto r = updating.get();
  // The server did accept the password, so the update fails because the record is gone by the time
  // the login ends. Without that second look the secret would be stored for an account nobody
  // lists.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Account not found: upd-race");
  EXPECT_FALSE(credentials::load(a.id)) << "the removed account's password was stored again";
  EXPECT_FALSE(run(core::find_account(*state_, a.id)));
  EXPECT_EQ(file().find("upd-race"), std::string::npos);
}

TEST_F(Accounts, RemoveClearsEverythingKeptForTheAccount) {
  // The second account shows that a removal stays within its own id: its record, password and
  // cache folder are checked at the end.
  AccountConfig keep = add_dovecot_account("rm-keep");
  AccountConfig a = add_dovecot_account("rm-gone");
  ASSERT_TRUE(credentials::store(credentials::contacts_key(a.id), "contacts-set"));
  // Writing even an empty folder list creates the account's cache folder, which gives the removal
  // something to delete.
  cache::write_folders(state_->cache_root, a.id, {});
  cache::write_folders(state_->cache_root, keep.id, {});
  cache::MessageSummary m;
  m.id = "1";
  m.from = addr("friend@example.org", "Friend");
  m.date = "2096-06-01T00:00:00Z";
  recent::record(*recent_, state_->cache_root, a, std::span(&m, 1), 4'000'000'000);
  {
    std::lock_guard l(recent_->entries_mutex);
    ASSERT_TRUE(recent_->entries.contains(a.id));
  }
  {
    std::lock_guard l(recent_->seeded_mutex);
    // Set by hand, so that there is a seeded mark to clear without a seeding run.
    recent_->seeded.insert(a.id);
  }
  // The hook is called directly, so a live watcher is there to be stopped. Like the cached
  // provider below, it makes the later check of its absence mean something.
  hooks_.start_watcher(a.id);
  cache_provider(a.id);
  ASSERT_TRUE(std::filesystem::exists(state_->cache_root / a.id));

  auto r = remove(a.id);
  ASSERT_TRUE(r) << r.error().to_string();
  // Success is answered with a JSON null, not with the removed record.
  EXPECT_TRUE(r->is_null());
  EXPECT_FALSE(run(core::find_account(*state_, a.id)));
  EXPECT_EQ(file().find("rm-gone"), std::string::npos);
  EXPECT_NE(file().find("rm-keep"), std::string::npos);
  EXPECT_FALSE(cached(a.id));
  EXPECT_FALSE(credentials::load(a.id));
  EXPECT_FALSE(credentials::load(credentials::contacts_key(a.id)));
  EXPECT_FALSE(watchers_->watching(a.id));
  EXPECT_FALSE(std::filesystem::exists(state_->cache_root / a.id));
  EXPECT_TRUE(std::filesystem::exists(state_->cache_root / keep.id));
  EXPECT_TRUE(credentials::load(keep.id));
  {
    std::lock_guard l(recent_->entries_mutex);
    EXPECT_FALSE(recent_->entries.contains(a.id));
  }
  {
    std::lock_guard l(recent_->seeded_mutex);
    EXPECT_FALSE(recent_->seeded.contains(a.id));
  }
  // A provider asked for afterwards is not built from the gone record.
  auto p = run(services::provider_for_account(*state_, a.id));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_string(), "Account not found: rm-gone");

  // Twice: still null.
  auto again = remove(a.id);
  // Removing is repeatable: an id that is no longer listed is a success, so a second request does
  // no harm.
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_null());
}

TEST_F(Accounts, RemoveTouchesNoFolderOfAnUnknownOrUnsafeId) {
  std::filesystem::create_directories(state_->cache_root / "stranger");
  std::filesystem::create_directories(dir_.path() / "outside");
  // "stranger" is a plain name that no record has. Under the cache root, "" and "." mean the root
  // itself, ".." its parent and "../outside" a neighbour, while an absolute path replaces the root
  // altogether when joined to it. Each removal succeeds without deleting a folder.
  for (const char* id : {"stranger", "", ".", "..", "../outside", "/tmp"}) {
    auto r = remove(id);
    ASSERT_TRUE(r) << id;
  }
  EXPECT_TRUE(std::filesystem::exists(state_->cache_root / "stranger"));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "outside"));

  // A listed record whose id names no plain folder: its record goes, no folder is touched.
  AccountConfig odd = record();
  // Joined to the cache root this is the test's whole folder, account list and cache included, so
  // the checks below would fail if the id were used as a path.
  odd.id = "..";
  add(odd, "pw");
  ASSERT_TRUE(remove(".."));
  EXPECT_TRUE(std::filesystem::exists(state_->cache_root));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "accounts.json"));
  EXPECT_EQ(state_->accounts.size(), 0u);
}

TEST_F(Accounts, RemoveWhoseFileCannotBeWrittenStopsThere) {
  AccountConfig a = add_dovecot_account("rm-nofile");
  cache::write_folders(state_->cache_root, a.id, {});
  // The list's folder is replaced by a file: accounts.json cannot be written.
  std::filesystem::path blocked = dir_.path() / "blocked";
  { std::ofstream(blocked) << "x"; }
  // A path that runs through a regular file cannot be opened, so the write fails whatever rights
  // the test runs with.
  state_->accounts_path = blocked / "accounts.json";
  // The removal takes the record from memory, then writes the list, then clears the rest. Failing
  // at the second step leaves the password and the cached mail in place.
  auto r = remove(a.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Io) << r.error().to_string();
  EXPECT_FALSE(run(core::find_account(*state_, a.id)));  // gone from memory
  EXPECT_TRUE(credentials::load(a.id));                  // everything else remains
  EXPECT_TRUE(std::filesystem::exists(state_->cache_root / a.id));
}

// ---------------------------------------------------------------------------------------------
// Proving the outgoing server: adding checks it after the IMAP login; changing an account's servers
// proves them the same way and keeps the account itself.

namespace {

// The words up to the first colon come with the Auth kind of error. The rest is check_error's
// sentence with the peer's reply in brackets.
std::string refused_password_text() {
  return "Authentication failed: The SMTP server 127.0.0.1 rejected the username or password (the server said: "
         "535 5.7.8 Authentication credentials invalid).";
}

}  // namespace

TEST_F(Accounts, AddingProvesTheOutgoingServer) {
  const auto starttls_port = std::to_string(smtp_->port("starttls"));
  struct Case {
    const char* name;
    core::ServerConfig smtp;
    std::string error;  // empty: the account is added
  };
  // The refusals take different ways through the error wording: nothing listening, a TLS handshake
  // with a server that begins in plain text, a sign-in failure without a server reply, and one
  // with a reply. The good row must stay last, since the others expect that no watcher has been
  // started yet.
  const Case cases[] = {
      {"closed port",
       {"127.0.0.1", 1, core::Security::Starttls},
       "Couldn't connect to the SMTP server 127.0.0.1 on port 1. Check the server name and the port."},
      {"wrong TLS mode", smtp_server("starttls", core::Security::Tls),
       "Couldn't make a secure connection to the SMTP server 127.0.0.1 on port " + starttls_port +
           ". Check the security setting: port 465 usually takes SSL/TLS, port 587 STARTTLS."},
      {"no sign-in offered", smtp_server("noauth", core::Security::Tls),
       "Authentication failed: The SMTP server 127.0.0.1 offers no sign-in method Larkpost can use."},
      {"password refused", smtp_server("other_passwords", core::Security::Tls), refused_password_text()},
      {"good", smtp_server("starttls", core::Security::Starttls), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the list file, so that its absence after a refusal shows that nothing was written.
    std::filesystem::remove(state_->accounts_path);
    commands::NewPasswordAccount in;
    in.kind = ProviderKind::Imap;
    in.email = "alice@example.org";
    in.display_name = "Alice";
    in.username = "alice";
    // The incoming login is right in every row, so a failure can only come from the outgoing
    // server.
    in.password = dovecot_->user(0).password;
    in.imap = core::ServerConfig{"127.0.0.1", dovecot_->imaps_port, core::Security::Tls};
    in.smtp = c.smtp;
    const auto before = state_->accounts.size();
    auto r = run(commands::add_password_account(*state_, std::move(in), hooks_.start_watcher));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
      EXPECT_EQ(state_->accounts.size(), before);
      EXPECT_FALSE(std::filesystem::exists(state_->accounts_path));
      EXPECT_TRUE(started_.empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string id = (*r)["id"].get<std::string>();
    // The command makes up the id itself, so it has to be noted here or its password would stay in
    // the keychain.
    added_.push_back(id);
    EXPECT_EQ(state_->accounts.back().smtp, c.smtp);
    EXPECT_EQ(credentials::load(id).value_or(""), dovecot_->user(0).password);
    // Exactly one id, which also confirms that none of the refused rows started a watcher.
    EXPECT_EQ(started_, std::vector<std::string>{id});
  }
}

TEST_F(Accounts, AnIncomingServerThatCannotBeReachedIsNamed) {
  commands::NewPasswordAccount in;
  in.kind = ProviderKind::Imap;
  in.email = "alice@example.org";
  in.display_name = "Alice";
  in.username = "alice";
  in.password = dovecot_->user(0).password;
  // The closed port is now on the incoming side and the SMTP server is a good one, so the message
  // has to name IMAP.
  in.imap = core::ServerConfig{"127.0.0.1", 1, core::Security::Tls};
  in.smtp = smtp_server("starttls", core::Security::Starttls);
  auto r = run(commands::add_password_account(*state_, std::move(in), hooks_.start_watcher));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Couldn't connect to the IMAP server 127.0.0.1 on port 1: Connection refused.");
  EXPECT_TRUE(started_.empty());
}

TEST_F(Accounts, TheOutgoingCheckSaysWhatFailed) {
  AccountConfig a = record();
  // The record's address is unknown to the peer; the username takes its place at sign-in.
  a.username = "alice";
  const auto tls_port = std::to_string(smtp_->port("tls"));
  struct Case {
    const char* name;
    core::ServerConfig smtp;
    std::string password, error;
  };
  // "STARTTLS not offered" reaches a server that answers but lacks the command, and so gets
  // another sentence than a failed handshake. An empty host is a fault of the settings, reported
  // without a port.
  const Case cases[] = {
      {"bad password", smtp_server("tls", core::Security::Tls), "wrong",
       "Authentication failed: The SMTP server 127.0.0.1 rejected the username or password (the server said: 535 5.7.8 "
       "Authentication credentials invalid)."},
      {"STARTTLS not offered", smtp_server("plain", core::Security::Starttls), "alice-secret",
       "The SMTP server 127.0.0.1 doesn't offer STARTTLS on port " + std::to_string(smtp_->port("plain")) +
           ". Check the port and the security setting."},
      {"good", smtp_server("tls", core::Security::Tls), "alice-secret", ""},
      {"no host",
       {"", 25, core::Security::Tls},
       "alice-secret",
       "The SMTP server settings can't be used: unusable server name \"\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a.smtp = c.smtp;
    const smtp::CheckSettings settings;
    auto r = run(smtp::check_login(a, c.password, settings));
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
  // Waiting for a greeting that never comes ends at the check's own limit.
  a.smtp = smtp_server("tls", core::Security::None);
  // A plain-text client waits for the greeting while a TLS listener waits for the client to open
  // the handshake, so neither speaks. Two seconds instead of the default thirty keep the test
  // short.
  const smtp::CheckSettings quick{std::chrono::seconds(2)};
  auto silent = run(smtp::check_login(a, "alice-secret", quick));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), "No answer from the SMTP server 127.0.0.1 on port " + tls_port +
                                            ". Check the port and the security setting.");
}

TEST_F(Accounts, ServerChangesAreProvenAndKeepTheAccount) {
  AccountConfig a = add_dovecot_account("upd-servers");  // its SMTP server is a closed port
  cache_provider(a.id);
  hooks_.start_watcher(a.id);
  // Forgets the start just made, so that the list shows only what the updates do.
  started_.clear();

  // The stored servers given again are no change: nothing is checked.
  AccountChanges same;
  // The rename makes this a real update. That it succeeds although the stored SMTP port is closed
  // shows that repeated servers are not proven again.
  same.name = "Renamed";
  same.imap = a.imap;
  same.smtp = a.smtp;
  auto kept = update(a.id, same);
  ASSERT_TRUE(kept) << kept.error().to_string();
  EXPECT_TRUE(started_.empty());
  // The local copy follows the stored record, because the refusals below compare the whole of it.
  a.name = "Renamed";
  // The rename dropped the cached provider. It is put back so that each refusal can show that it
  // leaves the cache alone.
  cache_provider(a.id);

  struct Refused {
    const char* name;
    std::optional<core::ServerConfig> imap, smtp;
    std::string error;  // empty: any error
  };
  // In the last row the outgoing server is good and only the incoming one fails, so both must be
  // proven before anything is stored. The wording of that failure is left open.
  const Refused refusals[] = {
      {"SMTP password refused", std::nullopt, smtp_server("other_passwords", core::Security::Tls),
       refused_password_text()},
      {"SMTP in the wrong TLS mode", std::nullopt, smtp_server("starttls", core::Security::Tls),
       "Couldn't make a secure connection to the SMTP server 127.0.0.1 on port " +
           std::to_string(smtp_->port("starttls")) +
           ". Check the security setting: port 465 usually takes SSL/TLS, port 587 STARTTLS."},
      {"IMAP in the wrong TLS mode", core::ServerConfig{"127.0.0.1", dovecot_->imap_port, core::Security::Tls},
       smtp_server("tls", core::Security::Tls), ""},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.name);
    AccountChanges changes;
    changes.imap = c.imap;
    changes.smtp = c.smtp;
    changes.name = "Never";
    auto r = update(a.id, changes);
    ASSERT_FALSE(r);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().to_string(), c.error);
    }
    // Comparing the whole record covers the servers and the name "Never" at once.
    EXPECT_EQ(*run(core::find_account(*state_, a.id)), a);
    // The comma matters: without it, any port that merely begins with 1 would match as well.
    EXPECT_NE(file().find("\"port\": 1,"), std::string::npos) << file();
    EXPECT_TRUE(cached(a.id));
    EXPECT_TRUE(started_.empty());
  }

  // A good outgoing server, proven with the stored password.
  auto before = run(services::provider_for_account(*state_, a.id));
  ASSERT_TRUE(before);
  AccountChanges good;
  // Only the outgoing server is given; the incoming one has to stay as stored, which is checked
  // below.
  good.smtp = smtp_server("tls", core::Security::Tls);
  auto r = update(a.id, good);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ((*r)["id"], a.id);
  auto stored = run(core::find_account(*state_, a.id));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->smtp, good.smtp);
  EXPECT_EQ(stored->imap, a.imap);
  EXPECT_EQ(stored->name, "Renamed");
  EXPECT_NE(file().find("\"port\": " + std::to_string(smtp_->port("tls"))), std::string::npos) << file();
  // The next use builds a provider from the new record, and the watcher starts over with it.
  auto after = run(services::provider_for_account(*state_, a.id));
  ASSERT_TRUE(after);
  EXPECT_NE(*after, *before);
  // The list of stops was never cleared, so this also proves that neither the rename nor the
  // refusals stopped the watcher.
  EXPECT_EQ(stopped_, std::vector<std::string>{a.id});
  EXPECT_EQ(started_, std::vector<std::string>{a.id});
  EXPECT_TRUE(watchers_->watching(a.id));
  // The account a service works with is visible only on the IMAP provider type, hence the cast. It
  // shows that the new service carries the new server and not a copy of the old record.
  auto* provider = dynamic_cast<providers::ImapProvider*>(after->get());
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->account.smtp, good.smtp);
}

TEST_F(Accounts, ANewPasswordAndNewServersAreProvenTogether) {
  AccountConfig a = add_dovecot_account("upd-both");
  // With a wrong password stored, the update can succeed only if the typed one is used to prove
  // the new server.
  ASSERT_TRUE(credentials::store(a.id, "an old password"));
  AccountChanges c;
  c.password = dovecot_->user(0).password;
  c.smtp = smtp_server("starttls", core::Security::Starttls);
  auto r = update(a.id, c);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(credentials::load(a.id).value_or(""), dovecot_->user(0).password);
  EXPECT_EQ(run(core::find_account(*state_, a.id))->smtp, c.smtp);

  // Without a new password, the stored one must pass the new server too.
  ASSERT_TRUE(credentials::store(a.id, "an old password"));
  AccountChanges only_servers;
  // This listener takes the right password, as an earlier test shows, so the refusal is due to the
  // stored one.
  only_servers.smtp = smtp_server("tls", core::Security::Tls);
  auto refused = update(a.id, only_servers);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), core::AppError::Kind::Auth) << refused.error().to_string();
  // Still the STARTTLS server from the first update: the refused change left the record alone.
  EXPECT_EQ(run(core::find_account(*state_, a.id))->smtp, c.smtp);
}

TEST_F(Accounts, ServersOfProviderAccountsCannotBeChanged) {
  AccountConfig icloud = record(ProviderKind::Icloud);
  icloud.id = "upd-icloud";
  // The pair of incoming and outgoing servers is spread over the record's two members, so the
  // stored record matches the preset exactly.
  std::tie(icloud.imap, icloud.smtp) = commands::icloud_servers();
  add(icloud, "pw");
  AccountConfig ms = record(ProviderKind::Microsoft);
  ms.id = "upd-ms-servers";
  add(ms, R"({"access_token":"a","refresh_token":"r","expires_at":1})");
  for (const auto& a : {icloud, ms}) {
    SCOPED_TRACE(a.id);
    AccountChanges c;
    // A server that would pass its check, so the refusal comes from the kind of account and not
    // from a failed connection.
    c.smtp = smtp_server("tls", core::Security::Tls);
    auto r = update(a.id, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "This account's servers are set by its provider and can't be changed");
    EXPECT_EQ(*run(core::find_account(*state_, a.id)), a);
  }
  // Its own servers given back are no change.
  AccountChanges same;
  // What counts is whether a server differs from the stored one, not whether it was given. A form
  // that sends all its fields back therefore works for an account with preset servers too.
  same.imap = icloud.imap;
  same.smtp = icloud.smtp;
  EXPECT_TRUE(update(icloud.id, same));
}
