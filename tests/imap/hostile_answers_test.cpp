// A hostile or broken server against the session: floods that cost far more in memory than on
// the wire, responses that cannot be read while the server waits on the client, and ones that can
// be passed over. Each test is the transcript of both sides.
#include <gtest/gtest.h>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "imap/fake_server.hpp"
#include "imap/held_memory.hpp"
#include "platform/imap/session.hpp"

namespace imap = platform::imap;
using fake::C;
using fake::S;

namespace {

constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 IDLE] Fake ready.\r\n";
constexpr std::size_t MiB = 1024 * 1024;

// One line of about `size` bytes: `head`, then `item` repeated, then `tail`.
std::string line_of(const std::string& head, const std::string& item, const std::string& tail, std::size_t size) {
  std::string out = head;
  while (out.size() + item.size() + tail.size() < size) out += item;
  return out + tail;
}

// A server answering one command with lines that cost far more held than sent (one-letter flags:
// two bytes on the wire, a string each in memory; NIL addresses: 17 bytes and four empty fields)
// or as much (status lines, kept twice over as raw and text), long or short: the command fails
// once its answer holds more than its bound, the session closes, the peak held stays within a
// small multiple of the bound, and what was held is let go.
TEST(HostileAnswers, FloodsStopAtTheCommandsBoundOnWhatIsHeld) {
  imap::SessionLimits limits;  // a NOOP keeps its own bound of 1 MiB
  limits.page = 4 * MiB;
  const std::string flags = line_of("* FLAGS (", "a ", ")\r\n", 1000 * 1000);
  const std::string addresses = line_of("* 1 FETCH (UID 1 ENVELOPE (NIL NIL (", "(NIL NIL NIL NIL)",
                                        ") NIL NIL NIL NIL NIL NIL NIL))\r\n", 1000 * 1000);
  const std::string status = line_of("* OK ", "x", "\r\n", 1000 * 1000);
  std::string short_lines;
  for (int i = 0; i < 20000; ++i) short_lines += "* OK still here\r\n";
  struct Case {
    const char* name;
    std::string command;
    std::string line;
    int times;
    std::uint64_t bound;
  } cases[] = {
      {"one-letter flags on a NOOP", "NOOP", flags, 12, limits.status},
      {"NIL addresses on a UID FETCH", "UID FETCH 1:* (UID ENVELOPE)", addresses, 12, limits.page},
      {"1 MB status lines on a NOOP", "NOOP", status, 12, limits.status},
      {"short status lines on a NOOP", "NOOP", short_lines, 1, limits.status},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting), C("a1 " + c.command + "\r\n")};
    for (int i = 0; i < c.times; ++i) steps.push_back(S(c.line));
    steps.push_back(S("a1 OK done\r\n"));
    std::size_t peak = 0, after = 0;
    auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
      s.set_limits(limits);
      co_await s.read_greeting();
      const std::size_t before = held::now();
      held::mark();
      imap::Result<void> r;
      if (c.command == "NOOP") {
        r = co_await s.noop();
      } else {
        auto fetched = co_await s.uid_fetch(imap::SequenceSet::from(1), "(UID ENVELOPE)");
        if (!fetched) r = std::unexpected(fetched.error());
      }
      peak = held::peak() - before;
      (void)s.take_unsolicited();
      after = held::now() > before ? held::now() - before : 0;
      EXPECT_FALSE(r) << c.name;
      if (!r) {
        EXPECT_EQ(r.error().kind, imap::ErrorKind::Parse) << c.name;
        EXPECT_EQ(r.error().fault, imap::ParseFault::TooLarge) << c.name << ": " << r.error().text;
      }
      EXPECT_FALSE(s.usable()) << c.name;
    });
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
    // the bound, the room a response is parsed in, and the read buffer of one line of 1 MB
    EXPECT_LT(peak, 3 * c.bound + 3 * MiB) << c.name;
    EXPECT_LT(after, 64 * 1024u) << c.name;
  }
}

// While the server waits for a literal or a SASL answer after its "+", or idles, a response that
// cannot be read leaves the client unsure what the server expects next: the command fails and the
// session closes, so nothing sent later can be taken as the awaited bytes. A command abandoned
// while it waits for the go-ahead leaves the session as unusable.
TEST(HostileAnswers, AFailureWhileTheServerWaitsOnTheClientClosesTheSession) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  using Run = std::function<asio::awaitable<imap::Result<void>>(imap::Session&)>;
  const std::string unreadable = "* 1 FETCH (FLAGS (\\Seen)\r\n";
  const std::string draft = "Subject: draft\r\n\r\nbody\r\n";
  struct Case {
    const char* name;
    std::vector<fake::Step> answer;
    Run run;
  } cases[] = {
      {"before a literal's go-ahead",
       {C("a1 UID SEARCH CHARSET UTF-8 TEXT {5}\r\n"), S(unreadable + "+ go on\r\n")},
       [](imap::Session& s) -> asio::awaitable<imap::Result<void>> {
         auto r = co_await s.command("UID SEARCH CHARSET UTF-8 TEXT {5}\r\ncaf\xC3\xA9");
         if (!r) co_return std::unexpected(r.error());
         co_return imap::Result<void>{};
       }},
      {"before an APPEND's go-ahead",
       {C("a1 APPEND \"Drafts\" {" + std::to_string(draft.size()) + "}\r\n"), S(unreadable + "+ Ready\r\n")},
       [&draft](imap::Session& s) -> asio::awaitable<imap::Result<void>> {
         const std::vector<std::string> none;
         auto r = co_await s.append("Drafts", none, std::nullopt, draft);
         if (!r) co_return std::unexpected(r.error());
         co_return imap::Result<void>{};
       }},
      {"before a SASL challenge",
       {C("a1 AUTHENTICATE XOAUTH2\r\n"), S(unreadable + "+ \r\n")},
       [](imap::Session& s) -> asio::awaitable<imap::Result<void>> {
         co_return co_await s.authenticate("XOAUTH2", [](std::string_view) { return imap::Result<std::string>("x"); });
       }},
      {"in IDLE",
       {C("a1 IDLE\r\n"), S("+ idling\r\n" + unreadable)},
       [](imap::Session& s) -> asio::awaitable<imap::Result<void>> {
         auto r = co_await s.idle(std::chrono::seconds(20));
         if (!r) co_return std::unexpected(r.error());
         co_return imap::Result<void>{};
       }},
      {"abandoned before a literal's go-ahead",
       {C("a1 UID SEARCH CHARSET UTF-8 TEXT {5}\r\n")},
       [](imap::Session& s) -> asio::awaitable<imap::Result<void>> {
         asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(50));
         auto won = co_await (s.command("UID SEARCH CHARSET UTF-8 TEXT {5}\r\ncaf\xC3\xA9") ||
                              timer.async_wait(asio::use_awaitable));
         EXPECT_EQ(won.index(), 1u);
         co_return std::unexpected(imap::Error::io("abandoned"));
       }},
  };
  for (const auto& c : cases) {
    std::vector<fake::Step> steps = {S(kGreeting)};
    steps.insert(steps.end(), c.answer.begin(), c.answer.end());
    steps.push_back(fake::Drain());
    auto t = fake::run(steps, [&](imap::Session& s) -> asio::awaitable<void> {
      co_await s.read_greeting();
      auto r = co_await c.run(s);
      EXPECT_FALSE(r) << c.name;
      EXPECT_FALSE(s.usable()) << c.name;
      // nothing more goes out: a NOOP now would have been read as the literal
      auto next = co_await s.noop();
      EXPECT_FALSE(next) << c.name;
      if (!next) {
        EXPECT_TRUE(next.error().is_connection_level()) << c.name;
      }
    });
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
    EXPECT_EQ(t.client_sent, fake::client_bytes(steps)) << c.name;
  }
}

// An untagged response that cannot be read, before the completion of the command it came with,
// is passed over with one line on standard error for the command, and the rest of the answer is
// kept; a literal inside it is read past whole (one that holds what looks like the completion
// does not end the command), so the session stays in step for the next command.
TEST(HostileAnswers, AnUnreadableUntaggedResponseIsPassedOverAndTheAnswerKept) {
  const std::string fake_completion = "a1 OK not yours\r\n";
  std::vector<fake::Step> steps = {
      S(kGreeting),
      C("a1 UID FETCH 60:* (UID FLAGS BODY.PEEK[HEADER])\r\n"),
      S("* 1 FETCH (FLAGS (\\Seen)\r\n"
        "* 2 FETCH (BODY[HEADER] {" +
        std::to_string(fake_completion.size()) + "}\r\n" + fake_completion +
        " GARBAGE(\r\n"
        "* 100 FETCH (UID 60 FLAGS () BODY[HEADER] {12}\r\nSubject: m\r\n)\r\n"
        "* 3 FETCH (UID x)\r\n"
        "a1 OK Fetch completed\r\n"),
      C("a2 NOOP\r\n"),
      S("a2 OK done\r\n"),
  };
  testing::internal::CaptureStderr();
  auto t = fake::run(steps, [&](imap::Session& s) -> boost::asio::awaitable<void> {
    co_await s.read_greeting();
    auto r = co_await s.uid_fetch(imap::SequenceSet::from(60), "(UID FLAGS BODY.PEEK[HEADER])");
    EXPECT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(r ? r->size() : 0, 1u);
    if (r && r->size() == 1) {
      EXPECT_EQ((*r)[0].uid, 60u);
      EXPECT_TRUE((*r)[0].header() && *(*r)[0].header() == "Subject: m\r\n");
    }
    EXPECT_TRUE(s.usable());
    auto next = co_await s.noop();
    EXPECT_TRUE(next);
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
  EXPECT_EQ(t.client_sent, fake::client_bytes(steps));
  const std::string line = "[imap] UID FETCH: passed over a response that could not be read (";
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_EQ(err.find(line), err.rfind(line)) << "logged more than once: " << err;
}

}  // namespace
