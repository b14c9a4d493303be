/*
 * Feeds server text to the IMAP parser and checks the values, end positions and error offsets that
 * come back. Two layers are covered: a framer that looks only for where one response ends in a
 * growing buffer, and a parser that turns such a framed response into a variant of tagged,
 * untagged or continuation data. Failures carry a need-more mark, which tells input that is merely
 * cut short from input that can't become valid. Most tests go through two helpers that unwrap the
 * variants, and tables of rows hold the cases that share one check.
 */
#include "platform/imap/parser.hpp"

#include <gtest/gtest.h>

namespace imap = platform::imap;
namespace parse = platform::imap::parse;

namespace {

// Parses text that must be exactly one response, so the end position has to equal the text's
// length, CRLF included. The checks are EXPECT because ASSERT can't be used in a function that
// returns a value. After a failed parse an empty Continuation goes back, so callers that look for
// another alternative get a null pointer rather than a read of a missing value.
imap::Response parse_ok(std::string_view text) {
  auto r = parse::response(text);
  EXPECT_TRUE(r.has_value()) << text << " -> " << (r ? "" : r.error().message) << " at " << (r ? 0 : r.error().offset);
  if (!r) return imap::Continuation{};
  EXPECT_EQ(r->pos, text.size()) << text;
  return r->value;
}

// Unwraps two nested variants, Response to Untagged and Untagged to T. A wrong alternative at
// either level records a test failure and gives a default T, so T must be default constructible.
// The result is a copy, since the response lives only inside this call.
template <typename T>
T untagged_as(std::string_view text) {
  auto r = parse_ok(text);
  auto* u = std::get_if<imap::Untagged>(&r);
  EXPECT_NE(u, nullptr) << text;
  if (!u) return T{};
  auto* t = std::get_if<T>(u);
  EXPECT_NE(t, nullptr) << text;
  return t ? *t : T{};
}

TEST(ImapParser, StatusResponsesKeepCodeAndText) {
  struct Case {
    const char* line;
    bool tagged;
    imap::Status status;
    // Null means the line has no bracketed code, which is different from a code without arguments:
    // that one has a name here and an empty args.
    const char* code;
    const char* args;
    const char* text;
  } cases[] = {
      {"* OK [CAPABILITY IMAP4rev1 IDLE] Dovecot ready.\r\n", false, imap::Status::Ok, "CAPABILITY", "IMAP4rev1 IDLE",
       "Dovecot ready."},
      {"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", true, imap::Status::No, "AUTHENTICATIONFAILED", "",
       "Authentication failed."},
      {"a2 BAD Error in IMAP command UID: Invalid uidset\r\n", true, imap::Status::Bad, nullptr, "",
       "Error in IMAP command UID: Invalid uidset"},
      {"* OK [UIDVALIDITY 1700000000] UIDs valid\r\n", false, imap::Status::Ok, "UIDVALIDITY", "1700000000",
       "UIDs valid"},
      {"a3 OK [APPENDUID 38505 3955] APPEND completed\r\n", true, imap::Status::Ok, "APPENDUID", "38505 3955",
       "APPEND completed"},
      {"a4 NO [TRYCREATE] Mailbox doesn't exist: Nope\r\n", true, imap::Status::No, "TRYCREATE", "",
       "Mailbox doesn't exist: Nope"},
      {"* BYE Server shutting down.\r\n", false, imap::Status::Bye, nullptr, "", "Server shutting down."},
      {"* PREAUTH [ALERT] hi\r\n", false, imap::Status::Preauth, "ALERT", "", "hi"},
      {"a5 OK\r\n", true, imap::Status::Ok, nullptr, "", ""},
      {"* ok [permanentflags (\\Seen \\*)] Limited\r\n", false, imap::Status::Ok, "PERMANENTFLAGS", "(\\Seen \\*)",
       "Limited"},
  };
  // The rows also fix how case is treated. In "* ok [permanentflags (\Seen \*)]" the status word
  // matches in lower case and the code comes back as PERMANENTFLAGS, while its arguments keep
  // their spelling. "a5 OK" shows that a status may end right after its word, with empty text.
  for (const auto& c : cases) {
    auto r = parse_ok(c.line);
    // Points into r, so it is valid only within this pass of the loop. Tagged lines hold the
    // status in a member, untagged ones hold it as a variant alternative.
    const imap::StatusResponse* s = nullptr;
    if (c.tagged) {
      auto* t = std::get_if<imap::Tagged>(&r);
      ASSERT_NE(t, nullptr) << c.line;
      s = &t->status;
    } else {
      auto* u = std::get_if<imap::Untagged>(&r);
      ASSERT_NE(u, nullptr) << c.line;
      s = std::get_if<imap::StatusResponse>(u);
      ASSERT_NE(s, nullptr) << c.line;
    }
    EXPECT_EQ(s->status, c.status) << c.line;
    if (c.code)
      EXPECT_EQ(s->text.code.value_or("-"), c.code) << c.line;
    else
      EXPECT_FALSE(s->text.code) << c.line;
    EXPECT_EQ(s->text.code_args, c.args) << c.line;
    EXPECT_EQ(s->text.text, c.text) << c.line;
  }
  auto r = parse_ok("a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n");
  // The raw text keeps the bracketed code, while the text field checked above starts after it.
  EXPECT_EQ(std::get<imap::Tagged>(r).status.text.raw, "[AUTHENTICATIONFAILED] Authentication failed.");
  EXPECT_EQ(std::get<imap::Tagged>(r).tag, "a1");
}

TEST(ImapParser, MailboxData) {
  auto caps = untagged_as<imap::Capabilities>("* CAPABILITY IMAP4rev1 LITERAL+ IDLE AUTH=PLAIN\r\n");
  EXPECT_EQ(caps.atoms, (std::vector<std::string>{"IMAP4rev1", "LITERAL+", "IDLE", "AUTH=PLAIN"}));
  EXPECT_EQ(untagged_as<imap::Exists>("* 172 EXISTS\r\n").count, 172u);
  EXPECT_EQ(untagged_as<imap::Recent>("* 1 RECENT\r\n").count, 1u);
  EXPECT_EQ(untagged_as<imap::Expunge>("* 44 EXPUNGE\r\n").seq, 44u);
  auto flags = untagged_as<imap::Flags>("* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $MailFlagBit0)\r\n");
  EXPECT_EQ(flags.flags.size(), 6u);
  EXPECT_EQ(flags.flags[5], "$MailFlagBit0");
  EXPECT_EQ(untagged_as<imap::Search>("* SEARCH 2 84 882\r\n").numbers, (std::vector<std::uint32_t>{2, 84, 882}));
  // A search without hits is a valid answer with an empty list, not a parse error.
  EXPECT_TRUE(untagged_as<imap::Search>("* SEARCH\r\n").numbers.empty());
  // The MODSEQ group after the hits is read past, so 917 must not turn up as a third number.
  EXPECT_EQ(untagged_as<imap::Search>("* SEARCH 3 5 (MODSEQ 917)\r\n").numbers, (std::vector<std::uint32_t>{3, 5}));

  auto st = untagged_as<imap::MailboxStatus>("* STATUS \"Sent Items\" (MESSAGES 231 UIDNEXT 44292 UNSEEN 3)\r\n");
  EXPECT_EQ(st.mailbox, "Sent Items");
  EXPECT_EQ(st.get("MESSAGES"), 231u);
  // The server sent UNSEEN, so this lookup also proves that item names are compared without regard
  // to case.
  EXPECT_EQ(st.get("unseen"), 3u);
  // An item the server didn't send gives an empty optional, which callers can tell from a count of
  // zero.
  EXPECT_FALSE(st.get("RECENT"));

  // Data without a type of its own still parses, and is kept under its name.
  auto other = untagged_as<imap::OtherData>("* ID (\"name\" \"Dovecot\")\r\n");
  EXPECT_EQ(other.name, "ID");
}

TEST(ImapParser, ListEntries) {
  struct Case {
    const char* line;
    std::vector<std::string> attributes;
    // Empty stands for NIL, a mailbox without hierarchy. The quoted delimiter "\\" on the wire is
    // one escaped backslash, so it is read as a single character.
    std::optional<std::string> delimiter;
    const char* name;
  } cases[] = {
      {"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", {"\\HasNoChildren"}, "/", "INBOX"},
      {"* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n", {"\\HasNoChildren", "\\Sent"}, "/", "Sent Items"},
      {"* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"\r\n", {"\\Noselect", "\\HasChildren"}, "/", "[Gmail]"},
      {"* LIST () NIL Flat\r\n", {}, std::nullopt, "Flat"},
      {"* LIST () \".\" INBOX.Entw&APw-rfe\r\n", {}, ".", "INBOX.Entw&APw-rfe"},
      {"* LIST () \"\\\\\" {9}\r\nquo\"te\\d!\r\n", {}, "\\", "quo\"te\\d!"},
      {"* LSUB () \"/\" Archive\r\n", {}, "/", "Archive"},
      {"* LIST (\\Subscribed) \"/\" Foo (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n", {"\\Subscribed"}, "/", "Foo"},
  };
  // Names come back as sent apart from quoting: "Entw&APw-rfe" stays in its encoded form. In the
  // {9} row the nine bytes quo"te\d! are a literal, so the quote and backslash in them aren't
  // escapes. The LSUB line gives the same type as LIST, and the CHILDINFO group after a name is
  // skipped.
  for (const auto& c : cases) {
    auto e = untagged_as<imap::ListEntry>(c.line);
    EXPECT_EQ(e.attributes, c.attributes) << c.line;
    EXPECT_EQ(e.delimiter, c.delimiter) << c.line;
    EXPECT_EQ(e.name, c.name) << c.line;
  }
}

TEST(ImapParser, FetchWithEnvelopeBodyStructureAndSections) {
  std::string header = "Subject: hi\r\nFrom: a@b\r\n\r\n";
  // The literal's length is computed from header, 26 bytes here, so changing the header can't
  // leave the announced count wrong. The items after it are then found only if exactly that many
  // bytes are taken.
  std::string line =
      "* 12 FETCH (UID 4827 FLAGS (\\Seen \\Flagged $MailFlagBit1) INTERNALDATE \" 7-Feb-2024 21:52:25 -0800\" "
      "RFC822.SIZE 44827 ENVELOPE (\"Wed, 17 Jul 1996 02:23:25 -0700 (PDT)\" \"IMAP4rev1 WG mtg summary\" "
      "((\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")) NIL NIL "
      "((NIL NIL \"imap\" \"cac.washington.edu\")) NIL NIL NIL \"<B27397-0100000@cac.washington.edu>\") "
      "BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 1152 23 NIL NIL NIL NIL)"
      "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") \"<id>\" NIL \"BASE64\" 4554 NIL (\"attachment\" (\"FILENAME\" "
      "\"a.pdf\")) NIL NIL) \"MIXED\" (\"BOUNDARY\" \"xx\") NIL NIL NIL) "
      "BODY[HEADER] {" +
      std::to_string(header.size()) + "}\r\n" + header +
      " BODY[1]<0> \"hello\" MODSEQ (12345) X-GM-LABELS (\\Inbox \"foo bar\"))\r\n";
  // X-GM-LABELS, the last item, has no check below, but the response must still parse with it
  // there.
  auto m = untagged_as<imap::MessageData>(line);
  EXPECT_EQ(m.seq, 12u);
  EXPECT_EQ(m.uid, 4827u);
  ASSERT_TRUE(m.flags);
  // Flags were sent as \Flagged and $MailFlagBit1, so both lookups rely on a comparison that
  // ignores case.
  EXPECT_TRUE(m.has_flag("\\flagged"));
  EXPECT_TRUE(m.has_flag("$mailflagbit1"));
  // The leading space belongs to the value: a one-digit day is padded, and the string isn't
  // trimmed.
  EXPECT_EQ(m.internal_date, " 7-Feb-2024 21:52:25 -0800");
  EXPECT_EQ(m.size, 44827u);
  ASSERT_TRUE(m.envelope);
  EXPECT_EQ(m.envelope->subject, "IMAP4rev1 WG mtg summary");
  ASSERT_EQ(m.envelope->from.size(), 1u);
  EXPECT_EQ(m.envelope->from[0].name, "Terry Gray");
  EXPECT_EQ(m.envelope->from[0].host, "cac.washington.edu");
  // The NIL after the from list is the sender. It stays empty and isn't filled in from the from
  // address.
  EXPECT_TRUE(m.envelope->sender.empty());
  EXPECT_EQ(m.envelope->message_id, "<B27397-0100000@cac.washington.edu>");
  ASSERT_TRUE(m.body_structure);
  const auto& b = *m.body_structure;
  EXPECT_EQ(b.kind, imap::BodyPart::Kind::Multipart);
  EXPECT_EQ(b.subtype, "MIXED");
  EXPECT_EQ(b.params.at(0).second, "xx");
  // The count must hold before the children are indexed below, so this check stops the test when
  // it fails.
  ASSERT_EQ(b.children.size(), 2u);
  EXPECT_EQ(b.children[0].kind, imap::BodyPart::Kind::Text);
  EXPECT_EQ(b.children[0].lines, 23u);
  EXPECT_EQ(b.children[0].params.at(0).second, "US-ASCII");
  EXPECT_EQ(b.children[1].kind, imap::BodyPart::Kind::Basic);
  EXPECT_EQ(b.children[1].encoding, "BASE64");
  EXPECT_EQ(b.children[1].id, "<id>");
  ASSERT_TRUE(b.children[1].disposition);
  EXPECT_EQ(b.children[1].disposition->type, "attachment");
  EXPECT_EQ(b.children[1].disposition->params.at(0).second, "a.pdf");
  ASSERT_NE(m.header(), nullptr);
  EXPECT_EQ(*m.header(), header);
  // The item was BODY[1]<0>, yet the lookup key is just "1"; the number in angle brackets is kept
  // apart as the origin.
  ASSERT_NE(m.body("1"), nullptr);
  EXPECT_EQ(m.body("1")->origin, 0u);
  EXPECT_EQ(m.body("1")->data, "hello");
  EXPECT_EQ(m.modseq, 12345u);
}

TEST(ImapParser, BodyStructureShapes) {
  struct Case {
    const char* text;
    imap::BodyPart::Kind kind;
    std::size_t children;
  } cases[] = {
      // plain single part without extension data
      {"(\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 12 1)", imap::BodyPart::Kind::Text, 0},
      // message/rfc822 with envelope and inner body
      {"(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 300 (NIL \"Fwd\" NIL NIL NIL NIL NIL NIL NIL NIL) "
       "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1) 12 NIL (\"inline\" NIL) NIL)",
       imap::BodyPart::Kind::Message, 1},
      // related multipart with inline images, no spaces between children, language list and location
      {"((\"TEXT\" \"HTML\" (\"CHARSET\" \"utf-8\") NIL NIL \"BASE64\" 100 2 NIL NIL (\"en\" \"de\") \"loc\")"
       "(\"IMAGE\" \"PNG\" () \"<c1>\" NIL \"BASE64\" 50 NIL (\"INLINE\" NIL) NIL NIL 5 (1 \"x\")) \"RELATED\")",
       imap::BodyPart::Kind::Multipart, 2},
      // NIL media type from a sloppy server
      {"(NIL NIL NIL NIL NIL NIL 0)", imap::BodyPart::Kind::Basic, 0},
  };
  for (const auto& c : cases) {
    std::string_view in = c.text;
    // The line end is put after the structure to show that parsing stops at the closing
    // parenthesis: the position must equal the length without the CRLF.
    std::string with_end = std::string(in) + "\r\n";
    auto r = parse::body(with_end, 0);
    ASSERT_TRUE(r) << c.text << ": " << r.error().message << " at " << r.error().offset;
    EXPECT_EQ(r->pos, in.size()) << c.text;
    EXPECT_EQ(r->value.kind, c.kind) << c.text;
    EXPECT_EQ(r->value.children.size(), c.children) << c.text;
  }
  // An embedded message has its own envelope, one inner body and then a line count. The 12 after
  // the inner body belongs to the outer part, not the 1 inside the inner text part.
  auto msg = parse::body(
      "(\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 300 (NIL \"Fwd\" NIL NIL NIL NIL NIL NIL NIL NIL) "
      "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 10 1) 12)\r\n",
      0);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->value.envelope->subject, "Fwd");
  EXPECT_EQ(msg->value.lines, 12u);
}

TEST(ImapParser, ContinuationAndLiterals) {
  auto r = parse_ok("+ dXNlcj1mb28=\r\n");
  EXPECT_EQ(std::get<imap::Continuation>(r).text, "dXNlcj1mb28=");
  EXPECT_EQ(std::get<imap::Continuation>(r).text, "dXNlcj1mb28=");
  // A continuation may be a bare plus sign, with neither a space nor text.
  auto empty = parse_ok("+\r\n");
  EXPECT_EQ(std::get<imap::Continuation>(empty).text, "");
  // a literal may hold CR LF and anything else
  auto lit = parse::literal("{5}\r\na\r\nb\"", 0);
  // The five bytes are a, CR, LF, b and the quote, so neither the line break nor the quote ends
  // the value.
  ASSERT_TRUE(lit);
  EXPECT_EQ(lit->value, "a\r\nb\"");
  auto lit0 = parse::literal("{0}\r\n", 0);
  // A zero-length literal is a success with an empty value, which must not be mistaken for a
  // failure.
  ASSERT_TRUE(lit0);
  EXPECT_EQ(lit0->value, "");
}

// Every prefix of a valid response is "need more", never an error; each hostile row is an error.
TEST(ImapParser, PrefixesNeedMoreAndHostileInputIsAnError) {
  std::string full =
      "* 3 FETCH (UID 9 FLAGS (\\Seen) BODY[] {12}\r\nhello\r\nworld ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL "
      "NIL NIL) BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 11 2))\r\n";
  // Shows that the whole text is valid, so a failure in the loop below comes from the cut alone.
  ASSERT_TRUE(parse::response(full));
  // Starts at zero, so empty input counts as need more too. The cuts also fall inside the 12-byte
  // literal, after its inner CRLF and between the final CR and LF.
  for (std::size_t n = 0; n < full.size(); ++n) {
    auto r = parse::response(std::string_view(full).substr(0, n));
    ASSERT_FALSE(r) << n;
    EXPECT_TRUE(r.error().need_more) << "prefix of " << n << ": " << r.error().message;
  }
  struct Hostile {
    const char* text;
    // The byte where parsing gave up. In "* 3 FETCH (UID x)" the x is byte 15. An unclosed
    // response code is reported at its opening bracket, byte 5, but an unclosed section name at
    // the line end, byte 25.
    std::size_t offset;
  } hostile[] = {
      {"* 3 FETCH (UID x)\r\n", 15},
      {"* 3 FETCH (UID 99999999999)\r\n", 15},
      {"* 3 FROB\r\n", 4},
      {"a1 MAYBE\r\n", 3},
      {"* LIST (\\X) \"/\" \"a\rb\"\r\n", 18},
      {"* OK [UNCLOSED\r\n", 5},
      {"\r\n", 0},
      {"* 1 FETCH (BODY[HEADER x)\r\n", 25},
      {"* 1 FETCH (FLAGS (\\Seen) \"x\")\r\n", 25},
  };
  for (const auto& h : hostile) {
    auto r = parse::response(h.text);
    ASSERT_FALSE(r) << h.text;
    EXPECT_FALSE(r.error().need_more) << h.text;
    EXPECT_EQ(r.error().offset, h.offset) << h.text << ": " << r.error().message;
  }
}

// Wraps one text part in the given number of multiparts with a single child. For 2 this gives
// three opening parentheses, the text part, then "MIXED") twice, so the tree is levels + 1 deep:
// 150 levels read whole give 151.
std::string nested_body(int levels) {
  std::string b(static_cast<std::size_t>(levels), '(');
  b += "(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)";
  for (int i = 0; i < levels; ++i) b += " \"MIXED\")";
  return b;
}

// Follows first children only, which is enough for the single-child chains built above. A part
// without children counts as 1. It loops rather than recurses, for the same reason the parser
// must.
std::size_t depth_of(const imap::BodyPart& b) {
  std::size_t d = 1;
  for (const auto* p = &b; !p->children.empty(); p = &p->children[0]) ++d;
  return d;
}

// Nesting never deepens the call stack: a structure as deep as real servers send is read whole,
// a deeper one gives its message one opaque part, unknown items nest freely, and only input that
// is not balanced IMAP fails the response.
TEST(ImapParser, DeepNestingIsReadWithoutRecursion) {
  struct Case {
    std::string items;
    bool ok;
    std::size_t depth;  // of the body structure read; 1 for the opaque part
  } cases[] = {
      {"BODYSTRUCTURE " + nested_body(150), true, 151},
      {"BODYSTRUCTURE " + nested_body(100000), true, 1},
      {"BODYSTRUCTURE (\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1 NIL NIL NIL NIL " + std::string(5000, '(') +
           std::string(5000, ')') + ")",
       true, 1},
      {"X-UNKNOWN " + std::string(100000, '(') + std::string(100000, ')'), true, 0},
      {"BODYSTRUCTURE " + std::string(5000, '('), false, 0},
      {"X-UNKNOWN " + std::string(5000, '(') + ")", false, 0},
  };
  for (const auto& c : cases) {
    // UID 9 comes after the item under test, so reading it back proves that parsing resumed at the
    // right byte once the deep item was over.
    std::string line = "* 1 FETCH (" + c.items + " UID 9)\r\n";
    auto r = parse::response(line);
    ASSERT_EQ(r.has_value(), c.ok) << c.items.substr(0, 40);
    if (!r) {
      // The line is complete, so missing parentheses are an error: more bytes couldn't repair it.
      EXPECT_FALSE(r.error().need_more);
      continue;
    }
    auto m = std::get<imap::MessageData>(std::get<imap::Untagged>(r->value));
    EXPECT_EQ(m.uid, 9u);
    // Zero means the row has no body structure at all, unlike the opaque part, which is present
    // with a depth of 1.
    if (c.depth == 0) {
      EXPECT_FALSE(m.body_structure);
    } else {
      ASSERT_TRUE(m.body_structure);
      EXPECT_EQ(depth_of(*m.body_structure), c.depth) << c.items.substr(0, 40);
    }
  }
  // the extension data itself is read past whatever its depth
  auto ext = parse::body("(\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1 NIL NIL NIL NIL " + std::string(5000, '(') +
                             std::string(5000, ')') + ")\r\n",
                         0);
  EXPECT_TRUE(ext);
}

// A response of many BODY[...] items costs each item only its own bytes (the time bound itself is
// the fuzzer's and the benchmark's); a section that runs into the line end is an error there.
TEST(ImapParser, ManySectionsInOneResponse) {
  std::string line = "* 1 FETCH (";
  for (int i = 1; i <= 20000; ++i) line += "BODY[" + std::to_string(i) + "] NIL ";
  line += "BODY[HEADER] \"x\")\r\n";
  auto r = parse::response(line);
  ASSERT_TRUE(r);
  auto m = std::get<imap::MessageData>(std::get<imap::Untagged>(r->value));
  // The 20000 numbered sections plus the header. A section whose value is NIL still counts as one.
  EXPECT_EQ(m.sections.size(), 20001u);
  EXPECT_EQ(*m.header(), "x");
  auto open = parse::response("* 1 FETCH (BODY[1 NIL" + std::string(1000, ' ') + "\r\n");
  ASSERT_FALSE(open);
  EXPECT_FALSE(open.error().need_more);
}

TEST(ImapParser, FramingLimits) {
  struct Case {
    std::string input;
    // Limits the announced size of a single literal. The limit itself is allowed: with 1000,
    // {1000} waits for more and {1001} fails.
    std::uint64_t max_literal;
    // Limits the response as a whole, counting literal bytes that are announced but not yet
    // received. The row with 500 has 341 bytes of input, and the second {300} would take it to
    // 641, so it fails before those bytes arrive.
    std::uint64_t max_response;
    bool error;  // else: need more
  } cases[] = {
      {"* OK " + std::string(parse::kMaxLine, 'x'), parse::kDefaultMaxLiteral, parse::kDefaultMaxResponse, true},
      {"* OK " + std::string(parse::kMaxLine - 10, 'x'), parse::kDefaultMaxLiteral, parse::kDefaultMaxResponse, false},
      {"* 1 FETCH (BODY[] {1001}\r\n", 1000, parse::kDefaultMaxResponse, true},
      {"* 1 FETCH (BODY[] {1000}\r\n", 1000, parse::kDefaultMaxResponse, false},
      {"* 1 FETCH (BODY[] {300}\r\n" + std::string(300, 'x') + " BODY[1] {300}\r\n", 1000, 500, true},
      {"* 1 FETCH (BODY[] {99999999999}\r\n", parse::kDefaultMaxLiteral, parse::kDefaultMaxResponse, true},
  };
  for (const auto& c : cases) {
    // whole, and fed in small pieces: the same verdict
    for (std::size_t step : {c.input.size(), std::size_t{4096}}) {
      // A fresh state for each way of feeding, with the limits set before the first call. The same
      // state then goes along with the growing input.
      parse::FrameState st;
      st.max_literal = c.max_literal;
      st.max_response = c.max_response;
      std::expected<std::size_t, parse::Failure> f = std::unexpected(parse::Failure::more(0));
      // Each call gets the input from its first byte up to n, not just the new piece. The first
      // pass uses the full size as its step and so makes one call.
      for (std::size_t n = std::min(step, c.input.size());; n = std::min(n + step, c.input.size())) {
        f = parse::frame_response(std::string_view(c.input).substr(0, n), st);
        // Ends on a found frame, on an error that more input can't mend, or once the whole input
        // has been offered.
        if (f || !f.error().need_more || n == c.input.size()) break;
      }
      ASSERT_FALSE(f) << c.input.substr(0, 40);
      EXPECT_EQ(!f.error().need_more, c.error) << c.input.substr(0, 40) << " step " << step;
    }
  }
}

TEST(ImapParser, FramingFindsWholeResponsesAcrossSplitReads) {
  // The 12-byte literal holds text that looks like another literal header, and two line ends in a
  // row. A framer that searched for CRLF or {3} inside it would end the response too early or
  // count wrongly.
  std::string two = "* 1 FETCH (BODY[] {12}\r\n{3}\r\nab\r\n\r\nx)\r\na1 OK done\r\n";
  // fed one byte at a time, the frame ends exactly after the FETCH response's CRLF
  parse::FrameState st;
  // Stays 0 if no frame is ever found, which the comparison after the loop then reports.
  std::size_t first_end = 0;
  for (std::size_t n = 1; n <= two.size(); ++n) {
    auto f = parse::frame_response(std::string_view(two).substr(0, n), st);
    if (f) {
      first_end = *f;
      break;
    }
    ASSERT_TRUE(f.error().need_more);
  }
  EXPECT_EQ(first_end, two.find("a1 OK"));
  // Only the framed bytes go to the parser, so the tagged line behind them can't affect the
  // result.
  auto r = parse::response(std::string_view(two).substr(0, first_end));
  ASSERT_TRUE(r);
  auto m = std::get<imap::MessageData>(std::get<imap::Untagged>(r->value));
  EXPECT_EQ(m.body("")->data, "{3}\r\nab\r\n\r\nx");

  parse::FrameState st2;
  // The length has 23 digits, more than 64 bits can hold. It must be refused, not wrapped round to
  // a small number that would pass the limit.
  auto huge = parse::frame_response("* 1 FETCH (BODY[] {99999999999999999999999}\r\n", st2);
  ASSERT_FALSE(huge);
  EXPECT_FALSE(huge.error().need_more);
}

}  // namespace
