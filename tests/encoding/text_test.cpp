// The shared byte-level text helpers: UTF-8 at a position, checking and lossy decoding, Unicode
// white space, ASCII case, hexadecimal digits, MIME token characters and percent-decoding.
#include "platform/encoding/text.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace enc = platform::encoding;

TEST(Utf8CharAt, WellFormedSequencesAndEveryKindOfMalformedOne) {
  struct Case {
    std::string text;
    std::size_t pos;
    char32_t code_point;
    // Zero means that no well-formed character starts at pos; the code point is then 0 too, so the
    // length is what tells failure from U+0000.
    std::size_t length;
  };
  const std::vector<Case> cases{
      {"a", 0, U'a', 1},
      {"\xC3\xA9", 0, 0xE9, 2},
      {"x\xE2\x80\x83", 1, 0x2003, 3},
      {"\xF0\x9F\x98\x80", 0, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"", 0, 0, 0},                  // at the end
      {"\x80", 0, 0, 0},              // a stray continuation byte
      {"\xC0\xAF", 0, 0, 0},          // overlong
      {"\xE0\x80\xAF", 0, 0, 0},      // overlong
      {"\xED\xA0\x80", 0, 0, 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0, 0, 0},  // past U+10FFFF
      {"\xE2\x80", 0, 0, 0},          // cut short
  };
  for (const Case& c : cases) {
    auto got = enc::utf8_char_at(c.text, c.pos);
    EXPECT_EQ(got.code_point, c.code_point) << c.text;
    EXPECT_EQ(got.length, c.length) << c.text;
    // Works because each text holds at most one sequence from pos on, so the rest is valid exactly
    // when that sequence is. The second condition covers the empty rest, which is valid UTF-8
    // although its length is 0.
    EXPECT_EQ(enc::is_valid_utf8(c.text.substr(c.pos)), c.length > 0 || c.text.size() == c.pos) << c.text;
  }
  // A sequence cut short gives one U+FFFD for its two bytes together, and the 'z' that broke it
  // off is kept.
  EXPECT_EQ(enc::utf8_lossy("a\xE2\x80z\xFF"), "a\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_TRUE(enc::is_valid_utf8("\xEF\xBF\xBD"));  // a genuine U+FFFD
}

TEST(TrimUnicode, WhiteSpaceOfEveryLengthAtBothEnds) {
  // The literal is split since a hex escape takes in every hex digit after it: written together,
  // \xA0 would swallow the 'a'. The spaces here are one, two and three bytes long.
  EXPECT_EQ(enc::trim_unicode(" \xC2\xA0"
                              "a b\xE3\x80\x80\xE2\x80\xA8"),
            "a b");
  EXPECT_EQ(enc::trim_unicode("\xE2\x80\x8B"
                              "a"),
            "\xE2\x80\x8B"
            "a");  // U+200B is no white space
  // A malformed byte is not white space: the blank after it goes, the byte stays.
  EXPECT_EQ(enc::trim_unicode("\xFF "), "\xFF");
  // The argument is a code point, not a byte: U+0085 takes two bytes in UTF-8.
  EXPECT_TRUE(enc::is_unicode_space(0x85));
  EXPECT_FALSE(enc::is_unicode_space(0x200B));
}

TEST(AsciiText, CaseHexDigitsAndTokenCharacters) {
  EXPECT_TRUE(enc::iequals_ascii("Content-Type", "content-TYPE"));
  EXPECT_FALSE(enc::iequals_ascii("\xC3\xA9", "\xC3\x89"));  // only ASCII letters fold
  EXPECT_EQ(enc::ascii_lower("AbC\xC3\x89"), "abc\xC3\x89");
  EXPECT_EQ(enc::trim_ascii("\t a \r\n"), "a");
  EXPECT_EQ(enc::hex_value('f'), 15);
  EXPECT_EQ(enc::hex_value('F'), 15);
  // A negative answer keeps a non-digit apart from the digit 0.
  EXPECT_EQ(enc::hex_value('g'), -1);
  EXPECT_EQ(enc::kHexUpper[10], 'A');
  EXPECT_EQ(enc::kHexLower[10], 'a');
  for (char c : std::string("()<>@,;:\\\"/[]?= \x7F")) EXPECT_FALSE(enc::is_mime_token_char(c)) << c;
  for (char c : std::string("aZ09!#$%&'*+-.^_`{|}~")) EXPECT_TRUE(enc::is_mime_token_char(c)) << c;
}

TEST(PercentDecode, WhatAPlusMeansAndPercentSignsWithoutTwoDigits) {
  struct Case {
    std::string in;
    // Decides both what a bare '+' becomes and whether it may stand as a digit after '%'. Under
    // ZeroDigit "%+F" reads as 0x0F, while under Kept the same three characters come through
    // unchanged.
    enc::PlusSign plus;
    std::string out;
  };
  const std::vector<Case> cases{
      {"a%20b+c", enc::PlusSign::Kept, "a b+c"},     {"a%20b+c", enc::PlusSign::Space, "a b c"},
      {"%+F%2B", enc::PlusSign::ZeroDigit, "\x0F+"}, {"%+F", enc::PlusSign::Kept, "%+F"},
      {"%zz%4%", enc::PlusSign::Kept, "%zz%4%"},     {"%41", enc::PlusSign::Kept, "A"},
      {"%ff", enc::PlusSign::Kept, "\xFF"},
  };
  // The result is plain bytes with no UTF-8 check, so "%ff" yields the lone byte 0xFF. A '%'
  // lacking two digits stays as text and decoding goes on behind it.
  for (const Case& c : cases) EXPECT_EQ(enc::percent_decode(c.in, c.plus), c.out) << c.in;
}
