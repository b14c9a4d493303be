// The one-line preview: transfer decoding of cut-off bytes, charsets, HTML stripping, references,
// invisible characters and the 240-character cut; and which part is chosen for it.
#include <gtest/gtest.h>

#include "preview/text.hpp"

namespace {

using preview::PreviewPart;
using preview::TransferEncoding;

// Builds the part description handed to preview_text. The section is the same in every case, so
// cases differ only in encoding, charset and the HTML flag. A charset of nullopt means none was
// given, which is a different input from "us-ascii".
PreviewPart part(TransferEncoding encoding, std::optional<std::string> charset = std::nullopt, bool html = false) {
  PreviewPart p;
  p.section = {1};
  p.charset = std::move(charset);
  p.encoding = encoding;
  p.is_html = html;
  return p;
}

// One row of the table. The bytes are a std::string, so a row may hold zero bytes if it passes an
// explicit length. The name becomes the test's suffix, so it must be unique and use only letters,
// digits and underscores.
struct TextCase {
  const char* name;
  std::string bytes;
  PreviewPart part;
  std::string expected;
};

class PreviewText : public testing::TestWithParam<TextCase> {};

TEST_P(PreviewText, Make) { EXPECT_EQ(preview::preview_text(GetParam().bytes, GetParam().part), GetParam().expected); }

constexpr auto Id = TransferEncoding::Identity;
constexpr auto Qp = TransferEncoding::QuotedPrintable;
constexpr auto B64 = TransferEncoding::Base64;

// Many rows end in the middle of something, and the incomplete tail must vanish. In
// base64_cut_mid_group, twelve characters decode to "Hello wor" and the three left over, "bGQ",
// yield nothing. Under "us-ascii", bytes are read as UTF-8 where that works, even if the last
// character is cut, and otherwise as windows-1252: a lone E9 after "caf" gives é. The UTF-16 row
// passes length 6, since a plain literal would stop at its first zero byte. Literals are split
// before "e" and "b" because a hex escape would swallow those letters.
INSTANTIATE_TEST_SUITE_P(
    Table, PreviewText,
    testing::Values(
        TextCase{"qp_cut_after_one_hex_digit", "Hello wor=6", part(Qp), "Hello wor"},
        TextCase{"qp_two_escapes_one_character", "caf=C3=A9", part(Qp, "utf-8"), "caf\u00E9"},
        TextCase{"qp_bad_escape_copied", "a=ZZb =4", part(Qp), "a=ZZb"},
        TextCase{"qp_soft_breaks", "one=\r\ntwo=\nthree=\n", part(Qp), "onetwothree"},
        TextCase{"qp_trailing_equals", "end=", part(Qp), "end"},
        TextCase{"base64_cut_mid_group", "SGVsbG8gd29y\r\nbGQ", part(B64), "Hello wor"},
        TextCase{"base64_bad_character", "SGVs!G8g", part(B64), ""},
        TextCase{"base64_padding_in_middle", "SG==bG8g", part(B64), ""},
        TextCase{"base64_padded_end", "  SGk=", part(B64), "Hi"},
        TextCase{"utf16le_mark_beats_charset", std::string("\xFF\xFEh\0i\0", 6), part(Id, "iso-8859-2"), "hi"},
        TextCase{"utf8_mark_removed", "\xEF\xBB\xBFok", part(Id, "koi8-r"), "ok"},
        TextCase{"latin1_label_is_windows_1252", "\x93hi\x94 caf\xE9", part(Id, "latin1"), "\u201Chi\u201D caf\u00E9"},
        // "us-ascii" is what a server says of a part that names no charset.
        TextCase{"ascii_label_utf8_bytes",
                 "Gr\xC3\xBC\xC3\x9F"
                 "e",
                 part(Id, "us-ascii"), "Gr\u00FC\u00DFe"},
        TextCase{"ascii_label_utf8_cut_mid_character", "\xE6\x97\xA5\xE6\x9C", part(Id, "US-ASCII"), "\u65E5"},
        TextCase{"ascii_label_windows_1252", "\x93hi\x94 caf\xE9", part(Id, "us-ascii"), "\u201Chi\u201D caf\u00E9"},
        TextCase{"ascii_label_ascii_then_lone_lead_byte", "caf\xE9", part(Id, "us-ascii"), "caf\u00E9"},
        TextCase{"malformed_bytes_vanish",
                 "a\xFF\xFE"
                 "b",
                 part(Id, "utf-8"), "ab"},
        TextCase{"html_head_title_style_dropped",
                 "<html><head><title>T</title><style>p{color:red}</style></head><body><p>Hi <b>there</b></p>"
                 "<!-- note -->!</body></html>",
                 part(Id, std::nullopt, true), "Hi there !"},
        TextCase{"html_before_body_dropped", "junk text<body>Real", part(Id, std::nullopt, true), "Real"},
        TextCase{"html_header_tag_eats_rest", "<body>Top<header>x</header>more", part(Id, std::nullopt, true), "Top"},
        TextCase{"html_unclosed_tag", "Text <a href=", part(Id, std::nullopt, true), "Text"},
        TextCase{"html_unclosed_comment", "A<!-- never", part(Id, std::nullopt, true), "A"},
        TextCase{"ref_not_replaced_twice", "&amp;lt;", part(Id, std::nullopt, true), "&lt;"},
        TextCase{"ref_numeric", "&#65;&#x41;&#X41;&#+65;", part(Id, std::nullopt, true), "AAAA"},
        TextCase{"ref_surrogate_kept", "&#xD800;", part(Id, std::nullopt, true), "&#xD800;"},
        TextCase{"ref_unknown_kept", "&ampx; &nbsp x", part(Id, std::nullopt, true), "&ampx; &nbsp x"},
        TextCase{"ref_too_long_kept", "&abcdefghijk; &hellip;", part(Id, std::nullopt, true), "&abcdefghijk; \u2026"},
        TextCase{"ref_table", "&ldquo;a&rdquo;&mdash;&copy;&trade;&nbsp;b", part(Id, std::nullopt, true),
                 "\"a\"\u2014\u00A9\u2122 b"},
        TextCase{"refs_stay_in_plain_text", "&lt;b&gt;", part(Id), "&lt;b&gt;"},
        TextCase{"invisible_and_spaces", "zero\u200Bwidth\u00A0nbsp \t\r\n  runs\u00ADx", part(Id),
                 "zerowidth nbsp runsx"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each é takes two bytes in UTF-8, so 300 of them are 600 bytes and the expected 240 are 480. A
// cut that counted bytes would stop at 120 characters.
TEST(PreviewText, CutAt240ScalarValues) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "\u00E9";
  std::string expected;
  for (int i = 0; i < 240; ++i) expected += "\u00E9";
  EXPECT_EQ(preview::preview_text(text, part(Id)), expected);
  // Spaces beyond the 240th character leave no trace.
  EXPECT_EQ(preview::preview_text(expected + "      ", part(Id)), expected);
}

TEST(PreviewText, HostileInputStaysBounded) {
  // 50 MiB on a single line, sent through both the quoted-printable and the HTML path. As x is one
  // byte, the size of 240 is also the character count.
  std::string line(50 * 1024 * 1024, 'x');
  EXPECT_EQ(preview::preview_text(line, part(Qp, "utf-8", true)).size(), 240u);
  std::string nested;
  // The tags are never closed, so work or stack use that grew with nesting depth would show at
  // 100000 levels.
  for (int i = 0; i < 100000; ++i) nested += "<div>";
  EXPECT_EQ(preview::preview_text(nested + "deep", part(Id, std::nullopt, true)), "deep");
}

// The argument is the reference without its ampersand and semicolon. A plus sign before the digits
// is accepted. The result is nullopt when there are no digits ("#", "#x"), when the number does
// not fit in 32 bits (99999999999), or when the leading # is absent ("amp").
TEST(EntityNumber, Forms) {
  EXPECT_EQ(preview::entity_number("#65"), 65u);
  EXPECT_EQ(preview::entity_number("#x41"), 0x41u);
  EXPECT_EQ(preview::entity_number("#+7"), 7u);
  EXPECT_EQ(preview::entity_number("#"), std::nullopt);
  EXPECT_EQ(preview::entity_number("#99999999999"), std::nullopt);
  EXPECT_EQ(preview::entity_number("#x"), std::nullopt);
  EXPECT_EQ(preview::entity_number("amp"), std::nullopt);
}

platform::imap::BodyPart leaf(std::string type, std::string subtype, std::string encoding = "7BIT",
                              platform::imap::Params params = {}, std::optional<std::string> disposition = {}) {
  platform::imap::BodyPart p;
  // This must read type before the next line moves it away. The comparison is exact, so callers
  // have to pass "TEXT" in capitals to get the Text kind.
  p.kind = type == "TEXT" ? platform::imap::BodyPart::Kind::Text : platform::imap::BodyPart::Kind::Basic;
  p.type = std::move(type);
  p.subtype = std::move(subtype);
  p.encoding = std::move(encoding);
  p.params = std::move(params);
  if (disposition) p.disposition = platform::imap::Disposition{*disposition, {}};
  return p;
}

// The order of the children matters: their positions, counted from 1, become the section numbers
// the tests expect.
platform::imap::BodyPart multipart(std::string subtype, std::vector<platform::imap::BodyPart> children) {
  platform::imap::BodyPart p;
  p.kind = platform::imap::BodyPart::Kind::Multipart;
  p.type = "MULTIPART";
  p.subtype = std::move(subtype);
  p.children = std::move(children);
  return p;
}

TEST(FindPreviewPart, AlternativeRecordsBoth) {
  auto body = multipart("ALTERNATIVE", {leaf("TEXT", "PLAIN", "quoted-printable", {{"CHARSET", "utf-8"}}),
                                        leaf("TEXT", "HTML", "BASE64")});
  // The path is the caller's working storage for the section numbers on the way down. It starts
  // empty and must be empty again after the search, which the last check confirms.
  std::vector<std::uint32_t> path;
  std::optional<PreviewPart> plain, html;
  preview::find_preview_part(body, path, plain, html);
  ASSERT_TRUE(plain && html);
  EXPECT_EQ(plain->section, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(plain->charset, "utf-8");
  EXPECT_EQ(plain->encoding, TransferEncoding::QuotedPrintable);
  EXPECT_EQ(html->section, (std::vector<std::uint32_t>{2}));
  EXPECT_TRUE(html->is_html);
  EXPECT_TRUE(path.empty());
}

// Skipped parts still use up a number. The attachment is 1 although it is plain text, and the
// forwarded message is 2 and is not searched although it holds plain text. The alternative is
// therefore 3, and its two children are 3.1 and 3.2.
TEST(FindPreviewPart, NestedSectionsAndSkips) {
  platform::imap::BodyPart forwarded;
  forwarded.kind = platform::imap::BodyPart::Kind::Message;
  forwarded.type = "MESSAGE";
  forwarded.subtype = "RFC822";
  forwarded.children = {leaf("TEXT", "PLAIN")};
  auto body = multipart("MIXED", {leaf("TEXT", "PLAIN", "7BIT", {}, "ATTACHMENT"), forwarded,
                                  multipart("ALTERNATIVE", {leaf("TEXT", "PLAIN"), leaf("TEXT", "HTML")})});
  std::vector<std::uint32_t> path;
  std::optional<PreviewPart> plain, html;
  preview::find_preview_part(body, path, plain, html);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->section, (std::vector<std::uint32_t>{3, 1}));
  EXPECT_EQ(html->section, (std::vector<std::uint32_t>{3, 2}));
}

TEST(FindPreviewPart, SinglePartAndNoText) {
  std::vector<std::uint32_t> path;
  std::optional<PreviewPart> plain, html;
  // A body that is not a multipart has no parent to number it, yet its section is 1, as IMAP
  // addresses it.
  preview::find_preview_part(leaf("TEXT", "PLAIN"), path, plain, html);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->section, (std::vector<std::uint32_t>{1}));
  // The results outlive a call, so the part found above has to be cleared before the checks for
  // nothing found.
  plain.reset();
  // CSV has type TEXT but is neither plain nor HTML, so type alone does not qualify a part.
  preview::find_preview_part(multipart("MIXED", {leaf("APPLICATION", "PDF"), leaf("TEXT", "CSV")}), path, plain, html);
  EXPECT_FALSE(plain || html);
  // The mixed-case spelling here and the capitals in the nested test must both count as an
  // attachment.
  preview::find_preview_part(leaf("TEXT", "PLAIN", "BASE64", {}, "Attachment"), path, plain, html);
  EXPECT_FALSE(plain || html);
}

}  // namespace
