// The recent correspondents store: what a recording keeps, the file it writes, seeding and
// forgetting.
#include "recent/recent.hpp"

#include <sys/stat.h>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "peers/test_ca.hpp"

namespace fs = std::filesystem;
using cache::EmailAddress;
using cache::MessageSummary;
using recent::Entry;

namespace cache {
// gtest finds PrintTo through the namespace of the argument's type, so each printer has to stand
// in that namespace. Without it a failed comparison would not show the fields in readable form.
void PrintTo(const Entry& e, std::ostream* os) { *os << "{" << e.name << ", " << e.email << ", " << e.last << "}"; }
}  // namespace cache
namespace recent {
void PrintTo(const Contact& c, std::ostream* os) { *os << "{" << c.name << ", " << c.email << "}"; }
}  // namespace recent

namespace {

constexpr std::int64_t kNow = 1'700'000'000;         // 2023-11-14T22:13:20Z
// The window is 365 days of 86,400 seconds, counted back from kNow.
constexpr std::int64_t kCutoff = kNow - 31'536'000;  // 2022-11-14T22:13:20Z
constexpr const char* kAtCutoff = "2022-11-14T22:13:20Z";
// As text this sorts after kAtCutoff, but with the offset taken off it is 22:13:19Z, so only a
// comparison of instants puts it outside the window.
constexpr const char* kBeforeCutoff = "2022-11-14T23:13:19+01:00";  // one second earlier
// kOld and kNew both lie inside the window. Each has its value in seconds beside it, and the two
// must be changed together.
constexpr const char* kOld = "2023-01-01T00:00:00Z";
constexpr std::int64_t kOldSeconds = 1'672'531'200;
constexpr const char* kNew = "2023-06-01T12:00:00Z";
constexpr std::int64_t kNewSeconds = 1'685'620'800;

// Takes the address first because many cases give no name; the struct itself has the name first.
EmailAddress addr(std::string email, std::optional<std::string> name = std::nullopt) {
  return EmailAddress{std::move(name), std::move(email)};
}

// All messages share one id and folder, so what a recording keeps can depend only on the
// addresses, the date and the kind.
MessageSummary msg(std::optional<EmailAddress> from, std::vector<EmailAddress> to, std::optional<std::string> date,
                   std::optional<cache::MailKind> kind = std::nullopt) {
  MessageSummary m;
  m.id = "1";
  m.folder_id = "INBOX";
  m.from = std::move(from);
  m.to = std::move(to);
  m.date = std::move(date);
  m.mail_kind = kind;
  if (kind) m.mail_kind_reason = "reason";
  return m;
}

// The address is in mixed case so that the tests notice if own addresses are compared letter for
// letter. The id also picks the file, so tests that need separate files pass their own.
core::AccountConfig account(std::string id = "acct") {
  core::AccountConfig a;
  a.id = std::move(id);
  a.email = "Me@Example.com";
  a.aliases = {addr("alias@example.org", "Me Too")};
  return a;
}

// Binary mode keeps the bytes as they are on disk, for exact comparison. A file that cannot be
// opened gives an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives each test a directory of its own and the fixed clock kNow, so results depend neither on
// the day of the run nor on files of another test.
class RecentStore : public ::testing::Test {
protected:
  // Not created here, so the first write of a test has to make the directories itself.
  fs::path root() const { return dir_.path() / "mailboxes"; }
  fs::path file(const std::string& id = "acct") const {
    return *cache::file_path(root(), id, cache::recent_addresses_key);
  }
  // The store is new with each call but the directory is not: a second call with the same account
  // id in one test would start from the file the first one wrote. An account for which nothing was
  // kept gives an empty map.
  recent::Entries recorded(const std::vector<MessageSummary>& messages, const core::AccountConfig& a = account()) {
    auto store = recent::RecentAddresses::make();
    recent::record(*store, root(), a, messages, kNow);
    return store->entries[a.id];
  }
  peers::TempDir dir_{"larkpost-recent"};
};

// Each case records a list of messages in one call and compares the whole map, so an entry too
// many fails as well as one missing. Machine senders are matched on letters alone: do_not_reply
// and NoReply are skipped, while notification@ is kept.
TEST_F(RecentStore, WhatARecordingKeeps) {
  struct Case {
    std::string name;
    // Recorded in this order, which matters: the first spelling of an address stays, while a later
    // message can still raise the date or supply a name.
    std::vector<MessageSummary> messages;
    // Keyed by the trimmed, lowercased address; the entry holds the address as first spelled.
    // Dates are in seconds: 14:30 at +02:30 is 12:00 UTC, kNewSeconds, and second 60 counts as 59,
    // so 11:59:60 gives kNewSeconds - 1.
    std::map<std::string, Entry> want;
  } cases[] = {
      {"machine senders are skipped by the letters of their local part",
       {msg(addr("notification@shop.example"),
            {addr("notifications-noreply@x.example"), addr("postmaster@x.example"), addr("no-reply@x.example"),
             addr("do_not_reply@x.example"), addr("mailer-daemon@x.example"), addr("bounces+tag@x.example"),
             addr("NoReply@X.example"), addr("Bounce@x.example"), addr("bob@x.example")},
            kNew)},
       {{"notification@shop.example", {"", "notification@shop.example", kNewSeconds}},
        {"bob@x.example", {"", "bob@x.example", kNewSeconds}}}},
      {"one entry per address in any letter case; the first spelling stays",
       {msg(addr("Ann@Example.COM", "Ann"), {}, kOld), msg(addr("ann@example.com"), {}, kNew),
        msg(addr("  ANN@example.com\t"), {}, kOld)},
       {{"ann@example.com", {"Ann", "Ann@Example.COM", kNewSeconds}}}},
      {"Unicode letters are lowercased and Unicode white space trimmed",
       {msg(addr("\xE2\x80\x83\xC3\x84nne@b\xC3\xBC"
                 "cher.example "),
            {}, kNew)},
       {{"\xC3\xA4nne@b\xC3\xBC"
         "cher.example",
         {"",
          "\xC3\x84nne@b\xC3\xBC"
          "cher.example",
          kNewSeconds}}}},
      {"the window: a date exactly at the cutoff counts, one second before does not",
       {msg(addr("edge@x.example"), {}, kAtCutoff), msg(addr("late@x.example"), {}, kBeforeCutoff)},
       {{"edge@x.example", {"", "edge@x.example", kCutoff}}}},
      {"own addresses and aliases, in any case, record only the other side",
       {msg(addr("me@example.com"), {addr("friend@x.example", "Friend"), addr("ALIAS@example.org")}, kNew),
        msg(addr("alias@EXAMPLE.org"), {addr("me@EXAMPLE.com")}, kNew)},
       {{"friend@x.example", {"Friend", "friend@x.example", kNewSeconds}}}},
      {"automated mail, missing or bad dates and addresses without @ add nothing",
       {msg(addr("news@x.example"), {}, kNew, cache::MailKind::Newsletter),
        msg(addr("alert@x.example"), {}, kNew, cache::MailKind::Notification),
        msg(addr("nodate@x.example"), {}, std::nullopt), msg(addr("baddate@x.example"), {}, "2023-02-30T00:00:00Z"),
        msg(addr("rfc2822@x.example"), {}, "Thu, 1 Jun 2023 12:00:00 +0000"), msg(addr("local-only"), {}, kNew)},
       {}},
      {"names: quotes and white space removed, a name that repeats the address is no name",
       {msg(addr("q@x.example", " \"'Quinn Q'\" "), {addr("r@x.example", "R@X.EXAMPLE"), addr("s@x.example", "\"\"")},
            kNew)},
       {{"q@x.example", {"Quinn Q", "q@x.example", kNewSeconds}},
        {"r@x.example", {"", "r@x.example", kNewSeconds}},
        {"s@x.example", {"", "s@x.example", kNewSeconds}}}},
      {"an older message fills an empty name but never replaces one",
       {msg(addr("a@x.example"), {addr("b@x.example", "Bee")}, kNew),
        msg(addr("a@x.example", "Aye"), {addr("b@x.example", "Other")}, kOld)},
       {{"a@x.example", {"Aye", "a@x.example", kNewSeconds}}, {"b@x.example", {"Bee", "b@x.example", kNewSeconds}}}},
      {"a newer message raises the date; a name replaces the old one only when given",
       {msg(addr("a@x.example", "Old"), {addr("b@x.example", "Bee")}, kOld),
        msg(addr("a@x.example", "New"), {addr("b@x.example")}, kNew)},
       {{"a@x.example", {"New", "a@x.example", kNewSeconds}}, {"b@x.example", {"Bee", "b@x.example", kNewSeconds}}}},
      {"date forms: lower-case t and z, a space, fractions, offsets with the minus sign",
       {msg(addr("a@x.example"), {}, "2023-06-01t12:00:00.123456z"),
        msg(addr("b@x.example"), {}, "2023-06-01 14:30:00+02:30"),
        msg(addr("c@x.example"), {},
            "2023-06-01T10:00:00\xE2\x88\x92"
            "02:00"),
        msg(addr("d@x.example"), {}, "2023-06-01T11:59:60-00:00")},
       {{"a@x.example", {"", "a@x.example", kNewSeconds}},
        {"b@x.example", {"", "b@x.example", kNewSeconds}},
        {"c@x.example", {"", "c@x.example", kNewSeconds}},
        {"d@x.example", {"", "d@x.example", kNewSeconds - 1}}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // each case on an account (and file) of its own
    auto got = recorded(c.messages, account("case-" + std::to_string(n++)));
    // Copied into a std::map so that both sides have one type and a failure prints in key order.
    EXPECT_EQ((std::map<std::string, Entry>(got.begin(), got.end())), c.want) << c.name;
  }
}

// The reader takes the whole text or nothing: a trailing space, a missing offset, an offset
// without its colon or a one-digit month is refused rather than repaired.
TEST_F(RecentStore, DateReader) {
  struct Case {
    std::string text;
    // No value means refused. 2024 is a leap year and 2023 is not, so February 29 passes only in
    // the first. In the last case local time is ahead of UTC, so the offset is subtracted: 23 *
    // 3600 + 59 * 60 = 86,340 seconds.
    std::optional<std::int64_t> want;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2024-02-29T00:00:00Z", 1'709'164'800},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-06-01T24:00:00Z", std::nullopt},
      {"2023-06-01T12:60:00Z", std::nullopt},
      {"2023-06-01T12:00:61Z", std::nullopt},
      {"2023-06-01T12:00:00", std::nullopt},
      {"2023-06-01T12:00:00.Z", std::nullopt},
      {"2023-06-01T12:00:00+24:00", std::nullopt},
      {"2023-06-01T12:00:00+0200", std::nullopt},
      {"2023-06-01T12:00:00Z ", std::nullopt},
      {"2023-6-01T12:00:00Z", std::nullopt},
      {"2023-06-01X12:00:00Z", std::nullopt},
      {"", std::nullopt},
      {"2023-06-01T12:00:00+23:59", kNewSeconds - 86'340},
  };
  for (const auto& c : cases) EXPECT_EQ(recent::parse_rfc3339(c.text), c.want) << c.text;
}

TEST_F(RecentStore, TheFileIsCompactPrivateAndPrunedOnChange) {
  // A file from an earlier run with one entry that has since left the window.
  cache::RecentEntries before{{"old@x.example", Entry{"Old", "old@x.example", kCutoff - 1}},
                              {"kept@x.example", Entry{"Kept", "Kept@x.example", kOldSeconds}}};
  // Written past the store, so the recording below has to load it from disk before it can merge
  // the new entry.
  cache::write_recent_entries(root(), "acct", before);
  auto store = recent::RecentAddresses::make();
  // The closing quote is trimmed from the name and the inner one stays, which leaves a quote for
  // the JSON writer to escape.
  std::vector<MessageSummary> page{msg(addr("new@x.example", "N \"Q\""), {}, kNew)};
  recent::record(*store, root(), account(), page, kNow);
  EXPECT_EQ(read(file()),
            "{\"kept@x.example\":{\"name\":\"Kept\",\"email\":\"Kept@x.example\",\"last\":1672531200},"
            "\"new@x.example\":{\"name\":\"N \\\"Q\",\"email\":\"new@x.example\",\"last\":1685620800}}");
  struct stat st;
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file type bits; what is left must let only the owner read and write. The
  // directory needs the execute bit too, hence 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reading the file back gives the map in memory, so the pruning reached both and the next run
  // starts from the same entries.
  EXPECT_EQ(recent::load_entries(root(), "acct"), store->entries["acct"]);
}

TEST_F(RecentStore, APageWithNothingNewWritesNothingButLoadsTheFile) {
  cache::RecentEntries before{{"stale@x.example", Entry{"Stale", "stale@x.example", kCutoff - 1}},
                              {"kept@x.example", Entry{"Kept", "kept@x.example", kOldSeconds}}};
  cache::write_recent_entries(root(), "acct", before);
  std::string bytes = read(file());
  auto store = recent::RecentAddresses::make();
  // Neither message changes anything: the newsletter is skipped, and the other is inside the
  // window but older than the stored date, with a name that may not replace "Kept".
  std::vector<MessageSummary> page{msg(addr("news@x.example"), {}, kNew, cache::MailKind::Newsletter),
                                   msg(addr("kept@x.example", "Other"), {}, "2022-12-01T00:00:00Z")};
  recent::record(*store, root(), account(), page, kNow);
  // A write would have pruned the stale entry, so equal bytes also show that none took place.
  EXPECT_EQ(read(file()), bytes);
  // Checked before the next line, because operator[] would add an empty entry and hide that
  // nothing was loaded.
  ASSERT_TRUE(store->entries.contains("acct"));
  EXPECT_EQ(store->entries["acct"], before);  // loaded; the stale entry waits for a change
}

TEST_F(RecentStore, AnUnreadableFileCountsAsNone) {
  fs::create_directories(file().parent_path());
  std::ofstream(file(), std::ios::binary) << "{\"a@x.example\":{\"name\":\"\",\"email\":\"a@x.example\"}}";
  auto got = recorded({msg(addr("b@x.example"), {}, kNew)});
  EXPECT_EQ(got.size(), 1u);
  EXPECT_TRUE(got.contains("b@x.example"));
}

// Seeding builds the first entries from the cached folder list and message pages. The seeded mark
// keeps it to once per account until forget_account takes the mark away.
TEST_F(RecentStore, SeedingOncePerRunAndAgainAfterForgetting) {
  auto a = account();
  // No page is written for the third folder, so seeding has to get past a folder without one.
  std::vector<cache::Folder> folders{cache::Folder{"INBOX", "Inbox", cache::FolderRole::Inbox, 0, 2, 0, true},
                                     cache::Folder{"Sent", "Sent", cache::FolderRole::Sent, 0, 1, 0, true},
                                     cache::Folder{"Empty", "Empty", std::nullopt, 0, 0, 0, true}};
  cache::write_folders(root(), a.id, folders);
  cache::MessagePage inbox{{msg(addr("x@x.example", "X"), {}, kNew), msg(addr("y@x.example"), {}, kOld)}, 2, false, {}};
  // Mail from the account's own address adds its recipient, so Sent supplies Zed.
  cache::MessagePage sent{
      {msg(addr("me@example.com"), {addr("z@x.example", "Zed")}, "2023-07-01T00:00:00Z")}, 1, false, {}};
  cache::write_message_page(root(), a.id, cache::message_page_key("INBOX"), inbox);
  cache::write_message_page(root(), a.id, cache::message_page_key("Sent"), sent);

  auto store = recent::RecentAddresses::make();
  std::vector<core::AccountConfig> accounts{a};
  auto contacts = recent::recent_contacts(*store, root(), accounts, kNow);
  // Newest first: Zed from July, X from June, y from January.
  std::vector<recent::Contact> want{{"Zed", "z@x.example"}, {"X", "x@x.example"}, {"", "y@x.example"}};
  EXPECT_EQ(contacts, want);
  EXPECT_TRUE(store->seeded.contains(a.id));

  // The cache changes, but the account was seeded in this run already.
  fs::remove_all(root() / a.id);
  cache::write_folders(root(), a.id, folders);
  cache::MessagePage other{{msg(addr("w@x.example"), {}, kNew)}, 1, false, {}};
  cache::write_message_page(root(), a.id, cache::message_page_key("INBOX"), other);
  EXPECT_EQ(recent::recent_contacts(*store, root(), accounts, kNow), want);

  // Forgotten: the map and the mark go, so the next use reads the file (gone) and seeds again.
  recent::forget_account(*store, a.id);
  // forget_account is given no root, so it clears only what is in memory; the old contacts stay
  // away below because the test removed the account's directory as well.
  EXPECT_FALSE(store->entries.contains(a.id));
  EXPECT_FALSE(store->seeded.contains(a.id));
  std::vector<recent::Contact> after{{"", "w@x.example"}};
  EXPECT_EQ(recent::recent_contacts(*store, root(), accounts, kNow), after);
  recent::forget_account(*store, "never-seen");  // no error
}

TEST_F(RecentStore, SuggestionsSkipButKeepEntriesThatLeftTheWindow) {
  // One second separates the first two: the entry exactly at the cutoff is still suggested, the
  // one before it is not.
  cache::RecentEntries before{{"gone@x.example", Entry{"", "gone@x.example", kCutoff - 1}},
                              {"edge@x.example", Entry{"", "edge@x.example", kCutoff}},
                              {"b@x.example", Entry{"B", "b@x.example", kNewSeconds}},
                              {"a@x.example", Entry{"A", "a@x.example", kNewSeconds}}};
  // No folders are cached here, so seeding adds nothing and the result comes from this file alone.
  cache::write_recent_entries(root(), "acct", before);
  auto store = recent::RecentAddresses::make();
  std::vector<core::AccountConfig> accounts{account()};
  auto got = recent::recent_contacts(*store, root(), accounts, kNow);
  // Equal dates keep the order they were collected in (the map's).
  std::vector<recent::Contact> want{{"A", "a@x.example"}, {"B", "b@x.example"}, {"", "edge@x.example"}};
  EXPECT_EQ(got, want);
  // Asking for suggestions filters without deleting; an old entry goes only when a recording
  // changes the file.
  EXPECT_TRUE(store->entries["acct"].contains("gone@x.example"));
}

TEST_F(RecentStore, RecordForAccountFindsTheAccountById) {
  core::AppState state;
  // record_for_account takes no root of its own, so the files go where the state points.
  state.cache_root = root();
  state.accounts = {account("one"), account("two")};
  auto store = recent::RecentAddresses::make();
  // record_for_account is given no time either, so the test cannot pass kNow. A date far ahead
  // stays inside the window whenever the test is run.
  std::vector<MessageSummary> page{msg(addr("friend@x.example"), {}, "2099-01-01T00:00:00Z")};
  boost::asio::io_context io;
  // detached drops the outcome, an exception included, so a failure shows only in the checks after
  // run(). The lambda captures by reference, which holds because io.run() finishes the work while
  // the locals are alive.
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await recent::record_for_account(state, *store, "two", page);
        // An unknown id has to end quietly and leave neither an entry nor a directory, as checked
        // below.
        co_await recent::record_for_account(state, *store, "missing", page);
      },
      boost::asio::detached);
  // Nothing is recorded before this call; it returns once both recordings are done.
  io.run();
  EXPECT_TRUE(store->entries["two"].contains("friend@x.example"));
  EXPECT_FALSE(store->entries.contains("one"));
  EXPECT_FALSE(store->entries.contains("missing"));
  EXPECT_TRUE(fs::exists(file("two")));
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

}  // namespace
