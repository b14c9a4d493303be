// Summaries from headers and from IMAP FETCH responses: dates, thread keys, flags and colours,
// attachment facts from BODYSTRUCTURE and MIME parameters.
#include <gtest/gtest.h>

#include "preview/fetch.hpp"
#include "preview/message.hpp"

namespace {

using platform::imap::BodyPart;

// Tests the two ways to a summary: from a parsed message, and from a FETCH response with maps of
// preview parts and texts keyed by UID. The first way is driven through this helper, which fills
// in fixed values for everything that doesn't come from headers. The readers that the FETCH data
// relies on, for flags, internal dates, attachments and MIME parameters, are tested on their own
// in tables, and the last tests put them together in whole rows.
cache::MessageSummary from_headers(const std::string& headers, std::optional<std::string> fallback = {}) {
  // The added line break is the empty line that ends the header block, so the headers passed in
  // must end with a line break of their own.
  auto m = preview::parse_message(headers + "\r\n");
  EXPECT_TRUE(m);
  return preview::summary_from_message(*m, "7", "INBOX", true, std::nullopt, std::move(fallback), "pv", false);
}

struct DateCase {
  const char* name;
  std::string header;
  std::optional<std::string> expected;
};

class SummaryDate : public testing::TestWithParam<DateCase> {};

// The fallback ends in +00:00 and a zero offset from a Date header is written as Z, so the two
// can't be confused in the results.
TEST_P(SummaryDate, FromDateHeaderOrFallback) {
  EXPECT_EQ(from_headers(GetParam().header, "2026-01-01T00:00:00+00:00").date, GetParam().expected);
}

// Years 1900 to 9999 are accepted. Short years are expanded: 69 gives 1969, 49 gives 2049, and
// three digits are added to 1900, so 103 gives 2003. 1900 was no leap year, so its 29 February is
// refused, while that of 1904 is fine. Second 60 is written as 59, and missing seconds as 00. The
// clock time keeps its own offset instead of being moved to UTC. Zone minutes above 59 or an
// unclosed comment make the whole field unreadable, which gives the fallback and not a partial
// date.
INSTANTIATE_TEST_SUITE_P(
    Table, SummaryDate,
    testing::Values(
        DateCase{"zero_offset_is_z", "Date: Tue, 1 Jul 2025 10:04:05 +0000\r\n", "2025-07-01T10:04:05Z"},
        DateCase{"minus_zero_is_z", "Date: Tue, 1 Jul 2025 10:04:05 -0000\r\n", "2025-07-01T10:04:05Z"},
        DateCase{"offset_kept", "Date: Tue, 1 Jul 2025 10:04:05 +0530\r\n", "2025-07-01T10:04:05+05:30"},
        DateCase{"west", "Date: Mon, 3 Feb 2025 23:59:59 -0800\r\n", "2025-02-03T23:59:59-08:00"},
        DateCase{"last_date_counts", "Date: garbage\r\nDate: 2 Mar 2025 01:02:03 +0100\r\n",
                 "2025-03-02T01:02:03+01:00"},
        DateCase{"unreadable_gives_fallback", "Date: someday soon\r\n", "2026-01-01T00:00:00+00:00"},
        DateCase{"missing_gives_fallback", "Subject: x\r\n", "2026-01-01T00:00:00+00:00"},
        // Any year the date format allows, before 1970 included.
        DateCase{"before_1970", "Date: Wed, 31 Dec 1969 23:59:59 -0100\r\n", "1969-12-31T23:59:59-01:00"},
        DateCase{"year_1903", "Date: Mon, 5 Jan 1903 01:02:03 GMT\r\n", "1903-01-05T01:02:03Z"},
        DateCase{"year_1900", "Date: 1 Jan 1900 00:00:00 +0000\r\n", "1900-01-01T00:00:00Z"},
        DateCase{"leap_day_1904", "Date: 29 Feb 1904 12:00 +0100\r\n", "1904-02-29T12:00:00+01:00"},
        DateCase{"two_digit_year_69", "Date: 5 Jan 69 10:00 EST\r\n", "1969-01-05T10:00:00-05:00"},
        DateCase{"two_digit_year_49", "Date: 5 Jan 49 10:00:00 +0000\r\n", "2049-01-05T10:00:00Z"},
        DateCase{"three_digit_year", "Date: 5 Jan 103 10:00:00 +0000\r\n", "2003-01-05T10:00:00Z"},
        DateCase{"comments_and_folds", "Date: Fri (x(y)), 21 Nov 1957\r\n 09(c):55:06 -0600 (MDT)\r\n",
                 "1957-11-21T09:55:06-06:00"},
        DateCase{"leap_second", "Date: 30 Jun 1962 23:59:60 +0000\r\n", "1962-06-30T23:59:59Z"},
        DateCase{"year_1899_gives_fallback", "Date: 1 Jan 1899 00:00:00 +0000\r\n", "2026-01-01T00:00:00+00:00"},
        DateCase{"feb_29_1900_gives_fallback", "Date: 29 Feb 1900 00:00:00 +0000\r\n", "2026-01-01T00:00:00+00:00"},
        DateCase{"five_digit_year_gives_fallback", "Date: 1 Jan 10000 00:00:00 +0000\r\n", "2026-01-01T00:00:00+00:00"},
        DateCase{"unclosed_comment_gives_fallback", "Date: 1 Jan 1960 00:00:00 +0000 ((((\r\n",
                 "2026-01-01T00:00:00+00:00"},
        DateCase{"bad_zone_minutes_gives_fallback", "Date: 1 Jan 1960 00:00:00 +0099\r\n",
                 "2026-01-01T00:00:00+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ThreadCase {
  const char* name;
  std::string headers;
  std::optional<std::string> expected;
};

class SummaryThreadKey : public testing::TestWithParam<ThreadCase> {};

// No fallback date is passed here, as the key depends on the id headers alone.
TEST_P(SummaryThreadKey, Choose) { EXPECT_EQ(from_headers(GetParam().headers).thread_key, GetParam().expected); }

// The first id in References names the root of the thread, so replies at any depth share one key.
// Without References the parent's id from In-Reply-To is used, then the message's own id, which
// lets a root message match the replies that refer to it. Brackets are stripped even when doubled,
// or "<<me@x>>" would not match "me@x". Of several References fields the last counts.
INSTANTIATE_TEST_SUITE_P(
    Table, SummaryThreadKey,
    testing::Values(
        ThreadCase{"references_first_id",
                   "References: <root@x> <mid@x>\r\nIn-Reply-To: <mid@x>\r\nMessage-ID: <me@x>\r\n", "root@x"},
        ThreadCase{"in_reply_to_without_brackets", "In-Reply-To: <parent@x>\r\nMessage-ID: <me@x>\r\n", "parent@x"},
        ThreadCase{"message_id", "Message-ID:  <<me@x>>\r\n", "me@x"},
        ThreadCase{"last_references_counts", "References: <a@x>\r\nReferences: <b@x>\r\n", "b@x"},
        ThreadCase{"none", "Subject: alone\r\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SummaryFromMessage, HeaderMembers) {
  // Two From fields with different addresses show which one is used: the last.
  auto s = from_headers(
      "From: =?utf-8?q?J=C3=BCrgen?= <j@example.com>\r\nFrom: Last <last@example.com>\r\n"
      "To: a@example.com, Team: b@example.com;\r\nSubject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\r\n"
      "Authentication-Results: mx.example.net; dmarc=pass header.from=example.com\r\n");
  ASSERT_TRUE(s.from);
  EXPECT_EQ(s.from->email, "last@example.com");
  EXPECT_EQ(s.from->name, "Last");
  // The group is flattened: its member follows the plain address, and the group name is dropped.
  ASSERT_EQ(s.to.size(), 2u);
  EXPECT_EQ(s.to[1].email, "b@example.com");
  EXPECT_EQ(s.subject, "Gr\u00FC\u00DFe");
  // The domain comes from the DMARC pass in Authentication-Results and agrees with the sender's
  // address. The next test has the same result field but no sender, and gets no domain.
  EXPECT_EQ(s.logo_domain, "example.com");
  EXPECT_EQ(s.id, "7");
  EXPECT_EQ(s.folder_id, "INBOX");
  EXPECT_EQ(s.preview, "pv");
  EXPECT_FALSE(s.flagged);
  EXPECT_EQ(s.mail_kind, std::nullopt);
}

TEST(SummaryFromMessage, NoFromMeansNoSenderNoLogoNoMachineRule) {
  // The passing DMARC result is there on purpose: on its own it must not be enough to give a logo
  // domain.
  auto s =
      from_headers("Subject: hi\r\nAuthentication-Results: mx.example.net; dmarc=pass header.from=example.com\r\n");
  EXPECT_EQ(s.from, std::nullopt);
  EXPECT_EQ(s.logo_domain, std::nullopt);
  EXPECT_EQ(s.mail_kind, std::nullopt);
  EXPECT_TRUE(s.to.empty());
}

// The uid matters to the tests at the end, whose part and text maps use 42 as their key. All other
// members stay unset, so a test adds just the data it's about.
platform::imap::MessageData fetch_with_flags(std::vector<std::string> flags) {
  platform::imap::MessageData m;
  m.uid = 42;
  m.flags = std::move(flags);
  return m;
}

struct FlagCase {
  const char* name;
  std::vector<std::string> flags;
  bool unread;
  std::optional<cache::FlagColor> color;
};

class ParseFlags : public testing::TestWithParam<FlagCase> {};

// Colour and read state are separate answers: a message can be flagged and unread at once.
TEST_P(ParseFlags, Read) {
  auto state = preview::parse_flags(fetch_with_flags(GetParam().flags));
  EXPECT_EQ(state.unread, GetParam().unread);
  EXPECT_EQ(state.color, GetParam().color);
}

// The three keywords act as bits worth 1, 2 and 4. Bits 0 and 2 make 5, purple; bit 1 alone is 2,
// yellow; no bits at all, or all three (7), give red. Without \Flagged there is no colour,
// whatever the keywords say. Names are compared without case but in full, so "$MailFlagBit1x" sets
// no bit and the colour stays red. A message is unread when \Seen is absent.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseFlags,
    testing::Values(FlagCase{"unread_plain", {}, true, std::nullopt}, FlagCase{"seen", {"\\Seen"}, false, std::nullopt},
                    FlagCase{"flagged_red", {"\\Flagged", "\\Seen"}, false, cache::FlagColor::Red},
                    FlagCase{"bits_0_and_2_purple",
                             {"\\Flagged", "$MailFlagBit0", "$MailFlagBit2"},
                             true,
                             cache::FlagColor::Purple},
                    FlagCase{"all_bits_red",
                             {"\\Flagged", "$MailFlagBit0", "$MailFlagBit1", "$MailFlagBit2"},
                             true,
                             cache::FlagColor::Red},
                    FlagCase{"lowercase_keyword", {"\\flagged", "$mailflagbit1"}, true, cache::FlagColor::Yellow},
                    FlagCase{"keywords_without_flagged", {"$MailFlagBit1"}, true, std::nullopt},
                    FlagCase{"longer_keyword_no_match", {"\\Flagged", "$MailFlagBit1x"}, true, cache::FlagColor::Red}),
    [](const auto& info) { return std::string(info.param.name); });

struct DateTextCase {
  const char* name;
  std::string internal;
  std::optional<std::string> expected;
};

class InternalDate : public testing::TestWithParam<DateTextCase> {};

// The server's date is optional in its result: text that doesn't fit the form gives no value
// instead of a guess.
TEST_P(InternalDate, ToRfc3339) { EXPECT_EQ(preview::internal_date_rfc3339(GetParam().internal), GetParam().expected); }

// A zero offset stays +00:00 here, unlike in a Date header, where it becomes Z. The clock time and
// offset are carried over as they are, a day padded with a blank gets a leading zero, and month
// names match without case. A missing zone makes the date unusable, since the offset can't be
// known.
INSTANTIATE_TEST_SUITE_P(
    Table, InternalDate,
    testing::Values(DateTextCase{"zero_offset_plus", "17-Jul-1996 02:44:25 +0000", "1996-07-17T02:44:25+00:00"},
                    DateTextCase{"west_same_clock", "17-Jul-1996 02:44:25 -0700", "1996-07-17T02:44:25-07:00"},
                    DateTextCase{"space_padded_day", " 1-jan-2026 09:05:00 +0130", "2026-01-01T09:05:00+01:30"},
                    DateTextCase{"bad_month", "17-Jux-1996 02:44:25 +0000", std::nullopt},
                    DateTextCase{"no_zone", "17-Jul-1996 02:44:25", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Makes a part without children. Disposition parameters are dropped unless a disposition is given,
// so a case that wants a FILENAME has to pass both.
BodyPart leaf(std::string type, std::string subtype, platform::imap::Params params = {},
              std::optional<std::string> disposition = {}, platform::imap::Params disposition_params = {}) {
  BodyPart p;
  // The comparison has to come before the type is moved away, and it is exact: just "TEXT" in
  // capitals makes a text part.
  p.kind = type == "TEXT" ? BodyPart::Kind::Text : BodyPart::Kind::Basic;
  p.type = std::move(type);
  p.subtype = std::move(subtype);
  p.params = std::move(params);
  if (disposition) p.disposition = platform::imap::Disposition{*disposition, std::move(disposition_params)};
  return p;
}

// The subtype is kept in the case it was passed, which lets the table try both "RELATED" and
// "related".
BodyPart multipart(std::string subtype, std::vector<BodyPart> children) {
  BodyPart p;
  p.kind = BodyPart::Kind::Multipart;
  p.type = "MULTIPART";
  p.subtype = std::move(subtype);
  p.children = std::move(children);
  return p;
}

// Stands for a message attached to another one, with an optional subject in its envelope.
BodyPart forwarded(std::optional<std::string> subject, platform::imap::Params params = {}) {
  BodyPart p;
  p.kind = BodyPart::Kind::Message;
  p.type = "MESSAGE";
  p.subtype = "RFC822";
  p.params = std::move(params);
  // The envelope is optional, so it must be created before its subject can be set. With no subject
  // passed, the envelope exists but its subject is empty of any value.
  p.envelope = platform::imap::Envelope{};
  p.envelope->subject = std::move(subject);
  // The inner PDF shows that a nested message counts as one attachment: its own parts never appear
  // in the expected names.
  p.children = {leaf("APPLICATION", "PDF")};
  return p;
}

struct AttachmentCase {
  const char* name;
  BodyPart body;
  bool has;
  std::vector<std::string> names;
};

class Attachments : public testing::TestWithParam<AttachmentCase> {};

// Both functions get the same structure, because the flag and the list of names have to agree: a
// row with the flag set and no names, or the reverse, would contradict itself.
TEST_P(Attachments, CountAndName) {
  EXPECT_EQ(preview::has_attachments(GetParam().body), GetParam().has);
  EXPECT_EQ(preview::attachment_names(GetParam().body), GetParam().names);
}

// Inside a related multipart a part needs an ATTACHMENT disposition to count, a PDF included.
// Elsewhere a PDF counts without one, but a picture or text does not, so p.jpg is left out and
// doc.pdf is listed. FILENAME is preferred to NAME, and a part without either is listed as
// "Attachment". A nested message takes its NAME first, then its decoded subject plus ".eml", then
// "message.eml".
INSTANTIATE_TEST_SUITE_P(
    Table, Attachments,
    testing::Values(
        AttachmentCase{"related_inline_pictures",
                       multipart("RELATED", {leaf("TEXT", "HTML"), leaf("IMAGE", "PNG", {{"NAME", "a.png"}}),
                                             leaf("IMAGE", "PNG")}),
                       false,
                       {}},
        AttachmentCase{"related_other_basic_needs_disposition",
                       multipart("related", {leaf("TEXT", "HTML"), leaf("APPLICATION", "PDF")}),
                       false,
                       {}},
        AttachmentCase{"mixed_image_without_disposition_and_pdf",
                       multipart("MIXED", {leaf("TEXT", "PLAIN"), leaf("IMAGE", "JPEG", {{"NAME", "p.jpg"}}),
                                           leaf("APPLICATION", "PDF", {{"NAME", "doc.pdf"}})}),
                       true,
                       {"doc.pdf"}},
        AttachmentCase{
            "text_attachment_named_by_filename",
            multipart("MIXED", {leaf("TEXT", "PLAIN"),
                                leaf("TEXT", "PLAIN", {{"NAME", "n.txt"}}, "ATTACHMENT", {{"FILENAME", "notes.txt"}}),
                                leaf("TEXT", "CSV", {}, "attachment")}),
            true,
            {"notes.txt", "Attachment"}},
        AttachmentCase{
            "forwarded_by_subject",
            multipart("MIXED", {leaf("TEXT", "PLAIN"), forwarded("=?utf-8?q?R=C3=A9union?="), forwarded(std::nullopt)}),
            true,
            {"R\u00E9union.eml", "message.eml"}},
        AttachmentCase{"forwarded_by_name", forwarded("Ignored", {{"NAME", "fwd.eml"}}), true, {"fwd.eml"}},
        // A name that comes out empty is no name: the part is named as an unnamed one is.
        AttachmentCase{
            "empty_names",
            multipart("MIXED", {leaf("TEXT", "PLAIN"), leaf("APPLICATION", "PDF", {}, "ATTACHMENT", {{"FILENAME", ""}}),
                                leaf("APPLICATION", "PDF", {{"NAME", " "}}, "ATTACHMENT"),
                                leaf("APPLICATION", "PDF", {}, "ATTACHMENT", {{"FILENAME*", "utf-8''"}})}),
            true,
            {"Attachment", "Attachment", "Attachment"}},
        AttachmentCase{"related_attachment_disposition_counts",
                       multipart("RELATED", {leaf("TEXT", "HTML"),
                                             leaf("IMAGE", "PNG", {}, "ATTACHMENT", {{"FILENAME", "keep.png"}})}),
                       true,
                       {"keep.png"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Parameters are a list and not a map, because the same name may occur twice and the order can
// matter.
struct ParamCase {
  const char* name;
  platform::imap::Params params;
  std::optional<std::string> expected;
};

class PartParam : public testing::TestWithParam<ParamCase> {};

// Asks for the lowercase name while the tables also hold "FILENAME" and "Filename", so the match
// must ignore case.
TEST_P(PartParam, Filename) { EXPECT_EQ(preview::part_param(GetParam().params, "filename"), GetParam().expected); }

// Segments are sorted by index, and equal indexes keep their order: b at 1, a at 0 and c at 1 give
// "abc". Just segments whose name ends in a star are percent-decoded, so "%20end" stays literal.
// The charset named in segment 0 applies to the joined bytes, as in r E9, sum, E9. A plain
// parameter beats a split or extended one. With fewer than two apostrophes there is no charset
// prefix, and the whole value is text. An escape that can't be read, such as "%zz", is kept as
// written.
INSTANTIATE_TEST_SUITE_P(
    Table, PartParam,
    testing::Values(
        ParamCase{"segments_any_order",
                  {{"filename*2", "%20end"}, {"FILENAME*0*", "utf-8'en'caf%C3%A9"}, {"filename*1*", "%20%E2%82%AC"}},
                  "caf\u00E9 \u20AC%20end"},
        ParamCase{"plain_wins", {{"filename*0*", "utf-8''x"}, {"Filename", "plain.txt"}}, "plain.txt"},
        ParamCase{"plain_encoded_words", {{"filename", "=?utf-8?q?na=C3=AFve.txt?="}}, "na\u00EFve.txt"},
        // Raw 8-bit names are read as raw header text is, as the reader reads them: never invalid UTF-8.
        ParamCase{"plain_raw_8bit", {{"filename", "r\xE9sum\xE9 \x93q\x94.txt"}}, "r\u00E9sum\u00E9 \u201Cq\u201D.txt"},
        ParamCase{"plain_raw_utf8", {{"filename", "r\xC3\xA9sum\xC3\xA9.txt"}}, "r\u00E9sum\u00E9.txt"},
        ParamCase{"star_alone_extended",
                  {{"filename*", "''a%2Bb%+Fc%zz"}},
                  "a+b\x0F"
                  "c%zz"},
        ParamCase{"fewer_apostrophes_kept_whole", {{"filename*", "just%41"}}, "justA"},
        ParamCase{"equal_index_keeps_order", {{"filename*1", "b"}, {"filename*0", "a"}, {"filename*1", "c"}}, "abc"},
        ParamCase{"bad_bytes_replaced", {{"filename*", "''%FF.txt"}}, "\uFFFD.txt"},
        // A declared charset of the WHATWG table reads the bytes; UTF-8 and unknown labels read UTF-8.
        ParamCase{"latin1_declared", {{"filename*", "iso-8859-1''r%E9sum%E9.txt"}}, "r\u00E9sum\u00E9.txt"},
        ParamCase{"latin1_continued",
                  {{"filename*0*", "ISO-8859-1'fr'r%E9"}, {"filename*1", "sum"}, {"filename*2*", "%E9.txt"}},
                  "r\u00E9sum\u00E9.txt"},
        ParamCase{"koi8r_declared",
                  {{"filename*", "koi8-r''%F0%D2%C9%D7%C5%D4.txt"}},
                  "\u041F\u0440\u0438\u0432\u0435\u0442.txt"},
        ParamCase{"utf8_declared", {{"filename*", "UTF-8''caf%C3%A9"}}, "caf\u00E9"},
        ParamCase{"unknown_charset_reads_utf8", {{"filename*", "x-klingon''caf%C3%A9%E9"}}, "caf\u00E9\uFFFD"},
        ParamCase{"shift_jis_declared", {{"filename*", "Shift_JIS''%93%FA%96%7B.txt"}}, "\u65E5\u672C.txt"},
        ParamCase{"none", {{"name", "x"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A segment holds its index, whether the value is percent-encoded, and the value still undecoded.
// Decoding has to wait until the segments are in order, since the charset stands in the first.
TEST(ParamSegment, IndexAndExtended) {
  using S = preview::ParamSegment;
  // A lone star means a single encoded value, which is treated as segment 0.
  EXPECT_EQ(preview::param_segment("filename", {"filename*", "v"}), (S{0, true, "v"}));
  EXPECT_EQ(preview::param_segment("filename", {"FileName*0*", "v"}), (S{0, true, "v"}));
  EXPECT_EQ(preview::param_segment("filename", {"filename*1", "v"}), (S{1, false, "v"}));
  // An index that isn't a number counts as 0, and without a second star the value is not taken as
  // encoded.
  EXPECT_EQ(preview::param_segment("filename", {"filename*x", "v"}), (S{0, false, "v"}));
  // The plain name is no segment; the caller looks for it separately, which is how it can win over
  // split values.
  EXPECT_EQ(preview::param_segment("filename", {"filename", "v"}), std::nullopt);
  EXPECT_EQ(preview::param_segment("filename", {"name*0", "v"}), std::nullopt);
}

// The UID is the row's id and the key into both maps, so without it nothing can be built, and the
// caller gets no value instead of a row with an empty id.
TEST(SummaryFromFetch, NoUidNoRow) {
  platform::imap::MessageData m;
  EXPECT_EQ(preview::summary_from_fetch(m, {}, {}, "INBOX"), std::nullopt);
}

// When the header can't be parsed, the row is still built from what the server reported, with a
// fixed subject in its place.
TEST(SummaryFromFetch, UnreadableHeaderKeepsFetchFacts) {
  platform::imap::MessageData m = fetch_with_flags({"\\Flagged", "$MailFlagBit2"});
  m.internal_date = "17-Jul-1996 02:44:25 -0700";
  // The archive has no disposition, but in a mixed multipart that is enough to count, and its NAME
  // gives the listed name.
  m.body_structure = multipart("MIXED", {leaf("TEXT", "PLAIN"), leaf("APPLICATION", "ZIP", {{"NAME", "a.zip"}})});
  m.sections.push_back(platform::imap::BodySection{"BODY", "HEADER", std::nullopt, "not a header block\r\n"});
  preview::PreviewPart part;
  part.section = {1};
  // Both maps use the UID set by the helper; the doubled blank in the text shows that the preview
  // is tidied on the way.
  auto s = preview::summary_from_fetch(m, {{42, part}}, {{42, "Body  text"}}, "Archive");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->subject, "(unreadable message)");
  EXPECT_EQ(s->id, "42");
  EXPECT_EQ(s->folder_id, "Archive");
  // With no readable Date header, the internal date takes over with its offset unchanged.
  EXPECT_EQ(s->date, "1996-07-17T02:44:25-07:00");
  EXPECT_EQ(s->preview, "Body text");
  EXPECT_TRUE(s->flagged);
  // Bit 2 alone is worth 4, which is blue.
  EXPECT_EQ(s->flag_color, cache::FlagColor::Blue);
  EXPECT_TRUE(s->has_attachments);
  EXPECT_EQ(s->attachment_names, std::vector<std::string>{"a.zip"});
  // The sender and recipients have no source but the header, so they stay empty.
  EXPECT_EQ(s->from, std::nullopt);
  EXPECT_TRUE(s->to.empty());
}

// The two dates lie almost thirty years apart, so the one in the result shows where it came from.
TEST(SummaryFromFetch, HeadersWinOverInternalDateAndPreviewNeedsBothMaps) {
  platform::imap::MessageData m = fetch_with_flags({"\\Seen"});
  m.internal_date = "17-Jul-1996 02:44:25 +0000";
  m.sections.push_back(platform::imap::BodySection{
      "BODY", "HEADER", std::nullopt, "From: a@example.com\r\nDate: 1 Jan 2026 10:00:00 +0000\r\nSubject: Hi\r\n\r\n"});
  preview::PreviewPart part;
  // The preview part is known, but no text was fetched for it; the row is still made, with an
  // empty preview.
  auto s = preview::summary_from_fetch(m, {{42, part}}, {}, "INBOX");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->subject, "Hi");
  // The ending Z also marks this as the header's date, since the internal date would end in
  // +00:00.
  EXPECT_EQ(s->date, "2026-01-01T10:00:00Z");
  EXPECT_EQ(s->preview, "");
  EXPECT_FALSE(s->unread);
  // No body structure was set, which reads as no attachments and not as a failure.
  EXPECT_FALSE(s->has_attachments);
  EXPECT_TRUE(s->attachment_names.empty());
}

}  // namespace
