// Address suggestions without outside services: the ranking, the source choice, the address
// book's naming rule, the contacts sign-in settings, and what a search reads and keeps.

#include <atomic>
#include <ctime>
#include <stdexcept>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "contacts/contacts.hpp"
#include "peers/test_ca.hpp"

namespace recent {
// Tests address suggestions on data held in memory. The first tests give tables of input to the
// functions a search is built from: scoring, merging, source choice, naming, sign-in settings and
// the JSON answer. The Search fixture then runs whole searches, with the clock and the address
// book replaced by callbacks in Tuning that read the fixture's members. A test therefore changes
// those members between two searches and sees from the result and the read count what was cached.
void PrintTo(const Contact& c, std::ostream* os) { *os << "{\"" << c.name << "\", \"" << c.email << "\"}"; }
}  // namespace recent

namespace {

using contacts::Contact;
using contacts::List;
using platform::json::Value;
using Contacts = std::vector<Contact>;

// Returns only when the coroutine has ended, so a test can change the fixture's members between
// two searches without the coroutine still reading them.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(platform::runtime::Runtime::shared().executor(), std::move(task),
                               boost::asio::use_future)
      .get();
}

// A List is a shared pointer to a constant vector, so the sources can be handed around without
// copying their contacts.
List list(Contacts c) { return std::make_shared<const Contacts>(std::move(c)); }

// Three sources as a search gathers them: address book, account contacts, recent correspondents.
const std::vector<List>& sample_sources() {
  static const std::vector<List> lists{
      list({{"Anna Smith", "anna@x.example"}, {"", "jane.doe@x.example"}, {"Élodie Martin", "elodie@x.example"}}),
      list({{"Other Anna", "ANNA@X.example"},
            {"Doeson", "d@y.example"},
            {"Zoë", "zoe2@y.example"},
            {"zoe", "zoe1@y.example"},
            {"zo", "zo@y.example"}}),
      list({{"", "smithers@z.example"}, {"Blacksmith", "b@z.example"}, {"Pat", "jane.doe@X.EXAMPLE"}}),
  };
  return lists;
}

TEST(Rank, MergeAndScoreOrder) {
  struct Case {
    const char* query;
    std::uint64_t limit;
    Contacts expected;
  };
  // Merging comes before matching. "pat" finds nothing because the only entry named Pat has the
  // address of jane.doe, which the first list already holds without a name, so that name is gone
  // before the query is tried. "doe" shows that the score outranks the rule of nameless first:
  // Doeson scores 0 and stands before the nameless jane.doe with 1.
  const Case cases[] = {
      // Score 0 (address), 1 (second word of the name), 2 (inside a name); nameless first.
      {"smi", 8, {{"", "smithers@z.example"}, {"Anna Smith", "anna@x.example"}, {"Blacksmith", "b@z.example"}}},
      // A name beginning with the query beats an address part beginning with it.
      {"doe", 8, {{"Doeson", "d@y.example"}, {"", "jane.doe@x.example"}}},
      // The first source's entry of an address wins, whatever case or name later ones carry.
      {"anna", 8, {{"Anna Smith", "anna@x.example"}}},
      {"pat", 8, {}},
      // Query trimmed and lowercased, Unicode included.
      {"  SMI\t", 8, {{"", "smithers@z.example"}, {"Anna Smith", "anna@x.example"}, {"Blacksmith", "b@z.example"}}},
      {"ÉL", 8, {{"Élodie Martin", "elodie@x.example"}}},
      // Lowercase names in byte order, a prefix first: "zo" < "zoe" < "zoë".
      {"zo", 8, {{"zo", "zo@y.example"}, {"zoe", "zoe1@y.example"}, {"Zoë", "zoe2@y.example"}}},
      // Every address has the part "example": all score 1, nameless ones first in merged order,
      // then UTF-8 byte order (so "élodie" after every ASCII name).
      {"example",
       100,
       {{"", "jane.doe@x.example"},
        {"", "smithers@z.example"},
        {"Anna Smith", "anna@x.example"},
        {"Blacksmith", "b@z.example"},
        {"Doeson", "d@y.example"},
        {"zo", "zo@y.example"},
        {"zoe", "zoe1@y.example"},
        {"Zoë", "zoe2@y.example"},
        {"Élodie Martin", "elodie@x.example"}}},
      {"smi", 1, {{"", "smithers@z.example"}}},
      {"smi", 0, {}},
      {"", 8, {}},
      {" \u00a0\u2003", 8, {}},
      {"nobody", 8, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(contacts::rank(sample_sources(), c.query, c.limit), c.expected) << c.query;
}

TEST(Rank, ScoresOfOneCandidate) {
  struct Case {
    Contact candidate;
    const char* query;
    std::optional<int> score;
  };
  // Lower is better: 0 when the name or the whole address begins with the query, 1 when a later
  // word of the name or a part of the address does, 2 when the query is only found inside a word.
  // Address parts are split at dots, underscores, hyphens and the at sign. No match is nullopt and
  // not a number, since 0 is the best score. The queries here are already lowercase, while the
  // candidate "ÅSA" shows that names are lowercased during the match.
  const Case cases[] = {
      {{"Smith, Anna", "a@x.example"}, "smi", 0},     {{"Anna Smith", "a@x.example"}, "smi", 1},
      {{"Anna\u00a0Smith", "a@x.example"}, "smi", 1},  // words split at Unicode white space
      {{"", "a.smith@x.example"}, "smi", 1},          {{"", "a_smith@x.example"}, "smi", 1},
      {{"", "a-smith@x.example"}, "smi", 1},          {{"", "a@smith.example"}, "smi", 1},
      {{"Blacksmith", "b@x.example"}, "smi", 2},      {{"", "blacksmith@x.example"}, "smi", 2},
      {{"Anna", "a@x.example"}, "smi", std::nullopt}, {{"", "jane.doe@x.example"}, "doe", 1},
      {{"Doeson", "x@y.example"}, "doe", 0},          {{"ÅSA", "a@x.example"}, "åsa", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(contacts::match_score(c.candidate, c.query), c.score) << c.candidate.name << " " << c.query;
}

TEST(Sources, ObjectOrArrayWithEveryAbsentMemberOn) {
  using S = contacts::Sources;
  struct Case {
    const char* json;
    std::optional<S> expected;
  };
  // An array fills the switches from the front, the address book first and mail last, and those it
  // doesn't reach stay on: [false] turns off the address book alone. A fifth element is an error.
  // In an object an unknown name is ignored whatever its value, but a known one must be a boolean,
  // so even null is refused.
  const Case cases[] = {
      {R"({})", S{}},
      {R"({"mail":false})", S{true, true, true, false}},
      {R"({"contacts":false,"google":false,"microsoft":false,"mail":true})", S{false, false, false, true}},
      {R"({"recent":false,"other":7})", S{}},  // other names ignored
      {R"([false])", S{false, true, true, true}},
      {R"([true,false,true,false])", S{true, false, true, false}},
      {R"([])", S{}},
      {R"({"google":"no"})", std::nullopt},
      {R"({"google":null})", std::nullopt},
      {R"([true,true,true,true,true])", std::nullopt},
      {R"("all")", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = contacts::read_sources(Value::parse(c.json));
    if (c.expected) {
      // Must stop the test on failure, because the next line dereferences the result, which is
      // undefined when it holds an error.
      ASSERT_TRUE(read) << c.json << ": " << read.error();
      EXPECT_EQ(*read, *c.expected) << c.json;
    } else {
      EXPECT_FALSE(read) << c.json;
    }
  }
}

TEST(AddressBook, ContactsAreNamedAndEachAddressListedOnce) {
  using platform::addressbook::Card;
  const std::vector<Card> cards{
      {"Anna", "Smith", "Acme", {"anna@x.example", " anna.work@x.example \t"}}, {"", "Jones", "", {"jones@x.example"}},
      {"  ", "", "Acme Ltd", {"info@acme.example", "not-an-address"}},          {"", "", "", {"nobody@x.example"}},
      {"Second", "Anna", "", {"ANNA@X.EXAMPLE", "second@x.example"}},           {"No", "Mail", "", {}},
  };
  // The order is that of the cards, and within a card that of its addresses.
  const Contacts expected{
      {"Anna Smith", "anna@x.example"}, {"Anna Smith", "anna.work@x.example"},
      {"Jones", "jones@x.example"},     {"Acme Ltd", "info@acme.example"},
      {"", "nobody@x.example"},         {"Second Anna", "second@x.example"},
  };
  EXPECT_EQ(contacts::contacts_from_cards(cards), expected);
}

TEST(SignInSettings, ByAccountKind) {
  core::AccountConfig ms;
  ms.kind = core::ProviderKind::Microsoft;
  // Only the Microsoft client is supplied, so the Google results further down can't come from a
  // built-in one.
  oauth::BuiltinClients shipped{std::nullopt, std::nullopt, "builtin-ms"};

  auto builtin = contacts::oauth_config(ms, shipped);
  ASSERT_TRUE(builtin);
  EXPECT_EQ(builtin->client_id, "builtin-ms");
  EXPECT_EQ(builtin->scope, "offline_access Contacts.Read People.Read");
  // With no tenant in the account, the sign-in address falls back to the common one.
  EXPECT_NE(builtin->auth_url.find("/common/"), std::string::npos);
  EXPECT_FALSE(builtin->login_hint);
  EXPECT_EQ(builtin->extra_params, (oauth::Pairs{{"prompt", "select_account"}}));
  // Without a shipped client the user is asked for their own.
  EXPECT_FALSE(contacts::oauth_config(ms, oauth::BuiltinClients{}));

  // The account's own client id must win although the shipped one is still passed in, and its
  // tenant takes the place of "common" in the address path.
  ms.ms_client_id = "own-ms";
  ms.ms_tenant = "contoso.example";
  auto own = contacts::oauth_config(ms, shipped);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->client_id, "own-ms");
  EXPECT_NE(own->token_url.find("/contoso.example/"), std::string::npos);

  core::AccountConfig gmail;
  gmail.kind = core::ProviderKind::Gmail;
  auto password = contacts::oauth_config(gmail, shipped);
  // Checked with ASSERT because error() may be called only on a result that holds no value.
  ASSERT_FALSE(password);
  EXPECT_EQ(password.error().to_string(),
            "Uses an app password; add it again with Sign in with Google to use its contacts");
  // Only these two fields differ from the refused account above: a Google client id and secret are
  // what make it count as signed in with Google.
  gmail.google_client_id = "g-id";
  gmail.google_client_secret = "g-secret";
  auto google = contacts::oauth_config(gmail, shipped);
  ASSERT_TRUE(google);
  EXPECT_EQ(
      google->scope,
      "https://www.googleapis.com/auth/contacts.readonly https://www.googleapis.com/auth/contacts.other.readonly");
  EXPECT_EQ(google->client_secret, "g-secret");
  EXPECT_EQ(google->extra_params, (oauth::Pairs{{"access_type", "offline"}, {"prompt", "consent"}}));

  // These kinds are refused with their own sentence, whatever clients are shipped.
  for (auto kind : {core::ProviderKind::Icloud, core::ProviderKind::Imap}) {
    core::AccountConfig other;
    other.kind = kind;
    auto none = contacts::oauth_config(other, shipped);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Contacts aren't available for this kind of account");
  }
}

TEST(Answer, CompactNameThenEmail) {
  Contacts found{{"Anna \"A\" Smith", "anna@x.example"}, {"", "b@x.example"}};
  EXPECT_EQ(contacts::contacts_json(found),
            R"([{"name":"Anna \"A\" Smith","email":"anna@x.example"},{"name":"","email":"b@x.example"}])");
  // No result is an empty array, not null, so the caller can iterate over it without a check.
  EXPECT_EQ(contacts::contacts_json(Contacts{}), "[]");
}

// ---- searches over an address book the test supplies ----

std::string rfc3339_days_ago(int days) {
  // Counted back from the present, so the message is equally old whenever the test runs.
  std::time_t t = std::time(nullptr) - days * 86'400;
  std::tm tm{};
  // The variant with a caller's buffer is used because gmtime shares one static result between
  // threads, and the runtime has threads of its own. The formatted text has 20 characters and a
  // terminator, which fits the 32 bytes.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

class Search : public ::testing::Test {
protected:
  // Prepares an account with one message of yesterday for the recent store, and a book and clock
  // the tests control. The account's own address is among the recipients on purpose: it has the
  // part "example" too, yet must not turn up when that is searched.
  void SetUp() override {
    app_.cache_root = dir_.path() / "mailboxes";
    core::AccountConfig imap;
    imap.id = "imap-1";
    imap.kind = core::ProviderKind::Imap;
    imap.email = "me@home.example";
    app_.accounts.push_back(imap);
    // One recent correspondent, named only there.
    cache::MessageSummary m;
    m.id = "1";
    m.folder_id = "INBOX";
    m.from = cache::EmailAddress{"Pat Recent", "Pat@Shared.example"};
    m.to = {cache::EmailAddress{std::nullopt, "me@home.example"},
            cache::EmailAddress{"Robin", "robin@only-recent.example"}};
    m.date = rfc3339_days_ago(1);
    std::vector<cache::MessageSummary> page{m};
    recent::record(*recent_, app_.cache_root, imap, page);

    tuning_.clock = [this] { return now_; };
    // The book can end in three ways: a list, nullopt when it can't be reached, or an exception
    // when reading fails. The count goes up before the throw, so failed reads are counted as well.
    tuning_.read_address_book = [this]() -> std::optional<Contacts> {
      ++reads_;
      if (fail_) throw std::runtime_error("the book broke");
      return book_;
    };
  }

  // Passes the same state and recent store each time, so what one search caches is there for the
  // next one in the same test.
  Contacts search(std::string query, contacts::Sources sources = {}) {
    return run(contacts::search_contacts(*state_, app_, *recent_, std::move(query), 8, sources, tuning_));
  }

  // Declared first and so destroyed last, after the members that were given a path inside the
  // directory.
  peers::TempDir dir_;
  core::AppState app_;
  std::shared_ptr<recent::RecentAddresses> recent_ = recent::RecentAddresses::make();
  std::shared_ptr<contacts::ContactsState> state_ = contacts::ContactsState::make();
  contacts::Tuning tuning_;
  // Moves only when a test adds to it, which makes the age of a cached list exact, without
  // waiting.
  contacts::Clock::time_point now_{std::chrono::hours(1000)};
  std::optional<Contacts> book_ = Contacts{{"", "pat@shared.example"}, {"Sam Book", "sam@book.example"}};
  // Atomic because the callback runs within the search, on the runtime's executor, while the test
  // thread reads the count.
  std::atomic<int> reads_{0};
  bool fail_ = false;
};

TEST_F(Search, AllSourcesMergedWithTheAddressBookFirst) {
  // Pat is in the book without a name and among the recent ones with one: the book's entry wins.
  EXPECT_EQ(search("pat"), (Contacts{{"", "pat@shared.example"}}));
  // The three match equally well through the address part "example", so the nameless entry comes
  // first and then robin before sam.
  EXPECT_EQ(
      search("example"),
      (Contacts{{"", "pat@shared.example"}, {"Robin", "robin@only-recent.example"}, {"Sam Book", "sam@book.example"}}));
  Value only_mail_off = Value::parse(R"({"mail":false})");
  // Robin is known only from the recorded message, so this shows that the mail switch governs the
  // recent correspondents.
  EXPECT_EQ(search("robin", *contacts::read_sources(only_mail_off)), Contacts{});
  EXPECT_EQ(search("sam", contacts::Sources{false, true, true, true}), Contacts{});
  EXPECT_EQ(search("robin", contacts::Sources{false, true, true, true}),
            (Contacts{{"Robin", "robin@only-recent.example"}}));
}

TEST_F(Search, BlankQueryAnswersNothingAndReadsNothing) {
  // The ideographic space U+3000 counts as white space too, so the trimmed query is empty.
  EXPECT_EQ(search(" \t\u3000"), Contacts{});
  EXPECT_EQ(search(""), Contacts{});
  EXPECT_EQ(reads_, 0);
  // Not even the recent store was loaded or seeded for it.
  std::lock_guard lock(recent_->seeded_mutex);
  EXPECT_TRUE(recent_->seeded.empty());
}

TEST_F(Search, TheAddressBookIsReadAgainOnlyAfter299Seconds) {
  EXPECT_EQ(search("sam").size(), 1u);
  EXPECT_EQ(reads_, 1);
  book_ = Contacts{{"Sam Changed", "sam@book.example"}};
  // The age is counted in whole seconds: 299,999 ms is 299 s, which is still fresh. The one
  // millisecond added below makes it 300 s, and the book is read again.
  now_ += std::chrono::milliseconds(299'999);  // 299 whole seconds
  EXPECT_EQ(search("sam"), (Contacts{{"Sam Book", "sam@book.example"}}));
  EXPECT_EQ(reads_, 1);
  now_ += std::chrono::milliseconds(1);
  EXPECT_EQ(search("sam"), (Contacts{{"Sam Changed", "sam@book.example"}}));
  EXPECT_EQ(reads_, 2);
}

TEST_F(Search, AnUnreachableBookKeepsItsFreshListAndAFailedReadCountsAsEmpty) {
  EXPECT_EQ(search("sam").size(), 1u);
  book_.reset();  // the service went away
  now_ += std::chrono::seconds(100);
  EXPECT_EQ(search("sam").size(), 1u);  // still the list read 100 s ago
  // The list is now 400 s old, so the book is asked again and can't be reached. The stale list is
  // not used as a substitute.
  now_ += std::chrono::seconds(300);
  EXPECT_EQ(search("sam"), Contacts{});
  EXPECT_EQ(search("sam"), Contacts{});
  // One read for the first search, none at 100 s, and one for each of the two searches after the
  // list went stale.
  EXPECT_EQ(reads_, 3);  // an unreachable book is not cached: asked again each time

  fail_ = true;
  // The exception does not reach the caller: the search goes on with the other sources and an
  // empty book.
  EXPECT_EQ(search("sam"), Contacts{});
  EXPECT_EQ(reads_, 4);
  fail_ = false;
  book_ = Contacts{{"Sam Book", "sam@book.example"}};
  EXPECT_EQ(search("sam"), Contacts{});  // the failed read is kept as an empty list
  EXPECT_EQ(reads_, 4);
  // The empty list ages like any other, and after 300 s the repaired book is read.
  now_ += std::chrono::seconds(300);
  EXPECT_EQ(search("sam").size(), 1u);
}

TEST_F(Search, AccountsWithoutContactsAreSkippedQuietly) {
  // Gmail with an app password and an iCloud account: no sign-in settings, no keychain read.
  core::AccountConfig gmail;
  gmail.id = "gmail-password";
  gmail.kind = core::ProviderKind::Gmail;
  gmail.email = "me@gmail.example";
  app_.accounts.push_back(gmail);
  core::AccountConfig icloud;
  icloud.id = "icloud-1";
  icloud.kind = core::ProviderKind::Icloud;
  app_.accounts.push_back(icloud);
  testing::internal::CaptureStderr();
  // The account kinds that can't give contacts must not cost the user the address book's answer.
  EXPECT_EQ(search("sam").size(), 1u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Nothing may be stored for the skipped accounts either. The mutex guards the map, so it is held
  // while the map is looked at.
  std::lock_guard lock(state_->accounts_mutex);
  EXPECT_TRUE(state_->accounts.empty());
}

}  // namespace
