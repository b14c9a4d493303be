// The session against a scripted server: each test is the exact transcript of both sides.
#include "platform/imap/session.hpp"

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "imap/fake_server.hpp"

namespace imap = platform::imap;
using fake::C;
using fake::S;

namespace {

// Drives an imap::Session through commands and checks both the results the caller gets and the
// bytes the session puts on the wire. A test lists S (server) and C (client) steps, hands them to
// fake::run with a coroutine that calls the session, and then inspects the transcript that run
// returns. Tags count up from a1 within one session, so the calls in a coroutine must keep the
// order of the C steps. An optional last argument to fake::run wraps the byte stream, which is how
// tests add time limits, one-byte reads or late reads. Tables of cases run the same coroutine over
// several server answers, with a fresh script for each one.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 IDLE MOVE UIDPLUS] Fake ready.\r\n";

// Holds a run to its script in three ways: no step differed, the script was played to its end, and
// the client's bytes equal the C steps joined together. The last check also catches bytes sent
// beyond the script. Tests whose client is meant to stop early check the transcript fields
// themselves instead.
void expect_followed(const fake::Transcript& t, const std::vector<fake::Step>& steps) {
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
  EXPECT_TRUE(t.finished);
  EXPECT_EQ(t.client_sent, fake::client_bytes(steps));
}

TEST(ImapSession, GreetingLoginAndCapabilities) {
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 LOGIN \"me@example.com\" \"p\\\"w\\\\d\"\r\n"),
      S("a1 OK [CAPABILITY IMAP4rev1 IDLE LITERAL+] Logged in\r\n"),
      C("a2 CAPABILITY\r\n"),
      S("* CAPABILITY IMAP4rev1 IDLE LITERAL+ SPECIAL-USE\r\na2 OK done\r\n"),
  };
  // Set on the coroutine's last line, so the check after the run proves that the body got to its
  // end and did not stop at an earlier await.
  bool ok = false;
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    auto g = co_await s.read_greeting();
    EXPECT_TRUE(g);
    EXPECT_EQ(g->status, imap::Status::Ok);
    // Asked in lower case while the greeting says MOVE: capability names match whatever their
    // case, and the greeting's own code fills the set before any command is sent.
    EXPECT_TRUE(s.has_capability("move"));
    {
      // The password is p"w\d. Inside a quoted string both the quote and the backslash need a
      // backslash before them, so the wire carries "p\"w\\d".
      auto done = co_await s.login("me@example.com", "p\"w\\d");
      EXPECT_TRUE(done);
    }
    // The greeting did not offer LITERAL+. It comes from the code in the tagged OK to LOGIN, so
    // capabilities are taken from a completion as well.
    EXPECT_TRUE(s.has_capability("LITERAL+"));
    auto caps = co_await s.capability();
    EXPECT_TRUE(caps);
    // SPECIAL-USE appears only in the untagged CAPABILITY line, which shows that the answer to the
    // command updates what has_capability sees.
    EXPECT_TRUE(s.has_capability("SPECIAL-USE"));
    ok = true;
  });
  expect_followed(t, steps);
  EXPECT_TRUE(ok);
}

// NO and BAD keep the server's words, bracketed code included, as the error text. A lost
// connection uses the text of the BYE if one came, and the session's own sentence if the server
// left without a word.
TEST(ImapSession, CompletionsOtherThanOkKeepTheServerText) {
  struct Case {
    std::string answer;
    imap::ErrorKind kind;
    std::string text;
  } cases[] = {
      {"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", imap::ErrorKind::No,
       "[AUTHENTICATIONFAILED] Authentication failed."},
      {"a1 BAD Error in IMAP command LOGIN: Invalid characters\r\n", imap::ErrorKind::Bad,
       "Error in IMAP command LOGIN: Invalid characters"},
      {"* BYE Too many invalid commands.\r\n", imap::ErrorKind::ConnectionLost, "Too many invalid commands."},
      {"", imap::ErrorKind::ConnectionLost, "the server closed the connection"},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting), C("a1 LOGIN \"u\" \"p\"\r\n")};
    // An empty answer means the server says nothing after the LOGIN, so the script goes straight
    // to the hang-up.
    if (!c.answer.empty()) steps.push_back(S(c.answer));
    // The BYE case needs the hang-up as well: with no tagged completion, the end of the stream is
    // what ends the command.
    if (c.kind == imap::ErrorKind::ConnectionLost) steps.push_back(fake::Close());
    auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
      co_await s.read_greeting();
      auto r = co_await s.login("u", "p");
      EXPECT_FALSE(r) << c.answer;
      if (!r) {
        EXPECT_EQ(r.error().kind, c.kind) << c.answer;
        EXPECT_EQ(r.error().text, c.text);
        // A refusal leaves the connection in use, so only the two ConnectionLost rows may report a
        // connection-level error.
        EXPECT_EQ(r.error().is_connection_level(), c.kind == imap::ErrorKind::ConnectionLost);
      }
    });
    expect_followed(t, steps);
  }
}

// The text of a status response runs to the end of its line, whatever it ends in: a server that
// names the mailbox last ("Mailbox doesn't exist: Budget{2024}") has not announced a literal, and
// the session reads the next response where the server's next line begins.
TEST(ImapSession, StatusTextEndingInBracesIsNotALiteral) {
  struct Case {
    const char* name;
    std::string answer;  // to the SELECT
    std::string result;  // "exists N" or the error
  } cases[] = {
      {"tagged NO naming the mailbox", "a1 NO Mailbox doesn't exist: Budget{2024}\r\n",
       "no response: Mailbox doesn't exist: Budget{2024}"},
      {"tagged BAD with a zero count", "a1 BAD Unknown mailbox Budget{0}\r\n",
       "bad response: Unknown mailbox Budget{0}"},
      {"untagged OK and NO with a code, then OK",
       "* 2 EXISTS\r\n* OK [UIDVALIDITY 9] UIDs valid for Budget{3}\r\n"
       "* NO [ALERT] Quota nearly used{12+}\r\na1 OK Select completed{1}\r\n",
       "exists 2"},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting), C("a1 SELECT \"Budget{2024}\"\r\n"), S(c.answer), C("a2 NOOP\r\n"),
                                     S("a2 OK done\r\n")};
    // The limit keeps a client that waits for a literal from hanging the test.
    auto limited = [](std::unique_ptr<imap::ByteStream> inner) {
      // The nullptr means no shared flag records a broken connection; this test needs only the
      // time limit.
      return imap::with_read_limit(std::move(inner), std::chrono::seconds(5), nullptr);
    };
    auto t = fake::run(
        steps,
        [&](imap::Session& s) -> boost::asio::awaitable<void> {
          co_await s.read_greeting();
          auto box = co_await s.select("Budget{2024}");
          // Folds both outcomes into one string for the table. to_string puts the kind before the
          // server's text, as in "no response: Mailbox doesn't exist: Budget{2024}".
          std::string got = box ? "exists " + std::to_string(box->exists) : box.error().to_string();
          EXPECT_EQ(got, c.result) << c.name;
          // This is the real probe. Had {2024} been read as a literal, the session would take the
          // answer to a2 as part of those 2024 bytes and wait for the rest until the limit struck.
          auto nop = co_await s.noop();
          EXPECT_TRUE(nop) << c.name << ": " << (nop ? "" : nop.error().to_string());
        },
        limited);
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
    EXPECT_EQ(t.client_sent, fake::client_bytes(steps)) << c.name;
  }
}

// Five calls are refused, yet the NOOP after them still goes out as a1: a refused call neither
// writes a byte nor uses up a tag.
TEST(ImapSession, RefusedArgumentsSendNothing) {
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 NOOP\r\n"), S("a1 OK\r\n")};
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    // Sent as it stands, the line break would end the LOGIN and turn the rest of the password into
    // a DELETE command of its own.
    auto login = co_await s.login("u", "pass\r\na1 DELETE INBOX");
    EXPECT_EQ(login.error().kind, imap::ErrorKind::Validation);
    auto sel = co_await s.select("INBOX\nx");
    EXPECT_EQ(sel.error().kind, imap::ErrorKind::Validation);
    // Raw commands are held to the same rule: a line break that does not belong to a literal is
    // refused.
    auto raw = co_await s.command("SUBSCRIBE x\r\na2 DELETE y");
    EXPECT_EQ(raw.error().kind, imap::ErrorKind::Validation);
    // An empty set has no form in IMAP grammar, so the fetch is refused instead of being sent with
    // a gap where the messages should be.
    auto fetch = co_await s.uid_fetch(imap::SequenceSet{}, "(UID)");
    EXPECT_EQ(fetch.error().kind, imap::ErrorKind::Validation);
    // This flag holds no line break, but its parenthesis would close the flag list early and {5}
    // would then look like a literal's size.
    std::vector<std::string> bad_flags{"\\Seen) {5}"};
    auto app = co_await s.append("Drafts", bad_flags, std::nullopt, "x");
    EXPECT_EQ(app.error().kind, imap::ErrorKind::Validation);
    // Validation errors concern the arguments and not the connection, so the session must remain
    // open for the next command.
    EXPECT_TRUE(s.usable());
    {
      auto done = co_await s.noop();
      EXPECT_TRUE(done);
    }
  });
  expect_followed(t, steps);
}

// The FETCH answer arrives one byte per read: literals split across reads at every position.
TEST(ImapSession, SelectAndFetchWithLiteralsSplitAcrossReads) {
  // The header is 16 + 19 + 2 = 37 bytes, so its literal is announced as {37}. It contains line
  // breaks and an empty line, which the reader must take as data.
  std::string header = "Subject: Hello\r\nMessage-ID: <a@b>\r\n\r\n";
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 SELECT \"Entw&APw-rfe\"\r\n"),
      S("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
        "* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Flags permitted.\r\n"
        "* 120 EXISTS\r\n* 0 RECENT\r\n"
        "* OK [UIDVALIDITY 1700000001] UIDs valid\r\n"
        "* OK [UIDNEXT 4828] Predicted next UID\r\n"
        "a1 OK [READ-WRITE] Select completed.\r\n"),
      C("a2 UID FETCH 4827,12 (UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])\r\n"),
      S("* 119 FETCH (UID 12 FLAGS () INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" BODYSTRUCTURE (\"TEXT\" \"PLAIN\" "
        "(\"CHARSET\" \"utf-8\") NIL NIL \"7BIT\" 5 1 NIL NIL NIL NIL) BODY[HEADER] {" +
        std::to_string(header.size()) + "}\r\n" + header +
        ")\r\n"
        "* 120 FETCH (UID 4827 FLAGS (\\Seen) INTERNALDATE \"02-Jan-2024 10:00:00 -0700\" BODYSTRUCTURE (\"TEXT\" "
        "\"HTML\" NIL NIL NIL \"BASE64\" 8 1) BODY[HEADER] {0}\r\n)\r\n"
        "* 3 EXPUNGE\r\n"
        "a2 OK Fetch completed.\r\n"),
  };
  auto t = fake::run(
      steps,
      [&](imap::Session& s) -> boost::asio::awaitable<void> {
        co_await s.read_greeting();
        // The name is given in IMAP's modified UTF-7 and goes out unchanged apart from the quotes.
        // The session must not encode the ampersand a second time.
        auto box = co_await s.select("Entw&APw-rfe");
        EXPECT_TRUE(box);
        if (!box) co_return;
        EXPECT_EQ(box->exists, 120u);
        EXPECT_EQ(box->uid_validity, 1700000001u);
        EXPECT_EQ(box->uid_next, 4828u);
        // \Deleted, \Seen and the special \* each count as an entry; the longer FLAGS line above
        // it in the answer must not be mixed in.
        EXPECT_EQ(box->permanent_flags.size(), 3u);
        EXPECT_FALSE(box->read_only);
        // The ids are not sorted: the wire carries 4827,12. The results follow the order of the
        // server's answers instead, so UID 12 comes first below.
        std::vector<std::string> ids{"4827", "12"};
        auto set = imap::SequenceSet::from_ids(ids);
        auto msgs = co_await s.uid_fetch(*set, "(UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])");
        EXPECT_TRUE(msgs);
        if (!msgs) co_return;
        EXPECT_EQ(msgs->size(), 2u);
        EXPECT_EQ((*msgs)[0].uid, 12u);
        // The request says BODY.PEEK[HEADER] and the answer BODY[HEADER]; header() finds the
        // section under the name used in the answer.
        EXPECT_EQ(*(*msgs)[0].header(), header);
        EXPECT_EQ((*msgs)[0].body_structure->params.at(0).second, "utf-8");
        EXPECT_EQ((*msgs)[1].uid, 4827u);
        // A {0} literal is a header that is present and empty. The dereference relies on header()
        // returning a value here and not "absent".
        EXPECT_EQ(*(*msgs)[1].header(), "");
        EXPECT_TRUE((*msgs)[1].has_flag("\\Seen"));
        auto rest = s.take_unsolicited();
        // Only the EXPUNGE is left over. The untagged lines before a1's completion went into the
        // SELECT result and the FETCH lines into the message list, so neither may show up here.
        EXPECT_EQ(rest.size(), 1u);
        EXPECT_TRUE(!rest.empty() && std::holds_alternative<imap::Expunge>(rest[0]));
      },
      [](auto inner) { return std::make_unique<fake::ChoppyStream>(std::move(inner), 1); });
  expect_followed(t, steps);
}

TEST(ImapSession, LargeLiteralArrivesWhole) {
  // The size is 4194307 bytes, three past a power of two, so reading in blocks of such a size ends
  // with a short last block.
  std::string big(4 * 1024 * 1024 + 3, 'x');
  // Puts a bare newline at offsets 0, 1000, 2000 and so on. The literal has to be read by count: a
  // reader that looked for line ends would stop at its very first byte.
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = '\n';
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 UID FETCH 7 (UID BODY.PEEK[])\r\n"),
      S("* 1 FETCH (UID 7 BODY[] {" + std::to_string(big.size()) + "}\r\n" + big + ")\r\na1 OK done\r\n"),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    auto r = co_await s.uid_fetch(imap::SequenceSet::parse("7").value(), "(UID BODY.PEEK[])");
    EXPECT_TRUE(r && r->size() == 1);
    if (r && r->size() == 1) {
      // The empty section name selects BODY[], the whole message. The pointer is tested before
      // use, and the full comparison catches lost, doubled or shifted bytes.
      EXPECT_TRUE((*r)[0].body("") && (*r)[0].body("")->data == big);
    }
  });
  expect_followed(t, steps);
}

// The server announces 100 bytes, sends 15 and hangs up. The partial message must come back as an
// error and never as a short body.
TEST(ImapSession, ServerHangsUpMidLiteral) {
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 UID FETCH 7 (UID BODY.PEEK[])\r\n"),
      S("* 1 FETCH (UID 7 BODY[] {100}\r\nFrom: someone\r\n"),
      fake::Close(),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    auto r = co_await s.uid_fetch(imap::SequenceSet::parse("7").value(), "(UID BODY.PEEK[])");
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind, imap::ErrorKind::ConnectionLost);
    }
    // In the middle of a literal there is no place from which reading could go on, so the session
    // gives itself up.
    EXPECT_FALSE(s.usable());
    // The script has no a2 line: a command on the dead session has to fail with a connection-level
    // error without being part of the transcript.
    auto again = co_await s.noop();
    EXPECT_FALSE(again);
    if (!again) {
      EXPECT_TRUE(again.error().is_connection_level());
    }
  });
  expect_followed(t, steps);
}

// An untagged response that is not IMAP is passed over: the command keeps the rest of its answer
// and the session stays in step.
TEST(ImapSession, ResponseThatIsNotImapIsPassedOverAndTheSessionStaysInStep) {
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 UID SEARCH ALL\r\n"),
      S("* SEARCH 3 x 4\r\na1 OK done\r\n"),
      C("a2 UID SEARCH HEADER Message-ID \"<a@b>\"\r\n"),
      S("* SEARCH 5 9\r\na2 OK done\r\n"),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    auto bad = co_await s.uid_search("ALL");
    EXPECT_TRUE(bad);
    if (bad) {
      // The unreadable line is dropped whole. The 3 before the x is not kept, so the caller gets
      // an empty result and not a partial one.
      EXPECT_TRUE(bad->empty());
    }
    EXPECT_TRUE(s.usable());
    // uid_search takes its criteria as finished IMAP text, so the caller quotes the value. quote
    // returns a result because it can refuse its input.
    auto good = co_await s.uid_search("HEADER Message-ID " + imap::quote("<a@b>").value());
    EXPECT_TRUE(good);
    if (good) {
      // Reading 5 and 9 here proves that nothing of the first answer was left in the buffer to be
      // taken for the second.
      EXPECT_EQ(*good, (std::vector<std::uint32_t>{5, 9}));
    }
  });
  expect_followed(t, steps);
}

TEST(ImapSession, AuthenticateXoauth2WithContinuations) {
  // This is the encoded form expected on the wire. The callback below returns the plain payload,
  // since authenticate does the base64 in both directions.
  std::string initial = imap::base64_encode(imap::xoauth2_payload("me@gmail.com", "ya29.token"));
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 AUTHENTICATE XOAUTH2\r\n"),
      S("+ \r\n"),
      C(initial + "\r\n"),
      // the error details come as a second challenge, answered with an empty line
      S("+ eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIn0=\r\n"),
      C("\r\n"),
      S("a1 NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)\r\n"),
      C("a2 AUTHENTICATE XOAUTH2\r\n"),
      S("+ not base64!\r\n"),
      C("*\r\n"),
      S("a2 BAD Authentication cancelled\r\n"),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    // The counter is shared by both authenticate calls, so only the first challenge of the whole
    // test is answered with the token. A later one would get an empty string, which goes out as a
    // bare line end.
    int round = 0;
    std::vector<std::string> challenges;
    // Receives the challenge already decoded and records it; the list is used afterwards to tell
    // which challenges got this far.
    auto respond = [&](std::string_view challenge) -> imap::Result<std::string> {
      challenges.emplace_back(challenge);
      return round++ == 0 ? imap::xoauth2_payload("me@gmail.com", "ya29.token") : std::string();
    };
    auto r = co_await s.authenticate("XOAUTH2", respond);
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind, imap::ErrorKind::No);
      EXPECT_EQ(r.error().text, "[AUTHENTICATIONFAILED] Invalid credentials (Failure)");
    }
    // The bare "+ " arrives as an empty string and the second challenge as plain JSON.
    EXPECT_EQ(challenges, (std::vector<std::string>{"", "{\"status\":\"400\",\"schemes\":\"Bearer\"}"}));
    auto r2 = co_await s.authenticate("XOAUTH2", respond);
    EXPECT_FALSE(r2);
    if (!r2) {
      // The second exchange fails on "not base64!" before the callback is asked. The client
      // cancels with "*" and still reads the BAD, but the caller is told of the Parse error that
      // caused it.
      EXPECT_EQ(r2.error().kind, imap::ErrorKind::Parse);
    }
    // Since the cancelled exchange was read to its tagged completion, the session is in step again
    // and can be used.
    EXPECT_TRUE(s.usable());
  });
  expect_followed(t, steps);
}

TEST(ImapSession, AppendWithSynchronisingLiteralAndLiteralPlus) {
  // The message is 16 + 2 + 6 = 24 bytes, so the commands announce {24}, or {24+} once LITERAL+ is
  // known. The line end after the message closes the command and is not counted.
  std::string msg = "Subject: draft\r\n\r\nbody\r\n";
  std::string n = std::to_string(msg.size());
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 APPEND \"Drafts\" (\\Draft \\Seen) {" + n + "}\r\n"),
      S("+ Ready for literal data\r\n"),
      C(msg + "\r\n"),
      S("a1 OK [APPENDUID 1700000001 3955] Append completed.\r\n"),
      C("a2 APPEND \"Nope\" (\\Seen) \"17-Jul-1996 02:44:25 -0700\" {" + n + "}\r\n"),
      S("a2 NO [TRYCREATE] Mailbox doesn't exist: Nope\r\n"),
      C("a3 CAPABILITY\r\n"),
      S("* CAPABILITY IMAP4rev1 LITERAL+\r\na3 OK\r\n"),
      C("a4 APPEND \"Sent\" {" + n + "+}\r\n" + msg + "\r\n"),
      S("a4 OK [APPENDUID 1700000002 7] Append completed.\r\n"),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    std::vector<std::string> draft_flags{"\\Draft", "\\Seen"}, seen{"\\Seen"}, none;
    // The greeting lacks LITERAL+, so the client sends the announcement, stops, and sends the
    // message only after the server's "+".
    auto a = co_await s.append("Drafts", draft_flags, std::nullopt, msg);
    EXPECT_TRUE(a);
    if (a) {
      EXPECT_TRUE(a->has_value());
      EXPECT_EQ((*a)->uid_validity, 1700000001u);
      EXPECT_EQ((*a)->uids, "3955");
    }
    // The server refuses where the go-ahead was due. The message must then not be sent at all, or
    // the server would read its lines as commands.
    auto refused = co_await s.append("Nope", seen, "17-Jul-1996 02:44:25 -0700", msg);
    EXPECT_FALSE(refused);
    if (!refused) {
      // A refused APPEND has a kind of its own, unlike the plain No that a refused CREATE gives;
      // the server's text is kept in both.
      EXPECT_EQ(refused.error().kind, imap::ErrorKind::Append);
      EXPECT_EQ(refused.error().text, "[TRYCREATE] Mailbox doesn't exist: Nope");
    }
    // Has to come before the next append: learning of LITERAL+ is what switches the session to the
    // form that does not wait.
    co_await s.capability();
    // Announcement and message now form one client step with no server line between them. An empty
    // flag list leaves out the parentheses altogether.
    auto plus = co_await s.append("Sent", none, std::nullopt, msg);
    // There are two layers to open: the result says whether the append worked, and the optional
    // inside it whether the server reported an APPENDUID.
    EXPECT_TRUE(plus && plus->has_value() && (*plus)->uids == "7");
  });
  expect_followed(t, steps);
}

TEST(ImapSession, MoveCopyStoreExpungeListStatus) {
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 UID MOVE 12,9 \"Archive\"\r\n"),
      S("* OK [COPYUID 38505 12,9 100:101] Moved UIDs.\r\n* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na1 OK Move completed.\r\n"),
      C("a2 UID MOVE 5 \"Trash\"\r\n"),
      S("a2 BAD Error in IMAP command UID: Unknown command MOVE\r\n"),
      C("a3 UID COPY 5 \"Trash\"\r\n"),
      S("a3 OK [COPYUID 38505 5 102] Copy completed.\r\n"),
      C("a4 UID STORE 5 +FLAGS.SILENT (\\Deleted)\r\n"),
      S("a4 OK Store completed.\r\n"),
      C("a5 EXPUNGE\r\n"),
      S("* 3 EXPUNGE\r\n* 3 EXPUNGE\r\na5 OK Expunge completed.\r\n"),
      C("a6 UID EXPUNGE 5\r\n"),
      S("a6 OK Expunge completed.\r\n"),
      C("a7 STORE 1:* +FLAGS.SILENT (\\Deleted)\r\n"),
      S("a7 OK Store completed.\r\n"),
      C("a8 LIST \"\" *\r\n"),
      S("* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\HasNoChildren \\Trash) \"/\" Trash\r\n"
        "* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\na8 OK List completed.\r\n"),
      C("a9 LIST \"\" \"Work Stuff\"\r\n"),
      S("a9 OK List completed.\r\n"),
      C("a10 STATUS \"Trash\" (MESSAGES UNSEEN)\r\n"),
      S("* STATUS Trash (MESSAGES 4 UNSEEN 1)\r\na10 OK Status completed.\r\n"),
      C("a11 CREATE \"Receipts\"\r\n"),
      S("a11 NO [ALREADYEXISTS] Mailbox already exists\r\n"),
      C("a12 SUBSCRIBE \"Receipts\"\r\n"),
      S("a12 OK Subscribe completed.\r\n"),
      C("a13 EXAMINE \"INBOX\"\r\n"),
      S("* 3 EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\na13 OK [READ-ONLY] Examine completed.\r\n"),
      C("a14 LOGOUT\r\n"),
      S("* BYE Logging out\r\na14 OK Logout completed.\r\n"),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    std::vector<std::string> ids{"12", "9"}, five_id{"5"};
    auto moved = co_await s.uid_move(*imap::SequenceSet::from_ids(ids), "Archive");
    // For MOVE the COPYUID code comes in an untagged OK ahead of the completion, so the session
    // must look for it there as well.
    EXPECT_TRUE(moved && moved->has_value() && (*moved)->destination == "100:101");
    auto five = *imap::SequenceSet::from_ids(five_id);
    auto no_move = co_await s.uid_move(five, "Trash");
    // The session does not replace a refused MOVE by itself. The caller gets the Bad error, and
    // the COPY, STORE and UID EXPUNGE that follow are separate calls made here.
    EXPECT_EQ(no_move.error().kind, imap::ErrorKind::Bad);
    auto copied = co_await s.uid_copy(five, "Trash");
    // For COPY the same code sits in the tagged OK, and it ends up in the same destination field.
    EXPECT_TRUE(copied && copied->has_value() && (*copied)->destination == "102");
    {
      auto done = co_await s.uid_store(five, "+FLAGS.SILENT (\\Deleted)");
      EXPECT_TRUE(done);
    }
    auto gone = co_await s.expunge();
    // These are sequence numbers, not UIDs. Once message 3 is gone the next one moves up to be 3,
    // so the repeated number means two messages and must not be merged.
    EXPECT_TRUE(gone && *gone == (std::vector<std::uint32_t>{3, 3}));
    {
      auto done = co_await s.uid_expunge(five);
      EXPECT_TRUE(done);
    }
    {
      // Unlike uid_store, this addresses messages by sequence number, and no UID prefix goes out;
      // 1:* covers the whole mailbox.
      auto done = co_await s.store(*imap::SequenceSet::parse("1:*"), "+FLAGS.SILENT (\\Deleted)");
      EXPECT_TRUE(done);
    }
    // The wildcard goes out bare, while the name with a space in the later call is quoted.
    auto list = co_await s.list("", "*");
    EXPECT_TRUE(list && list->size() == 3);
    if (list && list->size() == 3) {
      // The server wrote \Trash; attributes match whatever their case.
      EXPECT_TRUE((*list)[1].has_attribute("\\trash"));
      EXPECT_TRUE((*list)[2].has_attribute("\\Noselect"));
      // The quotes around the name belong to the wire format and are removed, while the brackets
      // are part of the name.
      EXPECT_EQ((*list)[2].name, "[Gmail]");
    }
    auto none = co_await s.list("", "Work Stuff");
    // A LIST that matches nothing is a success with an empty list; callers must not take it for an
    // error.
    EXPECT_TRUE(none && none->empty());
    auto st = co_await s.status("Trash", "(MESSAGES UNSEEN)");
    EXPECT_TRUE(st && st->get("MESSAGES") == 4u && st->get("UNSEEN") == 1u);
    auto created = co_await s.create("Receipts");
    EXPECT_EQ(created.error().kind, imap::ErrorKind::No);
    EXPECT_EQ(created.error().text, "[ALREADYEXISTS] Mailbox already exists");
    {
      auto done = co_await s.subscribe("Receipts");
      EXPECT_TRUE(done);
    }
    auto ro = co_await s.examine("INBOX");
    // Here the completion carries [READ-ONLY] and read_only is true; in the SELECT test above it
    // carries [READ-WRITE] and the field is false.
    EXPECT_TRUE(ro && ro->read_only && ro->exists == 3 && ro->uid_validity == 7u);
    {
      // The BYE before a14's completion is the normal course of a LOGOUT. Elsewhere it leads to
      // ConnectionLost, but here the call must succeed.
      auto done = co_await s.logout();
      EXPECT_TRUE(done);
    }
  });
  expect_followed(t, steps);
}

TEST(ImapSession, IdleEndsOnNewsOrWhenTheWaitRunsOut) {
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 IDLE\r\n"),
      S("+ idling\r\n"),
      S("* OK Still here\r\n"),
      S("* 5 EXISTS\r\n"),
      C("DONE\r\n"),
      S("* 1 RECENT\r\na1 OK Idle completed.\r\n"),
      C("a2 IDLE\r\n"),
      S("+ idling\r\n"),
      C("DONE\r\n"),
      S("a2 OK Idle completed.\r\n"),
      C("a3 IDLE\r\n"),
      S("+ idling\r\n"),
      fake::Close(),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    // With an hour to wait, only news can end this IDLE within the test. "OK Still here" is no
    // news: it neither ends the wait nor is counted.
    auto news = co_await s.idle(std::chrono::hours(1));
    EXPECT_TRUE(news);
    if (news) {
      EXPECT_FALSE(news->timed_out);
      // The second update is the RECENT that came after DONE. What the server sends before the
      // completion still belongs to this IDLE.
      EXPECT_EQ(news->updates.size(), 2u);
      EXPECT_TRUE(!news->updates.empty() && std::holds_alternative<imap::Exists>(news->updates[0]));
    }
    // a wait that runs out at once: DONE, and the server's completion
    auto quiet = co_await s.idle(std::chrono::milliseconds(0));
    EXPECT_TRUE(quiet && quiet->timed_out && quiet->updates.empty());
    auto dropped = co_await s.idle(std::chrono::hours(1));
    // A hang-up while idling is an error, not a wait that ran out, so the caller can tell a quiet
    // mailbox from a dead connection.
    EXPECT_FALSE(dropped);
    if (!dropped) {
      EXPECT_EQ(dropped.error().kind, imap::ErrorKind::ConnectionLost);
    }
  });
  expect_followed(t, steps);
}

TEST(ImapSession, ReadLimitAndEndOfStreamMarkTheConnectionBroken) {
  // a server that goes silent: the read gives up after the (tiny) limit
  auto broken = std::make_shared<std::atomic<bool>>(false);
  std::vector<fake::Step> silent = {S(kGreeting), C("a1 NOOP\r\n"), fake::Drain()};
  auto t = fake::run(
      silent,
      [&](imap::Session& s) -> boost::asio::awaitable<void> {
        co_await s.read_greeting();
        // A read that completes in time leaves the flag alone; it is raised by the failure that
        // follows.
        EXPECT_FALSE(broken->load());
        auto r = co_await s.noop();
        EXPECT_FALSE(r);
        if (!r) {
          // The failure comes from the wrapper around the stream, so the kind is Io with the
          // wrapper's text and not the session's own ConnectionLost.
          EXPECT_EQ(r.error().kind, imap::ErrorKind::Io);
          EXPECT_EQ(r.error().text, "The mail server stopped responding");
        }
      },
      [&](auto inner) { return imap::with_read_limit(std::move(inner), std::chrono::milliseconds(1), broken); });
  EXPECT_TRUE(broken->load());
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;

  // The second half passes no time limit at all. The wrapper still has to notice the end of the
  // stream, raise the flag and word the error in its own way.
  auto broken2 = std::make_shared<std::atomic<bool>>(false);
  std::vector<fake::Step> hangup = {S(kGreeting), C("a1 NOOP\r\n"), fake::Close()};
  fake::run(
      hangup,
      [&](imap::Session& s) -> boost::asio::awaitable<void> {
        co_await s.read_greeting();
        auto r = co_await s.noop();
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_EQ(r.error().kind, imap::ErrorKind::Io);
          EXPECT_EQ(r.error().text, "The mail server closed the connection");
        }
      },
      [&](auto inner) { return imap::with_read_limit(std::move(inner), std::nullopt, broken2); });
  EXPECT_TRUE(broken2->load());
}

// A BYE greeting counts as read successfully, just like PREAUTH, so a caller has to look at the
// status and not only at whether there is a result. Only a hang-up or a line that is not IMAP
// makes read_greeting fail.
TEST(ImapSession, GreetingEdgeCases) {
  struct Case {
    std::vector<fake::Step> steps;
    bool ok;
    imap::Status status;
    imap::ErrorKind kind;
  } cases[] = {
      {{S("* PREAUTH ready\r\n")}, true, imap::Status::Preauth, {}},
      {{S("* BYE busy\r\n")}, true, imap::Status::Bye, {}},
      {{fake::Close()}, false, {}, imap::ErrorKind::ConnectionLost},
      {{S("HTTP/1.1 400 Bad Request\r\n")}, false, {}, imap::ErrorKind::Parse},
  };
  for (const auto& c : cases) {
    fake::run(c.steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
      auto g = co_await s.read_greeting();
      // This decides which column applies: status is compared for the successful rows and kind for
      // the others, so the {} in the unused column is never looked at.
      EXPECT_EQ(g.has_value(), c.ok);
      if (g) {
        EXPECT_EQ(g->status, c.status);
      } else
        EXPECT_EQ(g.error().kind, c.kind) << g.error().text;
    });
  }
}

}  // namespace

namespace {

// The server breaks the protocol or passes a bound: the command fails with a Parse error and the
// session closes itself (the pool replaces a session that is no longer usable).
TEST(ImapSession, ProtocolBreachesFailTheCommandAndCloseTheSession) {
  imap::SessionLimits small;
  // One row announces a literal of 1001 bytes, a single byte over this bound.
  small.literal = 1000;
  // This is 65536 bytes, set low so that the flood built below passes it.
  small.status = 64 * 1024;
  std::string flood;
  // The numbers 0 to 4999 have 18890 digits and the rest of each line takes 11 bytes, which gives
  // 73890 bytes in all. No single line is long; only the sum breaks the bound.
  for (int i = 0; i < 5000; ++i) flood += "* " + std::to_string(i) + " EXISTS\r\n";
  struct Case {
    const char* name;
    // The unreadable completion fails the command, though an unreadable untagged line would be
    // passed over: without a1's outcome the command has no end. Its offset 3 is the byte after "a1
    // ".
    std::vector<fake::Step> answer;
    std::string text;
  } cases[] = {
      {"completion for a tag never sent",
       {S("* 1 EXISTS\r\na7 OK done\r\n")},
       "the server completed a command the client never sent"},
      {"literal over the caller's bound", {S("* 1 FETCH (BODY[] {1001}\r\n")}, "literal larger than the limit"},
      {"line without end", {S("* OK " + std::string(1024 * 1024 + 10, 'x'))}, "response line longer than the limit"},
      {"untagged flood", {S(flood)}, "the server sent more data for one command than the client accepts"},
      {"continuation nobody asked for", {S("+ go on\r\n")}, "unexpected continuation request"},
      {"a completion that cannot be read",
       {S("a1 MAYBE done\r\n")},
       "expected OK, NO or BAD at offset 3 of a server response"},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting), C("a1 NOOP\r\n")};
    steps.insert(steps.end(), c.answer.begin(), c.answer.end());
    // The script ends without a Close, so the hang-up is not the server's doing: the session must
    // find the breach and close by itself.
    steps.push_back(fake::Drain());
    auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
      // The limits are set before the first read, so they hold for the entire exchange.
      s.set_limits(small);
      co_await s.read_greeting();
      auto r = co_await s.noop();
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().kind, imap::ErrorKind::Parse) << c.name;
        EXPECT_EQ(r.error().text, c.text) << c.name;
      }
      EXPECT_FALSE(s.usable()) << c.name;
    });
    // Only mismatches are checked, with the case name in the message; whether the script was
    // finished is left open because the client breaks off.
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
  }
}

// The same bounds hold while a command waits for the server's go-ahead to send a literal: what
// comes before the "+" counts against the command, and a completion of a tag never sent breaks
// the protocol there as anywhere else.
TEST(ImapSession, ProtocolBreachesBeforeALiteralsGoAheadFailTheCommand) {
  imap::SessionLimits small;
  // This raw command is bounded by page, where the NOOP of the test above had status lowered. The
  // same flood of 73890 bytes exceeds these 65536 too.
  small.page = 64 * 1024;
  std::string flood;
  for (int i = 0; i < 5000; ++i) flood += "* " + std::to_string(i) + " EXISTS\r\n";
  // The search text is "café" in UTF-8: three plain letters and two bytes for the é, hence {5}.
  const std::string announced = "a1 UID SEARCH CHARSET UTF-8 TEXT {5}\r\n";
  struct Case {
    const char* name;
    std::string before_go_ahead;
    std::string text;
  } cases[] = {
      {"untagged flood", flood, "the server sent more data for one command than the client accepts"},
      {"completion for a tag never sent", "a7 OK done\r\n", "the server completed a command the client never sent"},
  };
  for (const auto& c : cases) {
    // A client that let the breach pass would send its literal and get its completion.
    std::vector<fake::Step> steps = {S(kGreeting),
                                     C(announced),
                                     S(c.before_go_ahead + "+ go on\r\n"),
                                     C("caf\xC3\xA9\r\n"),
                                     S("* SEARCH\r\na1 OK done\r\n"),
                                     fake::Drain()};
    auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
      s.set_limits(small);
      co_await s.read_greeting();
      // A line break is accepted here because it follows a literal's size. The command goes out in
      // two pieces, split after {5}, with a wait for the "+" between them.
      auto r = co_await s.command("UID SEARCH CHARSET UTF-8 TEXT {5}\r\ncaf\xC3\xA9");
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().kind, imap::ErrorKind::Parse) << c.name;
        EXPECT_EQ(r.error().text, c.text) << c.name;
      }
      EXPECT_FALSE(s.usable()) << c.name;
    });
    // The go-ahead stood right behind the breach, so this shows that the literal was held back.
    // The script's later client step is left unplayed on purpose, which is why expect_followed
    // does not fit.
    EXPECT_EQ(t.client_sent, announced) << c.name;
  }
}

// One message whose structure nests beyond what is interpreted gets one opaque part; the other
// messages of the answer, and its own other items, arrive whole.
TEST(ImapSession, OverDeepBodyStructureCostsOnlyItsOwnMessage) {
  std::string leaf = "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)";
  std::string deep = leaf;
  // Wraps the leaf in 300 multiparts, one inside the other. The parentheses stay balanced, so the
  // text is valid and merely too deep.
  for (int i = 0; i < 300; ++i) deep = "(" + deep + " \"MIXED\")";
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 UID FETCH 1:3 (UID BODYSTRUCTURE)\r\n"),
      S("* 1 FETCH (UID 1 BODYSTRUCTURE " + leaf + ")\r\n* 2 FETCH (UID 2 BODYSTRUCTURE " + deep +
        " FLAGS (\\Seen))\r\n* 3 FETCH (UID 3 BODYSTRUCTURE " + leaf + ")\r\na1 OK done\r\n"),
  };
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    auto r = co_await s.uid_fetch(*imap::SequenceSet::parse("1:3"), "(UID BODYSTRUCTURE)");
    EXPECT_TRUE(r);
    if (!r) co_return;
    EXPECT_EQ(r->size(), 3u);
    if (r->size() != 3) co_return;
    EXPECT_EQ((*r)[0].body_structure->kind, imap::BodyPart::Kind::Text);
    const auto& opaque = *(*r)[1].body_structure;
    EXPECT_EQ(opaque.kind, imap::BodyPart::Kind::Basic);
    EXPECT_EQ(opaque.type, "APPLICATION");
    EXPECT_TRUE(opaque.children.empty());
    // FLAGS comes after the deep structure in the same response. Finding it means the parser
    // skipped exactly to the matching parenthesis.
    EXPECT_TRUE((*r)[1].has_flag("\\Seen"));
    EXPECT_EQ((*r)[2].uid, 3u);
    EXPECT_TRUE(s.usable());
  });
  expect_followed(t, steps);
}

// A server that stops reading in the middle of a large APPEND: the write gives up after the
// limit, as a read does.
TEST(ImapSession, WriteToAServerThatStopsReadingRunsIntoTheLimit) {
  // The 32 MiB have to exceed what the transport can buffer; a smaller message could be written in
  // full before the stall was felt.
  std::string big(32 * 1024 * 1024, 'x');
  auto broken = std::make_shared<std::atomic<bool>>(false);
  // LITERAL+ is needed here: without it the client would wait for a "+" before sending the message
  // and would run into the read limit instead of the write limit.
  std::vector<fake::Step> steps = {S("* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n"), fake::Stall()};
  auto t = fake::run(
      steps,
      [&](imap::Session& s) -> boost::asio::awaitable<void> {
        co_await s.read_greeting();
        std::vector<std::string> none;
        auto r = co_await s.append("Sent", none, std::nullopt, big);
        EXPECT_FALSE(r);
        if (!r) {
          EXPECT_EQ(r.error().kind, imap::ErrorKind::Io);
          EXPECT_EQ(r.error().text, "The mail server stopped responding");
        }
        // Part of the message may already be on its way, so no other command can follow on this
        // connection.
        EXPECT_FALSE(s.usable());
      },
      [&](auto inner) { return imap::with_read_limit(std::move(inner), std::chrono::milliseconds(200), broken); });
  EXPECT_TRUE(broken->load());
  EXPECT_TRUE(t.finished);
}

// Reads that finish even when their waiter has been cancelled: the response arrives in the same
// moment the IDLE wait runs out.
class LateStream final : public imap::ByteStream {
public:
  explicit LateStream(std::unique_ptr<ByteStream> inner) : inner_(std::move(inner)) {}
  boost::asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) override {
    auto ex = inner_->get_executor();
    // Awaiting with plain use_awaitable would pass the caller's cancellation on to the spawned
    // read. Binding an empty slot cuts that link.
    auto unstoppable =
        boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
    co_return co_await boost::asio::co_spawn(ex, inner_->read_some(buf), unstoppable);
  }
  boost::asio::awaitable<boost::system::error_code> write_all(std::string_view d) override {
    return inner_->write_all(d);
  }
  void close() override { inner_->close(); }
  void shut_down() override { inner_->shut_down(); }

private:
  std::unique_ptr<ByteStream> inner_;
};

// The wait of 0 ms is over long before the EXISTS, which comes after a pause of 100 ms, but the
// read in progress cannot be stopped. Its data must end up in the result and not be lost with the
// wait.
TEST(ImapSession, IdleKeepsAResponseThatArrivesAsTheWaitRunsOut) {
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 IDLE\r\n"),
      S("+ idling\r\n"),
      fake::Pause(std::chrono::milliseconds(100)),
      S("* 5 EXISTS\r\n"),
      C("DONE\r\n"),
      S("a1 OK Idle completed.\r\n"),
  };
  auto t = fake::run(
      steps,
      [&](imap::Session& s) -> boost::asio::awaitable<void> {
        co_await s.read_greeting();
        auto r = co_await s.idle(std::chrono::milliseconds(0));
        EXPECT_TRUE(r);
        if (!r) co_return;
        // Both hold at once: the wait ran out and there is an update. Callers therefore cannot
        // take timed_out to mean that nothing arrived.
        EXPECT_TRUE(r->timed_out);
        EXPECT_EQ(r->updates.size(), 1u);
        EXPECT_TRUE(!r->updates.empty() && std::holds_alternative<imap::Exists>(r->updates[0]));
        EXPECT_TRUE(s.usable());
      },
      [](auto inner) { return std::make_unique<LateStream>(std::move(inner)); });
  expect_followed(t, steps);
}

}  // namespace

namespace {

// What select_and_uid_fetch came back with, in words a table can hold.
struct PairOutcome {
  std::string select;  // "ok 120" (EXISTS), or the error kind and text
  std::string fetch;   // "uids 40 41", or the error kind and text; empty when the SELECT failed
  // Counts what take_unsolicited still holds after the call, that is, responses that belong to
  // neither command's result.
  std::size_t unsolicited = 0;
  bool usable = true;
  // Compares all four fields, so a stray leftover or a closed session fails a case even if both
  // texts are right.
  bool operator==(const PairOutcome&) const = default;
};

// Lets a failed comparison print both outcomes in readable form, such as {ok 120 | uids 40 41 | 0
// | 1}.
std::ostream& operator<<(std::ostream& o, const PairOutcome& p) {
  return o << "{" << p.select << " | " << p.fetch << " | " << p.unsolicited << " | " << p.usable << "}";
}

std::string error_words(const imap::Error& e) { return e.to_string(); }

}  // namespace

// SELECT and the UID FETCH meant for its mailbox go out in one write; each answer shape a server
// may give is read to both completions, with the data of each command where it belongs.
TEST(ImapSession, SelectAndUidFetchSentTogether) {
  const std::string select_ok =
      "* 120 EXISTS\r\n* OK [UIDVALIDITY 7] UIDs valid\r\n* OK [UIDNEXT 61] Predicted next UID\r\n"
      "a1 OK [READ-WRITE] Select completed.\r\n";
  const std::string flags = "* 1 FETCH (UID 40 FLAGS (\\Seen))\r\n* 2 FETCH (UID 41 FLAGS ())\r\n";
  struct Case {
    const char* name;
    // The steps of the split case cut inside a response: the first 20 bytes end after "* OK [",
    // and the next cut falls right behind "* 1 FETCH".
    std::vector<fake::Step> answer;
    // If SELECT is refused, FETCH data is dropped, since it describes the mailbox selected before,
    // while an EXISTS stays as a leftover. If a2 completes first, its two FETCH lines become the
    // leftovers and the session goes on, as both completions were read. News after a1's completion
    // is left over too, so exists stays 120 despite the later 121.
    PairOutcome want;
  } cases[] = {
      {"both answered", {S(select_ok + flags + "a2 OK Fetch completed.\r\n")}, {"ok 120", "uids 40 41", 0, true}},
      {"answers split across writes",
       {S(select_ok.substr(0, 20)), S(select_ok.substr(20) + flags.substr(0, 9)),
        S(flags.substr(9) + "a2 OK done\r\n")},
       {"ok 120", "uids 40 41", 0, true}},
      {"untagged news between and inside",
       {S("* FLAGS (\\Seen)\r\n" + select_ok + "* 3 EXPUNGE\r\n" + flags + "* 121 EXISTS\r\na2 OK done\r\n")},
       {"ok 120", "uids 40 41", 2, true}},
      {"SELECT refused, the FETCH then finds no mailbox",
       {S("a1 NO [NONEXISTENT] Mailbox doesn't exist: Gone\r\na2 BAD No mailbox selected\r\n")},
       {"no response: [NONEXISTENT] Mailbox doesn't exist: Gone", "", 0, true}},
      {"SELECT refused, the FETCH answered from the mailbox before",
       {S("a1 NO Mailbox is locked\r\n" + flags + "* 9 EXISTS\r\na2 OK done\r\n")},
       {"no response: Mailbox is locked", "", 1, true}},
      {"SELECT bad",
       {S("a1 BAD Error in IMAP command SELECT\r\na2 BAD No mailbox selected\r\n")},
       {"bad response: Error in IMAP command SELECT", "", 0, true}},
      {"FETCH refused", {S(select_ok + "a2 NO Fetch failed\r\n")}, {"ok 120", "no response: Fetch failed", 0, true}},
      {"FETCH bad",
       {S(select_ok + "* 5 EXISTS\r\na2 BAD Try again\r\n")},
       {"ok 120", "bad response: Try again", 1, true}},
      {"FETCH completed before the SELECT",
       {S(flags + "a2 OK Fetch completed.\r\n" + select_ok)},
       {"ok 120", "parse: the server completed a command before the one sent ahead of it", 2, true}},
      {"an unreadable FETCH response passed over",
       {S(select_ok + "* 1 FETCH (UID x)\r\n" + flags + "a2 OK done\r\n")},
       {"ok 120", "uids 40 41", 0, true}},
      {"hang-up after the SELECT's answer",
       {S(select_ok), fake::Close()},
       {"connection lost: the server closed the connection", "", 0, false}},
      {"BYE and hang-up before any answer",
       {S("* BYE Shutting down\r\n"), fake::Close()},
       {"connection lost: Shutting down", "", 0, false}},
      {"a completion for a command never sent",
       {S(select_ok + "a7 OK done\r\n"), fake::Drain()},
       {"parse: the server completed a command the client never sent", "", 0, false}},
      {"a continuation request",
       {S(select_ok + "+ go on\r\n"), fake::Drain()},
       {"parse: unexpected continuation request", "", 0, false}},
  };
  for (const auto& c : cases) {
    // Both commands stand in a single client step: the FETCH must go out before any answer to the
    // SELECT is read.
    std::vector<fake::Step> steps = {S(kGreeting), C("a1 SELECT \"INBOX\"\r\na2 UID FETCH 40:49 (UID FLAGS)\r\n")};
    steps.insert(steps.end(), c.answer.begin(), c.answer.end());
    PairOutcome got;
    auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
      co_await s.read_greeting();
      const auto set = imap::SequenceSet::range(40, 49);
      auto r = co_await s.select_and_uid_fetch("INBOX", set, "(UID FLAGS)");
      // The outer error covers a refused SELECT and also a connection or protocol failure after a
      // good one: in the hang-up case a1 was answered OK, and still no mailbox is returned.
      if (!r) {
        got.select = error_words(r.error());
      } else {
        got.select = "ok " + std::to_string(r->mailbox.exists);
        EXPECT_EQ(r->mailbox.uid_validity, 7u) << c.name;
        // A FETCH that fails alone leaves the mailbox intact, so its error sits in a result of its
        // own inside the successful one.
        if (r->fetched) {
          got.fetch = "uids";
          // A message without a UID would show up as 0 and so spoil the expected list instead of
          // going unnoticed.
          for (const auto& m : *r->fetched) got.fetch += " " + std::to_string(m.uid.value_or(0));
        } else {
          got.fetch = error_words(r->fetched.error());
        }
      }
      // Taken after the call has read both completions, so news from between and inside the
      // answers is counted.
      got.unsolicited = s.take_unsolicited().size();
      got.usable = s.usable();
    });
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
    PairOutcome want = c.want;
    EXPECT_EQ(got, want) << c.name;
  }
}

// Arguments either command would refuse are refused before anything is sent, as is a closed session.
TEST(ImapSession, SelectAndUidFetchRefusesWhatSelectAndUidFetchRefuse) {
  // The script consists of the greeting alone, so expect_followed demands that the client sent no
  // bytes at all: neither half of the pair may go out when the other is refused.
  std::vector<fake::Step> steps = {S(kGreeting)};
  std::vector<imap::ErrorKind> kinds;
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    auto note = [&](const imap::Result<imap::SelectedFetch>& r) {
      kinds.push_back(r ? imap::ErrorKind::Append : r.error().kind);  // Append: "it went through"
    };
    const auto set = imap::SequenceSet::range(1, 2);
    const imap::SequenceSet none;
    auto bad_name = co_await s.select_and_uid_fetch("IN\r\nBOX", set, "(UID FLAGS)");
    note(bad_name);
    // The flaw is in the FETCH half. The SELECT is valid by itself and must be held back all the
    // same.
    auto bad_items = co_await s.select_and_uid_fetch("INBOX", set, "(UID\r\nFLAGS)");
    note(bad_items);
    auto no_messages = co_await s.select_and_uid_fetch("INBOX", none, "(UID FLAGS)");
    note(no_messages);
    // Closed by the client itself; the call after it reports ConnectionLost, as it would had the
    // server hung up. It comes last because the session cannot be used again.
    s.close();
    auto closed = co_await s.select_and_uid_fetch("INBOX", set, "(UID FLAGS)");
    note(closed);
  });
  expect_followed(t, steps);
  EXPECT_EQ(kinds, (std::vector<imap::ErrorKind>{imap::ErrorKind::Validation, imap::ErrorKind::Validation,
                                                 imap::ErrorKind::Validation, imap::ErrorKind::ConnectionLost}));
}
