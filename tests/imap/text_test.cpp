// Quoting and the other text helpers of the mail operations, and how a command with a literal
// travels.
#include "imap/text.hpp"

#include <gtest/gtest.h>

#include "imap/fake_server.hpp"
#include "platform/imap/encoding.hpp"

namespace pi = platform::imap;
using fake::C;
using fake::S;

namespace {

// Checks how text becomes part of an IMAP command. Quoting yields either a quoted string or a
// literal with its length in front, and split_literals cuts a finished line at such literals. The
// last test joins quoting to a session: it searches for a non-ASCII word and compares the bytes
// sent with a script, once for each way a server may treat the literal. In the tables an expected
// refusal is marked by an empty string or by ok being false.
TEST(ImapText, Quote) {
  // The number in braces counts bytes, not characters: caf\xC3\xA9 is four characters but gives
  // {5}. The row with a NUL passes its length, 8, since the string would otherwise end after nul.
  struct Case {
    std::string text;
    // Empty can serve as the mark because even the empty text is quoted as two quote characters.
    std::string quoted;  // empty: refused
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a \"b\" c\\d", "\"a \\\"b\\\" c\\\\d\""},
      {"\\\"", "\"\\\\\\\"\""},
      {"<d1@example.com>", "\"<d1@example.com>\""},
      {"caf\xC3\xA9", "{5}\r\ncaf\xC3\xA9"},    // beyond ASCII: a literal, bytes as they are
      {"\"\xC3\xA9\\", "{4}\r\n\"\xC3\xA9\\"},  // no escaping inside a literal
      {"line\r\nbreak", ""},
      {"lone\nfeed", ""},
      {"lone\rreturn", ""},
      {std::string("nul\0byte", 8), ""},
      {"caf\xC3\xA9\n", ""},  // refused before the literal is considered
  };
  for (const auto& c : cases) {
    auto q = imap::quote(c.text);
    if (c.quoted.empty()) {
      ASSERT_FALSE(q) << c.text;
      EXPECT_EQ(q.error().kind(), core::AppError::Kind::Message);
      EXPECT_EQ(q.error().to_string(), imap::kUnsendableText);
    } else {
      ASSERT_TRUE(q) << c.text;
      EXPECT_EQ(*q, c.quoted);
      // needs_literal has to agree with the form quote chose; a literal starts with a brace, a
      // quoted string with a quote character.
      EXPECT_EQ(imap::needs_literal(c.text), c.quoted.front() == '{') << c.text;
    }
  }
}

TEST(ImapText, ReplaceAll) {
  struct Case {
    std::string text;
    char from;
    // Inserted text is not searched again: one backslash becomes two and the replacing ends there.
    std::string replacement, want;
  } cases[] = {
      {"say \"hi\"", '"', "", "say hi"},  {"a.b.c", '.', "::", "a::b::c"},
      {"...", '.', "ab", "ababab"},       {"", 'x', "y", ""},
      {"no match", 'z', "Z", "no match"}, {"\\", '\\', "\\\\", "\\\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(imap::replace_all(c.text, c.from, c.replacement), c.want) << c.text;
}

TEST(ImapText, UidListKeepsEachUidOnce) {
  std::vector<std::uint32_t> hits{9, 4, 4294967295u, 9, 1};
  auto list = imap::parse_uid_list(hits);
  // The order of the list is left open, hence the sort. Five hits become four because 9 occurs
  // twice, and 4294967295, the largest 32-bit value, has to survive.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::uint32_t>{1, 4, 9, 4294967295u}));
  EXPECT_TRUE(imap::parse_uid_list({}).empty());
}

TEST(ImapText, CommandLinesAreCutOnlyAtLiterals) {
  struct Case {
    std::string line;
    // An accepted line has one more text piece than literals, and they alternate. X {2} is
    // followed by two bytes, then Y {0} by none, then Z; the line break after each announcement is
    // in neither list.
    std::vector<std::string> text, literals;
    bool ok = true;
  } cases[] = {
      {"NOOP", {"NOOP"}, {}},
      {"SEARCH TEXT {3}\r\nabc", {"SEARCH TEXT {3}", ""}, {"abc"}},
      {"X {2}\r\n\xC3\xA9 Y {0}\r\n Z", {"X {2}", " Y {0}", " Z"}, {"\xC3\xA9", ""}},
      {"X {3}\r\n{1}\r\n", {}, {}, false},                 // literal bytes never announce another literal
      {"A {4}\r\na\r\nb C", {"A {4}", " C"}, {"a\r\nb"}},  // inside a literal a line break is data
      {"SEARCH TEXT \"a\r\nb\"", {}, {}, false},
      {"A\nB", {}, {}, false},
      {"A\rB", {}, {}, false},
      {"A {x}\r\nb", {}, {}, false},
      {"A {}\r\nb", {}, {}, false},
      {"A {5}\r\nabc", {}, {}, false},  // shorter than announced
      {std::string("A {3}\r\na\0c", 10), {}, {}, false},
      {std::string("A\0B", 3), {}, {}, false},
      {"A {99999999999}\r\nb", {}, {}, false},
      {"A {2}\r\nab\r\n", {}, {}, false},  // a line break after the literal
  };
  // In the row X {3} the three literal bytes are {1} itself, so the line break after them is a
  // stray one and the line is refused. Inside a literal a line break passes, but a NUL does not.
  for (const auto& c : cases) {
    auto p = pi::split_literals(c.line);
    if (!c.ok) {
      EXPECT_FALSE(p) << c.line;
      if (!p) {
        EXPECT_EQ(p.error().kind, pi::ErrorKind::Validation);
      }
      continue;
    }
    ASSERT_TRUE(p) << c.line;
    std::vector<std::string> text(p->text.begin(), p->text.end());
    std::vector<std::string> literals(p->literals.begin(), p->literals.end());
    EXPECT_EQ(text, c.text) << c.line;
    EXPECT_EQ(literals, c.literals) << c.line;
  }
}

// The greetings differ only in LITERAL+. Without it the client sends {5} and waits for a line
// starting with +; with it, {5+} and the bytes go out together.
constexpr const char* kNoLiteralPlus = "* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n";
constexpr const char* kLiteralPlus = "* OK [CAPABILITY IMAP4rev1 LITERAL+] Fake ready.\r\n";

TEST(ImapText, LiteralsTravelWithTheServersGoAheadOrAsLiteralPlus) {
  struct Case {
    std::string name;
    std::vector<fake::Step> steps;
    std::vector<std::uint32_t> hits;
    // Compared only when ok is false.
    pi::ErrorKind error = pi::ErrorKind::Io;
    bool ok = true;
  } cases[] = {
      {"synchronizing: waits for the go-ahead, untagged data meanwhile is kept",
       {S(kNoLiteralPlus), C("a1 UID SEARCH CHARSET UTF-8 TEXT {5}\r\n"), S("* 4 EXISTS\r\n+ Ready\r\n"),
        C("caf\xC3\xA9 SEEN\r\n"), S("* SEARCH 2 7\r\na1 OK Search completed.\r\n")},
       {2, 7}},
      {"LITERAL+: one write, no waiting",
       {S(kLiteralPlus), C("a1 UID SEARCH CHARSET UTF-8 TEXT {5+}\r\ncaf\xC3\xA9 SEEN\r\n"),
        S("* SEARCH 3\r\na1 OK Search completed.\r\n")},
       {3}},
      {"the server refuses the literal instead of inviting it: nothing more is sent",
       {S(kNoLiteralPlus), C("a1 UID SEARCH CHARSET UTF-8 TEXT {5}\r\n"), S("a1 NO [BADCHARSET (US-ASCII)] No\r\n")},
       {},
       pi::ErrorKind::No,
       false},
  };
  for (const auto& c : cases) {
    // Starts as an Io error, so a coroutine that never reaches the search fails the checks below
    // in each row.
    pi::Result<std::vector<std::uint32_t>> got = pi::fail(pi::Error::io("not run"));
    auto t = fake::run(c.steps, [&](pi::Session& s) -> boost::asio::awaitable<void> {
      // Has to come before the search, as the greeting tells the session whether LITERAL+ is
      // offered.
      co_await s.read_greeting();
      auto q = imap::quote("caf\xC3\xA9");
      // quote writes {5} in any case; where the script expects {5+}, it is the session that
      // changes the announcement.
      const std::string criteria = "CHARSET UTF-8 TEXT " + *q + " SEEN";
      got = co_await s.uid_search(criteria);
    });
    EXPECT_TRUE(t.mismatch.empty()) << c.name << ": " << t.mismatch;
    // Comparing the whole stream catches extra bytes too: after the NO, the literal must not
    // follow.
    EXPECT_EQ(t.client_sent, fake::client_bytes(c.steps)) << c.name;
    ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? "" : got.error().to_string());
    if (c.ok) {
      EXPECT_EQ(*got, c.hits) << c.name;
    } else {
      EXPECT_EQ(got.error().kind, c.error) << c.name;
    }
  }
}

}  // namespace
