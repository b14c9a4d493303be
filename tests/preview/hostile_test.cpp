// Hostile messages still give a summary row: huge lines, deep nesting, NULs, broken headers and
// encodings. Each goes through the whole listing path (parse, BODYSTRUCTURE, preview, summary).
#include <gtest/gtest.h>

#include "fetch_from_source.hpp"
#include "preview/fetch.hpp"

namespace {

// Builds damaged, oversized or deeply nested sources in memory and passes them through the listing
// helper and the summary code in one go. The row's subject must match the table, and its preview
// must stay within a fixed size. Uid, flags and internal date are constant, so the outcome depends
// on the source alone.
std::optional<cache::MessageSummary> summarise(const std::string& source) {
  auto listing = preview_testing::listing_from_source(source, 9, {}, "01-Jan-2026 00:00:00 +0000");
  return preview::summary_from_fetch(listing.fetch, listing.parts, listing.bodies, "INBOX");
}

// No boundary is ever closed. With depth 2 the top header block declares b0, the first part
// declares b1, and the text part sits inside that.
std::string nested_multiparts(int depth) {
  std::string s = "From: a@example.com\r\nSubject: deep\r\n";
  for (int i = 0; i < depth; ++i)
    s += "Content-Type: multipart/mixed; boundary=\"b" + std::to_string(i) + "\"\r\n\r\n--b" + std::to_string(i) +
         "\r\n";
  return s + "Content-Type: text/plain\r\n\r\ninnermost\r\n";
}

// Adds whole pieces, so the result can run past the requested size: the 12-byte word start used
// below gives 87382 copies, 1048584 bytes for 1048576 asked. The piece must not be empty, or the
// loop would never end.
std::string repeated(std::string_view piece, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

// A megabyte of encoded-word starts that never close, in the Subject or in a header the MIME
// parser decodes on its own (Date, a part's name, a nested message's Subject). The words stay
// as written.
const std::string kUnclosed = repeated("=?utf-8?Q?a ", 1 << 20);

// A plain function pointer lets a message of many megabytes be built when its own test runs,
// instead of being kept in the table.
struct HostileCase {
  const char* name;
  std::string (*make)();
  std::string subject;
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, StillSummarised) {
  auto summary = summarise(GetParam().make());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->subject, GetParam().subject);
  // The size is in bytes, so the limit is 960: room for 240 characters of four UTF-8 bytes.
  EXPECT_LE(summary->preview.size(), 240u * 4);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Hostile,
    testing::Values(
        HostileCase{"line_of_50_mb",
                    [] { return "Subject: long\r\nContent-Type: text/html\r\n\r\n<p>" + std::string(50 << 20, 'x'); },
                    "long"},
        HostileCase{"header_of_8_mb", [] { return "Subject: " + std::string(8 << 20, 'y') + "\r\n\r\nbody"; },
                    std::string(8 << 20, 'y')},
        HostileCase{"html_100000_deep",
                    [] {
                      // The elements are never closed, so the last word lies inside 200000 open
                      // ones.
                      std::string s = "Subject: deep html\r\nContent-Type: text/html\r\n\r\n";
                      for (int i = 0; i < 100000; ++i) s += "<div><span>";
                      return s + "bottom";
                    },
                    "deep html"},
        HostileCase{"multipart_100000_deep", [] { return nested_multiparts(100000); }, "deep"},
        HostileCase{"nuls_everywhere",
                    [] {
                      // Sized by the array: the bytes up to the final NUL of the body, and no further.
                      static constexpr char kText[] = "Subject: a\0b\r\nFrom: x\0@y\r\nX-N\0: v\r\n\r\nbo\0dy\0";
                      // The explicit length keeps the NULs inside the text; a string made from the
                      // bare pointer would end after "Subject: a".
                      return std::string(kText, sizeof kText - 1);
                    },
                    "a"},
        HostileCase{"malformed_headers",
                    [] {
                      // The first word ends at the first "?=", and "broken" decodes to the bytes
                      // 6E BA 24 7A: n, an invalid byte, $ and z. The second "?=" is then ordinary
                      // text between two words, so it and the blank after it stay. The unknown
                      // charset falls back to UTF-8, where FF is invalid as well.
                      return std::string(
                          "Subject: =?utf-8?B?broken?=?= =?x-unknown?Q?=FF?=\r\nFrom: <<<@@@>>>, \"unterminated\r\n"
                          "To: ;;;,,,@\r\nDate: 99 Foo 99999 99:99:99 +9999\r\nReferences: <<<>>>\r\n"
                          "Content-Type: multipart/mixed; boundary=\r\n\r\n--\r\n--\r\n");
                    },
                    "n\uFFFD$z?= \uFFFD"},
        HostileCase{"unclosed_words_in_a_1_mb_subject",
                    [] { return "From: Ann <ann@example.org>\r\nSubject: " + kUnclosed + "\r\n\r\nbody\r\n"; },
                    kUnclosed.substr(0, kUnclosed.size() - 1)},
        HostileCase{
            "unclosed_words_in_a_1_mb_date_and_part_name",
            [] {
              return "Subject: parts\r\nDate: " + kUnclosed +
                     "\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
                     "--b\r\nContent-Type: text/plain\r\n\r\ntext\r\n--b\r\nContent-Type: application/pdf; name=\"" +
                     kUnclosed + "\"\r\n\r\n%PDF\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: " + kUnclosed +
                     "\r\n\r\ninner\r\n--b--\r\n";
            },
            "parts"},
        HostileCase{"truncated_base64_and_lying_charset",
                    [] {
                      return std::string(
                          "Subject: cut\r\nContent-Type: text/plain; charset=utf-16\r\n"
                          "Content-Transfer-Encoding: base64\r\n\r\nSGVsbG8gd29ybGQ=\r\nSGVs!");
                    },
                    "cut"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
