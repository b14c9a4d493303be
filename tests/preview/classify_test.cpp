// The automated-mail classifier (each rule once, with the case that tells it from its
// neighbours) and the header readers it stands on.
#include <gtest/gtest.h>

#include "preview/message.hpp"

namespace {

using cache::MailKind;

// One row of the table: the input to the classifier and the verdict expected from it.
struct ClassifyCase {
  // Becomes the end of the test's name, as in Table/Classify.Decide/list_id, so it must be unique
  // and hold only letters, digits and underscores.
  const char* name;
  // Each header line here brings its own CRLF, because the test appends just the one that forms
  // the empty line.
  std::string headers;  // a header block without the empty line
  // Handed to the classifier directly and not written into the header block, so a row can set a
  // subject without a Subject header; the sender works the same way.
  std::string subject;
  std::string sender;
  // nullopt means the mail must not be classified as automated; the reason is then not compared.
  std::optional<MailKind> kind;
  std::string reason;
};

class Classify : public testing::TestWithParam<ClassifyCase> {};

TEST_P(Classify, Decide) {
  const auto& c = GetParam();
  // The fixed first header keeps the block non-empty for rows without headers: an empty string
  // still gives "X-Test: 1", CRLF, CRLF.
  auto message = preview::parse_message("X-Test: 1\r\n" + c.headers + "\r\n");
  ASSERT_TRUE(message);
  // The classifier reaches the headers only through this callable, so these rows also exercise
  // header_text: the last of repeated headers counts, and blank or invalid values must come out as
  // no match where a row says so.
  auto lookup = [&](std::string_view name) { return preview::header_text(*message, name); };
  auto result = preview::classify(lookup, c.subject, c.sender);
  if (!c.kind) {
    EXPECT_EQ(result, std::nullopt);
    return;
  }
  // Has to be an ASSERT: it leaves the test before the lines below dereference an empty result.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->kind, *c.kind);
  EXPECT_EQ(result->reason, c.reason);
}

// The reasons are compared as whole strings, so a change of wording in the classifier has to be
// made here too.
const std::string kAuto = "Sent automatically (Auto-Submitted)";
const std::string kList = "Sent to a mailing list (has an unsubscribe link)";
const std::string kBulk = "Sent in bulk (Precedence: bulk)";
const std::string kMarketing = "Sent by a mail-marketing service";
// k is the keyword as the classifier reports it, not as the subject spells it: "YOUR RECEIPT from
// Shop" expects "receipt", and "Reminder: dentist" expects "reminder" without the colon.
std::string keyword(const std::string& k) {
  return "A receipt, alert or account message (\u201C" + k + "\u201D in the subject)";
}
std::string machine(const std::string& l) { return "From an address that only sends automatically (" + l + "@\u2026)"; }

// Rows that could satisfy two rules pin down the order of the rules. "auto_submitted" has a
// receipt subject yet expects the Auto-Submitted reason, and "discussion_list_is_personal" has an
// unsubscribe header and a noreply sender yet expects no verdict; adding the one-click header
// turns the same list headers into a newsletter. In "keyword_table_order" the word "Invoice" comes
// first in the subject but "receipt" is reported. "keyword_unicode_lowercase" uses U+212A, the
// Kelvin sign, which becomes "k" only under Unicode lowercasing.
INSTANTIATE_TEST_SUITE_P(
    Table, Classify,
    testing::Values(
        // Rule 1, before the subject keywords.
        ClassifyCase{"auto_submitted", "Auto-Submitted: auto-replied\r\n", "Your receipt", "", MailKind::Notification,
                     kAuto},
        ClassifyCase{"auto_submitted_empty_matches", "Auto-Submitted:\r\n", "", "", MailKind::Notification, kAuto},
        ClassifyCase{"auto_submitted_no_any_case", "Auto-Submitted:   No  \r\n", "", "", std::nullopt, ""},
        ClassifyCase{"auto_submitted_last_counts", "Auto-Submitted: no\r\nAuto-Submitted: auto-generated\r\n", "", "",
                     MailKind::Notification, kAuto},
        ClassifyCase{"auto_submitted_last_says_no", "Auto-Submitted: auto-generated\r\nAuto-Submitted: no\r\n", "", "",
                     std::nullopt, ""},
        // Rule 2, before the list rules.
        ClassifyCase{"keyword_capitals", "List-Id: <l.example.org>\r\n", "YOUR RECEIPT from Shop", "",
                     MailKind::Notification, keyword("receipt")},
        ClassifyCase{"keyword_table_order", "", "Invoice and receipt", "", MailKind::Notification, keyword("receipt")},
        ClassifyCase{"keyword_has_shipped_first", "", "Your parcel has shipped", "", MailKind::Notification,
                     keyword("has shipped")},
        ClassifyCase{"keyword_colon_trimmed", "", "Reminder: dentist", "", MailKind::Notification, keyword("reminder")},
        ClassifyCase{"keyword_unicode_lowercase", "", "TRAC\u212AING update", "", MailKind::Notification,
                     keyword("tracking")},
        // Rule 3 stops before rule 7 (and 4).
        ClassifyCase{"discussion_list_is_personal",
                     "List-Post: <mailto:l@example.org>\r\nList-Unsubscribe: <mailto:u@x>\r\n", "Re: patch",
                     "noreply@example.org", std::nullopt, ""},
        ClassifyCase{"one_click_list_is_newsletter",
                     "List-Post: <mailto:l@example.org>\r\nList-Unsubscribe: <mailto:u@x>\r\n"
                     "List-Unsubscribe-Post: List-Unsubscribe=One-Click\r\n",
                     "Weekly", "", MailKind::Newsletter, kList},
        // Rule 4.
        ClassifyCase{"list_id", "List-Id: News <news.example.com>\r\n", "Weekly", "alerts@example.com",
                     MailKind::Newsletter, kList},
        ClassifyCase{"blank_list_header_absent", "List-Id:   \r\n", "Hello", "", std::nullopt, ""},
        // Rule 5.
        ClassifyCase{"precedence_list_says_bulk", "Precedence: LIST\r\n", "", "", MailKind::Newsletter, kBulk},
        ClassifyCase{"precedence_junk", "Precedence:  junk \r\n", "", "", MailKind::Newsletter, kBulk},
        ClassifyCase{"precedence_other", "Precedence: first-class\r\n", "", "", std::nullopt, ""},
        // Rule 6.
        ClassifyCase{"marketing_header", "X-Mailgun-Tag: spring\r\n", "", "billing@example.com", MailKind::Newsletter,
                     kMarketing},
        // Rule 7.
        ClassifyCase{"machine_plus_tag", "", "Hi", "NoReply+Tag@Example.com", MailKind::Notification,
                     machine("noreply+tag")},
        ClassifyCase{"machine_dot_suffix", "", "Hi", "alerts.team@example.com", MailKind::Notification,
                     machine("alerts.team")},
        ClassifyCase{"machine_exact", "", "Hi", "mailer-daemon@example.com", MailKind::Notification,
                     machine("mailer-daemon")},
        ClassifyCase{"machine_dash_suffix_no", "", "Hi", "billing-dept@example.com", std::nullopt, ""},
        ClassifyCase{"no_sender", "", "Hi", "", std::nullopt, ""},
        // Headers that are not valid UTF-8 count as absent.
        ClassifyCase{"invalid_utf8_header_absent", "List-Id: \xFF\xFE\r\n", "Hi", "", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Names match in any case and the last header wins, so "x-a" supplies the value for "X-A", folded
// line included. Only substrings are checked, which leaves the exact whitespace at the fold open.
TEST(HeaderReaders, LastHeaderAndRawText) {
  auto m = preview::parse_message("Subject: one\r\nX-A: first\r\nx-a:  second\r\n folded\r\nX-Bad: \xC3\r\n\r\n");
  ASSERT_TRUE(m);
  auto a = preview::header_text(*m, "X-A");
  ASSERT_TRUE(a);
  EXPECT_NE(a->find("second"), std::string::npos);
  EXPECT_NE(a->find("folded"), std::string::npos);
  // 0xC3 starts a two-byte UTF-8 sequence that never finishes, so the value is invalid; both
  // readers must treat the header as absent, although its line is in the message.
  EXPECT_EQ(preview::header_text(*m, "X-Bad"), std::nullopt);
  EXPECT_FALSE(preview::has_header(*m, "X-Bad"));
  EXPECT_TRUE(preview::has_header(*m, "x-A"));
  EXPECT_FALSE(preview::has_header(*m, "X-Missing"));
}

// Unlike header_text, which gives only the last match, this reader must return every occurrence in
// message order, whatever the case of the name.
TEST(HeaderReaders, AuthenticationResultsTopToBottom) {
  auto m = preview::parse_message(
      "Authentication-Results: mx.a.example; dmarc=pass\r\nSubject: x\r\nauthentication-results: mx.b.example;"
      " spf=fail\r\n\r\n");
  ASSERT_TRUE(m);
  auto values = preview::authentication_results(*m);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_NE(values[0].find("mx.a.example"), std::string::npos);
  EXPECT_NE(values[1].find("mx.b.example"), std::string::npos);
}

// Four mailboxes go in and three come out: the group label "friends" disappears while its members
// keep their place, and "Nobody <>" is dropped for having no address.
TEST(HeaderReaders, AddressListFlattensGroupsAndSkipsEmpty) {
  auto list = preview::address_list(std::optional<std::string>(
      "Ann <ann@example.org>, friends: \"\" <bob@example.org>, carol@example.org;, Nobody <>"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Ann");
  // An empty quoted name counts as no name at all, not as an empty string.
  EXPECT_EQ(list[1].name, std::nullopt);
  EXPECT_EQ(list[1].email, "bob@example.org");
  EXPECT_EQ(list[2].email, "carol@example.org");
  EXPECT_TRUE(preview::address_list(std::optional<std::string>()).empty());
}

// A bare "=?" does not make an encoded word, so that subject is only trimmed. In the last case
// =C3=A9 stands for the bytes C3 A9, which are U+00E9 in UTF-8.
TEST(DecodeSubject, OnlyWhenEncoded) {
  EXPECT_EQ(preview::decode_subject("  plain =? text  "), "plain =? text");
  EXPECT_EQ(preview::decode_subject("plain text"), "plain text");
  EXPECT_EQ(preview::decode_subject("=?utf-8?q?R=C3=A9sum=C3=A9?="), "R\u00E9sum\u00E9");
}

}  // namespace
