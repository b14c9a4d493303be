/*
 * Checks how JSON becomes an OutgoingMessage, how attachment data is decoded and which sender
 * addresses an account may use. read() and read_error() run text through json::parse and then
 * deserialize, the first for input that must be accepted, the second for input that must be
 * refused. Many of the reader tests are built on these two; the others call the functions under
 * test directly, often with a table of inputs and expected results.
 */
#include "core/outgoing.hpp"

#include <gtest/gtest.h>

namespace json = platform::json;
using core::AccountConfig;
using core::EmailAddress;
using core::OutgoingAttachment;
using core::OutgoingMessage;

namespace {

// The text has to be valid JSON: EXPECT_TRUE records a failure but carries on to *v, and gtest
// allows ASSERT_TRUE only in functions returning void. A refused message is reported with its
// error and yields a default OutgoingMessage, so the caller can go on.
OutgoingMessage read(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto m = OutgoingMessage::deserialize(*v);
  EXPECT_TRUE(m.has_value()) << text << ": " << (m ? "" : m.error());
  return m ? *m : OutgoingMessage{};
}

// Gives back the error of deserialize, not of the parser. If the message is accepted after all,
// the result is empty, so a comparison with an expected text fails as well.
std::string read_error(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto m = OutgoingMessage::deserialize(*v);
  EXPECT_FALSE(m.has_value()) << text;
  return m ? std::string() : m.error();
}

TEST(OutgoingMessageReader, SmallestMessageTakesTheDefaults) {
  auto m = read(R"({"to":[],"subject":"","html":"","text":""})");
  EXPECT_EQ(m, OutgoingMessage{});
}

// The array form goes by position: from, to, cc, bcc, subject, html, text, inReplyTo, references,
// replyToMessageId, attachments. Addresses are [name, email] and attachments [name, mimeType,
// data]. Both inputs mix the two forms at the inner levels. The unknown size members have to be
// ignored.
TEST(OutgoingMessageReader, EveryMemberInObjectAndArrayForm) {
  OutgoingMessage want;
  want.from = EmailAddress{"Me", "me@example.com"};
  want.to = {EmailAddress{std::nullopt, "a@example.com"}};
  want.cc = {EmailAddress{"C", "c@example.com"}};
  want.bcc = {EmailAddress{std::nullopt, "b@example.com"}};
  want.subject = "Hi";
  want.html = "<p>x</p>";
  want.text = "x";
  want.in_reply_to = "<r@x>";
  want.references = {"<a@x>", "<r@x>"};
  want.reply_to_message_id = "AAMk=";
  want.attachments = {OutgoingAttachment{"a.txt", "text/plain", "aGk="}, OutgoingAttachment{"b", "", ""}};

  EXPECT_EQ(read(R"({"from":{"name":"Me","email":"me@example.com"},"to":[{"email":"a@example.com"}],)"
                 R"("cc":[["C","c@example.com"]],"bcc":[{"name":null,"email":"b@example.com"}],"subject":"Hi",)"
                 R"("html":"<p>x</p>","text":"x","inReplyTo":"<r@x>","references":["<a@x>","<r@x>"],)"
                 R"("replyToMessageId":"AAMk=","size":12,"attachments":[{"name":"a.txt","mimeType":"text/plain",)"
                 R"("data":"aGk=","size":2},["b","",""]]})"),
            want);
  EXPECT_EQ(read(R"([["Me","me@example.com"],[{"email":"a@example.com"}],[["C","c@example.com"]],)"
                 R"([[null,"b@example.com"]],"Hi","<p>x</p>","x","<r@x>",["<a@x>","<r@x>"],"AAMk=",)"
                 R"([["a.txt","text/plain","aGk="],{"name":"b","mimeType":"","data":""}]])"),
            want);
}

TEST(OutgoingMessageReader, NullRules) {
  auto m = read(R"({"from":null,"to":[],"subject":"","html":"","text":"","inReplyTo":null,"replyToMessageId":null})");
  EXPECT_FALSE(m.from);
  EXPECT_FALSE(m.in_reply_to);
  // Seven elements reach just as far as text, the last required one; the four after it take their
  // defaults.
  auto short_array = read(R"([null,[],[],[],"s","","t"])");
  EXPECT_EQ(short_array.subject, "s");
  EXPECT_EQ(short_array.text, "t");
}

struct BadCase {
  const char* json;
  const char* error;
};

// cc and references may be absent but not null. When several members are missing, the first in
// positional order is named: without subject and text it is subject. Array length is checked
// before the elements: [null,[],"s","h"] has a string where cc belongs, yet the error is about
// length 4.
TEST(OutgoingMessageReader, RefusedValuesNameWhatIsWrong) {
  const BadCase cases[] = {
      {R"({"to":[],"cc":null,"subject":"","html":"","text":""})", "invalid type: null, expected a sequence"},
      {R"({"to":[],"references":null,"subject":"","html":"","text":""})", "invalid type: null, expected a sequence"},
      {R"({"to":null,"subject":"","html":"","text":""})", "invalid type: null, expected a sequence"},
      {R"({"subject":"","html":"","text":""})", "missing field `to`"},
      {R"({"to":[],"html":""})", "missing field `subject`"},
      {R"({"to":[],"subject":""})", "missing field `html`"},
      {R"({"to":[],"subject":"","html":""})", "missing field `text`"},
      {R"({"to":[],"subject":1,"html":"","text":""})", "invalid type: integer `1`, expected a string"},
      {R"({"to":[],"subject":"","html":"","text":"","inReplyTo":5})", "invalid type: integer `5`, expected a string"},
      {R"({"to":[{"name":"x"}],"subject":"","html":"","text":""})", "missing field `email`"},
      {R"("text")", "invalid type: string \"text\", expected struct OutgoingMessage"},
      {R"([null,[],"s","h"])", "invalid length 4, expected struct OutgoingMessage with 11 elements"},
      {R"([null,[],"","","",null,[],null,[],1,2,3])",
       "invalid length 12, expected struct OutgoingMessage with 11 elements"},
      {R"({"to":[],"subject":"","html":"","text":"","attachments":[["a","b"]]})",
       "invalid length 2, expected struct OutgoingAttachment with 3 elements"},
      {R"({"to":[],"subject":"","html":"","text":"","attachments":[7]})",
       "invalid type: integer `7`, expected struct OutgoingAttachment"},
      {R"({"to":[],"subject":"","html":"","text":"","attachments":[{"name":"a","data":""}]})",
       "missing field `mimeType`"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.json), c.error) << c.json;
}

TEST(OutgoingMessageReader, RepeatedMemberIsRefused) {
  // The repeat is already caught by json::parse, before any record is built.
  auto v = json::parse(R"({"to":[],"to":[],"subject":"","html":"","text":""})");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("duplicate field `to`"), std::string::npos) << v.error();
}

// Names are matched with case, so From is unknown.
TEST(OutgoingMessageReader, FieldNames) {
  EXPECT_EQ(OutgoingMessage::field_from_name("replyToMessageId"), OutgoingMessage::Field::ReplyToMessageId);
  EXPECT_EQ(OutgoingMessage::field_from_name("attachments"), OutgoingMessage::Field::Attachments);
  EXPECT_EQ(OutgoingMessage::field_from_name("From"), std::nullopt);
  EXPECT_EQ(OutgoingAttachment::field_from_name("mimeType"), OutgoingAttachment::Field::MimeType);
  EXPECT_EQ(OutgoingAttachment::field_from_name("size"), std::nullopt);
}

TEST(AddressListMember, ReadsTheNamedMember) {
  auto v = json::parse(R"({"aliases":[{"name":"A","email":"a@x"}]})");
  auto list = core::read_address_list_member(*v, "aliases");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<EmailAddress>{{"A", "a@x"}}));
  EXPECT_EQ(core::read_address_list_member(*v, "other").error(), "missing field `other`");
}

struct Base64Case {
  const char* data;
  // nullopt marks data that must be refused; an empty string means accepted data of zero length.
  std::optional<std::string> bytes;
};

// In aGk= the values 26, 6, 36 give the bits 01101000 01101001 00: h, i and two zero bits left
// over. With l (37) in place of k the leftover is 01, so aGl= is refused; aR== likewise leaves
// 0001.
TEST(ReadAttachment, StrictBase64) {
  const Base64Case cases[] = {
      {"", std::string()},
      {"aGk=", std::string("hi")},
      {"aGVsbG8=", std::string("hello")},
      {"aGVsbG8h", std::string("hello!")},
      {"+/8=", std::string("\xfb\xff", 2)},
      {"AA==", std::string(1, '\0')},
      {"aGVsbG8", std::nullopt},       // final padding missing
      {"aGVs\r\nbG8=", std::nullopt},  // broken into lines
      {"aGVs bG8=", std::nullopt},     // white space
      {"aGk", std::nullopt},
      {"aGl=", std::nullopt},  // leftover bits not zero
      {"aR==", std::nullopt},
      {"aG=k", std::nullopt},      // padding in the middle
      {"aGk=aGk=", std::nullopt},  // padding before the end
      {"a===", std::nullopt},
      {"-_8=", std::nullopt},  // URL-safe alphabet
  };
  for (const auto& c : cases) {
    auto r = core::read_attachment(OutgoingAttachment{"report.pdf", "", c.data});
    if (c.bytes) {
      ASSERT_TRUE(r) << c.data;
      EXPECT_EQ(*r, *c.bytes) << c.data;
    } else {
      ASSERT_FALSE(r) << c.data;
      EXPECT_EQ(r.error().to_string(), "Couldn't read the attachment report.pdf") << c.data;
    }
  }
}

// The aliases cover the name cases: blank, ordinary, absent, and padded with spaces.
AccountConfig account() {
  AccountConfig a;
  a.id = "acc";
  a.email = "Me@Example.com";
  a.display_name = "Me Myself";
  a.aliases = {EmailAddress{"   ", "Sales@Example.com"}, EmailAddress{"Support Team", "help@example.com"},
               EmailAddress{std::nullopt, "noname@example.com"}, EmailAddress{"  Padded ", "pad@example.com"}};
  return a;
}

struct SenderCase {
  std::optional<std::string> from;
  // nullopt when no sender is asked for or it is the account's own address, so no alias has to
  // stand in.
  std::optional<EmailAddress> want;
};

// Addresses match without regard to case, and the result carries the alias as stored, not as
// requested. A blank or absent alias name gives way to display_name, while "  Padded " is kept
// with its spaces.
TEST(CheckFromAddress, SenderRule) {
  const SenderCase cases[] = {
      {std::nullopt, std::nullopt},
      {"me@example.COM", std::nullopt},
      {"sales@example.com", EmailAddress{"Me Myself", "Sales@Example.com"}},
      {"HELP@example.com", EmailAddress{"Support Team", "help@example.com"}},
      {"noname@example.com", EmailAddress{"Me Myself", "noname@example.com"}},
      {"pad@example.com", EmailAddress{"  Padded ", "pad@example.com"}},
  };
  for (const auto& c : cases) {
    // The result has two layers: ASSERT_TRUE checks for an error, and *r is the optional sender.
    auto r = core::check_from_address(account(), c.from);
    ASSERT_TRUE(r) << c.from.value_or("(none)");
    EXPECT_EQ(*r, c.want) << c.from.value_or("(none)");
  }
}

TEST(CheckFromAddress, UnknownAddressIsRefused) {
  auto r = core::check_from_address(account(), std::string("Someone@Else.org"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Someone@Else.org isn't one of this account's addresses");
}

}  // namespace

namespace {

// The fields as typed ride beside the record's own members in the object form only.
TEST(OutgoingMessageReader, AddressTextsAsTyped) {
  // Has no braces, because extra, which brings its own leading comma, is added before the closing
  // one.
  const std::string base = R"("to":[],"subject":"","html":"","text":"")";
  struct Case {
    std::string extra;
    std::optional<core::AddressTexts> want;
  };
  // null as a whole equals absent, but inside the object a missing text becomes an empty string.
  // The texts aren't read as addresses: ";;; a@, <>" comes back unchanged.
  const Case cases[] = {
      {"", std::nullopt},
      {R"(,"addressTexts":null)", std::nullopt},
      {R"(,"addressTexts":{"to":";;; a@, <>","cc":"<>","bcc":"","other":1})",
       core::AddressTexts{";;; a@, <>", "<>", ""}},
      {R"(,"addressTexts":{"cc":"x"})", core::AddressTexts{"", "x", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(read("{" + base + c.extra + "}").address_texts, c.want) << c.extra;
  // Unlike a null addressTexts, a null cc inside it is refused.
  for (const char* bad : {R"(,"addressTexts":"a")", R"(,"addressTexts":{"to":1})", R"(,"addressTexts":{"cc":null})"})
    EXPECT_FALSE(read_error("{" + base + bad + "}").empty()) << bad;
}

}  // namespace
