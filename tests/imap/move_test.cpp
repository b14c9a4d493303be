// Moving and deleting messages against a scripted server: each case is the exact transcript.
#include "imap/move.hpp"

#include <gtest/gtest.h>

#include "imap/fake_server.hpp"
#include "imap/text.hpp"

namespace pi = platform::imap;
using fake::C;
using fake::Close;
using fake::S;

namespace {

// The greeting decides which capabilities the session knows from the start. In the transcripts
// below UID MOVE is tried under each of these greetings, and the announced list matters only for
// the expunge that ends the fallback. With the last greeting the list is unknown, so a CAPABILITY
// command has to come before that choice.
constexpr const char* kMoveUidplus = "* OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] Fake ready.\r\n";
constexpr const char* kUidplusOnly = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] Fake ready.\r\n";
constexpr const char* kPlain = "* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n";
constexpr const char* kNoCapabilities = "* OK Fake ready.\r\n";

// What a case expects back: success, or an IMAP error of this kind.
struct Outcome {
  // The defaults describe a success, which is what ok() returns; kind and text are looked at only
  // when ok is false.
  bool ok = true;
  core::ImapKind kind = core::ImapKind::Io;
  std::string text;  // when not empty, the display text
};
Outcome ok() { return {}; }
Outcome failed(core::ImapKind kind, std::string text = "") { return {false, kind, std::move(text)}; }

void expect_outcome(const core::Result<void>& r, const Outcome& want, const std::string& name) {
  EXPECT_EQ(r.has_value(), want.ok) << name << ": " << (r ? "" : r.error().to_string());
  // Past this line the result is an error and one was wanted, so error() may be read. A result on
  // the wrong side has already been reported by the check above.
  if (r || want.ok) return;
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Imap) << name;
  EXPECT_EQ(r.error().imap_kind(), want.kind) << name << ": " << r.error().to_string();
  // An empty text leaves the wording open, for cases where only the kind of error matters.
  if (!want.text.empty()) {
    EXPECT_EQ(r.error().to_string(), want.text) << name;
  }
}

// The mismatch tells where the dialogue left the script; comparing the client's bytes as a whole
// also holds it to the exact commands, tags and order.
void expect_followed(const fake::Transcript& t, const std::vector<fake::Step>& steps, const std::string& name) {
  EXPECT_TRUE(t.mismatch.empty()) << name << ": " << t.mismatch;
  EXPECT_EQ(t.client_sent, fake::client_bytes(steps)) << name;
}

// The tag is part of the text, so this and the answer below fit only the first command of a
// session. Later SELECTs are written out with their own tags.
const std::string kSelectInbox = "a1 SELECT \"INBOX\"\r\n";
const std::string kSelected =
    "* 3 EXISTS\r\n* OK [UIDVALIDITY 1] UIDs valid\r\na1 OK [READ-WRITE] Select completed.\r\n";

// A NO or BAD to UID MOVE starts the fallback: COPY, then STORE of \Deleted, then an expunge. The
// copy comes first so that a refusal leaves the source unflagged, and each step runs only if the
// one before succeeded. A lost connection or an unreadable answer does not show that the move was
// refused, so no fallback follows. With plain EXPUNGE the ids 7,3 bring three EXPUNGE responses,
// because that command removes whatever is flagged \Deleted in the folder, not just the given set.
TEST(ImapMove, MoveAndItsFallbackTranscripts) {
  struct Case {
    std::string name;
    // Passed on in the given order with repeats, as in 7,3,7. One entry that is not a UID refuses
    // the whole list, even if the others are valid.
    std::vector<std::string> ids;
    std::vector<fake::Step> steps;
    Outcome want;
  } cases[] = {
      {"server with MOVE: one command besides SELECT; ids as given, repeats kept",
       {"7", "3", "7"},
       {S(kMoveUidplus), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7,3,7 \"Archive\"\r\n"),
        S("* OK [COPYUID 1 3,7 20:21] Moved UIDs.\r\n* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na2 OK Move completed.\r\n")},
       ok()},
      {"no MOVE, UIDPLUS: the expunge is limited to the moved set",
       {"7", "3"},
       {S(kUidplusOnly), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7,3 \"Archive\"\r\n"),
        S("a2 BAD Error in IMAP command UID MOVE: Unknown command.\r\n"), C("a3 UID COPY 7,3 \"Archive\"\r\n"),
        S("a3 OK [COPYUID 1 3,7 20:21] Copy completed.\r\n"), C("a4 UID STORE 7,3 +FLAGS.SILENT (\\Deleted)\r\n"),
        S("a4 OK Store completed.\r\n"), C("a5 UID EXPUNGE 7,3\r\n"),
        S("* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na5 OK Expunge completed.\r\n")},
       ok()},
      {"no MOVE, no UIDPLUS: the plain EXPUNGE",
       {"7", "3"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7,3 \"Archive\"\r\n"),
        S("a2 NO Command not supported.\r\n"), C("a3 UID COPY 7,3 \"Archive\"\r\n"), S("a3 OK Copy completed.\r\n"),
        C("a4 UID STORE 7,3 +FLAGS.SILENT (\\Deleted)\r\n"), S("a4 OK Store completed.\r\n"), C("a5 EXPUNGE\r\n"),
        S("* 3 EXPUNGE\r\n* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na5 OK Expunge completed.\r\n")},
       ok()},
      {"capabilities not announced yet: asked before choosing the expunge",
       {"7"},
       {S(kNoCapabilities), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7 \"Archive\"\r\n"),
        S("a2 BAD Unknown command.\r\n"), C("a3 UID COPY 7 \"Archive\"\r\n"), S("a3 OK done\r\n"),
        C("a4 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\n"), S("a4 OK done\r\n"), C("a5 CAPABILITY\r\n"),
        S("* CAPABILITY IMAP4rev1 UIDPLUS\r\na5 OK done\r\n"), C("a6 UID EXPUNGE 7\r\n"), S("a6 OK done\r\n")},
       ok()},
      {"a lost connection during UID MOVE is returned for the retry rule, no fallback",
       {"7"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7 \"Archive\"\r\n"), Close()},
       failed(core::ImapKind::ConnectionLost)},
      {"an answer that is not IMAP is no refusal: returned, no fallback on the still-open connection",
       {"7"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7 \"Archive\"\r\n"),
        S("%%% not imap\r\na2 OK Move completed.\r\n")},
       failed(core::ImapKind::Parse)},
      {"the fallback's COPY refused: its error, nothing flagged",
       {"7"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7 \"Gone\"\r\n"), S("a2 BAD Unknown command.\r\n"),
        C("a3 UID COPY 7 \"Gone\"\r\n"), S("a3 NO [TRYCREATE] Mailbox doesn't exist: Gone\r\n")},
       failed(core::ImapKind::No, "IMAP error: no response: [TRYCREATE] Mailbox doesn't exist: Gone")},
      {"the fallback's STORE refused: no expunge",
       {"7"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID MOVE 7 \"Archive\"\r\n"), S("a2 BAD Unknown command.\r\n"),
        C("a3 UID COPY 7 \"Archive\"\r\n"), S("a3 OK done\r\n"), C("a4 UID STORE 7 +FLAGS.SILENT (\\Deleted)\r\n"),
        S("a4 NO Mailbox is read-only.\r\n")},
       failed(core::ImapKind::No)},
      {"the source folder cannot be selected: nothing else is sent",
       {"7"},
       {S(kPlain), C(kSelectInbox), S("a1 NO Mailbox doesn't exist: INBOX\r\n")},
       failed(core::ImapKind::No)},
      {"an empty list sends nothing and succeeds", {}, {S(kPlain)}, ok()},
      {"an id that is not a UID is refused before anything is sent",
       {"7", "1:* OR ALL"},
       {S(kPlain)},
       failed(core::ImapKind::Validation)},
  };
  for (const auto& c : cases) {
    // Starts as an error so that a case expecting success cannot pass unless the call finished and
    // stored its result.
    core::Result<void> result = core::fail(core::AppError::message("not run"));
    auto t = fake::run(c.steps, [&](pi::Session& s) -> boost::asio::awaitable<void> {
      // The greeting has to be read before any command, since it is the server's first step and
      // may carry the capabilities. For the empty list and the refused id it is the entire
      // dialogue.
      co_await s.read_greeting();
      const std::string from = "INBOX";
      // The destination hangs on the case's name: the one containing "COPY refused" has "Gone" in
      // its script, all others use "Archive". Renaming that case changes the commands sent and
      // breaks its transcript.
      const std::string to = c.name.find("COPY refused") != std::string::npos ? "Gone" : "Archive";
      result = co_await imap::move_messages(s, from, c.ids, to);
    });
    expect_followed(t, c.steps, c.name);
    expect_outcome(result, c.want, c.name);
  }
}

// Unlike the move's fallback, this path does not look at the capabilities: UID EXPUNGE is sent
// even after a greeting without UIDPLUS. A BAD is then returned as the error, and no plain EXPUNGE
// is tried, which could remove messages outside the set. The \Deleted flags stored just before
// stay set in that case, so a failure here does not mean that nothing changed. The expected text
// shows that the server's words are kept while the tag and the BAD are replaced by the display
// prefix.
TEST(ImapMove, ExpungeUidsTranscripts) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::vector<fake::Step> steps;
    Outcome want;
  } cases[] = {
      {"flag, then expunge exactly the set",
       {"4", "2"},
       {S(kUidplusOnly), C(kSelectInbox), S(kSelected), C("a2 UID STORE 4,2 +FLAGS.SILENT (\\Deleted)\r\n"),
        S("a2 OK Store completed.\r\n"), C("a3 UID EXPUNGE 4,2\r\n"),
        S("* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na3 OK Expunge completed.\r\n")},
       ok()},
      {"a server without UIDPLUS answers BAD after the flags were set",
       {"4"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n"),
        S("a2 OK Store completed.\r\n"), C("a3 UID EXPUNGE 4\r\n"), S("a3 BAD Unknown command UID EXPUNGE\r\n")},
       failed(core::ImapKind::Bad, "IMAP error: bad response: Unknown command UID EXPUNGE")},
      {"the connection drops during the store",
       {"4"},
       {S(kPlain), C(kSelectInbox), S(kSelected), C("a2 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n"), Close()},
       failed(core::ImapKind::ConnectionLost)},
      {"an empty list sends nothing", {}, {S(kPlain)}, ok()},
  };
  for (const auto& c : cases) {
    core::Result<void> result = core::fail(core::AppError::message("not run"));
    auto t = fake::run(c.steps, [&](pi::Session& s) -> boost::asio::awaitable<void> {
      co_await s.read_greeting();
      const std::string folder = "INBOX";
      // The ids reach STORE and UID EXPUNGE in the same order, so 4 and 2 give 4,2 in both
      // commands.
      result = co_await imap::expunge_uids(s, folder, c.ids);
    });
    expect_followed(t, c.steps, c.name);
    expect_outcome(result, c.want, c.name);
  }
}

// Builds the whole answer to the header fetch, completion included. The tag a2 is fixed, so the
// fetch has to be the session's second command. The literal's length is counted in bytes: the
// header without a Message-ID has 22 + 16 + 2 = 40, giving {40}. The sequence number is 1 whatever
// the UID, which leaves the UID as the only thing that tells one message from another.
std::string header_fetch(std::uint32_t uid, const std::string& header) {
  return "* 1 FETCH (UID " + std::to_string(uid) + " BODY[HEADER] {" + std::to_string(header.size()) + "}\r\n" +
         header + ")\r\na2 OK Fetch completed.\r\n";
}

// The header is fetched before the move, because afterwards UID 5 no longer names the draft in its
// folder. The move then selects the folder again, which is why a3 repeats a1. The search in Trash
// comes last so that it finds the copy just moved along with older ones. Its hits 9 4 are sent on
// as 4,9, in ascending order, whereas ids given by a caller keep their order. Without a
// Message-ID, or without a hit, the work ends early and still counts as a success.
TEST(ImapMove, DeleteByMessageIdTranscripts) {
  const std::string with_id = "From: me@example.com\r\nMessage-ID: <d1@example.com>\r\nSubject: Draft\r\n\r\n";
  const std::string without_id = "From: me@example.com\r\nSubject: Draft\r\n\r\n";
  // The é takes two bytes, so the id from "<" to ">" has 16 characters but 17 bytes, and the
  // script expects {17}. In C++ a hex escape runs on over any hex digits after it; here the "@"
  // ends it.
  const std::string utf8_id = "From: me@example.com\r\nMessage-ID: <d\xC3\xA9@example.com>\r\n\r\n";
  const std::string select_drafts = "a1 SELECT \"Drafts\"\r\n";
  // Answers only the first SELECT, by its tag a1. The second one is answered under a3 without an
  // EXISTS line, which the move does not need.
  const std::string drafts_selected = "* 1 EXISTS\r\na1 OK [READ-WRITE] Select completed.\r\n";
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    Outcome want;
  } cases[] = {
      {"every copy in Trash with the draft's Message-ID goes",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S(header_fetch(5, with_id)), C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"),
        C("a4 UID MOVE 5 \"Trash\"\r\n"), S("a4 OK Move completed.\r\n"), C("a5 SELECT \"Trash\"\r\n"),
        S("* 2 EXISTS\r\na5 OK [READ-WRITE] Select completed.\r\n"),
        C("a6 UID SEARCH HEADER Message-ID \"<d1@example.com>\"\r\n"), S("* SEARCH 9 4\r\na6 OK Search completed.\r\n"),
        C("a7 UID STORE 4,9 +FLAGS.SILENT (\\Deleted)\r\n"), S("a7 OK Store completed.\r\n"),
        C("a8 UID EXPUNGE 4,9\r\n"), S("* 2 EXPUNGE\r\n* 1 EXPUNGE\r\na8 OK Expunge completed.\r\n")},
       ok()},
      {"no Message-ID: moved to Trash and nothing more",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S(header_fetch(5, without_id)), C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"),
        C("a4 UID MOVE 5 \"Trash\"\r\n"), S("a4 OK Move completed.\r\n")},
       ok()},
      {"no hits in Trash: nothing flagged",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S(header_fetch(5, with_id)), C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"),
        C("a4 UID MOVE 5 \"Trash\"\r\n"), S("a4 OK Move completed.\r\n"), C("a5 SELECT \"Trash\"\r\n"),
        S("a5 OK [READ-WRITE] Select completed.\r\n"), C("a6 UID SEARCH HEADER Message-ID \"<d1@example.com>\"\r\n"),
        S("* SEARCH\r\na6 OK Search completed.\r\n")},
       ok()},
      {"a Message-ID beyond ASCII is searched as a literal, after the server's go-ahead",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S(header_fetch(5, utf8_id)), C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"),
        C("a4 UID MOVE 5 \"Trash\"\r\n"), S("a4 OK Move completed.\r\n"), C("a5 SELECT \"Trash\"\r\n"),
        S("a5 OK [READ-WRITE] Select completed.\r\n"), C("a6 UID SEARCH CHARSET UTF-8 HEADER Message-ID {17}\r\n"),
        S("+ OK\r\n"), C("<d\xC3\xA9@example.com>\r\n"), S("* SEARCH 3\r\na6 OK Search completed.\r\n"),
        C("a7 UID STORE 3 +FLAGS.SILENT (\\Deleted)\r\n"), S("a7 OK done\r\n"), C("a8 UID EXPUNGE 3\r\n"),
        S("a8 OK done\r\n")},
       ok()},
      {"a flag change the server pushes ahead of the header: the draft's own header is read",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S("* 3 FETCH (UID 11 FLAGS (\\Seen))\r\n* 1 FETCH (FLAGS (\\Seen \\Draft))\r\n" + header_fetch(5, with_id)),
        C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"), C("a4 UID MOVE 5 \"Trash\"\r\n"),
        S("a4 OK Move completed.\r\n"), C("a5 SELECT \"Trash\"\r\n"), S("a5 OK [READ-WRITE] Select completed.\r\n"),
        C("a6 UID SEARCH HEADER Message-ID \"<d1@example.com>\"\r\n"), S("* SEARCH 4\r\na6 OK Search completed.\r\n"),
        C("a7 UID STORE 4 +FLAGS.SILENT (\\Deleted)\r\n"), S("a7 OK done\r\n"), C("a8 UID EXPUNGE 4\r\n"),
        S("a8 OK done\r\n")},
       ok()},
      {"only another message's header comes back: the draft is moved and nothing more",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S(header_fetch(6, with_id)), C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"),
        C("a4 UID MOVE 5 \"Trash\"\r\n"), S("a4 OK Move completed.\r\n")},
       ok()},
      {"the move fails: its error, Trash untouched",
       {S(kMoveUidplus), C(select_drafts), S(drafts_selected), C("a2 UID FETCH 5 (UID BODY.PEEK[HEADER])\r\n"),
        S(header_fetch(5, with_id)), C("a3 SELECT \"Drafts\"\r\n"), S("a3 OK [READ-WRITE] Select completed.\r\n"),
        C("a4 UID MOVE 5 \"Trash\"\r\n"), Close()},
       failed(core::ImapKind::ConnectionLost)},
  };
  for (const auto& c : cases) {
    core::Result<void> result = core::fail(core::AppError::message("not run"));
    auto t = fake::run(c.steps, [&](pi::Session& s) -> boost::asio::awaitable<void> {
      co_await s.read_greeting();
      // The id has to agree with the 5 in the scripted commands. One case answers with UID 6 on
      // purpose: that header is not taken for the draft's, so its Message-ID starts no search. In
      // the case with pushed flags, a response for sequence number 1 that has neither UID nor
      // header is passed over in the same way.
      const std::string folder = "Drafts", id = "5", trash = "Trash";
      result = co_await imap::delete_by_message_id(s, folder, id, trash);
    });
    // The dialogue is checked for failures too. When the connection closes during the move, the
    // script ends there, so any command meant for Trash would show up as a difference.
    expect_followed(t, c.steps, c.name);
    expect_outcome(result, c.want, c.name);
  }
}

}  // namespace
