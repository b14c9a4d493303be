// The commands against scripted IMAP servers, as exact transcripts: a connection dropped midway
// (one reconnect, the steps again from the start), servers that refuse the colour keywords or
// know no MOVE, servers that keep folders under INBOX or have no hierarchy delimiter. The pool
// logs in with the stored password, so these need the Secret Service too.

#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "commands/folder_commands.hpp"
#include "commands/server_changes.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "providers/harness.hpp"
#include "recent/recent.hpp"

namespace {

using fake::C;
using fake::Close;
using fake::S;
using Steps = std::vector<fake::Step>;

// The capability list comes with the greeting, and no script here expects a CAPABILITY command, so
// a client that asked for one would fail its transcript.
constexpr const char* kUidplus = "* OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] Fake ready.\r\n";
// With neither UIDPLUS nor MOVE announced, a move has to end in a plain EXPUNGE. The transcripts
// still expect UID MOVE to be tried first.
constexpr const char* kNoMove = "* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n";

// Puts the greeting and the LOGIN exchange in front of a script. LOGIN uses tag a1, so the steps
// passed in must start at a2. The password in the LOGIN line must be the one SetUp stores, or
// every connection mismatches.
Steps logged_in(Steps rest, const char* greeting = kUidplus) {
  Steps steps = {S(greeting), C("a1 LOGIN \"me@example.com\" \"stored-pw\"\r\n"), S("a1 OK Logged in\r\n")};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

// Takes the first list by value and returns the extended copy, so shared fragments such as kSelect
// stay unchanged and can be used by several cases.
Steps then(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The tag a2 is fixed, so this fits only directly after logged_in. The count of 3 matters to
// empty_folder, which stops after SELECT when the mailbox holds 0 messages.
const Steps kSelect = {C("a2 SELECT \"INBOX\"\r\n"), S("* 3 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n")};

// What a command gave, as one comparable line: "ok ..." or the error's text.
using Action = std::function<std::string(core::AppState&, const std::string& account)>;

// T can't be deduced from a lambda passed as std::function, so callers name it, as in
// outcome<cache::Folder>(...). The "ok " prefix keeps a success apart from an error's text in the
// compared line.
template <class T>
std::string outcome(const core::Result<T>& r, const std::function<std::string(const T&)>& describe) {
  if (!r) return r.error().to_string();
  return "ok " + describe(*r);
}

// Overload for commands that return no value: there is nothing to describe, so success is the bare
// "ok".
std::string outcome(const core::Result<void>& r) { return r ? std::string("ok") : r.error().to_string(); }

// The query is captured by copy because the action runs later, inside play. Total and message
// count are printed separately, since hits may be found whose FETCH brings back no rows: "total 4,
// 0 messages".
Action search(std::string query) {
  return [query](core::AppState& state, const std::string& account) {
    auto recent = recent::RecentAddresses::make();
    auto page = harness::run(commands::search_messages(state, *recent, account, "INBOX", query));
    return outcome<cache::MessagePage>(page, [](const cache::MessagePage& p) {
      return "total " + std::to_string(p.total) + ", " + std::to_string(p.messages.size()) + " messages";
    });
  };
}

Action empty() {
  return [](core::AppState& state, const std::string& account) {
    return outcome(harness::run(commands::empty_folder(state, account, "INBOX")));
  };
}

Action create(std::string name, std::optional<std::string> parent = std::nullopt) {
  return [name, parent](core::AppState& state, const std::string& account) {
    auto made = harness::run(commands::create_folder(state, account, name, parent));
    return outcome<cache::Folder>(made, [](const cache::Folder& f) {
      // The role is appended only when the folder has one. A top-level Archive gives "Archive
      // depth 0 archive", while the one under INBOX gives just "INBOX.Archive depth 1".
      return f.id + " depth " + std::to_string(f.depth) + (f.role ? " " + std::string(f.role->text()) : "");
    });
  };
}

// A number is a colour whose bits select the $MailFlagBit keywords: 1 sets only bit 0, and 0 sets
// none. nullopt clears the flag together with all three keywords.
Action flag(std::optional<std::uint8_t> color) {
  return [color](core::AppState& state, const std::string& account) {
    const std::vector<std::string> ids{"5"};
    return outcome(harness::run(commands::set_flag(state, account, "INBOX", ids, color)));
  };
}

Action mark_read() {
  return [](core::AppState& state, const std::string& account) {
    // The transcripts expect the set as "5,2", so the ids must go out in the order given; sorting
    // them would break the match.
    const std::vector<std::string> ids{"5", "2"};
    return outcome(harness::run(commands::set_read(state, account, "INBOX", ids, true)));
  };
}

Action move() {
  return [](core::AppState& state, const std::string& account) {
    // The same set "5,2" has to appear in UID MOVE and, when the move falls back, in UID COPY and
    // UID STORE as well.
    const std::vector<std::string> ids{"5", "2"};
    return outcome(harness::run(commands::move_messages(state, account, "INBOX", ids, "Archive")));
  };
}

// One row of a table for play: what the server says on each connection, what the client is asked
// to do, and the line that must come out.
struct Case {
  std::string name;
  // One script for each connection, in the order they are accepted. The number of entries is
  // itself checked: two mean exactly one reconnect, and an empty list means the command must fail
  // before it connects.
  std::vector<Steps> connections;
  Action action;
  std::string want;
};

// Runs tables of cases through the real commands against a scripted server on 127.0.0.1. SetUp
// stores the password the LOGIN line expects, play builds a server and an AppState for each case
// and compares results and bytes, and TearDown removes the password again.
class ScriptedCommands : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from overwriting or deleting
    // each other's stored password.
    id_ = "folder-scripts-" + std::to_string(getpid());
    auto stored = credentials::store(id_, "stored-pw");
    ASSERT_TRUE(stored) << stored.error().to_string();
  }
  // GoogleTest calls this even when the assertion in SetUp fails, so the entry is removed in that
  // case too.
  void TearDown() override { credentials::delete_entry(id_); }

  // Each case gets a new server and a new AppState, so no pooled connection passes from one row to
  // the next. The checks are EXPECTs, so a failing row is reported by name and the remaining rows
  // still run.
  void play(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Built before the account, which needs the server's port.
      harness::ScriptedServer server(c.connections);
      // Declared outside the inner block because it is compared only after the AppState, and its
      // connection with it, is gone.
      std::string got;
      {
        core::AppState state;
        // Security::None keeps the connection in plain text, which is what the scripts spell out
        // byte for byte.
        state.accounts = {
            harness::account(id_, core::ProviderKind::Imap, "127.0.0.1", server.port, core::Security::None)};
        got = c.action(state, id_);
      }  // the provider, and with it the connection, goes here
      EXPECT_EQ(got, c.want) << c.name;
      // Catches a retry too many or too few, which the result line alone might not show: a refusal
      // must use one connection, a single drop two.
      EXPECT_EQ(server.accepted(), c.connections.size()) << c.name;
      // Bounded by both counts, so a transcript is asked for only when its connection was
      // accepted; a shortfall has already been reported above.
      for (std::size_t i = 0; i < c.connections.size() && i < server.accepted(); ++i) {
        auto t = server.transcript(i);
        EXPECT_TRUE(t.mismatch.empty()) << c.name << ", connection " << i << ": " << t.mismatch;
        // Besides the server's own mismatch report, everything the client sent must equal the
        // client side of the script, so missing or extra commands fail even when the result is
        // right.
        EXPECT_EQ(t.client_sent, fake::client_bytes(c.connections[i])) << c.name << ", connection " << i;
      }
    }
  }

  std::string id_;
};

// Only a lost connection is retried, and only once. A tagged NO is the server's answer and ends
// the command on the first connection.
TEST_F(ScriptedCommands, Search) {
  // Pure ASCII goes out as a quoted string without CHARSET. The query a "b" has its quotes escaped
  // with backslashes, giving TEXT "a \"b\"". The server's reply is left off so that each case can
  // add an answer or a Close.
  const Steps ascii = then(kSelect, {C("a3 UID SEARCH TEXT \"a \\\"b\\\"\"\r\n")});
  // In the UTF-8 case the literal's length counts bytes, not characters: G, r and e take one each,
  // ü and ß two each, so {7}. The hits 4 931 12 930 are fetched as 931,930,12,4, sorted as numbers
  // in descending order. That FETCH returns no rows, hence a total of 4 with 0 messages. The
  // string literal is split before the last "e" because C++ would otherwise read it as part of the
  // \x9F escape.
  play({
      {"a connection dropped during SEARCH: one reconnect, SELECT and SEARCH again",
       {logged_in(then(ascii, {Close()})), logged_in(then(ascii, {S("* SEARCH\r\na3 OK Search completed.\r\n")}))},
       search("a \"b\""),
       "ok total 0, 0 messages"},
      {"dropped twice: the lost connection is the answer",
       {logged_in(then(ascii, {Close()})), logged_in(then(ascii, {Close()}))},
       search("a \"b\""),
       "IMAP error: io: The mail server closed the connection"},
      {"a refusal is not retried",
       {logged_in(then(ascii, {S("a3 NO [SERVERBUG] Search failed\r\n")}))},
       search("a \"b\""),
       "IMAP error: no response: [SERVERBUG] Search failed"},
      {"other scripts: CHARSET UTF-8 and a literal after the go-ahead; hits fetched largest first",
       {logged_in(
           then(kSelect, {C("a3 UID SEARCH CHARSET UTF-8 TEXT {7}\r\n"), S("+ Ready for literal data\r\n"),
                          C("Gr\xC3\xBC\xC3\x9F"
                            "e\r\n"),
                          S("* SEARCH 4 931 12 930\r\na3 OK Search completed.\r\n"),
                          C("a4 UID FETCH 931,930,12,4 (UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])\r\n"),
                          S("a4 OK Fetch completed.\r\n")}))},
       search("Gr\xC3\xBC\xC3\x9F"
              "e"),
       "ok total 4, 0 messages"},
      {"a line break never reaches the server: no connection is taken",
       {},
       search("a\r\nb"),
       "This text can't be sent to the mail server because it contains a line break or a NUL character."},
  });
}

TEST_F(ScriptedCommands, EmptyFolder) {
  // Ends before the server's reply, so that a case can go on with success, or with a Close in
  // place of the answer.
  const Steps store = {C("a3 STORE 1:* +FLAGS.SILENT (\\Deleted)\r\n")};
  // Opens with the OK that completes the STORE above. All three EXPUNGE lines say 1 because
  // sequence numbers move down after each removal: once message 1 is gone, the old 2 is the new 1.
  const Steps expunge = {S("a3 OK Store completed.\r\n"), C("a4 EXPUNGE\r\n"),
                         S("* 1 EXPUNGE\r\n* 1 EXPUNGE\r\n* 1 EXPUNGE\r\na4 OK Expunge completed.\r\n")};
  // With 0 EXISTS the range 1:* would name no message, so nothing follows SELECT. After a drop the
  // whole sequence starts over from SELECT; repeating the STORE does no harm, since setting
  // \Deleted twice has the same result as setting it once.
  play({
      {"an empty mailbox: SELECT only",
       {logged_in({C("a2 SELECT \"INBOX\"\r\n"), S("* 0 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n")})},
       empty(),
       "ok"},
      {"flag and expunge everything", {logged_in(then(then(kSelect, store), expunge))}, empty(), "ok"},
      {"a connection dropped during STORE: SELECT, STORE and EXPUNGE again",
       {logged_in(then(then(kSelect, store), {Close()})), logged_in(then(then(kSelect, store), expunge))},
       empty(),
       "ok"},
      {"EXPUNGE refused: the answer, not retried",
       {logged_in(then(then(kSelect, store), {S("a3 OK Store completed.\r\n"), C("a4 EXPUNGE\r\n"),
                                              S("a4 NO [NOPERM] Permission denied\r\n")}))},
       empty(),
       "IMAP error: no response: [NOPERM] Permission denied"},
  });
}

// The path through create_folder: LIST gives the delimiter, the name is checked against it, then
// CREATE and SUBSCRIBE follow. If CREATE is refused, STATUS tells whether the folder is there
// anyway. If not, and there is a delimiter, LIST "" % decides whether to try again under INBOX.
TEST_F(ScriptedCommands, CreateFolder) {
  // LIST with two empty strings names no mailbox; it asks only for the hierarchy delimiter, here
  // ".".
  const Steps list_dot = {C("a2 LIST \"\" \"\"\r\n"), S("* LIST (\\Noselect) \".\" \"\"\r\na2 OK List completed.\r\n")};
  // NIL means the server has a flat namespace, so there is no character a name must avoid and no
  // INBOX prefix to try.
  const Steps list_nil = {C("a2 LIST \"\" \"\"\r\n"), S("* LIST (\\Noselect) NIL \"\"\r\na2 OK List completed.\r\n")};
  // The failed STATUS is what makes the refusal count: had it found the folder, CREATE's NO would
  // have been treated as success.
  const Steps refused = {C("a3 CREATE \"Receipts\"\r\n"), S("a3 NO [CANNOT] Invalid mailbox name\r\n"),
                         C("a4 STATUS \"Receipts\" (MESSAGES)\r\n"),
                         S("a4 NO [NONEXISTENT] Mailbox doesn't exist\r\n")};
  // The error of the first CREATE is the one reported, even after later commands have failed with
  // other texts such as [OVERQUOTA].
  const std::string create_error = "IMAP error: no response: [CANNOT] Invalid mailbox name";
  // Modified UTF-7 turns é into &AOk- and a plain & into &-, so "Café & Co" inside Work becomes
  // "Work.Caf&AOk- &- Co". The INBOX fallback runs when the top level lists only INBOX or nothing
  // at all; a second folder such as Sent rules it out. The server's spelling "Inbox" counts as
  // INBOX, and the new name is still written "INBOX.Receipts". The name "v1.2" is turned down
  // after the LIST, before any CREATE, because it contains the delimiter.
  play({
      {"top level, subscribed",
       {logged_in(then(list_dot, {C("a3 CREATE \"Receipts\"\r\n"), S("a3 OK Create completed.\r\n"),
                                  C("a4 SUBSCRIBE \"Receipts\"\r\n"), S("a4 OK Subscribe completed.\r\n")}))},
       create("Receipts"),
       "ok Receipts depth 0"},
      {"inside a parent, the parent's delimiter; the name in modified UTF-7; a failed SUBSCRIBE is no error",
       {logged_in({C("a2 LIST \"\" Work\r\n"), S("* LIST () \".\" Work\r\na2 OK List completed.\r\n"),
                   C("a3 CREATE \"Work.Caf&AOk- &- Co\"\r\n"), S("a3 OK Create completed.\r\n"),
                   C("a4 SUBSCRIBE \"Work.Caf&AOk- &- Co\"\r\n"), S("a4 NO Subscriptions are off\r\n")})},
       create("Caf\xC3\xA9 & Co", std::string("Work")),
       "ok Work.Caf&AOk- &- Co depth 1"},
      {"exists already: CREATE refused, STATUS finds it",
       {logged_in(then(list_dot, {C("a3 CREATE \"Archive\"\r\n"), S("a3 NO [ALREADYEXISTS] Mailbox already exists\r\n"),
                                  C("a4 STATUS \"Archive\" (MESSAGES)\r\n"),
                                  S("* STATUS \"Archive\" (MESSAGES 4)\r\na4 OK Status completed.\r\n"),
                                  C("a5 SUBSCRIBE \"Archive\"\r\n"), S("a5 OK Subscribe completed.\r\n")}))},
       create("Archive"),
       "ok Archive depth 0 archive"},
      {"only INBOX at the top: the folder goes under INBOX",
       {logged_in(then(then(list_dot, refused),
                       {C("a5 LIST \"\" %\r\n"), S("* LIST (\\HasChildren) \".\" INBOX\r\na5 OK List completed.\r\n"),
                        C("a6 CREATE \"INBOX.Receipts\"\r\n"), S("a6 OK Create completed.\r\n"),
                        C("a7 SUBSCRIBE \"INBOX.Receipts\"\r\n"), S("a7 OK Subscribe completed.\r\n")}))},
       create("Receipts"),
       "ok INBOX.Receipts depth 1"},
      {"an Archive under INBOX has no role",
       {logged_in(then(list_dot, {C("a3 CREATE \"Archive\"\r\n"), S("a3 NO [CANNOT] Not here\r\n"),
                                  C("a4 STATUS \"Archive\" (MESSAGES)\r\n"), S("a4 NO Not found\r\n"),
                                  C("a5 LIST \"\" %\r\n"), S("a5 OK List completed.\r\n"),
                                  C("a6 CREATE \"INBOX.Archive\"\r\n"), S("a6 OK Create completed.\r\n"),
                                  C("a7 SUBSCRIBE \"INBOX.Archive\"\r\n"), S("a7 OK Subscribe completed.\r\n")}))},
       create("Archive"),
       "ok INBOX.Archive depth 1"},
      {"under INBOX refused too: the first CREATE error",
       {logged_in(then(then(list_dot, refused),
                       {C("a5 LIST \"\" %\r\n"), S("* LIST () \".\" Inbox\r\na5 OK List completed.\r\n"),
                        C("a6 CREATE \"INBOX.Receipts\"\r\n"), S("a6 NO [OVERQUOTA] Too many folders\r\n"),
                        C("a7 STATUS \"INBOX.Receipts\" (MESSAGES)\r\n"), S("a7 NO Not found\r\n")}))},
       create("Receipts"),
       create_error},
      {"other top-level folders: the CREATE error",
       {logged_in(then(then(list_dot, refused),
                       {C("a5 LIST \"\" %\r\n"),
                        S("* LIST () \".\" INBOX\r\n* LIST () \".\" Sent\r\na5 OK List completed.\r\n")}))},
       create("Receipts"),
       create_error},
      {"LIST of the top level fails: its error",
       {logged_in(then(then(list_dot, refused), {C("a5 LIST \"\" %\r\n"), S("a5 BAD Try later\r\n")}))},
       create("Receipts"),
       "IMAP error: bad response: Try later"},
      {"no delimiter: a top-level name is made without any check",
       {logged_in(then(list_nil, {C("a3 CREATE \"a.b/c\"\r\n"), S("a3 OK Create completed.\r\n"),
                                  C("a4 SUBSCRIBE \"a.b/c\"\r\n"), S("a4 OK Subscribe completed.\r\n")}))},
       create("a.b/c"),
       "ok a.b/c depth 0"},
      {"no delimiter and CREATE refused: its error, without looking for INBOX",
       {logged_in(then(list_nil, refused))},
       create("Receipts"),
       create_error},
      {"no mailbox listed at all: no delimiter, so no folders inside others",
       {logged_in({C("a2 LIST \"\" Work\r\n"), S("a2 OK List completed.\r\n")})},
       create("Receipts", std::string("Work")),
       "This server doesn't allow folders inside other folders."},
      {"the delimiter in the name",
       {logged_in(list_dot)},
       create("v1.2"),
       "Folder names can't contain \".\" on this server."},
      {"a connection dropped after CREATE was sent: the retry finds the folder made",
       {logged_in(then(list_dot, {C("a3 CREATE \"Receipts\"\r\n"), Close()})),
        logged_in(then(list_dot, {C("a3 CREATE \"Receipts\"\r\n"), S("a3 NO [ALREADYEXISTS] Mailbox exists\r\n"),
                                  C("a4 STATUS \"Receipts\" (MESSAGES)\r\n"),
                                  S("* STATUS \"Receipts\" (MESSAGES 0)\r\na4 OK Status completed.\r\n"),
                                  C("a5 SUBSCRIBE \"Receipts\"\r\n"), S("a5 OK Subscribe completed.\r\n")}))},
       create("Receipts"),
       "ok Receipts depth 0"},
  });
}

TEST_F(ScriptedCommands, FlagsReadStateAndMoves) {
  const Steps select = {C("a2 SELECT \"INBOX\"\r\n"), S("* 3 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n")};
  // Tagged a4 because the second STORE of a flag change has a SELECT of its own on the same
  // connection, after the first STORE used a3.
  const Steps select_again = {C("a4 SELECT \"INBOX\"\r\n"),
                              S("* 3 EXISTS\r\na4 OK [READ-WRITE] Select completed.\r\n")};
  // When the STORE that sets the colour is refused, \Flagged alone is stored and no clean-up STORE
  // follows. In a move, the copy comes before \Deleted: if COPY fails, the originals are still
  // unflagged and nothing is lost. Repeating the \Seen STORE after a drop is harmless, since
  // adding a flag twice changes nothing.
  play({
      {"keywords refused: the flag alone",
       {logged_in(then(
           then(select, {C("a3 UID STORE 5 +FLAGS.SILENT (\\Flagged $MailFlagBit0)\r\n"),
                         S("a3 NO [CANNOT] Keywords are not allowed\r\n")}),
           then(select_again, {C("a5 UID STORE 5 +FLAGS.SILENT (\\Flagged)\r\n"), S("a5 OK Store completed.\r\n")})))},
       flag(1),
       "ok"},
      {"keywords refused while clearing: the flag goes all the same",
       {logged_in(then(
           then(select, {C("a3 UID STORE 5 -FLAGS.SILENT (\\Flagged $MailFlagBit0 $MailFlagBit1 $MailFlagBit2)\r\n"),
                         S("a3 BAD Invalid flag\r\n")}),
           then(select_again, {C("a5 UID STORE 5 -FLAGS.SILENT (\\Flagged)\r\n"), S("a5 OK Store completed.\r\n")})))},
       flag(std::nullopt),
       "ok"},
      {"the other colour bits cannot be removed: the message is flagged, so the answer is success",
       {logged_in(then(then(select, {C("a3 UID STORE 5 +FLAGS.SILENT (\\Flagged $MailFlagBit0)\r\n"),
                                     S("a3 OK Store completed.\r\n")}),
                       then(select_again, {C("a5 UID STORE 5 -FLAGS.SILENT ($MailFlagBit1 $MailFlagBit2)\r\n"),
                                           S("a5 NO [CANNOT] Read-only keywords\r\n")})))},
       flag(1),
       "ok"},
      {"mark read: a connection dropped during STORE is retried once",
       {logged_in(then(select, {C("a3 UID STORE 5,2 +FLAGS.SILENT (\\Seen)\r\n"), Close()})),
        logged_in(then(select, {C("a3 UID STORE 5,2 +FLAGS.SILENT (\\Seen)\r\n"), S("a3 OK Store completed.\r\n")}))},
       mark_read(),
       "ok"},
      {"a server without MOVE or UIDPLUS: copy, flag, EXPUNGE",
       {logged_in(then(select, {C("a3 UID MOVE 5,2 \"Archive\"\r\n"), S("a3 BAD Unknown command\r\n"),
                                C("a4 UID COPY 5,2 \"Archive\"\r\n"), S("a4 OK Copy completed.\r\n"),
                                C("a5 UID STORE 5,2 +FLAGS.SILENT (\\Deleted)\r\n"), S("a5 OK Store completed.\r\n"),
                                C("a6 EXPUNGE\r\n"), S("* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na6 OK Expunge completed.\r\n")}),
                  kNoMove)},
       move(),
       "ok"},
      {"a server without MOVE whose COPY fails: nothing is flagged",
       {logged_in(then(select, {C("a3 UID MOVE 5,2 \"Archive\"\r\n"), S("a3 BAD Unknown command\r\n"),
                                C("a4 UID COPY 5,2 \"Archive\"\r\n"), S("a4 NO [OVERQUOTA] Quota exceeded\r\n")}),
                  kNoMove)},
       move(),
       "IMAP error: no response: [OVERQUOTA] Quota exceeded"},
  });
}

// A server that refuses keywords: red stores \Flagged alone, and the refused removal of the
// colour keywords is logged, not answered.
TEST_F(ScriptedCommands, ARefusedColourCleanUpIsLoggedNotAnswered) {
  const Steps select = {C("a2 SELECT \"INBOX\"\r\n"), S("* 3 EXISTS\r\na2 OK [READ-WRITE] Select completed.\r\n")};
  const Steps select_again = {C("a4 SELECT \"INBOX\"\r\n"),
                              S("* 3 EXISTS\r\na4 OK [READ-WRITE] Select completed.\r\n")};
  // Has to start before play, because the message is written while the command runs.
  testing::internal::CaptureStderr();
  // Colour 0 has no bits, so the first STORE names no keyword and even this server accepts it. The
  // second STORE removes all three keywords and is the one refused.
  play({
      {"red on a server that refuses keywords: \\Flagged is stored, the refused clean-up is no error",
       {logged_in(
           then(then(select, {C("a3 UID STORE 5 +FLAGS.SILENT (\\Flagged)\r\n"), S("a3 OK Store completed.\r\n")}),
                then(select_again, {C("a5 UID STORE 5 -FLAGS.SILENT ($MailFlagBit0 $MailFlagBit1 $MailFlagBit2)\r\n"),
                                    S("a5 BAD Invalid flag\r\n")})))},
       flag(0),
       "ok"},
  });
  // Ends the capture and gives stderr back. The checks in play don't return early, so a failed
  // case still reaches this line.
  const std::string log = testing::internal::GetCapturedStderr();
  // A search rather than an equality, so other lines in the log don't matter. The line names the
  // account by its address, not by the id used for the stored password.
  EXPECT_NE(log.find("[flag] me@example.com: couldn't remove the other colour keywords in INBOX: "
                     "IMAP error: bad response: Invalid flag\n"),
            std::string::npos)
      << log;
}

}  // namespace
