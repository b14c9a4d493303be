// Charset labels, encoded words, HTML-to-text and the header view of a parsed message.
#include <gtest/gtest.h>

#include <string>

#include "platform/mime/mime.hpp"
#include "platform/mime/text.hpp"

namespace mime = platform::mime;

namespace {

// Checks the text functions and the message parser on small inputs with exact expected results.
// Tables cover the conversions from bytes, header text and HTML to UTF-8, while single tests cover
// parsed headers, addresses, dates and ids. The parser hands out raw header values, and callers
// decode them in a separate step, so the two halves are tested apart and joined where a raw value
// is passed to the decoder.
struct CharsetCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> label;
  std::string expected;
};

class Charsets : public testing::TestWithParam<CharsetCase> {};

// The label is optional: without one, or with one that isn't known, the bytes are read as UTF-8.
TEST_P(Charsets, DecodeToUtf8) {
  const auto& c = GetParam();
  EXPECT_EQ(mime::decode_charset(c.bytes, c.label), c.expected);
}

// Inputs with NULs carry an explicit length, and literals are split where the next letter would be
// taken into the hex escape, as in "\xFF" before "b". A broken sequence gives one U+FFFD and
// reading resumes as early as possible: 81 30 80 in GBK becomes U+FFFD, then 30 read again as "0",
// then 80 as the euro sign. In UTF-16 the units D83D D83D DE00 give U+FFFD for the first lead, and
// the second pairs with the trail to U+1F600. A replacement-encoding label turns the whole input
// into a single U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Table, Charsets,
    testing::Values(CharsetCase{"utf8_default", "caf\xC3\xA9", std::nullopt, "caf\xC3\xA9"},
                    CharsetCase{"unknown_label_is_utf8", "caf\xC3\xA9", "x-no-such-thing", "caf\xC3\xA9"},
                    CharsetCase{"latin1_is_windows_1252", "\x93quoted\x94 \xE9", "ISO-8859-1",
                                "\u201Cquoted\u201D \u00E9"},
                    CharsetCase{"ascii_is_windows_1252", "\x80", " US-ASCII ", "\u20AC"},
                    CharsetCase{"windows_1252_hole_is_c1", "\x81", "windows-1252", "\u0081"},
                    CharsetCase{"koi8r", "\xF0\xD2\xC9\xD7\xC5\xD4", "koi8-r", "\u041F\u0440\u0438\u0432\u0435\u0442"},
                    CharsetCase{"shift_jis", "\x93\xfa\x96\x7b", "sjis", "\u65E5\u672C"},
                    CharsetCase{"bad_utf8_replaced",
                                "a\xFF"
                                "b\xE2\x82",
                                "utf-8", "a\uFFFDb\uFFFD"},
                    CharsetCase{"truncated_multibyte_in_iconv", "\x93", "shift_jis", "\uFFFD"},
                    CharsetCase{"utf16le", std::string("h\0i\0", 4), "utf-16", "hi"},
                    // A lone surrogate is one U+FFFD and the unit after it is read on its own.
                    CharsetCase{"utf16le_lone_lead",
                                std::string("A\0\0\xD8"
                                            "B\0C\0",
                                            8),
                                "utf-16le", "A\uFFFDBC"},
                    CharsetCase{"utf16be_lone_lead", std::string("\0A\xD8\0\0B\0C", 8), "utf-16be", "A\uFFFDBC"},
                    CharsetCase{"utf16le_lead_lead_trail", std::string("\x3D\xD8\x3D\xD8\x00\xDE", 6), "utf-16le",
                                "\uFFFD\U0001F600"},
                    CharsetCase{"utf16le_lone_trail",
                                std::string("\0\xDC"
                                            "A\0",
                                            4),
                                "utf-16le", "\uFFFDA"},
                    CharsetCase{"utf16le_lead_at_end", std::string("A\0\0\xD8", 4), "utf-16le", "A\uFFFD"},
                    CharsetCase{"utf16le_odd_byte", std::string("A\0B", 3), "utf-16le", "A\uFFFD"},
                    CharsetCase{"utf16le_lead_then_odd_byte",
                                std::string("\0\xD8"
                                            "B",
                                            3),
                                "utf-16le", "\uFFFD"},
                    CharsetCase{"utf16le_pair", std::string("\x3D\xD8\x00\xDE", 4), "unicode", "\U0001F600"},
                    // GBK labels take the gb18030 decoder, four-byte sequences included.
                    CharsetCase{"gbk_four_bytes", "\x81\x30\x8A\x32\x94\x39\xFC\x36", "gbk", "\u00E5\U0001F600"},
                    CharsetCase{"gb2312_four_bytes", "\x81\x30\x8A\x32", "gb2312", "\u00E5"},
                    CharsetCase{"gbk_two_bytes", "\xA7\xD1", "x-gbk", "\u0430"},
                    // A lone 0x80 is the euro sign for every GBK and gb18030 label; as a trail byte it stays
                    // part of its pair, and after a broken four-byte start it is read on its own again.
                    CharsetCase{"gbk_lone_80_is_euro",
                                "a\x80"
                                "b",
                                "gbk", "a\u20ACb"},
                    CharsetCase{"gb2312_lone_80_is_euro", "\x80", "gb2312", "\u20AC"},
                    CharsetCase{"gb18030_lone_80_is_euro", "\x80\x80", "gb18030", "\u20AC\u20AC"},
                    CharsetCase{"gbk_80_as_trail_byte", "\x81\x80", "gbk", "\u4E90"},
                    CharsetCase{"gbk_broken_four_bytes_then_80", "\x81\x30\x80", "gbk",
                                "\uFFFD"
                                "0\u20AC"},
                    CharsetCase{"gbk_broken_four_bytes_mid_text",
                                "\x81\x30\x80"
                                "A",
                                "gbk",
                                "\uFFFD"
                                "0\u20AC"
                                "A"},
                    CharsetCase{"gbk_four_byte_start_cut_short", "x\x81\x30\x81", "gbk", "x\uFFFD"},
                    CharsetCase{"gbk_ff_still_replaced", "\xFF", "gbk", "\uFFFD"},
                    CharsetCase{"replacement_encoding", "anything", "iso-2022-kr", "\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

// The result is the name of an encoding, not the label in tidier form, so several labels share one
// name. An unsupported label gives no value, which is how a caller can tell it from UTF-8.
TEST(EncodingLabels, MatchWithoutCaseAndSpace) {
  EXPECT_EQ(mime::encoding_for_label("  Latin1\t"), "windows-1252");
  EXPECT_EQ(mime::encoding_for_label("GB2312"), "GBK");
  EXPECT_EQ(mime::encoding_for_label("ks_c_5601-1987"), "EUC-KR");
  EXPECT_EQ(mime::encoding_for_label("utf-7"), std::nullopt);
}

struct WordCase {
  const char* name;
  std::string raw;
  std::string expected;
};

class EncodedWords : public testing::TestWithParam<WordCase> {};

// The input is the raw header value, so leading blanks, folds and the final line break are part of
// what the decoder has to deal with.
TEST_P(EncodedWords, Decode) { EXPECT_EQ(mime::decode_header_text(GetParam().raw), GetParam().expected); }

// Blank space, a fold included, disappears between two encoded words but stays next to ordinary
// text: "a and b" keeps both blanks. Bytes of neighbouring words are joined before the charset is
// applied, since the euro sign is split there into E2 82 and AC, and decoding each word alone
// would give replacement characters. A word with an encoding letter other than Q or B is left as
// written. Base64 without its padding is still decoded. Raw bytes that aren't valid UTF-8 are read
// as windows-1252, so E9 becomes é.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodedWords,
    testing::Values(WordCase{"plain", " Hello there\r\n", "Hello there"},
                    WordCase{"q_word", "=?UTF-8?Q?Caf=C3=A9_au_lait?=", "Caf\u00E9 au lait"},
                    WordCase{"b_word", "=?utf-8?B?0J/RgNC40LLQtdGC?=", "\u041F\u0440\u0438\u0432\u0435\u0442"},
                    WordCase{"space_between_words_dropped", "=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},
                    WordCase{"text_between_words_kept", "=?utf-8?q?a?= and =?utf-8?q?b?=", "a and b"},
                    WordCase{"split_character_joined", "=?utf-8?B?4oI=?= =?utf-8?B?rA==?=", "\u20AC"},
                    WordCase{"latin1_label", "=?iso-8859-1?q?caf=E9?=", "caf\u00E9"},
                    WordCase{"language_suffix", "=?utf-8*en?q?hi?=", "hi"},
                    WordCase{"folded", "=?utf-8?q?one?=\r\n =?utf-8?q?two?=", "onetwo"},
                    WordCase{"malformed_left_alone", "=?utf-8?x?abc?= =?broken", "=?utf-8?x?abc?= =?broken"},
                    WordCase{"raw_8bit_is_windows_1252", "caf\xE9 \x93x\x94", "caf\u00E9 \u201Cx\u201D"},
                    WordCase{"unterminated_b_group", "=?utf-8?b?aGVsbG8?=", "hello"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HtmlCase {
  const char* name;
  std::string html;
  std::string expected;
};

class HtmlText : public testing::TestWithParam<HtmlCase> {};

// The whole result is compared, so a stray blank or line feed at either end fails the test too.
TEST_P(HtmlText, Convert) { EXPECT_EQ(mime::html_to_text(GetParam().html), GetParam().expected); }

// A run of white space becomes one blank, and a blank right after a line feed is dropped. Block
// starts and ends ask for a line break, but neighbouring requests merge: the two closing div tags
// after "Thanks" and the h1 that follows give one line feed, not three. Table cells are parted by
// a blank and rows by a line feed, which gives "Price $5" and "Tax $1" on two lines. Inline
// elements add nothing, so "un", "believ" and "able" form one word.
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlText,
    testing::Values(HtmlCase{"words_joined", "<p>Hello\n   <b>big</b>\tworld</p>", "Hello big world"},
                    HtmlCase{"head_style_script_template_dropped",
                             "<html><head><title>T</title><style>p{}</style></head><body>A<script>x()</script>"
                             "<template>hidden</template>B</body></html>",
                             "AB"},
                    HtmlCase{"br_and_paragraphs", "one<br>two<p>three</p>four", "one\ntwo\nthree\nfour"},
                    HtmlCase{"no_space_after_line_feed", "a<br> b", "a\nb"},
                    HtmlCase{"comment_removed", "x<!-- secret -->y", "xy"},
                    HtmlCase{"references_decoded", "&lt;a&gt; &amp; &eacute; &#65;&#x42;", "<a> & \u00E9 AB"},
                    HtmlCase{"nul_dropped", std::string("a\0b", 3), "ab"}, HtmlCase{"empty", "", ""},
                    // Blocks and table cells stand apart on the page, so their words never run together.
                    HtmlCase{"blocks_on_their_own_lines",
                             "<div>Hi Bob,</div><div><div>Thanks</div></div><h1>Title</h1><ul><li>one</li>"
                             "<li>two</li></ul><blockquote>quoted</blockquote>after",
                             "Hi Bob,\nThanks\nTitle\none\ntwo\nquoted\nafter"},
                    HtmlCase{"table_cells_apart",
                             "<table><tr><td>Price</td><td>$5</td></tr><tr><th>Tax</th><td>$1</td></tr></table>",
                             "Price $5\nTax $1"},
                    HtmlCase{"inline_elements_stay_joined", "<div>un<b>believ</b><span>able</span></div>",
                             "unbelievable"}),
    [](const auto& info) { return std::string(info.param.name); });

// A walk that called itself for each element would need 100000 nested calls here and could run out
// of stack, so any change to the tree walk has to keep its own list of open elements.
TEST(HtmlText, DeepNestingIsWalkedWithoutRecursion) {
  std::string html;
  for (int i = 0; i < 100000; ++i) html += "<div>";
  html += "deep";
  EXPECT_EQ(mime::html_to_text(html), "deep");
}

TEST(ParsedMessage, HeadersInSourceOrderWithRawValues) {
  // The two subject fields differ in case and in value, so the lookup below shows both that names
  // match without case and that the last field wins.
  auto m = mime::Message::parse("Subject: first\r\nX-Folded: a\r\n b\r\nsubject: =?utf-8?q?second?=\r\n\r\nbody\r\n");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->headers().size(), 3u);
  EXPECT_EQ(m->headers()[1].name, "X-Folded");
  // The fold is still in the raw value; unfolding belongs to the text decoder.
  EXPECT_NE(m->headers()[1].raw_value.find('\n'), std::string::npos);
  ASSERT_NE(m->last("SUBJECT"), nullptr);
  EXPECT_EQ(mime::decode_header_text(m->last("SUBJECT")->raw_value), "second");
  // An absent field gives a null pointer, so callers have to check before they read the value.
  EXPECT_EQ(m->last("Missing"), nullptr);
}

// Fields that describe the content could end up with the body part instead of the message.
// Comparing the full list of names shows that none is moved, lost, reordered or changed in case.
TEST(ParsedMessage, ContentFieldsStayInTheTopLevelBlock) {
  auto m = mime::Message::parse(
      "Subject: a\r\nContent-Type: text/plain\r\nMIME-Version: 1.0\r\n"
      "Content-Transfer-Encoding: 8bit\r\n\r\nbody");
  ASSERT_TRUE(m);
  std::vector<std::string> names;
  for (const auto& h : m->headers()) names.push_back(h.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Subject", "Content-Type", "MIME-Version", "Content-Transfer-Encoding"}));
}

// Header fields of a megabyte keep their whole raw values, whichever of several fields of one
// name they are, and the structure of the message is read as ever.
TEST(ParsedMessage, HugeFieldsKeepTheirWholeValues) {
  // Each piece of the folded value is a line break, a blank and an unclosed word start, so this
  // one field spans many thousands of lines and its value begins with a line break right after the
  // colon.
  std::string big_a(1 << 20, 'a'), big_b(1 << 20, 'b'), folded;
  while (folded.size() < (1u << 20)) folded += "\r\n =?utf-8?Q?x";
  // Three fields share one name in different case, and the last has a blank before its colon. A
  // short one stands between two huge ones, so a value taken from the wrong field of that name
  // would show.
  auto m =
      mime::Message::parse("X-Long: " + big_a + "\r\nSubject:" + folded + "\r\nX-LONG: short\r\nx-long : " + big_b +
                           "\r\nContent-Type: text/plain; charset=iso-8859-1\r\n\r\nbody\r\n");
  ASSERT_TRUE(m);
  std::vector<std::string> names, values;
  for (const auto& h : m->headers()) {
    names.push_back(h.name);
    values.push_back(h.raw_value);
  }
  // The blank before the colon is not part of the name.
  EXPECT_EQ(names, (std::vector<std::string>{"X-Long", "Subject", "X-LONG", "x-long", "Content-Type"}));
  // Stops the test here if a field is missing, since the lines below index the vector.
  ASSERT_EQ(values.size(), 5u);
  // A raw value starts directly after the colon and runs through the closing line break, so the
  // leading blank belongs to it.
  EXPECT_EQ(values[0], " " + big_a + "\r\n");
  EXPECT_EQ(values[1], folded + "\r\n");
  EXPECT_EQ(values[2], " short\r\n");
  EXPECT_EQ(values[3], " " + big_b + "\r\n");
  EXPECT_EQ(values[4], " text/plain; charset=iso-8859-1\r\n");
}

// Parsing gives no message in these cases, and callers must test the result before using it. An
// empty source fails just as text without a field name and colon does.
TEST(ParsedMessage, RejectsWhatIsNoHeaderBlock) {
  EXPECT_FALSE(mime::Message::parse(""));
  EXPECT_FALSE(mime::Message::parse("just some words\r\nand more\r\n"));
}

// Commas split the list just at the top level: neither the one in the quoted name nor the one
// between group members starts a new entry, so the input gives three entries.
TEST(HeaderReaders, AddressesDatesAndIds) {
  auto list = mime::parse_address_list(
      " \"Ann, B.\" <ann@example.org>, team: bob@example.org, =?utf-8?q?Z=C3=B6e?= <zoe@example.org>;,"
      " undisclosed-recipients:;");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].mailbox.name, "Ann, B.");
  EXPECT_TRUE(list[1].is_group);
  ASSERT_EQ(list[1].members.size(), 2u);
  EXPECT_EQ(list[1].members[1].name, "Z\u00F6e");
  // A group without members still takes its place in the list.
  EXPECT_TRUE(list[2].members.empty());

  auto date = mime::parse_date(" Tue, 1 Jul 2025 10:04:05 +0530");
  ASSERT_TRUE(date);
  // The hour stays as written in the sender's zone and is not moved to UTC; the zone is reported
  // beside it as 5 * 60 + 30 = 330 minutes.
  EXPECT_EQ(date->hour, 10);
  EXPECT_EQ(date->offset_minutes, 330);
  EXPECT_FALSE(mime::parse_date("not a date"));

  // Ids come back without angle brackets, and a fold between two of them is treated as a blank.
  EXPECT_EQ(mime::parse_message_ids(" <a@x>\r\n <b@y>"), (std::vector<std::string>{"a@x", "b@y"}));
  EXPECT_EQ(mime::decode_message_id(" <id@host>"), "id@host");
}

// Domains are neither converted between their xn-- and Unicode forms nor lowercased, whether or
// not the xn-- label can be decoded. A converted address would no longer equal the one in the
// header. One case has such a domain in the display name as well, where it must not be taken for
// the address.
TEST(HeaderReaders, AddressDomainsStayAsWritten) {
  struct Case {
    const char* raw;
    std::vector<std::string> addresses;  // every mailbox, group members included, in order
  };
  const Case cases[] = {
      {"a@xn--bcher-kva.example", {"a@xn--bcher-kva.example"}},
      {"A <a@XN--BCHER-KVA.Example>", {"a@XN--BCHER-KVA.Example"}},
      {"a@b\xC3\xBC"
       "cher.example",
       {"a@b\xC3\xBC"
        "cher.example"}},
      {"a@b\xC3\xBC"
       "cher.example, b@xn--bcher-kva.example, c@b\xC3\xBC"
       "cher.example",
       {"a@b\xC3\xBC"
        "cher.example",
        "b@xn--bcher-kva.example",
        "c@b\xC3\xBC"
        "cher.example"}},
      {"\"me@xn--bcher-kva.example\" <a@xn--bcher-kva.example>, g: \"q d\"@xn--mnchen-3ya.de;",
       {"a@xn--bcher-kva.example", "\"q d\"@xn--mnchen-3ya.de"}},
      {"b@xn--zz-invalid.example", {"b@xn--zz-invalid.example"}},
      {"x@[1.2.3.4], plain@example.org", {"x@[1.2.3.4]", "plain@example.org"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    // A group entry has no address of its own, so just its members are collected, which flattens
    // the list in source order.
    for (const auto& e : mime::parse_address_list(c.raw)) {
      if (!e.is_group) got.push_back(e.mailbox.address);
      for (const auto& m : e.members) got.push_back(m.address);
    }
    EXPECT_EQ(got, c.addresses) << c.raw;
  }
}

// Display names as careless mailers write them: encoded words against other text, without a
// blank between them, or with blanks inside. They are decoded as before; only input full of
// encoded-word starts that never close is read the strict way, which keeps its reading linear.
TEST(HeaderReaders, CarelessEncodedWordsInNamesAreDecoded) {
  // Over a megabyte of word starts, each followed by a blank; the last blank is trimmed from the
  // expected name.
  std::string unclosed;
  while (unclosed.size() < (1u << 20)) unclosed += "=?utf-8?Q?a ";
  struct Case {
    std::string raw;
    std::string name;
    std::string address;
  };
  // The words touch each other, touch plain text, stand inside quotes or contain a raw blank,
  // which a strict reader would leave undecoded. No blank is invented where words touch:
  // "Jos=C3=A9" and "_P" join to "José P" because the underscore stands for the blank.
  const Case cases[] = {
      {"=?utf-8?Q?Jos=C3=A9?==?utf-8?Q?_P?= <j@x.example>", "Jos\u00e9 P", "j@x.example"},
      {"\"Jos=?utf-8?Q?=C3=A9?=\" <j@x.example>", "Jos\u00e9", "j@x.example"},
      {"=?utf-8?Q?Jos=C3=A9 P?= <j@x.example>", "Jos\u00e9 P", "j@x.example"},
      {"Dr.=?utf-8?Q?Jos=C3=A9?= <j@x.example>", "Dr.Jos\u00e9", "j@x.example"},
      {"=?iso-8859-1?q?Andr=E9?= Pirard <p@x.example>", "Andr\u00e9 Pirard", "p@x.example"},
      {unclosed + "<a@x.example>", unclosed.substr(0, unclosed.size() - 1), "a@x.example"},
  };
  for (const auto& c : cases) {
    auto list = mime::parse_address_list(c.raw);
    // Failure messages show 80 bytes of the input, because one case is over a megabyte long.
    ASSERT_EQ(list.size(), 1u) << c.raw.substr(0, 80);
    EXPECT_EQ(list[0].mailbox.name, c.name) << c.raw.substr(0, 80);
    EXPECT_EQ(list[0].mailbox.address, c.address) << c.raw.substr(0, 80);
  }
}

TEST(UnicodeText, LowercaseAndTrim) {
  // Lowercasing can lengthen text: U+0130 turns into i plus the combining dot U+0307, three UTF-8
  // bytes for two, so it can't be done in place.
  EXPECT_EQ(mime::unicode_lower("RECEIPT \u0130"), "receipt i\u0307");
  // The no-break space and the ideographic space are trimmed like ordinary blanks.
  EXPECT_EQ(mime::trim_unicode("\u00A0 hi \u3000"), "hi");
  // The replacement character is itself valid text, while C0 80, an overlong form of NUL, is
  // refused.
  EXPECT_TRUE(mime::is_valid_utf8("\uFFFD ok"));
  EXPECT_FALSE(mime::is_valid_utf8("\xC0\x80"));
}

}  // namespace
