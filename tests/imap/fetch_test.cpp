// Reading one message against a scripted server: the answer is taken from the FETCH response of
// the UID asked for, whatever the server pushes around it (flag changes of other messages, or of
// the same one, announced before the answer).
#include "imap/fetch.hpp"

#include <gtest/gtest.h>

#include "imap/fake_server.hpp"

namespace pi = platform::imap;
using fake::C;
using fake::S;

namespace {

const std::string kSource = "From: a@example.org\r\nSubject: Asked for\r\n\r\nbody\r\n";

std::string body_item(const std::string& source) {
  return "BODY[] {" + std::to_string(source.size()) + "}\r\n" + source;
}

struct Case {
  std::string name;
  std::string sizes;   // the answer to the size fetch, before "a3 OK"
  std::string bodies;  // the answer to the body fetch, before "a4 OK"; empty: not asked
  std::string want;    // "unread|source" or the error's text
};

TEST(FetchBody, TheAnswerIsTheResponseOfTheAskedUid) {
  const std::string own = "* 4 FETCH (UID 7 FLAGS () " + body_item(kSource) + ")\r\n";
  const std::string read_own = "* 4 FETCH (UID 7 FLAGS (\\Seen) " + body_item(kSource) + ")\r\n";
  const std::string size = "* 4 FETCH (UID 7 RFC822.SIZE " + std::to_string(kSource.size()) + ")\r\n";
  const std::vector<Case> cases = {
      {"nothing pushed", size, own, "unread|" + kSource},
      {"another message's flag change first, with its UID", "* 3 FETCH (UID 5 FLAGS (\\Seen))\r\n" + size,
       "* 3 FETCH (UID 5 FLAGS (\\Seen \\Flagged))\r\n" + own, "unread|" + kSource},
      {"a flag change without UID first", "* 3 FETCH (FLAGS (\\Seen))\r\n" + size,
       "* 3 FETCH (FLAGS (\\Seen))\r\n" + own, "unread|" + kSource},
      {"the same message's flag change ahead of its body", "* 4 FETCH (UID 7 FLAGS (\\Seen))\r\n" + size,
       "* 4 FETCH (UID 7 FLAGS (\\Seen))\r\n" + read_own, "read|" + kSource},
      {"another message's size is no reason to refuse this one",
       "* 3 FETCH (UID 5 RFC822.SIZE 999999999999)\r\n" + size, own, "unread|" + kSource},
      {"this message over the bound is refused", "* 4 FETCH (UID 7 RFC822.SIZE 999999999999)\r\n", "",
       imap::too_large_text()},
      {"only pushed responses: the message is gone", "* 3 FETCH (UID 5 FLAGS (\\Seen))\r\n", "", "Message not found"},
      {"the body answer names another message only", size, "* 3 FETCH (UID 5 FLAGS () " + body_item(kSource) + ")\r\n",
       "Message not found"},
      {"the flags in a response of their own beside the body", size,
       "* 4 FETCH (UID 7 " + body_item(kSource) +
           ")\r\n* 4 FETCH (UID 7 MODSEQ (9))\r\n* 4 FETCH (UID 7 FLAGS (\\Seen))\r\n",
       "read|" + kSource},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S("* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n"), C("a1 SELECT \"INBOX\"\r\n"),
                                     S("* 9 EXISTS\r\na1 OK [READ-WRITE] Select completed.\r\n"),
                                     C("a2 UID FETCH 7 (UID RFC822.SIZE)\r\n"),
                                     S(c.sizes + "a2 OK Fetch completed.\r\n")};
    if (!c.bodies.empty()) {
      steps.push_back(C("a3 UID FETCH 7 (UID FLAGS INTERNALDATE BODY.PEEK[])\r\n"));
      steps.push_back(S(c.bodies + "a3 OK Fetch completed.\r\n"));
    }
    std::string got = "not run";
    auto t = fake::run(steps, [&](pi::Session& s) -> boost::asio::awaitable<void> {
      co_await s.read_greeting();
      const std::string folder = "INBOX", id = "7";
      auto fetched = co_await imap::fetch_body(s, folder, id);
      got =
          fetched ? std::string(fetched->unread ? "unread|" : "read|") + fetched->source : fetched.error().to_string();
    });
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
    EXPECT_EQ(t.client_sent, fake::client_bytes(steps)) << c.name;
    EXPECT_EQ(got, c.want) << c.name;
  }
}

// Read-ahead keeps to the messages asked for: a size or a body the server sends for a UID never
// asked (beyond what the folder can hold, or of another message) is neither fetched nor kept.
TEST(PrefetchBodies, OnlyTheUidsAskedForAreFetchedAndKept) {
  const std::string size = "* 4 FETCH (UID 7 RFC822.SIZE " + std::to_string(kSource.size()) + ")\r\n";
  std::vector<fake::Step> steps = {
      S("* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n"),
      C("a1 EXAMINE \"INBOX\"\r\n"),
      S("* 9 EXISTS\r\na1 OK [READ-ONLY] Examine completed.\r\n"),
      C("a2 UID FETCH 7 (UID RFC822.SIZE)\r\n"),
      S(size + "* 4 FETCH (UID 4000000001 RFC822.SIZE 10)\r\na2 OK Fetch completed.\r\n"),
      C("a3 UID FETCH 7 (UID FLAGS INTERNALDATE BODY.PEEK[])\r\n"),
      S("* 3 FETCH (UID 5 FLAGS () " + body_item(kSource) + ")\r\n* 4 FETCH (UID 7 FLAGS () " + body_item(kSource) +
        ")\r\na3 OK Fetch completed.\r\n")};
  std::vector<std::string> ids = {"not run"};
  auto t = fake::run(steps, [&](pi::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    const std::string folder = "INBOX";
    const std::vector<std::string> asked = {"7"};
    auto details = co_await imap::prefetch_bodies(s, folder, asked);
    ids.clear();
    if (!details)
      ids.push_back(details.error().to_string());
    else
      for (const auto& d : *details) ids.push_back(d.summary.id);
  });
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
  EXPECT_EQ(t.client_sent, fake::client_bytes(steps));
  EXPECT_EQ(ids, std::vector<std::string>{"7"});
}

}  // namespace
