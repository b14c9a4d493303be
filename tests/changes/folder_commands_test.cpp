// Searching, emptying and creating folders: the query and name rules, each command's effect read
// back from dovecot over a second connection (with "/" and with "." as the hierarchy delimiter),
// and the requests a Microsoft account sends to the Graph fake.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "commands/folder_commands.hpp"
#include "commands/server_changes.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "graph/folder_ops.hpp"
#include "graph/graph_account.hpp"
#include "graph/graph_fake.hpp"
#include "imap/connect.hpp"
#include "imap/mailbox_ops.hpp"
#include "imap/text.hpp"
#include "oauth/oauth.hpp"
#include "peers/dovecot.hpp"
#include "platform/http/http.hpp"
#include "platform/imap/encoding.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"

namespace {

using platform::json::Value;

// ---- rules without a peer ----

TEST(SearchCriteria, QuotedAsciiLiteralUtf8AndLineBreaksRefused) {
  // Each row gives a query and the exact bytes expected for it. Pure ASCII goes in a quoted string
  // with backslash and double quote escaped. Other text goes in a literal whose braces count
  // bytes, not characters: G, r, two bytes each for the two umlaut-like letters and e make 7. The
  // second literal is 6 bytes of script, a space and "x" with its quotes, so 10, and its quotes
  // stay unescaped.
  struct Case {
    std::string query;
    std::optional<std::string> criteria;  // none: refused with the sentence
  } cases[] = {
      {"invoice", R"(TEXT "invoice")"},
      {R"(a\b "c")", R"(TEXT "a\\b \"c\"")"},
      {"", R"(TEXT "")"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "CHARSET UTF-8 TEXT {7}\r\nGr\xC3\xBC\xC3\x9F"
       "e"},
      {"\xE6\x97\xA5\xE6\x9C\xAC \"x\"", "CHARSET UTF-8 TEXT {10}\r\n\xE6\x97\xA5\xE6\x9C\xAC \"x\""},
      {"two\r\nlines", std::nullopt},
      {"line\nfeed", std::nullopt},
      {"carriage\rreturn", std::nullopt},
      {std::string("nul\0byte", 8), std::nullopt},
  };
  // The ASSERT checks end the whole test at the first wrong row, because the lines after them read
  // the value or the error, and only one of the two exists.
  for (const auto& c : cases) {
    auto got = imap::search_criteria(c.query);
    if (c.criteria) {
      ASSERT_TRUE(got) << c.query;
      EXPECT_EQ(*got, *c.criteria);
    } else {
      // CR, LF and NUL can stand in neither a quoted string nor a single command line, so the
      // query is refused as a whole rather than stripped of them.
      ASSERT_FALSE(got) << c.query;
      EXPECT_EQ(got.error().to_string(), imap::kUnsendableText);
    }
  }
}

// Double quotes are dropped first, so a query cannot close the phrase early; then one pair is put
// around the rest. Only after that is the term encoded, which is why each expected value begins
// and ends with %22.
TEST(GraphSearchTerm, QuotesRemovedThenTheTermQuotedAndFormEncoded) {
  // The first row runs: say "hi" loses its quotes, becomes "say hi" in one outer pair, and encodes
  // to %22say+hi%22. A space turns into a plus sign, so a real plus has to become %2B, as in the
  // row with co+1. A query of quotes alone ends up the same as an empty one.
  const std::pair<std::string, std::string> cases[] = {
      {R"(say "hi")", "%22say+hi%22"},
      {R"("""")", "%22%22"},
      {"", "%22%22"},
      {"caf\xC3\xA9 & co+1", "%22caf%C3%A9+%26+co%2B1%22"},
      {"a_b-c.d*", "%22a_b-c.d*%22"},
  };
  for (const auto& [query, encoded] : cases)
    EXPECT_EQ(platform::http::form_encode_value(graph::search_term(query)), encoded) << query;
}

// Trimming works on decoded characters, since the white space here includes multi-byte ones such
// as U+00A0, U+3000, U+2003 and U+202F. A byte-wise trim would miss them.
TEST(FolderName, TrimmedOfUnicodeWhiteSpace) {
  // The third row has white space at both ends and one space inside; only the ends go. A name of
  // white space alone becomes the empty string, which create_folder then refuses.
  const std::pair<std::string, std::string> cases[] = {
      {"  Projects  ", "Projects"},
      {"\t\r\nA b\n", "A b"},
      {"\xC2\xA0\xE3\x80\x80"
       "Entw\xC3\xBC rfe\xE2\x80\x83",
       "Entw\xC3\xBC rfe"},
      {" \xE2\x80\xAF ", ""},
      {"", ""},
      // Not white space: zero-width space stays.
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(commands::trim_folder_name(in), out) << in;
}

// The state holds no account, so a lookup done first would answer "Account not found". Getting the
// name sentence instead proves the order of the two checks.
TEST(FolderName, BlankNamesAreRefusedBeforeTheAccountIsLookedUp) {
  core::AppState state;  // no accounts at all
  // The last name is U+3000 followed by a tab: it has bytes, but nothing is left after trimming,
  // so it counts as blank like the empty one.
  for (const char* name : {"", "   ", "\xE3\x80\x80\t"}) {
    auto made = harness::run(commands::create_folder(state, "nobody", name, std::nullopt));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "Enter a name for the folder.");
  }
  // The counter-check: a usable name gets past the name rules and fails at the lookup, so the
  // refusals above really come from the name.
  auto missing = harness::run(commands::create_folder(state, "nobody", "Work", std::nullopt));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Account not found: nobody");
}

// The control characters here stand inside the name or are not white space. A tab or line break at
// the ends is trimmed before this check and does no harm.
TEST(FolderName, ControlCharactersAreRefusedBeforeTheAccountIsLookedUp) {
  core::AppState state;  // no accounts at all
  // The name with a NUL is built with an explicit length of 3; without it the string would end at
  // the NUL and be the harmless name "a".
  for (const std::string& name :
       {std::string("Re\r\nports"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
        std::string("a\tb"), std::string("a\x1B[2Jb"), std::string("\x01")}) {
    auto made = harness::run(commands::create_folder(state, "nobody", name, std::nullopt));
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().to_string(), "Folder names can't contain line breaks, tabs or other control characters.")
        << name;
  }
}

// Every character that shows nothing, or controls the terminal or the text direction, is refused
// wherever it stands in the name; letters of any script, symbols and emoji pass to the account.
TEST(FolderName, InvisibleAndControlCharactersTable) {
  // Many names below are split into two literals because a hex escape takes every hex digit that
  // follows: \x80 directly before b would be read as one escape, \x80b.
  struct Case {
    std::string name;
    std::string answer;  // the refusal, or the missing account when the name passes
  };
  // A row has three possible answers. With no account in the state, the lookup's error serves as
  // the sign that a name passed every character rule.
  const std::string control = "Folder names can't contain line breaks, tabs or other control characters.";
  const std::string invisible =
      "Folder names can't contain invisible characters such as direction marks or zero-width spaces.";
  const std::string passes = "Account not found: nobody";
  // The rows sit on both sides of the range edges: U+007E passes and U+007F is refused, U+009F is
  // refused and U+00A1 passes, U+200F is refused and U+2010 passes. Widening or narrowing a range
  // by one at these edges turns a row red. The row with U+200B before DEL fixes which sentence
  // wins when a name breaks both rules.
  const std::vector<Case> cases = {
      {"del\x7Fname", control},  // DEL
      {"a\xC2\x80"
       "b",
       control},  // U+0080, the first C1 control
      {"a\xC2\x85"
       "b",
       control},  // NEL inside the name (trimmed at its ends)
      {"csi\xC2\x9B"
       "2J",
       control},                           // U+009B, the terminal's CSI
      {"a\xC2\x9F", control},              // U+009F, the last C1 control
      {"bidi\xE2\x80\xAEtxt", invisible},  // U+202E right-to-left override
      {"\xE2\x80\xAA"
       "x",
       invisible},                   // U+202A left-to-right embedding
      {"a\xE2\x80\x8E", invisible},  // U+200E left-to-right mark
      {"a\xE2\x80\x8F"
       "b",
       invisible},  // U+200F right-to-left mark
      {"a\xE2\x81\xA6"
       "b\xE2\x81\xA9",
       invisible},                                      // U+2066 ... U+2069 isolates
      {"\xD8\xB9\xD9\x84\xD9\x85\xD8\x9C", invisible},  // Arabic text ending in U+061C
      {"zero\xE2\x80\x8Bwidth", invisible},             // U+200B zero-width space
      {"a\xE2\x80\x8C"
       "b",
       invisible},  // U+200C zero-width non-joiner
      {"a\xE2\x80\x8D"
       "b",
       invisible},                            // U+200D zero-width joiner
      {"word\xE2\x81\xA0joiner", invisible},  // U+2060 word joiner
      {"\xEF\xBB\xBFInbox", invisible},       // U+FEFF at the start
      {"Esc\x1B", control},                   // C0 still refused
      {"\xE2\x80\x8B"
       "a\x7F",
       invisible},  // the first refused character decides
      {"Entw\xC3\xBCrfe", passes},
      {"R&D", passes},
      {"Caf\xC3\xA9 & Co", passes},
      {"a\xC2\xA0"
       "b",
       passes},  // no-break space
      {"a\xC2\xA1"
       "b",
       passes},                  // U+00A1, just past C1
      {"\xE2\x80\x90", passes},  // U+2010 hyphen, just past U+200F
      {"\xE2\x80\xAF"
       "x",
       passes},                                      // U+202F narrow no-break space
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", passes},  // Hebrew letters
      {"\xF0\x9F\x93\x81 Files", passes},            // an emoji
      {"~tilde~", passes},                           // U+007E, just before DEL
  };
  core::AppState state;  // no accounts at all
  for (const auto& c : cases) {
    auto made = harness::run(commands::create_folder(state, "nobody", c.name, std::nullopt));
    ASSERT_FALSE(made) << c.name;
    // EXPECT rather than ASSERT, so one wrong answer does not hide the rows after it.
    EXPECT_EQ(made.error().to_string(), c.answer) << c.name;
  }
}

// An entry may be an object with an "id" key, whose other keys are skipped, or an array with the
// id in first place. Both forms must yield the same list.
TEST(GraphIdPage, ObjectsOrArraysHoldingTheIdAndNothingElse) {
  // The outer page has to deserialize even for the bad inputs below, so a failure there can only
  // come from read_ids looking into the entries.
  auto read = [](const char* text) {
    auto page = graph::Page::deserialize(Value::parse(text));
    EXPECT_TRUE(page) << text;
    return graph::read_ids(*page);
  };
  // The entries are an object with an extra key, an array, and an object whose id comes second;
  // the ids come out in page order as a, b, c.
  auto ok = read(R"({"value": [{"id": "a", "subject": "x"}, ["b"], {"@odata.etag": "w", "id": "c"}]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::string>{"a", "b", "c"}));
  // One unreadable entry fails the whole page, even after a good one as in the first text. The
  // others are a bare string, a numeric id, null and an empty array. EmptyFolder relies on this to
  // delete nothing when a page cannot be read in full.
  for (const char* bad : {R"({"value": [{"id": "a"}, {"subject": "no id"}]})", R"({"value": ["a"]})",
                          R"({"value": [{"id": 7}]})", R"({"value": [null]})", R"({"value": [[]]})"})
    EXPECT_FALSE(read(bad)) << bad;
}

// ---- dovecot, with each hierarchy delimiter ----

class DovecotFolders : public ::testing::TestWithParam<std::string> {
protected:
  // A new server is started for every test, with the delimiter from the test parameter. A failed
  // ASSERT in here makes gtest skip the test body, so the tests can count on a stored password.
  void SetUp() override {
    server_ = std::make_unique<peers::Dovecot>(GetParam());
    sep_ = GetParam();
    // The counter is shared by the tests of one process and the process id separates processes, so
    // two tests never use the same account id and with it the same credentials entry.
    static std::atomic<int> n{0};
    std::string tag = std::to_string(::getpid()) + "-" + std::to_string(n++);
    account_ = harness::account("folders-" + tag, core::ProviderKind::Imap, "127.0.0.1", server_->imap_port,
                                core::Security::None);
    account_.email = "alice@example.org";
    account_.username = "alice";
    // The password is stored under the account id, which is where TearDown removes it again.
    ASSERT_TRUE(credentials::store(account_.id, "alice-secret"));
    state_.accounts = {account_};
    state_.cache_root = server_->folder() / "cache";
    recent_ = recent::RecentAddresses::make();
  }
  void TearDown() override {
    credentials::delete_entry(account_.id);
    services::service_cache(state_).services.clear();  // the pool's connections go before the server
    server_.reset();
  }

  // A connection of its own, so what it reads is what the server holds.
  std::optional<platform::imap::Session> login() {
    // The provider is built from the account alone and does not touch the service cache, so this
    // login shares no connection or cached state with the command under test.
    providers::ImapProvider provider(account_);
    auto s = harness::run(imap::test_login(provider, std::nullopt));
    EXPECT_TRUE(s) << s.error().to_string();
    if (!s) return std::nullopt;
    // The caller owns the session; it lives as long as the caller's variable.
    return std::move(*s);
  }

  // Returns the UIDs as strings in the order of the messages, ready to compare with message ids. A
  // message the server gives no UID for is left out, so callers check the size before they index.
  std::vector<std::string> append(const std::string& folder, const std::vector<std::string>& messages) {
    std::vector<std::string> uids;
    auto s = login();
    if (!s) return uids;
    for (const auto& m : messages) {
      auto appended = harness::run(s->append(folder, {}, std::nullopt, m));
      EXPECT_TRUE(appended && *appended);
      // Two layers are checked: the outer one is the command's success, the inner one whether the
      // server's answer named a UID at all.
      if (appended && *appended) uids.push_back((*appended)->uids);
    }
    return uids;
  }

  // Asks with STATUS, which does not select the folder. A failure also returns 0, but it has been
  // recorded as a test failure by then, so a 0 cannot pass for an empty folder.
  std::uint32_t count(const std::string& folder) {
    auto s = login();
    if (!s) return 0;
    const std::string items = "(MESSAGES)";
    auto st = harness::run(s->status(folder, items));
    EXPECT_TRUE(st);
    return st ? static_cast<std::uint32_t>(st->get("MESSAGES").value_or(0)) : 0;
  }

  // name -> delimiter of every folder the server lists (LSUB when `subscribed`).
  std::map<std::string, std::string> listed(bool subscribed = false) {
    std::map<std::string, std::string> out;
    auto s = login();
    if (!s) return out;
    if (subscribed) {
      // LSUB answers with the subscribed names only, which tells apart a folder that was merely
      // created from one that was subscribed too.
      const std::string lsub = "LSUB \"\" \"*\"";
      auto c = harness::run(s->command(lsub));
      EXPECT_TRUE(c);
      if (!c) return out;
      // The collected responses may hold other kinds, so only list entries are taken. A folder
      // without a delimiter is stored with an empty string.
      for (const auto& u : c->data)
        if (auto* e = std::get_if<platform::imap::ListEntry>(&u)) out[e->name] = e->delimiter.value_or("");
      return out;
    }
    // The star matches across the hierarchy delimiter, so nested folders are listed as well; a
    // percent sign would stop at the first level.
    auto all = harness::run(s->list("", "*"));
    EXPECT_TRUE(all);
    if (!all) return out;
    for (const auto& e : *all) out[e.name] = e.delimiter.value_or("");
    return out;
  }

  // Lines end in CRLF as mail requires, and the body is declared 8bit UTF-8 so that non-ASCII
  // words go in as raw bytes and the server's search can find them. The sender's address is the
  // one the recent-address check looks for.
  static std::string message(const std::string& subject, const std::string& body) {
    return "From: Sender <sender@example.net>\r\nTo: alice@example.org\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n"
           "\r\n" +
           body + "\r\n";
  }

  // Reset explicitly in TearDown, after the pooled connections held through state_ are gone.
  std::unique_ptr<peers::Dovecot> server_;
  // The delimiter under test; expected folder ids are built with it instead of a fixed slash.
  std::string sep_;
  core::AccountConfig account_;
  core::AppState state_;
  std::shared_ptr<recent::RecentAddresses> recent_;
};

TEST_P(DovecotFolders, SearchFindsAsciiAndOtherScriptsNewestFirst) {
  // The commands take a folder by its id, which is the name in modified UTF-7 as the server knows
  // it, so the test encodes the name before it creates and searches the folder.
  auto folder = *platform::imap::encode_mailbox_name("Recherche \xC3\xA9t\xC3\xA9");
  {
    auto s = login();
    ASSERT_TRUE(s);
    ASSERT_TRUE(harness::run(s->create(folder)));
  }
  // The positions matter below: "needle" is in messages 0 and 3, the German word in 2, and message
  // 1 matches none of the queries.
  auto uids = append(folder, {message("invoice 1", "the needle is here"), message("other", "nothing"),
                              message("Gr\xC3\xBC\xC3\x9F"
                                      "e",
                                      "viele Gr\xC3\xBC\xC3\x9F"
                                      "e aus K\xC3\xB6ln"),
                              message("invoice 2", "a \"quoted\" needle")});
  ASSERT_EQ(uids.size(), 4u);

  // Message 3 was appended after message 0, so newest first means uids[3] before uids[0].
  auto hits = harness::run(commands::search_messages(state_, *recent_, account_.id, folder, "needle"));
  ASSERT_TRUE(hits) << hits.error().to_string();
  EXPECT_EQ(hits->total, 2u);
  EXPECT_FALSE(hits->has_more);
  EXPECT_FALSE(hits->sync);
  ASSERT_EQ(hits->messages.size(), 2u);
  EXPECT_EQ(hits->messages[0].id, uids[3]);
  EXPECT_EQ(hits->messages[1].id, uids[0]);
  EXPECT_EQ(hits->messages[0].subject, "invoice 2");
  // The hit carries the encoded folder id as it was passed in, not the readable name, so it can be
  // handed back to other commands.
  EXPECT_EQ(hits->messages[0].folder_id, folder);

  // This query is not ASCII and so takes the path with CHARSET UTF-8 and a literal, here checked
  // against a real server.
  auto utf8 = harness::run(commands::search_messages(state_, *recent_, account_.id, folder,
                                                     "Gr\xC3\xBC\xC3\x9F"
                                                     "e"));
  ASSERT_TRUE(utf8) << utf8.error().to_string();
  ASSERT_EQ(utf8->messages.size(), 1u);
  EXPECT_EQ(utf8->messages[0].id, uids[2]);

  // The quotes belong to the searched text. Unescaped they would end the quoted string early;
  // escaped, the query finds the one body that holds the word in quotes.
  auto quoted = harness::run(commands::search_messages(state_, *recent_, account_.id, folder, "\"quoted\" needle"));
  ASSERT_TRUE(quoted) << quoted.error().to_string();
  ASSERT_EQ(quoted->messages.size(), 1u);
  EXPECT_EQ(quoted->messages[0].id, uids[3]);

  // No hit is a success with an empty list and total 0, not an error.
  auto none = harness::run(commands::search_messages(state_, *recent_, account_.id, folder, "absent-word"));
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->messages.empty());
  EXPECT_EQ(none->total, 0u);

  auto broken = harness::run(commands::search_messages(state_, *recent_, account_.id, folder, "two\nlines"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), imap::kUnsendableText);

  // The folder does not exist, so the error comes from the IMAP side and carries that prefix,
  // unlike the refused query above, which has a sentence of its own.
  auto nowhere = harness::run(commands::search_messages(state_, *recent_, account_.id, "No such folder", "needle"));
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().to_string().starts_with("IMAP error: ")) << nowhere.error().to_string();

  // The hits' correspondents were recorded.
  std::lock_guard lock(recent_->entries_mutex);
  // The check uses contains first because operator[] on the next line would itself add an empty
  // entry for the account.
  ASSERT_TRUE(recent_->entries.contains(account_.id));
  EXPECT_TRUE(recent_->entries[account_.id].contains("sender@example.net"));
}

// 101 matching messages are one more than an answer holds: total reports 101 while the list has
// 100 entries.
TEST_P(DovecotFolders, SearchAnswersTheNewestHundredAndCountsAll) {
  std::vector<std::string> messages;
  for (int i = 0; i < 101; ++i) messages.push_back(message("bulk " + std::to_string(i), "common word"));
  auto uids = append("INBOX", messages);
  ASSERT_EQ(uids.size(), 101u);
  auto hits = harness::run(commands::search_messages(state_, *recent_, account_.id, "INBOX", "common"));
  ASSERT_TRUE(hits) << hits.error().to_string();
  EXPECT_EQ(hits->total, 101u);
  // has_more stays false although a hit was left out; only total shows that there were more.
  EXPECT_FALSE(hits->has_more);
  ASSERT_EQ(hits->messages.size(), 100u);
  EXPECT_EQ(hits->messages.front().id, uids.back());
  EXPECT_EQ(hits->messages.back().id, uids[1]);  // the oldest hit is the one left out
}

TEST_P(DovecotFolders, EmptyFolderRemovesEveryMessage) {
  const std::string folder = "Trash";
  append(folder, {message("a", "1"), message("b", "2"), message("c", "3")});
  // A message in another folder acts as a control: its count must still be 1 after the Trash has
  // been emptied.
  append("INBOX", {message("stays", "here")});
  ASSERT_EQ(count(folder), 3u);
  auto done = harness::run(commands::empty_folder(state_, account_.id, folder));
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(count(folder), 0u);
  EXPECT_EQ(count("INBOX"), 1u);
  // Already empty: nothing to do, no error.
  EXPECT_TRUE(harness::run(commands::empty_folder(state_, account_.id, folder)));
  // A missing folder is an error, in contrast to an empty one, which succeeds with nothing to do.
  auto missing = harness::run(commands::empty_folder(state_, account_.id, "No such folder"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().to_string().starts_with("IMAP error: "));
}

TEST_P(DovecotFolders, CreateFolderAtTheTopInsideAParentAndWithOtherScripts) {
  // The blanks around the name are trimmed before it is sent, so both id and name come back
  // without them.
  auto top = harness::run(commands::create_folder(state_, account_.id, "  Projects  ", std::nullopt));
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(top->id, "Projects");
  EXPECT_EQ(top->name, "Projects");
  EXPECT_EQ(top->depth, 0u);
  EXPECT_FALSE(top->role);
  EXPECT_TRUE(top->selectable);

  // The parent is given by its id, and the new id is the parent's id, the server's delimiter and
  // the encoded name.
  auto inner = harness::run(commands::create_folder(state_, account_.id,
                                                    "Entw\xC3\xBC"
                                                    "rfe",
                                                    std::string("Projects")));
  ASSERT_TRUE(inner) << inner.error().to_string();
  // U+00FC is the bits 00000000 11111100. Cut into groups of six and padded with zeros they are 0,
  // 15 and 48, in base64 A, P and w, which modified UTF-7 puts between an ampersand and a hyphen:
  // &APw-.
  EXPECT_EQ(inner->id, "Projects" + sep_ + "Entw&APw-rfe");
  EXPECT_EQ(inner->name,
            "Entw\xC3\xBC"
            "rfe");
  EXPECT_EQ(inner->depth, 1u);

  // An ampersand starts an encoded run in modified UTF-7, so a literal one is written &-. The
  // emoji U+1F4C1 is first split into the UTF-16 pair D83D DCC1, whose four bytes give 2D3cwQ. The
  // returned name is the readable form again.
  auto amp = harness::run(commands::create_folder(state_, account_.id, "R&D \xF0\x9F\x93\x81", std::nullopt));
  ASSERT_TRUE(amp) << amp.error().to_string();
  EXPECT_EQ(amp->id, "R&-D &2D3cwQ-");
  EXPECT_EQ(amp->name, "R&D \xF0\x9F\x93\x81");

  auto all = listed();
  EXPECT_TRUE(all.contains("Projects"));
  EXPECT_TRUE(all.contains(inner->id));
  EXPECT_TRUE(all.contains(amp->id));
  EXPECT_EQ(all[inner->id], sep_);
  // Creating a folder also subscribes to it; without that, mail programs that show subscribed
  // folders only would not list it.
  auto subscribed = listed(true);
  EXPECT_TRUE(subscribed.contains(inner->id));
  EXPECT_TRUE(subscribed.contains(amp->id));

  // The folder is there already: answered as if made.
  auto again = harness::run(commands::create_folder(state_, account_.id, "Projects", std::nullopt));
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(again->id, "Projects");
  // dovecot's special-use Archive exists from the start; a top-level Archive has that role.
  auto archive = harness::run(commands::create_folder(state_, account_.id, "Archive", std::nullopt));
  ASSERT_TRUE(archive) << archive.error().to_string();
  EXPECT_EQ(archive->role, cache::FolderRole::Archive);
  // The role depends on the place as well as the name: Archive inside Projects is an ordinary
  // folder without a role.
  auto nested_archive = harness::run(commands::create_folder(state_, account_.id, "Archive", std::string("Projects")));
  ASSERT_TRUE(nested_archive) << nested_archive.error().to_string();
  EXPECT_FALSE(nested_archive->role);

  // The server's own delimiter cannot be part of a name.
  auto split = harness::run(commands::create_folder(state_, account_.id, "a" + sep_ + "b", std::nullopt));
  // Sent as it stands, the name would mean a folder b inside a folder a. The sentence names the
  // delimiter this server uses, so it differs between the two runs.
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().to_string(), "Folder names can't contain \"" + sep_ + "\" on this server.");
  EXPECT_FALSE(listed().contains("a" + sep_ + "b"));
}

// A name with a line break would reach dovecot in modified UTF-7 and come back decoded in its
// answer, breaking the line: such names never leave the program, and the session stays usable.
TEST_P(DovecotFolders, NamesWithControlCharactersAreRefusedBeforeAnythingIsSent) {
  // The full listing is kept, names and delimiters, and compared as a whole later, so a folder
  // made under a mangled name would show up too.
  const auto before = listed();
  for (const std::string& name : {std::string("Re\r\nports"), std::string("a\r\n* OK [ALERT] x"),
                                  std::string("a\0b", 3), std::string("Tab\there"), std::string("Esc\x1B")}) {
    auto made = harness::run(commands::create_folder(state_, account_.id, name, std::nullopt));
    ASSERT_FALSE(made) << name;
    EXPECT_EQ(made.error().to_string(), "Folder names can't contain line breaks, tabs or other control characters.");
    // The same names are tried inside a parent, since the id is built differently there and the
    // check has to cover both ways.
    auto inner = harness::run(commands::create_folder(state_, account_.id, name, std::string("INBOX")));
    ASSERT_FALSE(inner) << name;
  }
  EXPECT_EQ(listed(), before);
  // An ordinary name right after the refusals shows that the command still works for this account
  // and that its connection was not left out of step.
  auto fine = harness::run(commands::create_folder(state_, account_.id, "Reports", std::nullopt));
  ASSERT_TRUE(fine) << fine.error().to_string();
  EXPECT_TRUE(listed().contains("Reports"));
}

// The message changes in nested folders with non-ASCII names: the ids carry the server's own
// delimiter and modified UTF-7, and every change reads back over a connection of its own.
TEST_P(DovecotFolders, MessageChangesInNestedFoldersReadBack) {
  auto parent = harness::run(commands::create_folder(state_, account_.id, "Projekte", std::nullopt));
  ASSERT_TRUE(parent) << parent.error().to_string();
  auto drafts = harness::run(commands::create_folder(state_, account_.id,
                                                     "Entw\xC3\xBC"
                                                     "rfe",
                                                     parent->id));
  ASSERT_TRUE(drafts) << drafts.error().to_string();
  auto done = harness::run(commands::create_folder(state_, account_.id, "Erledigt \xE2\x9C\x93", parent->id));
  ASSERT_TRUE(done) << done.error().to_string();
  // These are the ids the server uses, with its delimiter and encoded names, and they are passed
  // unchanged to each command below.
  const std::string from = drafts->id, to = done->id;
  ASSERT_EQ(from, "Projekte" + sep_ + "Entw&APw-rfe");
  auto uids = append(from, {message("a", "1"), message("b", "2"), message("c", "3")});
  ASSERT_EQ(uids.size(), 3u);

  // Maps each UID to its set of flags, read over a new login. EXAMINE opens the folder read-only,
  // so looking does not change what is being checked, and sets make the order of the flags
  // irrelevant.
  auto flags_of = [&](const std::string& folder) {
    std::map<std::string, std::set<std::string>> out;
    auto s = login();
    if (!s) return out;
    auto box = harness::run(s->examine(folder));
    EXPECT_TRUE(box);
    // An empty folder has nothing to fetch, so the empty map is returned before the range 1:* is
    // asked for.
    if (!box || box->exists == 0) return out;
    auto all = platform::imap::SequenceSet::parse("1:*");
    auto got = harness::run(s->uid_fetch(*all, "(UID FLAGS)"));
    EXPECT_TRUE(got);
    if (!got) return out;
    for (const auto& m : *got) {
      auto f = m.flags.value_or(std::vector<std::string>{});
      out[std::to_string(m.uid.value_or(0))] = std::set<std::string>(f.begin(), f.end());
    }
    return out;
  };

  // The first and third message are marked and the second is left out, so a command that marked
  // the whole folder would be noticed.
  ASSERT_TRUE(harness::run(commands::set_read(state_, account_.id, from, {uids[0], uids[2]}, true)));
  ASSERT_TRUE(harness::run(commands::set_flag(state_, account_.id, from, {uids[1]}, 5)));  // purple: bits 0 and 2
  auto flags = flags_of(from);
  EXPECT_TRUE(flags[uids[0]].contains("\\Seen"));
  EXPECT_FALSE(flags[uids[1]].contains("\\Seen"));
  EXPECT_TRUE(flags[uids[2]].contains("\\Seen"));
  // The colour 5 is binary 101, hence the keywords for bits 0 and 2 beside \Flagged. The whole set
  // is compared, so a stray keyword for bit 1 would fail the test.
  EXPECT_EQ(flags[uids[1]], (std::set<std::string>{"\\Flagged", "$MailFlagBit0", "$MailFlagBit2"}));

  ASSERT_TRUE(harness::run(commands::move_messages(state_, account_.id, from, {uids[1]}, to)));
  // With a target folder, deleting moves the message there; with none, as in the next call, it is
  // removed for good. So of the three messages one is moved, one is deleted into the target and
  // one vanishes, which leaves 0 here and 2 there.
  ASSERT_TRUE(
      harness::run(commands::delete_messages(state_, account_.id, from, {uids[0]}, std::optional<std::string>(to))));
  ASSERT_TRUE(harness::run(commands::delete_messages(state_, account_.id, from, {uids[2]}, std::nullopt)));
  EXPECT_EQ(count(from), 0u);
  EXPECT_EQ(count(to), 2u);
  // The moved message kept its colour.
  auto moved = flags_of(to);
  // A message gets a new UID in the folder it is moved to, so it cannot be looked up by uids[1];
  // the pair of colour keywords identifies it instead.
  bool purple = false;
  for (const auto& [uid, f] : moved) purple = purple || (f.contains("$MailFlagBit0") && f.contains("$MailFlagBit2"));
  EXPECT_TRUE(purple);

  // Emptying the nested folder leaves its parent's other child alone.
  append(from, {message("d", "4")});
  // Both folders share the same parent and hold messages at this point, so the counts show that
  // only the named one is emptied.
  ASSERT_TRUE(harness::run(commands::empty_folder(state_, account_.id, to)));
  EXPECT_EQ(count(to), 0u);
  EXPECT_EQ(count(from), 1u);
}

// Runs every DovecotFolders test twice, once for each delimiter. The names are spelled out because
// gtest accepts only letters, digits and underscores in them, which rules out "/" and "."
// themselves.
INSTANTIATE_TEST_SUITE_P(Delimiters, DovecotFolders, ::testing::Values("/", "."), [](const auto& info) {
  return info.param == "/" ? std::string("Slash") : std::string("Dot");
});

// ---- Microsoft Graph ----

class GraphFolders : public ::testing::Test {
protected:
  // One fake server serves the whole suite, and its certificate authority is added as a trusted
  // root before the first test connects.
  static void SetUpTestSuite() {
    fake_ = new graphtest::GraphFake();
    ASSERT_TRUE(platform::tls::add_test_root(fake_->ca_pem()));
  }
  static void TearDownTestSuite() { delete fake_; }

  // The tuning has to be complete before it is handed over: the service cache receives a copy, so
  // a later change to tuning_ would not reach the commands.
  void SetUp() override {
    static std::atomic<int> n{0};
    account_ = graphtest::microsoft_account("graph-folders-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    ASSERT_TRUE(graphtest::store_fresh_tokens(account_.id));
    state_.accounts = {account_};
    state_.cache_root = cache_dir_.path();
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    // Replaces waiting with a coroutine that returns at once, so a pause between requests costs
    // the tests no time.
    tuning_.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; };
    services::service_cache(state_).graph_tuning = std::make_shared<graph::Tuning>(tuning_);
    recent_ = recent::RecentAddresses::make();
  }
  void TearDown() override { credentials::delete_entry(account_.id); }

  // "METHOD path body" of every request, the /v1.0 prefix left out, in arrival order.
  std::vector<std::string> requests() {
    // The counts in the tests rely on script() starting a new log: after a second script they
    // expect only the requests made since.
    std::vector<std::string> out;
    for (const auto& r : fake_->log()) {
      // "/v1.0" is five characters long, so substr(5) turns /v1.0/me/next into /me/next.
      std::string line = r.method + " " + r.path.substr(5);
      if (!r.body.empty()) line += " " + r.body;
      out.push_back(line);
    }
    return out;
  }

  // The parent folder is deliberately a different one from the folder searched, so the test can
  // tell which of the two ends up in folder_id.
  static Value message(const std::string& id, const std::string& subject) {
    Value m = Value::parse(R"({"from": {"emailAddress": {"name": "Ann", "address": "ann@example.net"}},
                              "isRead": false, "hasAttachments": true, "parentFolderId": "elsewhere"})");
    m["id"] = id;
    m["subject"] = subject;
    // Received now, so the correspondent counts as recent.
    std::time_t now = std::time(nullptr);
    // The time is written in UTC to match the Z at the end. The text is 20 characters and a
    // terminating NUL, well within the buffer of 32.
    std::tm utc{};
    gmtime_r(&now, &utc);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", &utc);
    m["receivedDateTime"] = date;
    return m;
  }

  // Static because the suite's tests share it: set in SetUpTestSuite, deleted in
  // TearDownTestSuite.
  static graphtest::GraphFake* fake_;
  peers::TempDir cache_dir_{"larkpost-graph-folders"};
  core::AccountConfig account_;
  core::AppState state_;
  graph::Tuning tuning_;
  std::shared_ptr<recent::RecentAddresses> recent_;
};

graphtest::GraphFake* GraphFolders::fake_ = nullptr;

// The space in the folder id becomes %20 because it is part of the path, while a space in the
// search term, being in the query string, becomes a plus sign.
const std::string kSearchPath =
    "/v1.0/me/mailFolders/in%20box/messages?$select=" + std::string(graph::SUMMARY_FIELDS) + "&$top=100&$search=";

// The fake offers a next link, but a search is answered from the first page alone; the request
// count and has_more both check that.
TEST_F(GraphFolders, SearchIsOneRequestWithTheTermQuotedAndEncoded) {
  Value answer = Value::object();
  answer["value"] = Value::array();
  answer["value"].push_back(message("m2", "second"));
  answer["value"].push_back(message("m1", "first"));
  answer["@odata.nextLink"] = fake_->base() + "/me/next";
  Value routes = Value::object();
  // The key is the method and full path as sent, and the value is the list of answers for it. The
  // quotes inside the query are gone and one pair surrounds the whole term, so a different
  // encoding would not match the route.
  routes["GET " + kSearchPath + "%22say+hi+caf%C3%A9%22"] = Value::array({Value{{"status", 200}, {"json", answer}}});
  fake_->script(routes);
  auto page =
      harness::run(commands::search_messages(state_, *recent_, account_.id, "in box", "say \"hi\" caf\xC3\xA9"));
  ASSERT_TRUE(page) << page.error().to_string();
  EXPECT_EQ(requests().size(), 1u);  // no next page
  ASSERT_EQ(page->messages.size(), 2u);
  EXPECT_EQ(page->messages[0].id, "m2");
  EXPECT_EQ(page->messages[1].id, "m1");
  // The folder comes from the message's own parentFolderId and not from the folder that was
  // searched.
  EXPECT_EQ(page->messages[0].folder_id, "elsewhere");
  EXPECT_TRUE(page->messages[0].has_attachments);
  // The message is marked as having attachments, yet the names stay empty: the single request
  // brings none and no second one is made for them.
  EXPECT_TRUE(page->messages[0].attachment_names.empty());
  // Here total is the number of messages in the answer, although the next link says there are
  // more. The IMAP search, by contrast, counts the hits it leaves out.
  EXPECT_EQ(page->total, 2u);
  EXPECT_FALSE(page->has_more);
  EXPECT_FALSE(page->sync);
  {
    std::lock_guard lock(recent_->entries_mutex);
    EXPECT_TRUE(recent_->entries[account_.id].contains("ann@example.net"));
  }

  // A line break is harmless in a URL: it is sent encoded, like any other byte.
  routes = Value::object();
  routes["GET " + kSearchPath + "%22a%0Ab%22"] =
      Value::array({Value{{"status", 200}, {"json", {{"value", Value::array()}}}}});
  fake_->script(routes);
  auto lines = harness::run(commands::search_messages(state_, *recent_, account_.id, "in box", "a\nb"));
  ASSERT_TRUE(lines) << lines.error().to_string();
  EXPECT_TRUE(lines->messages.empty());
}

TEST_F(GraphFolders, SearchErrorsAreTheAnswer) {
  Value routes = Value::object();
  // The query of two double quotes loses both and is sent as an empty phrase, %22%22. It is not
  // refused locally; the service's own message becomes the answer.
  routes["GET " + kSearchPath + "%22%22"] = Value::parse(
      R"([{"status": 400, "json": {"error": {"code": "BadRequest", "message": "Invalid search request."}}}])");
  routes["GET " + kSearchPath + "%22x%22"] = Value::parse(R"([{"status": 200, "json": {"items": []}}])");
  fake_->script(routes);
  auto empty = harness::run(commands::search_messages(state_, *recent_, account_.id, "in box", "\"\""));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().to_string(), "Microsoft Graph (400 Bad Request): Invalid search request.");
  // A 200 answer without "value" is an error too and not read as an empty result, so a changed
  // response format does not look like "nothing found".
  auto shapeless = harness::run(commands::search_messages(state_, *recent_, account_.id, "in box", "x"));
  ASSERT_FALSE(shapeless);
  EXPECT_EQ(shapeless.error().to_string(), "missing field `value`");
}

// An id page of `n` ids named prefix0.., with a next link when given.
Value id_page(const std::string& prefix, int n, std::optional<std::string> next = std::nullopt) {
  Value page = Value::object();
  page["value"] = Value::array();
  // With n = 0 the array stays empty but is still present, which a page needs to be readable.
  for (int i = 0; i < n; ++i) page["value"].push_back(Value{{"id", prefix + std::to_string(i)}});
  if (next) page["@odata.nextLink"] = *next;
  return page;
}

TEST_F(GraphFolders, EmptyFolderCollectsEveryPageThenDeletesTenAtATime) {
  // The slash in the folder id junk/1 is sent as %2F; unencoded it would split the id into two
  // path segments.
  const std::string first = "GET /v1.0/me/mailFolders/junk%2F1/messages?$select=id&$top=500";
  Value routes = Value::object();
  // 12 and 13 ids make 25, deleted in batches of 10, 10 and 5. The second batch holds a10, a11 and
  // b0 to b7, so the batches are cut from the joined list and not page by page.
  routes[first] = Value::array({Value{{"status", 200}, {"json", id_page("a", 12, fake_->base() + "/me/page2?x=1")}}});
  routes["GET /v1.0/me/page2?x=1"] = Value::array({Value{{"status", 200}, {"json", id_page("b", 13)}}});
  for (int i = 0; i < 12; ++i)
    routes["DELETE /v1.0/me/messages/a" + std::to_string(i)] = Value::parse(R"([{"status": 204, "body": ""}])");
  for (int i = 0; i < 13; ++i)
    routes["DELETE /v1.0/me/messages/b" + std::to_string(i)] = Value::parse(R"([{"status": 204, "body": ""}])");
  fake_->script(routes);
  auto done = harness::run(commands::empty_folder(state_, account_.id, "junk/1"));
  ASSERT_TRUE(done) << done.error().to_string();
  auto log = requests();
  ASSERT_EQ(log.size(), 2u + 25u);
  // The first four characters are "GET " and the next five "/v1.0", so joining substr(0, 4) and
  // substr(9) gives the route in the form requests() uses.
  EXPECT_EQ(log[0], first.substr(0, 4) + first.substr(9));
  EXPECT_EQ(log[1], "GET /me/page2?x=1");
  // Batches in order: every DELETE of a batch comes before any of the next.
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.push_back("a" + std::to_string(i));
  for (int i = 0; i < 13; ++i) expected.push_back("b" + std::to_string(i));
  // Requests within a batch may arrive in a different order, so each group of ten is compared as a
  // set. Batch 1, for example, covers ids 10 to 19, which are log entries 12 to 21 after the two
  // GETs.
  for (std::size_t batch = 0; batch * 10 < expected.size(); ++batch) {
    std::set<std::string> want, got;
    // The upper bound is cut to the list's size for the last batch, which ends at 25 instead of
    // 30.
    for (std::size_t i = batch * 10; i < std::min(expected.size(), batch * 10 + 10); ++i) {
      want.insert("DELETE /me/messages/" + expected[i]);
      got.insert(log[2 + i]);
    }
    EXPECT_EQ(got, want) << "batch " << batch;
  }
}

TEST_F(GraphFolders, EmptyFolderStopsAtTheFirstFailingBatchAndDeletesNothingWhenListingFails) {
  const std::string first = "GET /v1.0/me/mailFolders/trash/messages?$select=id&$top=500";
  Value routes = Value::object();
  routes[first] = Value::array({Value{{"status", 200}, {"json", id_page("m", 25)}}});
  // m12 gets no route, and the fake answers an unknown path with 404. The batches are m0 to m9,
  // m10 to m19 and m20 to m24, so the failure falls in the middle one.
  for (int i = 0; i < 25; ++i)
    if (i != 12)
      routes["DELETE /v1.0/me/messages/m" + std::to_string(i)] = Value::parse(R"([{"status": 204, "body": ""}])");
  fake_->script(routes);  // m12, the third of the second batch, is not found
  auto done = harness::run(commands::empty_folder(state_, account_.id, "trash"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(),
            "Microsoft Graph (404 Not Found): The specified object was not found in the store.");
  auto log = requests();
  // One GET and two full batches: the other requests of the failing batch are still sent, so
  // messages after m12 may be gone although the command reports an error.
  ASSERT_EQ(log.size(), 1u + 20u);  // the third batch is never sent
  std::set<std::string> deleted(log.begin() + 1, log.end());
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(deleted.contains("DELETE /me/messages/m" + std::to_string(i))) << i;

  // The second id page fails: nothing is deleted.
  routes = Value::object();
  // The first page is good and names three messages, yet no DELETE follows. Ids are collected from
  // every page before the first deletion, so a listing that breaks off leaves the folder
  // untouched.
  routes[first] = Value::array({Value{{"status", 200}, {"json", id_page("m", 3, fake_->base() + "/me/p2")}}});
  routes["GET /v1.0/me/p2"] = Value::parse(R"([{"status": 500, "json": {"error": {"message": "Server busy"}}}])");
  fake_->script(routes);
  auto listing = harness::run(commands::empty_folder(state_, account_.id, "trash"));
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().to_string(), "Microsoft Graph (500 Internal Server Error): Server busy");
  // Exactly the two GETs: the 500 is reported at once and the page is not asked for again.
  EXPECT_EQ(requests().size(), 2u);

  // An unreadable id page: nothing is deleted either.
  routes = Value::object();
  // The first entry has an id and could be deleted, but the second has none, so the page is
  // rejected as a whole.
  routes[first] = Value::parse(R"([{"status": 200, "json": {"value": [{"id": "a"}, {"subject": "b"}]}}])");
  fake_->script(routes);
  auto unreadable = harness::run(commands::empty_folder(state_, account_.id, "trash"));
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(), "missing field `id`");
  EXPECT_EQ(requests().size(), 1u);

  // No messages: one GET, no DELETE.
  routes = Value::object();
  routes[first] = Value::array({Value{{"status", 200}, {"json", id_page("m", 0)}}});
  fake_->script(routes);
  // An empty folder counts as success, as it does over IMAP.
  EXPECT_TRUE(harness::run(commands::empty_folder(state_, account_.id, "trash")));
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(GraphFolders, CreateFolderPostsTheTrimmedNameAtTheTopOrUnderTheParent) {
  Value routes = Value::object();
  // The answer's displayName differs from the requested name on purpose: the command must return
  // the trimmed name it sent, "Receipts", and take only the id from the answer.
  routes["POST /v1.0/me/mailFolders"] =
      Value::parse(R"([{"status": 201, "json": {"id": "new-1", "displayName": "x"}}])");
  // The plus and equals signs in the parent's id are percent-encoded, so they reach the service as
  // part of the id. The answer has no id, which the second call below relies on.
  routes["POST /v1.0/me/mailFolders/par%2Bent%3D/childFolders"] =
      Value::parse(R"([{"status": 201, "json": {"displayName": "x"}}])");
  fake_->script(routes);
  auto top = harness::run(commands::create_folder(state_, account_.id, " Receipts\t", std::nullopt));
  ASSERT_TRUE(top) << top.error().to_string();
  EXPECT_EQ(top->id, "new-1");
  EXPECT_EQ(top->name, "Receipts");
  EXPECT_EQ(top->depth, 0u);
  EXPECT_FALSE(top->role);
  EXPECT_EQ(top->unread, 0u);
  EXPECT_TRUE(top->selectable);
  // Without an id in the answer: no error, an empty id; depth 0 inside a parent too.
  auto inner = harness::run(commands::create_folder(state_, account_.id, "Caf\xC3\xA9 \"1\"", std::string("par+ent=")));
  ASSERT_TRUE(inner) << inner.error().to_string();
  EXPECT_EQ(inner->id, "");
  EXPECT_EQ(inner->depth, 0u);
  // The raw log is used here because the bodies are parsed and compared as JSON, so spacing and
  // escaping style do not matter. The second body shows that quotes in a name survive.
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Value::parse(log[0].body), Value::parse(R"({"displayName": "Receipts"})"));
  EXPECT_EQ(Value::parse(log[1].body), Value::parse("{\"displayName\": \"Caf\xC3\xA9 \\\"1\\\"\"}"));

  routes = Value::object();
  // A folder that already exists is an error on this path and the service's message is passed on,
  // whereas the IMAP path answers as if the folder had just been made.
  routes["POST /v1.0/me/mailFolders"] = Value::parse(
      R"([{"status": 409, "json": {"error": {"code": "ErrorFolderExists", "message": "A folder with the specified name already exists."}}}])");
  fake_->script(routes);
  auto exists = harness::run(commands::create_folder(state_, account_.id, "Receipts", std::nullopt));
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().to_string(),
            "Microsoft Graph (409 Conflict): A folder with the specified name already exists.");
}

}  // namespace
