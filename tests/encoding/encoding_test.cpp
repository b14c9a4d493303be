// The shared encoders: byte tables for each safe set in use, code points at every boundary of the
// UTF-8 forms, and the shape of UUIDs.
#include "platform/encoding/encoding.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace enc = platform::encoding;

namespace {

// What the Graph layer keeps of a whole link: printable ASCII except the quote, angle brackets and
// the back-tick.
constexpr enc::SafeSet kLinkSafe = enc::SafeSet::range(0x21, 0x7E).without("\"<>`");

TEST(PercentEncode, EachSafeSetAtItsEdges) {
  // The input pairs the ends of the digit and letter ranges with the characters just outside them:
  // '/' and ':' around 0-9, '@' and '[' around A-Z, the back-tick and '{' around a-z. The NUL is
  // added as a single char because a string built from a literal stops at the first NUL.
  const std::string every_edge = std::string("/09:@AZ[`az{-._~*+% !\x7F") + '\0' + "\x80\xFF";
  struct Case {
    const char* name;
    enc::SafeSet safe;
    // Matters just for a space outside the safe set. With the form set, Plus turns "a b" into
    // "a+b" and a real '+' becomes %2B, so the two stay distinct; once the set holds the space, it
    // passes unchanged even under Plus.
    enc::Space space;
    std::string in;
    std::string out;
  } cases[] = {
      {"unreserved", enc::kUnreserved, enc::Space::Percent, every_edge,
       "%2F09%3A%40AZ%5B%60az%7B-._~%2A%2B%25%20%21%7F%00%80%FF"},
      {"form", enc::kFormSafe, enc::Space::Plus, every_edge, "%2F09%3A%40AZ%5B%60az%7B-._%7E*%2B%25+%21%7F%00%80%FF"},
      {"form, space as %20", enc::kFormSafe, enc::Space::Percent, "a b", "a%20b"},
      {"link", kLinkSafe, enc::Space::Percent, every_edge, "/09:@AZ[%60az{-._~*+%%20!%7F%00%80%FF"},
      {"link, quote and angle brackets", kLinkSafe, enc::Space::Percent, "\"<a>\"", "%22%3Ca%3E%22"},
      {"Space::Plus with space in the safe set", kLinkSafe.with(" "), enc::Space::Plus, "a b", "a b"},
      {"nothing safe", enc::SafeSet(), enc::Space::Percent, "aZ", "%61%5A"},
      {"empty", enc::kUnreserved, enc::Space::Percent, "", ""},
      {"UTF-8 bytes one by one", enc::kUnreserved, enc::Space::Percent, "caf\xC3\xA9", "caf%C3%A9"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc::percent_encode(c.in, c.safe, c.space), c.out) << c.name;
}

TEST(PercentEncode, AlphanumericIsAsciiOnly) {
  int kept = 0;
  // The counter is an int, since an unsigned char would wrap from 255 to 0 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) {
    // Ranges are spelled out because isalnum depends on the locale and could accept bytes above
    // 0x7F.
    bool expected = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(enc::SafeSet::alphanumeric().contains(static_cast<unsigned char>(c)), expected) << c;
    kept += expected;
  }
  // 10 digits + 26 capitals + 26 small letters = 62. The count comes from the expected values, so
  // it guards the ranges written above.
  EXPECT_EQ(kept, 62);
}

TEST(AppendUtf8, EveryLengthAndWhatHasNoUtf8Form) {
  struct Case {
    // A char32_t can hold numbers that are no code point, so the table also feeds surrogates and
    // values past 0x10FFFF. Example of a valid one: 0xE9 is 00011 101001 in bits, which gives 0xC3
    // and 0xA9.
    char32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xD7FF, "\xED\x9F\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // surrogates: U+FFFD
      {0xDBFF, "\xEF\xBF\xBD"},
      {0xDC00, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0xE000, "\xEE\x80\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x1F600, "\xF0\x9F\x98\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xEF\xBF\xBD"},  // past the last code point: U+FFFD
      {0x7FFFFFFF, "\xEF\xBF\xBD"},
      {0xFFFFFFFF, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    // Starts non-empty to show that the bytes are added after what is there and replace nothing.
    std::string out = "x";
    enc::append_utf8(out, c.cp);
    EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned long>(c.cp);
  }
}

TEST(Uuid, TextOfGivenBytesCarriesVersionAndVariant) {
  struct Case {
    // Only two places change on the way to text: the high half of byte 6 becomes 4, and the top
    // two bits of byte 8 become 10. So 0xCD turns into 4d and 0x01 into 81 in the last case, while
    // all-ones bytes give 4f and bf.
    std::array<unsigned char, 16> bytes;
    const char* text;
  } cases[] = {
      {{}, "00000000-0000-4000-8000-000000000000"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
       "ffffffff-ffff-4fff-bfff-ffffffffffff"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF},
       "01234567-89ab-4def-8123-456789abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(enc::uuid_v4_text(c.bytes), c.text);
}

TEST(Uuid, RandomOnesAreWellFormedAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto id = enc::uuid_v4();
    // Stops the test here on failure, as the lines below dereference the result.
    ASSERT_TRUE(id) << id.error();
    // 32 hexadecimal digits and 4 hyphens; fatal, so that the fixed indexes 14 and 19 below stay
    // in range.
    ASSERT_EQ(id->size(), 36u);
    for (std::size_t k = 0; k < id->size(); ++k) {
      char c = (*id)[k];
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        EXPECT_EQ(c, '-');
      } else {
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *id;
      }
    }
    EXPECT_EQ((*id)[14], '4');
    // Index 19 opens the fourth group. Its top bits are 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find((*id)[19]), std::string::npos) << *id;
    seen.insert(*id);
  }
  // The set drops duplicates, so one repeated UUID would bring the size below 200.
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
