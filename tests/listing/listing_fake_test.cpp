// Message and folder listing against scripted IMAP servers: the exact commands of the incremental
// path, preview groups, a Gmail-style tree, failing STATUS and broken modified UTF-7, plus the
// pure rules (UIDs, page arithmetic, cached-page reuse, name decoding) as tables.

#include <gtest/gtest.h>

#include "imap/fake_server.hpp"
#include "imap/folders.hpp"
#include "imap/listing.hpp"
#include "imap/mailbox_ops.hpp"
#include "platform/json/json.hpp"

namespace {

using cache::Folder;
using cache::FolderRole;
using cache::MessagePage;
using cache::MessageSummary;
using fake::C;
using fake::S;
using platform::imap::Session;

// The scripts compare commands as text, so the items must stand here in the order the client sends
// them. PEEK makes the server return the header without setting \Seen on the message.
constexpr const char* kHeaderItems = "(UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])";
// The structure decides which preview fetch the client sends: a lone text/plain part is asked for
// with BODY.PEEK[1]<0.4096>, a lone text/html part with BODY.PEEK[1]<0.48000>.
constexpr const char* kPlain = R"(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" 5 1 NIL NIL NIL NIL))";
constexpr const char* kHtml = R"(("TEXT" "HTML" ("CHARSET" "utf-8") NIL NIL "7BIT" 12 1 NIL NIL NIL NIL))";

// An IMAP literal gives its byte count first, so the reader knows where it ends whatever bytes it
// holds: "hello" becomes {5}, a line break, then hello.
std::string literal(const std::string& s) { return "{" + std::to_string(s.size()) + "}\r\n" + s; }

// One FETCH answer of the header items.
std::string header_fetch(std::uint32_t seq, std::uint32_t uid, const std::string& structure,
                         const std::string& flags = "") {
  // The subject is "m" and the UID, while cached rows say "cached" and the UID. That lets a test
  // tell a row built from this answer from one kept out of the cache.
  std::string header = "From: Ann <ann@example.org>\r\nSubject: m" + std::to_string(uid) +
                       "\r\nDate: Mon, 1 Jan 2024 10:00:00 +0000\r\n\r\n";
  return "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(uid) + " FLAGS (" + flags +
         ") INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" BODYSTRUCTURE " + structure + " BODY[HEADER] " +
         literal(header) + ")\r\n";
}

// Plays body against the scripted server and hands its result back out of the coroutine through
// out. Whatever the body returns, the test fails if the transcript reports a mismatch or did not
// finish, so a script checks the commands sent as well as the outcome.
template <class T>
T run_on(std::vector<fake::Step> steps, std::function<boost::asio::awaitable<T>(Session&)> body,
         fake::Transcript* transcript = nullptr) {
  std::optional<T> out;
  // A client that waits for an answer the script does not give fails after a while instead of
  // hanging the test.
  auto limited = [](std::unique_ptr<platform::imap::ByteStream> inner) {
    return platform::imap::with_read_limit(std::move(inner), std::chrono::seconds(5), nullptr);
  };
  auto t = fake::run(
      std::move(steps), [&](Session& s) -> boost::asio::awaitable<void> { out = co_await body(s); }, limited);
  EXPECT_EQ(t.mismatch, "");
  EXPECT_TRUE(t.finished);
  if (transcript) *transcript = t;
  return std::move(*out);
}

// The id is the UID in decimal, as a listing gives it. An empty subject is replaced by "cached 49"
// for UID 49, and the row starts out unread, so a \Seen in a flags answer shows as a change.
MessageSummary summary(std::uint32_t uid, std::string subject = "") {
  MessageSummary s;
  s.id = std::to_string(uid);
  s.folder_id = "INBOX";
  s.subject = subject.empty() ? "cached " + std::to_string(uid) : subject;
  s.unread = true;
  return s;
}

// Builds a page newest first, so the row of a UID sits at index high - uid: in cached_page(40, 49,
// 60) UID 41 is messages[8]. low must be at least 1, because u is unsigned and the loop would not
// end at 0.
MessagePage cached_page(std::uint32_t low, std::uint32_t high, std::optional<std::uint32_t> uid_next) {
  MessagePage p;
  for (std::uint32_t u = high; u >= low; --u) p.messages.push_back(summary(u));
  p.total = 100;
  // UIDVALIDITY 7 is also the default of select_answer, so this page counts as reusable unless a
  // test passes another value there. uid_next is the marker from which new mail is asked for.
  p.sync = cache::SyncState{7, uid_next};
  return p;
}

std::vector<std::string> ids(const MessagePage& p) {
  std::vector<std::string> out;
  for (const auto& m : p.messages) out.push_back(m.id);
  return out;
}

// The closing line carries the tag a1, so this answer fits only a SELECT that is the first command
// of its session.
std::string select_answer(std::uint32_t exists, std::uint32_t uid_next, std::uint32_t uid_validity = 7) {
  return "* " + std::to_string(exists) + " EXISTS\r\n* OK [UIDVALIDITY " + std::to_string(uid_validity) +
         "] UIDs valid\r\n* OK [UIDNEXT " + std::to_string(uid_next) +
         "] Predicted next UID\r\na1 OK [READ-WRITE] Select completed\r\n";
}

// ---- the rules ----

TEST(ParseUid, StrictUnsigned32BitDecimal) {
  // One leading plus and leading zeros are accepted, but no minus, blank or trailing letter.
  // 4294967295 is the largest 32-bit value and passes; 4294967296 is one more and is refused
  // instead of wrapping to 0.
  struct Case {
    const char* text;
    std::optional<std::uint32_t> uid;
  } cases[] = {
      {"42", 42},
      {"+7", 7},
      {"0", 0},
      {"4294967295", 4294967295u},
      {"4294967296", {}},
      {"-1", {}},
      {"", {}},
      {"+", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1a", {}},
      {"AAMkAD=", {}},
      {"00012", 12},
      {"++1", {}},
      {"99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(imap::parse_uid(c.text), c.uid) << c.text;
}

TEST(PageRange, PositionsOfOnePage) {
  // Positions count from 1 at the oldest message, so a page ends at exists - offset and starts
  // limit - 1 below that, but not below 1. With 120, 69, 50 the end is 51 and the start 2; with
  // offset 70 they are 50 and 1. A limit of 0 counts as 1, and the rows with 4294967295 show that
  // the arithmetic does not wrap.
  struct Case {
    std::uint32_t exists, offset, limit, start, end;
  } cases[] = {
      {120, 0, 50, 71, 120}, {120, 100, 50, 1, 20},     {120, 0, 0, 120, 120},
      {120, 119, 50, 1, 1},  {120, 70, 50, 1, 50},      {120, 69, 50, 2, 51},
      {1, 0, 1, 1, 1},       {5, 0, 4294967295u, 1, 5}, {4294967295u, 0, 1, 4294967295u, 4294967295u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(imap::page_range(c.exists, c.offset, c.limit), (imap::PageRange{c.start, c.end}))
        << c.exists << " " << c.offset << " " << c.limit;
}

TEST(ReusableCachedPage, OnlyAFirstPageWithTheSameUidValidity) {
  // The other pages are copies of this one with a single thing taken away, so each refusal in the
  // table has one cause. no_validity keeps its UIDNEXT, which shows that a marker without
  // UIDVALIDITY is not enough.
  MessagePage good = cached_page(40, 49, 60);
  MessagePage empty = good;
  empty.messages.clear();
  MessagePage no_sync = good;
  no_sync.sync.reset();
  MessagePage no_validity = good;
  no_validity.sync->uid_validity.reset();
  struct Case {
    const char* name;
    std::optional<MessagePage> page;
    std::uint32_t offset;
    std::optional<std::uint32_t> mailbox;
    bool kept;
  } cases[] = {
      {"reusable", good, 0, 7, true},
      {"no page", std::nullopt, 0, 7, false},
      {"offset", good, 50, 7, false},
      {"empty", empty, 0, 7, false},
      {"no marker", no_sync, 0, 7, false},
      {"marker without validity", no_validity, 0, 7, false},
      {"mailbox without validity", good, 0, std::nullopt, false},
      {"other validity", good, 0, 8, false},
  };
  for (const auto& c : cases) {
    auto kept = imap::reusable_cached_page(c.page, c.offset, c.mailbox);
    EXPECT_EQ(kept.has_value(), c.kept) << c.name;
    if (kept) {
      // A page that may be reused comes back unchanged; bringing its flags and rows up to date is
      // left to the listing.
      EXPECT_EQ(*kept, *c.page) << c.name;
    }
  }
}

TEST(CachedUids, IdsThatAreNotUidsAreLeftOut) {
  // The four ids are 9, AAMk-graph, 12 and +5. The one that is no number is skipped, the order of
  // the rest stays, and "+5" counts as 5 because parse_uid takes a leading plus.
  std::vector<MessageSummary> list{summary(9), summary(3), summary(12)};
  list[1].id = "AAMk-graph";
  list.push_back(summary(1));
  list.back().id = "+5";
  EXPECT_EQ(imap::cached_uids(list), (std::vector<std::uint32_t>{9, 12, 5}));
}

TEST(FolderNames, ModifiedUtf7DecodedPieceByPiece) {
  // A piece between "&" and "-" is base64 of UTF-16 code units, with "," in place of "/". "APw"
  // gives the 18 bits 000000 001111 110000: the first 16 are U+00FC, the ü, and the two spare bits
  // are zero. "APx" ends in 110001, so a spare bit is set and the piece stays as it was sent. A
  // piece that fails does not keep its neighbours from being decoded.
  struct Case {
    const char* sent;
    const char* shown;
  } cases[] = {
      {"Entw&APw-rfe", "Entwürfe"},
      {"Tom &- Jerry", "Tom & Jerry"},
      {"&Zz*-x", "&Zz*-x"},  // not base64: kept as sent
      {"&AGEAYgBj-", "abc"},
      {"&ZeVnLIqe-", "日本語"},
      {"&2D3eAA-", "\xF0\x9F\x98\x80"},     // a surrogate pair
      {"&2D0-", "&2D0-"},                   // a lone high surrogate
      {"&3gA-", "&3gA-"},                   // a lone low surrogate
      {"&APw", "ü"},                        // no closing "-"
      {"&APx-", "&APx-"},                   // spare bits not zero
      {"&AP,-", "&AP,-"},                   // "," read as "/", bad bits: kept with ","
      {"&APw=-", "ü"},                      // trailing "=" ignored
      {"a&APw-b&Zz*-c&-d", "aüb&Zz*-c&d"},  // one bad piece, the others decoded
      {"&A-", "&A-"},                       // one base64 letter is no byte
      {"&AGEA-", "a"},                      // a last odd byte ignored
      {"plain", "plain"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(imap::decode_folder_name(c.sent), c.shown) << c.sent;
}

TEST(FolderNames, HostileLengthsDecodeInOnePass) {
  // None of these ampersands opens a valid piece, so the name comes back unchanged. A decoder that
  // scanned to the end of the text again for each of them would need quadratic time.
  std::string many_amps(200000, '&');
  EXPECT_EQ(imap::decode_folder_name(many_amps), many_amps);
  // 400000 letters of 6 bits make 300000 bytes, and two bytes make one UTF-16 unit. U+0000 takes a
  // single byte in UTF-8, hence the 150000 zero bytes expected.
  std::string long_shift = "&" + std::string(400000, 'A') + "-";
  EXPECT_EQ(imap::decode_folder_name(long_shift), std::string(150000, '\0'));  // 150000 units of U+0000
}

TEST(FolderRoles, WholeNamesInAnyCase) {
  // Names match in any letter case but as a whole: a path such as "INBOX/Archive" or a trailing
  // blank gives no role. Cutting a path down to its last part first would change which folders get
  // one.
  EXPECT_EQ(imap::name_role("Sent Items"), FolderRole::Sent);
  EXPECT_EQ(imap::name_role("JUNK E-MAIL"), FolderRole::Junk);
  EXPECT_EQ(imap::name_role("bin"), FolderRole::Trash);
  EXPECT_EQ(imap::name_role("Archives"), FolderRole::Archive);
  EXPECT_EQ(imap::name_role("INBOX/Archive"), std::nullopt);
  EXPECT_EQ(imap::name_role("Sent "), std::nullopt);
  platform::imap::ListEntry e;
  e.attributes = {"\\HasNoChildren", "\\sent", "\\Junk"};
  EXPECT_EQ(imap::attribute_role(e), FolderRole::Junk);  // the last one
}

// ---- the incremental path ----

// ---- the flags fetch sent along with the SELECT ----

// The SELECT and the flags fetch of the cached range, as the client sends them.
const std::string kSelectAndFlags = "a1 SELECT \"INBOX\"\r\na2 UID FETCH 40:49 (UID FLAGS)\r\n";

std::string flags_of_40_to_49() {
  // 41 alone is marked \Seen, so a test can see that flags reach the right row. The sequence
  // numbers merely repeat the UIDs and differ from the positions in uids_of_91_to_100, so the
  // expected pages rest on the UIDs.
  std::string out;
  for (std::uint32_t u = 40; u <= 49; ++u)
    out += "* " + std::to_string(u) + " FETCH (UID " + std::to_string(u) + " FLAGS (" + (u == 41 ? "\\Seen" : "") +
           "))\r\n";
  return out;
}

// The flags answer for UIDs 40 to 49, all seen, with 45 expunged meanwhile.
std::string seen_flags_without_45() {
  // Each row has the sequence number 1, so the UID is what tells them apart. Leaving out 45 takes
  // one of the ten cached rows away, which leaves a page of limit 10 one short and makes the
  // listing refill it.
  std::string out;
  for (std::uint32_t u = 40; u <= 49; ++u)
    if (u != 45) out += "* 1 FETCH (UID " + std::to_string(u) + " FLAGS (\\Seen))\r\n";
  return out;
}

// The UIDs of positions 91 to 100 once 45 is gone: 39 comes into the page.
std::string uids_of_91_to_100() {
  std::string out;
  // Ten UIDs for the ten positions 91 to 100. Nine of them are already in the cached page, so 39
  // is the one whose header the refill still has to fetch.
  const std::uint32_t uids[] = {39, 40, 41, 42, 43, 44, 46, 47, 48, 49};
  for (std::uint32_t i = 0; i < 10; ++i)
    out += "* " + std::to_string(91 + i) + " FETCH (UID " + std::to_string(uids[i]) + ")\r\n";
  return out;
}

std::string listed(std::vector<fake::Step> steps, std::optional<MessagePage> cached, std::uint32_t limit = 10) {
  // Returns the page as compact JSON or the error as its sentence, so one string comparison covers
  // the whole page, or tells success from failure. The default limit of 10 is the size of
  // cached_page(40, 49, 60). Capturing by reference is sound because run_on has finished the
  // coroutine before this function returns.
  return run_on<std::string>(std::move(steps), [&](Session& s) -> boost::asio::awaitable<std::string> {
    auto p = co_await imap::list_messages(s, "INBOX", 0, limit, cached);
    co_return p ? platform::json::to_compact(*p) : p.error().to_string();
  });
}

TEST(PipelinedListing, TheFlagsFetchGoesOutWithTheSelect) {
  std::vector<fake::Step> steps{
      C(kSelectAndFlags),
      S(select_answer(100, 50) + flags_of_40_to_49() + "a2 OK Fetch completed\r\n"),
  };
  // Starts from the cached page and applies the changes the answer brings: 41 is read, more
  // messages exist because 100 exceeds 10, and the marker follows the SELECT. UIDNEXT 50 does not
  // pass the cached marker of 60, so no fetch for new mail follows and the script ends after the
  // flags.
  MessagePage want = cached_page(40, 49, 60);
  want.messages[8].unread = false;  // 41
  want.has_more = true;
  want.sync = cache::SyncState{7, 50};
  EXPECT_EQ(listed(steps, cached_page(40, 49, 60)), platform::json::to_compact(want));
}

// A cached page of another UIDVALIDITY: the flags fetched with the SELECT are dropped and the page
// is the one a listing without a cached page gives.
TEST(PipelinedListing, AnotherUidValidityListsAsWithoutACachedPage) {
  // Scripts the same listing with and without the flags fetch beside the SELECT. That fetch uses
  // up the tag a2, so each later command is numbered one higher: tag(2) is a3 when pipelined and
  // a2 otherwise.
  auto steps = [](bool pipelined) {
    auto tag = [&](int n) { return "a" + std::to_string(pipelined ? n + 1 : n); };
    std::vector<fake::Step> out;
    if (pipelined) {
      out.push_back(C(kSelectAndFlags));
      // The 8 is the UIDVALIDITY and differs from the 7 of the cached page. The cached UIDs
      // therefore say nothing about this folder, and the flags fetched for 40:49 may belong to
      // other messages.
      out.push_back(S(select_answer(100, 72, 8) + flags_of_40_to_49() + "a2 OK Fetch completed\r\n"));
    } else {
      out.push_back(C("a1 SELECT \"INBOX\"\r\n"));
      out.push_back(S(select_answer(100, 72, 8)));
    }
    // A limit of 2 in a folder of 100 gives the positions 99 to 100.
    out.push_back(C(tag(2) + " FETCH 99:100 " + kHeaderItems + "\r\n"));
    out.push_back(S(header_fetch(99, 70, kPlain) + header_fetch(100, 71, kPlain, "\\Seen") + tag(2) + " OK done\r\n"));
    out.push_back(C(tag(3) + " UID FETCH 70,71 (UID BODY.PEEK[1]<0.4096>)\r\n"));
    out.push_back(S("* 99 FETCH (UID 70 BODY[1]<0> {5}\r\nhello)\r\n* 100 FETCH (UID 71 BODY[1]<0> {5}\r\nworld)\r\n" +
                    tag(3) + " OK done\r\n"));
    return out;
  };
  const std::string without_cache = listed(steps(false), std::nullopt, 2);
  // Makes sure that the reference is a real page. Two listings failing with the same sentence
  // would also satisfy the comparison that follows.
  EXPECT_NE(without_cache.find("\"id\":\"71\""), std::string::npos) << without_cache;
  EXPECT_EQ(listed(steps(true), cached_page(40, 49, 60), 2), without_cache);
}

// The flags fetch that went along with the SELECT may bring news of a message expunged since: a
// cached page of another UIDVALIDITY is then listed from the positions as they are now.
TEST(PipelinedListing, AnotherUidValidityListsThePositionsLeftAfterAnExpunge) {
  // The SELECT counted 100 messages and the EXPUNGE takes one away, so the last two positions are
  // 98 and 99. Asking for 99:100 as counted by the SELECT would name a position that no longer
  // exists.
  std::vector<fake::Step> steps{
      C(kSelectAndFlags),
      S(select_answer(100, 72, 8) + flags_of_40_to_49() + "* 3 EXPUNGE\r\na2 OK Fetch completed\r\n"),
      C(std::string("a3 FETCH 98:99 ") + kHeaderItems + "\r\n"),
      S(header_fetch(98, 70, kPlain) + header_fetch(99, 71, kPlain) + "a3 OK done\r\n"),
      C("a4 UID FETCH 70,71 (UID BODY.PEEK[1]<0.4096>)\r\n"),
      S("* 98 FETCH (UID 70 BODY[1]<0> {5}\r\nhello)\r\n* 99 FETCH (UID 71 BODY[1]<0> {5}\r\nworld)\r\na4 OK done\r\n"),
  };
  const std::string page = listed(steps, cached_page(40, 49, 60), 2);
  EXPECT_NE(page.find("\"id\":\"71\""), std::string::npos) << page;
  EXPECT_NE(page.find("\"total\":99,"), std::string::npos) << page;
}

// Whatever refuses either command of the pair, the listing fails with the sentence of the
// command that failed, as when they went one at a time; a refused flags fetch is asked once more
// on its own first.
TEST(PipelinedListing, RefusalsGiveTheSentencesOfOneCommandAtATime) {
  // The second try takes the next tag, a3, and repeats the command of a2 unchanged.
  const std::string again = "a3 UID FETCH 40:49 (UID FLAGS)\r\n";
  // When the SELECT fails, the server refuses the flags fetch too, since no folder is open. The
  // sentence expected is the one for a1, not "No mailbox selected", and no second try follows.
  // After a hang-up there is no second try either, because the connection is gone.
  struct Case {
    const char* name;
    std::vector<fake::Step> answer;
    std::string error;
  } cases[] = {
      {"SELECT refused",
       {S("a1 NO [NONEXISTENT] Mailbox doesn't exist: INBOX\r\na2 BAD No mailbox selected\r\n")},
       "IMAP error: no response: [NONEXISTENT] Mailbox doesn't exist: INBOX"},
      {"SELECT bad",
       {S("a1 BAD Error in IMAP command SELECT\r\na2 BAD No mailbox selected\r\n")},
       "IMAP error: bad response: Error in IMAP command SELECT"},
      {"flags fetch refused",
       {S(select_answer(100, 50) + "a2 NO Fetch failed\r\n"), C(again), S("a3 NO Fetch failed\r\n")},
       "IMAP error: no response: Fetch failed"},
      {"flags fetch bad",
       {S(select_answer(100, 50) + "a2 BAD Nope\r\n"), C(again), S("a3 BAD Nope\r\n")},
       "IMAP error: bad response: Nope"},
      {"hang-up after the SELECT's answer",
       {S(select_answer(100, 50)), fake::Close()},
       "IMAP error: io: The mail server closed the connection"},
  };
  for (auto& c : cases) {
    // Each case starts with the pair sent in one go; what follows is the server's side and, where
    // it applies, the second try.
    std::vector<fake::Step> steps{C(kSelectAndFlags)};
    steps.insert(steps.end(), c.answer.begin(), c.answer.end());
    EXPECT_EQ(listed(steps, cached_page(40, 49, 60)), c.error) << c.name;
  }
}

// A flags fetch that went wrong beside the SELECT (refused, or completed ahead of it) is asked
// once more on its own, and the page is the one a server that answered in step gives.
TEST(PipelinedListing, AFlagsFetchThatWentWrongIsAskedAgain) {
  const std::string again = "a3 UID FETCH 40:49 (UID FLAGS)\r\n";
  const std::string answered = flags_of_40_to_49() + "a3 OK Fetch completed\r\n";
  // The reference comes from a server that answers the pair in order. Each case below has to end
  // in exactly this page, one command later.
  const std::string want =
      listed({C(kSelectAndFlags), S(select_answer(100, 50) + flags_of_40_to_49() + "a2 OK done\r\n")},
             cached_page(40, 49, 60));
  // In the second case the rows of a2 arrive before the SELECT has completed, so they are not
  // relied on and the fetch goes out again. In the third an EXPUNGE takes the count from 100 to 99
  // and the EXISTS restates it as 100, so the total still equals that of the reference page.
  struct Case {
    const char* name;
    std::string answer;
  } cases[] = {
      {"refused", select_answer(100, 50) + "a2 NO [SERVERBUG] Not now\r\n"},
      {"completed ahead of the SELECT", flags_of_40_to_49() + "a2 OK Fetch completed\r\n" + select_answer(100, 50)},
      {"news inside both answers",
       "* FLAGS (\\Seen)\r\n" + select_answer(100, 50) + "* 7 EXPUNGE\r\n* 100 EXISTS\r\na2 BAD Busy\r\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(listed({C(kSelectAndFlags), S(c.answer), C(again), S(answered)}, cached_page(40, 49, 60)), want)
        << c.name;
}

TEST(IncrementalListing, FlagsOfTheCachedRangeThenArrivalsFromTheMarker) {
  std::string flags;
  // Each of three UIDs stands for one outcome: 45 is missing and drops out, 41 becomes read, and
  // 42 becomes flagged with a colour keyword. The others answer with empty flags and stay unread.
  for (std::uint32_t u = 40; u <= 49; ++u) {
    if (u == 45) continue;  // expunged meanwhile
    std::string f = u == 41 ? "\\Seen" : u == 42 ? "\\Flagged $MailFlagBit2" : "";
    flags += "* " + std::to_string(u) + " FETCH (UID " + std::to_string(u) + " FLAGS (" + f + "))\r\n";
  }
  // UIDNEXT 61 is past the cached marker of 60, so new mail is asked for from 60 on. Nine cached
  // rows are left without 45, and the one arrival brings the page back to its limit of 10, so no
  // refill is needed. The server answers the SELECT here before the script takes the flags fetch,
  // so each command gets an answer of its own.
  std::vector<fake::Step> steps{
      C("a1 SELECT \"INBOX\"\r\n"),
      S(select_answer(100, 61)),
      C("a2 UID FETCH 40:49 (UID FLAGS)\r\n"),
      S(flags + "a2 OK Fetch completed\r\n"),
      C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
      S(header_fetch(100, 60, kPlain) + "a3 OK Fetch completed\r\n"),
      C("a4 UID FETCH 60 (UID BODY.PEEK[1]<0.4096>)\r\n"),
      S("* 100 FETCH (UID 60 BODY[1]<0> {5}\r\nhello)\r\na4 OK Fetch completed\r\n"),
  };
  auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
    auto p = co_await imap::list_messages(s, "INBOX", 0, 10, cached_page(40, 49, 60));
    EXPECT_TRUE(p) << p.error().to_string();
    co_return p ? *p : MessagePage{};
  });
  // The arrival goes to the front and 45 is gone from between 46 and 44, so the index of a cached
  // row is 49 - uid + 1 above the gap and 49 - uid below it.
  EXPECT_EQ(ids(page), (std::vector<std::string>{"60", "49", "48", "47", "46", "44", "43", "42", "41", "40"}));
  EXPECT_EQ(page.total, 100u);
  EXPECT_TRUE(page.has_more);
  EXPECT_EQ(page.sync, (cache::SyncState{7, 61}));
  EXPECT_EQ(page.messages[0].subject, "m60");
  EXPECT_EQ(page.messages[0].preview, "hello");
  EXPECT_EQ(page.messages[1].subject, "cached 49");  // kept, not fetched again
  EXPECT_FALSE(page.messages[8].unread);             // 41: \Seen
  EXPECT_TRUE(page.messages[7].flagged);             // 42: \Flagged with bit 2
  EXPECT_EQ(page.messages[7].flag_color, cache::FlagColor::Blue);
  EXPECT_TRUE(page.messages[2].unread);
  EXPECT_FALSE(page.messages[2].flagged);
}

// A response that cannot be read (a flag change left open) before the new-mail header fetch is
// complete is passed over: the new message is listed all the same.
TEST(IncrementalListing, AnUnreadableResponseBesideTheArrivalsLeavesThemListed) {
  std::string flags;
  for (std::uint32_t u = 40; u <= 49; ++u)
    flags += "* " + std::to_string(u) + " FETCH (UID " + std::to_string(u) + " FLAGS ())\r\n";
  // The stray line before the header answer lacks its closing parenthesis. Giving up on the whole
  // answer because of it would lose message 60, while the new marker would already have moved past
  // it.
  std::vector<fake::Step> steps{
      C("a1 SELECT \"INBOX\"\r\n"),
      S(select_answer(100, 61)),
      C("a2 UID FETCH 40:49 (UID FLAGS)\r\n"),
      S(flags + "a2 OK Fetch completed\r\n"),
      C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
      S("* 1 FETCH (FLAGS (\\Seen)\r\n" + header_fetch(100, 60, kPlain) + "a3 OK Fetch completed\r\n"),
      C("a4 UID FETCH 60 (UID BODY.PEEK[1]<0.4096>)\r\n"),
      S("* 100 FETCH (UID 60 BODY[1]<0> {5}\r\nhello)\r\na4 OK Fetch completed\r\n"),
  };
  auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
    // A limit of 11 has room for the ten cached rows and the arrival, so nothing is pushed off the
    // page and no refill is asked for.
    auto p = co_await imap::list_messages(s, "INBOX", 0, 11, cached_page(40, 49, 60));
    EXPECT_TRUE(p) << p.error().to_string();
    co_return p ? *p : MessagePage{};
  });
  ASSERT_FALSE(page.messages.empty());
  EXPECT_EQ(page.messages[0].id, "60");
  EXPECT_EQ(page.messages[0].subject, "m60");
  EXPECT_EQ(page.messages.size(), 11u);
}

// The refill reads the UIDs of the newest positions; a flag change the server announces in that
// answer for an older message, with its UID, does not pull that message into the page.
TEST(IncrementalListing, NoArrivalsFetchWhenUidNextIsReachedAndTheGapIsRefilledInUidOrder) {
  const std::string flags = seen_flags_without_45();
  const std::string tail = uids_of_91_to_100();
  const std::string pushed = "* 5 FETCH (UID 7 FLAGS (\\Seen))\r\n";
  // The pushed line names UID 7 at position 5, outside the 91:100 asked for. It is tried as
  // absent, ahead of the answer and behind it, so that neither the first nor the last line can be
  // taken on trust.
  for (const std::string& answer : {tail, pushed + tail, tail + pushed}) {
    SCOPED_TRACE(answer.substr(0, 12));
    // UIDNEXT equals the marker of 60, so no fetch for new mail is sent. With 45 gone the page is
    // one short: the refill reads the UIDs at the newest ten positions, finds 39 to be the one not
    // yet held, and fetches header and preview for that message alone.
    std::vector<fake::Step> steps{
        C("a1 SELECT \"INBOX\"\r\n"),
        S(select_answer(100, 60)),
        C("a2 UID FETCH 40:49 (UID FLAGS)\r\n"),
        S(flags + "a2 OK Fetch completed\r\n"),
        C("a3 FETCH 91:100 (UID)\r\n"),
        S(answer + "a3 OK Fetch completed\r\n"),
        C(std::string("a4 UID FETCH 39 ") + kHeaderItems + "\r\n"),
        S(header_fetch(91, 39, kHtml) + "a4 OK Fetch completed\r\n"),
        C("a5 UID FETCH 39 (UID BODY.PEEK[1]<0.48000>)\r\n"),
        S("* 91 FETCH (UID 39 BODY[1]<0> {12}\r\n<b>older</b>)\r\na5 OK Fetch completed\r\n"),
    };
    auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
      auto p = co_await imap::list_messages(s, "INBOX", 0, 10, cached_page(40, 49, 60));
      EXPECT_TRUE(p) << p.error().to_string();
      co_return p ? *p : MessagePage{};
    });
    EXPECT_EQ(ids(page), (std::vector<std::string>{"49", "48", "47", "46", "44", "43", "42", "41", "40", "39"}));
    // The body sent was "<b>older</b>", so the HTML tags are taken out before the text becomes a
    // preview.
    EXPECT_EQ(page.messages.back().preview, "older");
    EXPECT_TRUE(page.has_more);
  }
}

// Another client expunges a message while the page is refreshed: the server says so at the end of
// a UID command, and the refill reads the newest positions as they are now, not as the SELECT
// counted them (a position past the end is refused by the server).
TEST(IncrementalListing, TheRefillCountsMessagesExpungedSinceTheSelect) {
  const std::string flags = seen_flags_without_45();
  // In the second case the count goes from 100 to 99 with the first EXPUNGE, the EXISTS states
  // that same 99, and the last EXPUNGE makes it 98. The newest ten positions are then 89 to 98.
  // Ignoring the order of these lines, or taking the EXISTS for an arrival, would give another
  // range.
  struct Case {
    const char* name;
    std::string after_flags;  // what the server adds to the flags answer
    std::string refill;       // the refill's positions
    std::string tail;         // its answer
  } cases[] = {
      {"nothing expunged", "", "91:100",
       "* 91 FETCH (UID 39)\r\n* 92 FETCH (UID 40)\r\n* 93 FETCH (UID 41)\r\n* 94 FETCH (UID 42)\r\n"
       "* 95 FETCH (UID 43)\r\n* 96 FETCH (UID 44)\r\n* 97 FETCH (UID 46)\r\n* 98 FETCH (UID 47)\r\n"
       "* 99 FETCH (UID 48)\r\n* 100 FETCH (UID 49)\r\n"},
      {"two expunged, the count restated between them", "* 20 EXPUNGE\r\n* 99 EXISTS\r\n* 3 EXPUNGE\r\n", "89:98",
       "* 89 FETCH (UID 39)\r\n* 90 FETCH (UID 40)\r\n* 91 FETCH (UID 41)\r\n* 92 FETCH (UID 42)\r\n"
       "* 93 FETCH (UID 43)\r\n* 94 FETCH (UID 44)\r\n* 95 FETCH (UID 46)\r\n* 96 FETCH (UID 47)\r\n"
       "* 97 FETCH (UID 48)\r\n* 98 FETCH (UID 49)\r\n"},
  };
  for (const auto& c : cases) {
    // The script is the same for both cases apart from the news after the flags and the range of
    // the refill. The header answer gives position 91 in both, although 39 stands at 89 in the
    // second; the row is matched by its UID.
    std::vector<fake::Step> steps{
        C("a1 SELECT \"INBOX\"\r\n"),
        S(select_answer(100, 60)),
        C("a2 UID FETCH 40:49 (UID FLAGS)\r\n"),
        S(flags + c.after_flags + "a2 OK Fetch completed\r\n"),
        C("a3 FETCH " + c.refill + " (UID)\r\n"),
        S(c.tail + "a3 OK Fetch completed\r\n"),
        C(std::string("a4 UID FETCH 39 ") + kHeaderItems + "\r\n"),
        S(header_fetch(91, 39, kPlain) + "a4 OK Fetch completed\r\n"),
        C("a5 UID FETCH 39 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 91 FETCH (UID 39 BODY[1]<0> {5}\r\nolder)\r\na5 OK Fetch completed\r\n"),
    };
    auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
      auto p = co_await imap::list_messages(s, "INBOX", 0, 10, cached_page(40, 49, 60));
      EXPECT_TRUE(p) << p.error().to_string();
      co_return p ? *p : MessagePage{};
    });
    EXPECT_EQ(ids(page), (std::vector<std::string>{"49", "48", "47", "46", "44", "43", "42", "41", "40", "39"}))
        << c.name;
  }
}

TEST(IncrementalListing, ANewestMessageOlderThanTheMarkerIsDropped) {
  // "60:*" answers the newest message even when its UID is below 60.
  std::vector<fake::Step> steps{
      C("a1 SELECT \"INBOX\"\r\n"),
      S(select_answer(3, 70)),
      C("a2 UID FETCH 47:49 (UID FLAGS)\r\n"),
      S("* 1 FETCH (UID 47 FLAGS ())\r\n* 2 FETCH (UID 48 FLAGS ())\r\n* 3 FETCH (UID 49 FLAGS ())\r\n"
        "a2 OK Fetch completed\r\n"),
      C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
      S(header_fetch(3, 49, kPlain) + "a3 OK Fetch completed\r\n"),
      C("a4 UID FETCH 49 (UID BODY.PEEK[1]<0.4096>)\r\n"),
      S("* 3 FETCH (UID 49 BODY[1]<0> {5}\r\nhello)\r\na4 OK Fetch completed\r\n"),
  };
  auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
    auto p = co_await imap::list_messages(s, "INBOX", 0, 3, cached_page(47, 49, 60));
    EXPECT_TRUE(p) << p.error().to_string();
    co_return p ? *p : MessagePage{};
  });
  // 49 came back twice, from the cache and as the answer to "60:*", and is still listed once.
  EXPECT_EQ(ids(page), (std::vector<std::string>{"49", "48", "47"}));
  // A row taken from the new answer would have the subject "m49". The cached row stays even though
  // header and preview of 49 were fetched again.
  EXPECT_EQ(page.messages[0].subject, "cached 49");
  // The folder holds three messages and the page shows all three.
  EXPECT_FALSE(page.has_more);
}

// A server may add responses of its own to the flags answer: a MODSEQ or a size says the message
// is there, not how it is marked, so the flags come from the responses that carry them and a
// message answered without any keeps those it was cached with.
TEST(IncrementalListing, FlagsComeOnlyFromTheResponsesThatCarryThem) {
  // 41 and 42 are answered twice, and the second response carries no flags. Reading that as an
  // empty set would turn 41 back to unread and take the flag off 42. 43 gets no flags at all, and
  // the others get an explicit empty set.
  std::string answer;
  for (std::uint32_t u = 40; u <= 49; ++u) {
    const std::string n = std::to_string(u);
    if (u == 41)
      answer += "* 2 FETCH (UID 41 FLAGS (\\Seen))\r\n* 2 FETCH (UID 41 MODSEQ (12))\r\n";
    else if (u == 42)
      answer += "* 3 FETCH (UID 42 FLAGS (\\Flagged $MailFlagBit2))\r\n* 3 FETCH (UID 42 RFC822.SIZE 100)\r\n";
    else if (u == 43)
      answer += "* 4 FETCH (UID 43 MODSEQ (13))\r\n";
    else
      answer += "* " + std::to_string(u - 39) + " FETCH (UID " + n + " FLAGS ())\r\n";
  }
  MessagePage cached = cached_page(40, 49, 60);
  // This is a reference into cached, so the three changes have to be made before cached is copied
  // into want and before it is handed to the listing. They give 43 a state that differs from the
  // unread default, so losing it would show.
  MessageSummary& read_red = cached.messages[6];  // 43
  read_red.unread = false;
  read_red.flagged = true;
  read_red.flag_color = cache::FlagColor::Red;
  std::vector<fake::Step> steps{C(kSelectAndFlags), S(select_answer(100, 50) + answer + "a2 OK Fetch completed\r\n")};

  MessagePage want = cached;
  want.messages[8].unread = false;  // 41
  want.messages[7].flagged = true;  // 42
  want.messages[7].flag_color = cache::FlagColor::Blue;
  want.has_more = true;
  want.sync = cache::SyncState{7, 50};
  EXPECT_EQ(listed(steps, cached), platform::json::to_compact(want));
}

// The total is the count once the expunges the server reported during the refresh are in, wherever
// it reported them.
TEST(IncrementalListing, TheTotalLeavesOutWhatWasExpungedDuringTheRefresh) {
  // The same EXPUNGE of position 3 is reported in three different answers. It lies far below the
  // positions of the page, so it changes the total but none of the rows listed. In the two cases
  // with new mail, 60 enters at the front and 40 falls off the end to keep the limit of 10.
  struct Case {
    const char* name;
    std::vector<fake::Step> steps;
    std::vector<std::string> ids;
  } cases[] = {
      {"in the flags answer",
       {C(kSelectAndFlags),
        S(select_answer(100, 50) + flags_of_40_to_49() + "* 3 EXPUNGE\r\na2 OK Fetch completed\r\n")},
       {"49", "48", "47", "46", "45", "44", "43", "42", "41", "40"}},
      {"in the answer of the arrivals",
       {C(kSelectAndFlags), S(select_answer(100, 61) + flags_of_40_to_49() + "a2 OK Fetch completed\r\n"),
        C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
        S(header_fetch(100, 60, kPlain) + "* 3 EXPUNGE\r\na3 OK Fetch completed\r\n"),
        C("a4 UID FETCH 60 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 99 FETCH (UID 60 BODY[1]<0> {5}\r\nhello)\r\na4 OK Fetch completed\r\n")},
       {"60", "49", "48", "47", "46", "45", "44", "43", "42", "41"}},
      {"in the answer of the arrivals' previews",
       {C(kSelectAndFlags), S(select_answer(100, 61) + flags_of_40_to_49() + "a2 OK Fetch completed\r\n"),
        C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
        S(header_fetch(100, 60, kPlain) + "a3 OK Fetch completed\r\n"),
        C("a4 UID FETCH 60 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 100 FETCH (UID 60 BODY[1]<0> {5}\r\nhello)\r\n* 3 EXPUNGE\r\na4 OK Fetch completed\r\n")},
       {"60", "49", "48", "47", "46", "45", "44", "43", "42", "41"}},
  };
  for (const auto& c : cases) {
    auto page = run_on<MessagePage>(c.steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
      auto p = co_await imap::list_messages(s, "INBOX", 0, 10, cached_page(40, 49, 60));
      EXPECT_TRUE(p) << p.error().to_string();
      co_return p ? *p : MessagePage{};
    });
    EXPECT_EQ(ids(page), c.ids) << c.name;
    // 100 from the SELECT less the one message expunged, however late in the refresh the server
    // reported it.
    EXPECT_EQ(page.total, 99u) << c.name;
    EXPECT_TRUE(page.has_more) << c.name;
  }
}

// A response whose UID the folder cannot hold (at or past the SELECT's UIDNEXT while no message
// was announced since), or that names a UID or position not asked for, is no row of the page,
// whichever fetch it answers; a message announced during the refresh is listed with its new UID.
TEST(Listing, AResponseThatContradictsWhatWasAskedIsNoRow) {
  // 4000000001 still fits into 32 bits, so it parses as a proper UID. It can be turned away only
  // by comparing it with UIDNEXT or with what was asked for.
  const std::string ghost = header_fetch(4, 4000000001u, kPlain);
  // Swaps the first line of the usual answer, which gives 39 at position 91, for one with the
  // impossible UID and keeps the lines from 92 on.
  const std::string ninety_one_is_a_ghost =
      "* 91 FETCH (UID 4000000001)\r\n" + uids_of_91_to_100().substr(uids_of_91_to_100().find("* 92"));
  // UIDNEXT is an upper bound only while no message has been announced. In the third case the
  // EXISTS of 101 lifts it, so 61 is accepted although the SELECT named 61 as the next UID. In the
  // fourth the impossible UID leaves nothing to fetch, so no header command follows and the page
  // stays at nine rows rather than failing.
  struct Case {
    const char* name;
    std::optional<MessagePage> cached;
    std::vector<fake::Step> steps;
    std::vector<std::string> ids;
  } cases[] = {
      {"by position: a UID past UIDNEXT, and a position not asked for",
       std::nullopt,
       {C("a1 SELECT \"INBOX\"\r\n"), S(select_answer(100, 60)),
        C(std::string("a2 FETCH 99:100 ") + kHeaderItems + "\r\n"),
        S(header_fetch(2, 5, kPlain) + header_fetch(99, 4000000001u, kPlain) + header_fetch(100, 59, kPlain) +
          "a2 OK Fetch completed\r\n"),
        C("a3 UID FETCH 59 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 100 FETCH (UID 59 BODY[1]<0> {5}\r\nhello)\r\na3 OK Fetch completed\r\n")},
       {"59"}},
      {"the arrivals: a UID past UIDNEXT",
       cached_page(40, 49, 60),
       {C(kSelectAndFlags), S(select_answer(100, 61) + flags_of_40_to_49() + "a2 OK Fetch completed\r\n"),
        C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
        S(ghost + header_fetch(100, 60, kPlain) + "a3 OK Fetch completed\r\n"),
        C("a4 UID FETCH 60 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 100 FETCH (UID 60 BODY[1]<0> {5}\r\nhello)\r\na4 OK Fetch completed\r\n")},
       {"60", "49", "48", "47", "46", "45", "44", "43", "42", "41"}},
      {"the arrivals: a message announced meanwhile keeps its new UID",
       cached_page(40, 49, 60),
       {C(kSelectAndFlags),
        S(select_answer(100, 61) + flags_of_40_to_49() + "* 101 EXISTS\r\na2 OK Fetch completed\r\n"),
        C(std::string("a3 UID FETCH 60:* ") + kHeaderItems + "\r\n"),
        S(header_fetch(100, 60, kPlain) + header_fetch(101, 61, kPlain) + "a3 OK Fetch completed\r\n"),
        C("a4 UID FETCH 60,61 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 100 FETCH (UID 60 BODY[1]<0> {5}\r\nhello)\r\n* 101 FETCH (UID 61 BODY[1]<0> {5}\r\nworld)\r\n"
          "a4 OK Fetch completed\r\n")},
       {"61", "60", "49", "48", "47", "46", "45", "44", "43", "42"}},
      {"the refill: a position whose UID is past UIDNEXT",
       cached_page(40, 49, 60),
       {C(kSelectAndFlags), S(select_answer(100, 60) + seen_flags_without_45() + "a2 OK Fetch completed\r\n"),
        C("a3 FETCH 91:100 (UID)\r\n"), S(ninety_one_is_a_ghost + "a3 OK Fetch completed\r\n")},
       {"49", "48", "47", "46", "44", "43", "42", "41", "40"}},
      {"the refill: a UID not asked for in the header answer",
       cached_page(40, 49, 60),
       {C(kSelectAndFlags), S(select_answer(100, 60) + seen_flags_without_45() + "a2 OK Fetch completed\r\n"),
        C("a3 FETCH 91:100 (UID)\r\n"), S(uids_of_91_to_100() + "a3 OK Fetch completed\r\n"),
        C(std::string("a4 UID FETCH 39 ") + kHeaderItems + "\r\n"),
        S(header_fetch(91, 39, kPlain) + header_fetch(4, 4000000001u, kPlain) + header_fetch(2, 5, kPlain) +
          "a4 OK Fetch completed\r\n"),
        C("a5 UID FETCH 39 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 91 FETCH (UID 39 BODY[1]<0> {5}\r\nolder)\r\na5 OK Fetch completed\r\n")},
       {"49", "48", "47", "46", "44", "43", "42", "41", "40", "39"}},
  };
  for (const auto& c : cases) {
    // 10 is the size of the cached page. Without one, a limit of 2 leads to the range 99:100 that
    // the first script expects.
    const std::uint32_t limit = c.cached ? 10 : 2;
    auto page = run_on<MessagePage>(c.steps, [&](Session& s) -> boost::asio::awaitable<MessagePage> {
      auto p = co_await imap::list_messages(s, "INBOX", 0, limit, c.cached);
      EXPECT_TRUE(p) << p.error().to_string();
      co_return p ? *p : MessagePage{};
    });
    EXPECT_EQ(ids(page), c.ids) << c.name;
  }
}

TEST(Search, AResponseNamingAUidNotAskedForIsNoRow) {
  // The server reports the hits in ascending order and the client asks for them newest first, as
  // 8,5. The header answer holds a third UID that the search did not return, and it must reach
  // neither the preview fetch nor the page.
  std::vector<fake::Step> steps{
      C("a1 SELECT \"INBOX\"\r\n"),
      S(select_answer(10, 11)),
      C("a2 UID SEARCH TEXT \"x\"\r\n"),
      S("* SEARCH 5 8\r\na2 OK Search completed\r\n"),
      C(std::string("a3 UID FETCH 8,5 ") + kHeaderItems + "\r\n"),
      S(header_fetch(2, 5, kPlain) + header_fetch(3, 4000000001u, kPlain) + header_fetch(4, 8, kPlain) +
        "a3 OK Fetch completed\r\n"),
      C("a4 UID FETCH 5,8 (UID BODY.PEEK[1]<0.4096>)\r\n"),
      S("* 2 FETCH (UID 5 BODY[1]<0> {4}\r\nfive)\r\n* 4 FETCH (UID 8 BODY[1]<0> {5}\r\neight)\r\n"
        "a4 OK Fetch completed\r\n"),
  };
  auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
    auto p = co_await imap::search(s, "INBOX", "TEXT \"x\"");
    EXPECT_TRUE(p) << p.error().to_string();
    co_return p ? *p : MessagePage{};
  });
  EXPECT_EQ(ids(page), (std::vector<std::string>{"8", "5"}));
}

TEST(FullListing, OneFetchByPositionAndOnePreviewFetchPerGroup) {
  // The plain text is the first part of the alternative, so on its own it has the number 1. Inside
  // the mixed message the alternative itself is part 1, which makes the plain text 1.1.
  const std::string alternative = std::string("(") + kPlain + kHtml + R"( "ALTERNATIVE" ("BOUNDARY" "b") NIL NIL NIL))";
  const std::string mixed =
      "(" + alternative +
      R"(("APPLICATION" "PDF" ("NAME" "a.pdf") NIL NIL "BASE64" 100 NIL ("ATTACHMENT" ("FILENAME" "a.pdf")) NIL NIL) "MIXED" ("BOUNDARY" "m") NIL NIL NIL))";
  // Four of five messages give the range 2:5. Previews are grouped by part number and size: 5 and
  // 6 share part 1 with 4096 bytes, 7 is HTML and takes 48000, and 8 needs part 1.1, so three
  // fetches serve four messages.
  std::vector<fake::Step> steps{
      C("a1 SELECT \"Work\"\r\n"),
      S(select_answer(5, 9)),
      C(std::string("a2 FETCH 2:5 ") + kHeaderItems + "\r\n"),
      S(header_fetch(2, 5, kPlain, "\\Seen") + header_fetch(3, 6, alternative) + header_fetch(4, 7, kHtml) +
        header_fetch(5, 8, mixed) + "a2 OK Fetch completed\r\n"),
      C("a3 UID FETCH 5,6 (UID BODY.PEEK[1]<0.4096>)\r\n"),
      S("* 2 FETCH (UID 5 BODY[1]<0> {5}\r\nfive.)\r\n* 3 FETCH (UID 6 BODY[1]<0> {4}\r\nsix.)\r\n"
        "a3 OK Fetch completed\r\n"),
      C("a4 UID FETCH 7 (UID BODY.PEEK[1]<0.48000>)\r\n"),
      S("* 4 FETCH (UID 7 BODY[1]<0> {13}\r\n<p>seven.</p>)\r\na4 OK Fetch completed\r\n"),
      C("a5 UID FETCH 8 (UID BODY.PEEK[1.1]<0.4096>)\r\n"),
      S("* 5 FETCH (UID 8 BODY[1.1]<0> {6}\r\neight.)\r\na5 OK Fetch completed\r\n"),
  };
  auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
    auto p = co_await imap::list_messages(s, "Work", 0, 4, std::nullopt);
    EXPECT_TRUE(p) << p.error().to_string();
    co_return p ? *p : MessagePage{};
  });
  EXPECT_EQ(ids(page), (std::vector<std::string>{"8", "7", "6", "5"}));
  EXPECT_EQ(page.messages[0].preview, "eight.");
  EXPECT_EQ(page.messages[0].attachment_names, (std::vector<std::string>{"a.pdf"}));
  EXPECT_TRUE(page.messages[0].has_attachments);
  EXPECT_EQ(page.messages[1].preview, "seven.");
  EXPECT_EQ(page.messages[2].preview, "six.");
  EXPECT_EQ(page.messages[3].preview, "five.");
  EXPECT_FALSE(page.messages[3].unread);
  EXPECT_EQ(page.messages[3].folder_id, "Work");
  // The page holds four messages and the folder five, so the oldest is left for a later page.
  EXPECT_TRUE(page.has_more);
  EXPECT_EQ(page.total, 5u);
}

// A server may announce flag changes of its own in any answer, with the UID during a UID command
// (some servers in a plain FETCH too): such a response is no message of the page, and a message
// the answer names twice is listed once, from the response that carries what was asked for.
TEST(FullListing, FlagChangesTheServerPushesAreNoMessagesOfThePage) {
  // The three strings are put before the header answer of UID 7, between those of 7 and 8, and
  // after both. Each case fills one of them and leaves the others empty.
  struct Case {
    const char* name;
    std::string pushed_first, pushed_between, pushed_last;
  } cases[] = {
      {"another message's change first", "* 1 FETCH (UID 4 FLAGS (\\Seen))\r\n", "", ""},
      {"the same message's change ahead of its answer", "", "* 5 FETCH (UID 8 FLAGS (\\Seen))\r\n", ""},
      {"changes of older messages after the answer", "", "",
       "* 2 FETCH (UID 5 FLAGS ())\r\n* 3 FETCH (UID 6 MODSEQ (12) FLAGS (\\Flagged))\r\n"},
  };
  for (const auto& c : cases) {
    // A limit of 2 in a folder of 5 asks for the positions 4 and 5. The pushed lines for UIDs 4, 5
    // and 6 belong to other positions, while the one for UID 8 names a position that was asked for
    // but carries flags alone.
    std::vector<fake::Step> steps{
        C("a1 SELECT \"Work\"\r\n"),
        S(select_answer(5, 9)),
        C(std::string("a2 FETCH 4:5 ") + kHeaderItems + "\r\n"),
        S(c.pushed_first + header_fetch(4, 7, kPlain) + c.pushed_between + header_fetch(5, 8, kPlain) + c.pushed_last +
          "a2 OK Fetch completed\r\n"),
        C("a3 UID FETCH 7,8 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("* 4 FETCH (UID 7 BODY[1]<0> {6}\r\nseven.)\r\n* 5 FETCH (UID 8 BODY[1]<0> {6}\r\neight.)\r\n"
          "a3 OK Fetch completed\r\n"),
    };
    auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
      auto p = co_await imap::list_messages(s, "Work", 0, 2, std::nullopt);
      EXPECT_TRUE(p) << p.error().to_string();
      co_return p ? *p : MessagePage{};
    });
    EXPECT_EQ(ids(page), (std::vector<std::string>{"8", "7"})) << c.name;
    // Subject and preview are checked as well as the ids, because a row built from the flags
    // response would have the right id but no header behind it.
    for (const auto& m : page.messages) {
      EXPECT_EQ(m.subject, "m" + m.id) << c.name;
      EXPECT_EQ(m.preview, m.id == "8" ? "eight." : "seven.") << c.name;
    }
  }
}

TEST(FullListing, AFailedCommandFailsTheWholePage) {
  // In the second case the header answer has arrived in full before the preview fetch is refused.
  // The listing still returns the error and not a page with empty previews.
  struct Case {
    const char* name;
    std::vector<fake::Step> steps;
    std::string error;
  } cases[] = {
      {"no such folder",
       {C("a1 SELECT \"Gone\"\r\n"), S("a1 NO [NONEXISTENT] Mailbox doesn't exist: Gone\r\n")},
       "IMAP error: no response: [NONEXISTENT] Mailbox doesn't exist: Gone"},
      {"preview fetch refused",
       {C("a1 SELECT \"Gone\"\r\n"), S(select_answer(1, 2)), C(std::string("a2 FETCH 1:1 ") + kHeaderItems + "\r\n"),
        S(header_fetch(1, 1, kPlain) + "a2 OK done\r\n"), C("a3 UID FETCH 1 (UID BODY.PEEK[1]<0.4096>)\r\n"),
        S("a3 BAD no\r\n")},
       "IMAP error: bad response: no"},
  };
  for (auto& c : cases) {
    auto error = run_on<std::string>(c.steps, [](Session& s) -> boost::asio::awaitable<std::string> {
      auto p = co_await imap::list_messages(s, "Gone", 0, 1, std::nullopt);
      co_return p ? std::string("success") : p.error().to_string();
    });
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(FullListing, ANameWithALineBreakIsRefusedBeforeAnythingIsSent) {
  // The script is empty, so a single command sent would already go against it. Put on the wire as
  // it is, the line break would end the SELECT and make the rest of the name a command of its own.
  auto error = run_on<std::string>({}, [](Session& s) -> boost::asio::awaitable<std::string> {
    auto p = co_await imap::list_messages(s, "INBOX\r\nA1 DELETE INBOX", 0, 1, std::nullopt);
    EXPECT_FALSE(p);
    co_return p ? std::string() : p.error().to_string();
  });
  EXPECT_NE(error.find("IMAP error: "), std::string::npos);
}

TEST(FullListing, AnEmptyFolderOrAnOffsetPastTheEndIsAnEmptyPage) {
  // The offset of 3 is past the end of an empty folder and exactly at the end of one with three
  // messages. Both leave no position to fetch, so the SELECT is the whole conversation. A cached
  // page is passed in but is not reusable at an offset other than 0, which is why no flags fetch
  // goes along.
  for (std::uint32_t exists : {0u, 3u}) {
    std::vector<fake::Step> steps{C("a1 SELECT \"INBOX\"\r\n"), S(select_answer(exists, 4))};
    auto page = run_on<MessagePage>(steps, [](Session& s) -> boost::asio::awaitable<MessagePage> {
      auto p = co_await imap::list_messages(s, "INBOX", 3, 10, cached_page(1, 3, 4));
      co_return p ? *p : MessagePage{};
    });
    EXPECT_TRUE(page.messages.empty());
    EXPECT_EQ(page.total, exists);
    EXPECT_FALSE(page.has_more);
    // The marker is filled from the SELECT even though there are no rows.
    EXPECT_EQ(page.sync, (cache::SyncState{7, 4}));
  }
}

// ---- folders ----

std::vector<fake::Step> status_ok(int tag, const std::string& quoted, int messages, int unseen) {
  // Returns a command and its answer as two steps to be appended to a script. The tag has to be
  // the running number of the command in its session, and quoted is the name with its quotation
  // marks, used as it stands in both lines.
  std::string t = "a" + std::to_string(tag);
  return {C(t + " STATUS " + quoted + " (MESSAGES UNSEEN)\r\n"),
          S("* STATUS " + quoted + " (MESSAGES " + std::to_string(messages) + " UNSEEN " + std::to_string(unseen) +
            ")\r\n" + t + " OK Status completed\r\n")};
}

std::vector<Folder> folders_of(std::vector<fake::Step> steps) {
  // A failed listing is recorded as a test failure and comes back as an empty list, so the
  // caller's comparison fails as well instead of reading a missing value.
  return run_on<std::vector<Folder>>(std::move(steps), [](Session& s) -> boost::asio::awaitable<std::vector<Folder>> {
    auto f = co_await imap::list_folders(s);
    EXPECT_TRUE(f) << f.error().to_string();
    co_return f ? *f : std::vector<Folder>{};
  });
}

TEST(FolderListing, AGmailTreeLosesItsParentAndALevel) {
  // "[Gmail]" cannot be selected and serves only as a parent, so it is left out and its children
  // move up to level 0. "Entw&APw-rfe" is a folder in its own right, so its child stays at level
  // 1.
  std::vector<fake::Step> steps{
      C("a1 LIST \"\" *\r\n"),
      S("* LIST (\\HasNoChildren) \"/\" \"INBOX\"\r\n"
        "* LIST (\\HasChildren \\Noselect) \"/\" \"[Gmail]\"\r\n"
        "* LIST (\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"\r\n"
        "* LIST (\\All \\HasNoChildren) \"/\" \"[Gmail]/All Mail\"\r\n"
        "* LIST (\\HasNoChildren \\Trash) \"/\" \"[Gmail]/Bin\"\r\n"
        "* LIST (\\HasNoChildren) \"/\" \"Trash\"\r\n"
        "* LIST (\\HasChildren) \"/\" \"Entw&APw-rfe\"\r\n"
        "* LIST (\\HasNoChildren) \"/\" \"Entw&APw-rfe/&Zz*-x\"\r\n"
        "* LIST (\\HasNoChildren \\Noselect) \"/\" \"Tom &- Jerry\"\r\n"
        "a1 OK List completed\r\n"),
  };
  // The STATUS commands follow the order of the LIST answer, numbered from a2 because the LIST was
  // a1. The two \Noselect names get none, so seven commands serve nine names.
  auto add = [&](std::vector<fake::Step> more) { steps.insert(steps.end(), more.begin(), more.end()); };
  add(status_ok(2, "\"INBOX\"", 10, 3));
  // A refused STATUS costs this folder its counts, which become 0, but does not fail the list.
  add({C("a3 STATUS \"[Gmail]/Sent Mail\" (MESSAGES UNSEEN)\r\n"), S("a3 NO Mailbox is busy\r\n")});
  add(status_ok(4, "\"[Gmail]/All Mail\"", 500, 7));
  add(status_ok(5, "\"[Gmail]/Bin\"", 2, 0));
  // The answer leaves out UNSEEN. The total of 4 is still used and the unread count is 0.
  add({C("a6 STATUS \"Trash\" (MESSAGES UNSEEN)\r\n"),
       S("* STATUS \"Trash\" (MESSAGES 4)\r\na6 OK Status completed\r\n")});
  add(status_ok(7, "\"Entw&APw-rfe\"", 1, 1));
  add(status_ok(8, "\"Entw&APw-rfe/&Zz*-x\"", 0, 0));
  auto folders = folders_of(steps);
  // The fields are id, shown name, role, unread, total, level and whether the folder can be
  // selected. The id stays in the encoded form the server sent, since commands have to name the
  // folder that way; decoding affects the shown name alone.
  const std::vector<Folder> want{
      {"INBOX", "Inbox", FolderRole::Inbox, 3, 10, 0, true},
      {"[Gmail]/Sent Mail", "Sent Mail", FolderRole::Sent, 0, 0, 0, true},  // STATUS failed
      {"[Gmail]/All Mail", "All Mail", FolderRole::All, 7, 500, 0, true},
      {"[Gmail]/Bin", "Bin", FolderRole::Trash, 0, 2, 0, true},
      {"Trash", "Trash", std::nullopt, 0, 4, 0, true},  // \Trash is carried by another folder
      {"Entw&APw-rfe", "Entwürfe", std::nullopt, 1, 1, 0, true},
      {"Entw&APw-rfe/&Zz*-x", "&Zz*-x", std::nullopt, 0, 0, 1, true},
      {"Tom &- Jerry", "Tom & Jerry", std::nullopt, 0, 0, 0, false},  // no STATUS for \Noselect
  };
  EXPECT_EQ(folders, want);
}

TEST(FolderListing, NameRolesGoToTheFirstFolderAndUseTheWholeName) {
  // A role found by name is given once, so "Sent" takes it and the later "Sent Items" gets none.
  // "INBOX.Archive" is shown as "Archive" but judged by its whole name, which matches no role.
  // With a NIL delimiter the dot in "No.Delimiter" is an ordinary character, so the name is not
  // split and stays at level 0.
  std::vector<fake::Step> steps{
      C("a1 LIST \"\" *\r\n"),
      S("* LIST () \".\" \"INBOX\"\r\n"
        "* LIST () \".\" \"INBOX.Work\"\r\n"
        "* LIST () \".\" \"INBOX.Archive\"\r\n"
        "* LIST () \".\" \"Sent\"\r\n"
        "* LIST () \".\" \"Sent Items\"\r\n"
        "* LIST () \".\" \"SPAM\"\r\n"
        "* LIST () NIL \"No.Delimiter\"\r\n"
        "a1 OK List completed\r\n"),
  };
  // The same seven names in the order of the LIST answer, which is the order the STATUS commands
  // come in.
  const char* names[] = {"\"INBOX\"",      "\"INBOX.Work\"", "\"INBOX.Archive\"", "\"Sent\"",
                         "\"Sent Items\"", "\"SPAM\"",       "\"No.Delimiter\""};
  int tag = 2;
  for (const char* n : names) {
    auto more = status_ok(tag++, n, 1, 0);
    steps.insert(steps.end(), more.begin(), more.end());
  }
  auto folders = folders_of(steps);
  const std::vector<Folder> want{
      {"INBOX", "Inbox", FolderRole::Inbox, 0, 1, 0, true},
      {"INBOX.Work", "Work", std::nullopt, 0, 1, 1, true},
      {"INBOX.Archive", "Archive", std::nullopt, 0, 1, 1, true},
      {"Sent", "Sent", FolderRole::Sent, 0, 1, 0, true},
      {"Sent Items", "Sent Items", std::nullopt, 0, 1, 0, true},
      {"SPAM", "SPAM", FolderRole::Junk, 0, 1, 0, true},
      {"No.Delimiter", "No.Delimiter", std::nullopt, 0, 1, 0, true},
  };
  EXPECT_EQ(folders, want);
}

TEST(FolderListing, AFailedListFailsAndALostConnectionDuringStatusFailsToo) {
  // Gives the error as text, or "success" if a list came back, so a listing that wrongly succeeds
  // shows up in the comparison.
  auto error_of = [](std::vector<fake::Step> steps) {
    return run_on<std::string>(std::move(steps), [](Session& s) -> boost::asio::awaitable<std::string> {
      auto f = co_await imap::list_folders(s);
      co_return f ? std::string("success") : f.error().to_string();
    });
  };
  EXPECT_EQ(error_of({C("a1 LIST \"\" *\r\n"), S("a1 NO Not now\r\n")}), "IMAP error: no response: Not now");
  // Unlike a STATUS answered with NO, a closed connection fails the whole list: the folders
  // already named by the LIST are not returned with counts of 0.
  auto lost = error_of({C("a1 LIST \"\" *\r\n"),
                        S("* LIST () \"/\" \"INBOX\"\r\n* LIST () \"/\" \"Work\"\r\na1 OK List completed\r\n"),
                        C("a2 STATUS \"INBOX\" (MESSAGES UNSEEN)\r\n"), fake::Close()});
  // rfind with position 0 finds a match only at the very start, so this checks the prefix and
  // leaves the wording of the rest open.
  EXPECT_EQ(lost.rfind("IMAP error: ", 0), 0u) << lost;
  EXPECT_EQ(lost.find("success"), std::string::npos);
}

}  // namespace
