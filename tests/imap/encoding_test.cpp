/*
 * Checks the helpers that turn text into IMAP command syntax and back, without any server: quoted
 * strings, message sets, mailbox names in modified UTF-7, base64 and the XOAUTH2 payload. Each
 * table pairs an input with its exact output, or with nullopt where the helper must refuse it.
 * Refusals matter as much as results, since a line break let through would end one command and
 * start another.
 */
#include "platform/imap/encoding.hpp"

#include <gtest/gtest.h>

namespace imap = platform::imap;

namespace {

TEST(ImapEncoding, QuoteEscapesAndRefusesLineBreaks) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"", "\"\""},
      {"INBOX", "\"INBOX\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"Entw&APw-rfe", "\"Entw&APw-rfe\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a\rb", std::nullopt},
      {"a\nb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
      {"pass\r\na2 DELETE INBOX", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = imap::quote(c.in);
    if (c.out) {
      ASSERT_TRUE(q) << c.in;
      EXPECT_EQ(*q, *c.out);
    } else {
      ASSERT_FALSE(q) << c.in;
      EXPECT_EQ(q.error().kind, imap::ErrorKind::Validation);
    }
  }
}

TEST(ImapEncoding, MessageSetsComeOnlyFromNumbers) {
  // Order and duplicates survive, and "+5" is written as 5. Numbers run from 1 to 4294967295, so 0
  // and 4294967296 are refused, as are ranges and "*", which only parse() accepts.
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> set;
  } cases[] = {
      {{"7", "3", "7"}, "7,3,7"},
      {{"12", "9"}, "12,9"},
      {{"+5"}, "5"},
      {{"4294967295"}, "4294967295"},
      {{}, std::nullopt},
      {{"0"}, std::nullopt},
      {{"4294967296"}, std::nullopt},
      {{"1:*"}, std::nullopt},
      {{"1 (FLAGS)"}, std::nullopt},
      {{"-1"}, std::nullopt},
      {{" 1"}, std::nullopt},
      {{""}, std::nullopt},
      {{"1\r\na DELETE x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto s = imap::SequenceSet::from_ids(c.ids);
    if (c.set) {
      ASSERT_TRUE(s);
      EXPECT_EQ(s->str(), *c.set);
    } else {
      // The empty list is itself a refused case, so ids[0] may only be read when there is one.
      ASSERT_FALSE(s) << (c.ids.empty() ? "(empty)" : c.ids[0]);
      EXPECT_EQ(s.error().kind, imap::ErrorKind::Validation);
    }
  }
  EXPECT_EQ(imap::SequenceSet::range(71, 120).str(), "71:120");
  EXPECT_EQ(imap::SequenceSet::from(60).str(), "60:*");
  for (const char* ok : {"1:*", "40:49", "3,7,9:12", "*"}) EXPECT_TRUE(imap::SequenceSet::parse(ok)) << ok;
  for (const char* bad : {"", "1,", ",1", "1:", "a", "1 2", "0", "1:0", "1;2"})
    EXPECT_FALSE(imap::SequenceSet::parse(bad)) << bad;
  EXPECT_EQ(imap::SequenceSet::parse("3,5:7")->numbers(), (std::vector<std::uint32_t>{3, 5, 6, 7}));
}

TEST(ImapEncoding, ModifiedUtf7RoundTrips) {
  // For ü, U+00FC, the bytes 00 FC become "APw" between "&" and "-". A comma stands where base64
  // has a slash, a plain "&" becomes "&-", and the emoji is encoded as a surrogate pair.
  struct Case {
    const char* utf8;
    const char* mutf7;
  } cases[] = {
      {"INBOX", "INBOX"},
      {"Entw\xc3\xbcrfe", "Entw&APw-rfe"},
      {"Tom & Jerry", "Tom &- Jerry"},
      {"R&D", "R&-D"},
      {"Caf\xc3\xa9 & Co", "Caf&AOk- &- Co"},
      {"abc", "abc"},
      {"\xe5\x8f\xb0\xe5\x8c\x97", "&U,BTFw-"},
      {"\xf0\x9f\x98\x80 smile", "&2D3eAA- smile"},
      {"~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
  };
  for (const auto& c : cases) {
    auto e = imap::encode_mailbox_name(c.utf8);
    ASSERT_TRUE(e) << c.utf8;
    EXPECT_EQ(*e, c.mutf7);
    auto d = imap::decode_mailbox_name(c.mutf7);
    ASSERT_TRUE(d) << c.mutf7 << ": " << d.error().text;
    EXPECT_EQ(*d, c.utf8);
  }
}

TEST(ImapEncoding, ModifiedUtf7DecodingIsStrict) {
  for (const char* bad :
       {"&Zz*-x", "&AGE", "abc&", "&AGEAYgBj", "&AG-", "&2D0-", "&3gA-", "&AGE-", "&AP-", "caf\xc3\xa9"}) {
    auto d = imap::decode_mailbox_name(bad);
    // "&AGE" lacks its closing "-", "&AG-" holds 12 bits instead of 16, "&2D0-" is half a
    // surrogate pair, and "&AGE-" spells a plain "a" that must be written directly.
    EXPECT_FALSE(d) << bad;
    if (!d) {
      EXPECT_EQ(d.error().kind, imap::ErrorKind::Parse);
    }
  }
  EXPECT_FALSE(imap::encode_mailbox_name("bad \xff utf8"));
}

TEST(ImapEncoding, Base64AndXoauth2) {
  EXPECT_EQ(imap::base64_encode(""), "");
  EXPECT_EQ(imap::base64_encode("f"), "Zg==");
  EXPECT_EQ(imap::base64_encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(imap::base64_decode("Zm9vYg==").value(), "foob");
  // "Zh==" has the right length, but h leaves a set bit among the four unused ones; accepting it
  // would give "f" a second spelling beside "Zg==".
  for (const char* bad : {"Zg=", "Zh==", "Z===", "Zm9v YmFy", "!!!!"}) EXPECT_FALSE(imap::base64_decode(bad)) << bad;
  // The literal is split after \x01 because the "a" of "auth" is a hex digit and would be read
  // into the escape.
  EXPECT_EQ(imap::xoauth2_payload("me@example.com", "tok"), std::string("user=me@example.com\x01"
                                                                        "auth=Bearer tok\x01\x01"));
}

}  // namespace
