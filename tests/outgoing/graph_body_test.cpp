/*
 * Pins the exact JSON that graph::message_json and graph::recipients build from outgoing mail. The
 * tests turn json values into text with compact() and compare whole strings, so a change in member
 * order, quoting or presence fails. Addresses, subject and body end up in the result's message,
 * while attachments come back as a separate list; too large an attachment total gives an error
 * instead of a result.
 */
#include "graph/body.hpp"

#include <gtest/gtest.h>

using core::EmailAddress;
using core::OutgoingAttachment;
using core::OutgoingMessage;

namespace {

std::string compact(const platform::json::Value& v) {
  std::string out;
  platform::json::Writer w(out);
  w.value(v);
  return out;
}

// in_reply_to, references and reply_to_message_id are filled in although the expected JSON has no
// trace of them, so a leak would show. With both html and text set, html has to win.
OutgoingMessage full() {
  OutgoingMessage m;
  m.from = EmailAddress{"Sales", "sales@example.com"};
  m.to = {EmailAddress{"Bob", "bob@example.org"}, EmailAddress{std::nullopt, "carol@example.org"}};
  m.cc = {EmailAddress{"Zoë", "zoe@example.de"}};
  m.bcc = {EmailAddress{std::nullopt, "hidden@example.org"}};
  m.subject = "Quarterly \"numbers\"";
  m.html = "<p>Hi</p>";
  m.text = "Hi";
  m.in_reply_to = "<a@x>";
  m.references = {"<a@x>"};
  m.reply_to_message_id = "AAMkAD=";
  m.attachments = {OutgoingAttachment{"a.pdf", "application/pdf", "JVBERi0="},
                   OutgoingAttachment{"raw.bin", "", "not base64 at all"}};
  return m;
}

// The sender is expected twice, as from and as replyTo.
TEST(GraphMessageJson, AllMembersSortedByName) {
  auto r = graph::message_json(full());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(compact(r->message), R"({"bccRecipients":[{"emailAddress":{"address":"hidden@example.org","name":""}}],)"
                                 R"("body":{"content":"<p>Hi</p>","contentType":"HTML"},)"
                                 R"("ccRecipients":[{"emailAddress":{"address":"zoe@example.de","name":"Zoë"}}],)"
                                 R"("from":{"emailAddress":{"address":"sales@example.com","name":"Sales"}},)"
                                 R"("replyTo":[{"emailAddress":{"address":"sales@example.com","name":"Sales"}}],)"
                                 R"("subject":"Quarterly \"numbers\"",)"
                                 R"("toRecipients":[{"emailAddress":{"address":"bob@example.org","name":"Bob"}},)"
                                 R"({"emailAddress":{"address":"carol@example.org","name":""}}]})");
  // Stops on a wrong count, because the lines below index both entries.
  ASSERT_EQ(r->attachments.size(), 2u);
  EXPECT_EQ(compact(r->attachments[0]), R"({"@odata.type":"#microsoft.graph.fileAttachment","contentBytes":"JVBERi0=",)"
                                        R"("contentType":"application/pdf","name":"a.pdf"})");
  // Passed on exactly as received: the service judges the data.
  EXPECT_EQ(compact(r->attachments[1]),
            R"({"@odata.type":"#microsoft.graph.fileAttachment","contentBytes":"not base64 at all",)"
            R"("contentType":"","name":"raw.bin"})");
}

// Without a sender, from and replyTo are left out altogether, whereas empty recipient lists stay
// as []. Without html the body is of type Text, even when the text is empty too.
TEST(GraphMessageJson, PlainTextAndNoSender) {
  OutgoingMessage m;
  m.subject = "";
  auto r = graph::message_json(m);
  ASSERT_TRUE(r);
  EXPECT_EQ(compact(r->message), R"({"bccRecipients":[],"body":{"content":"","contentType":"Text"},)"
                                 R"("ccRecipients":[],"subject":"","toRecipients":[]})");
  EXPECT_TRUE(r->attachments.empty());
  m.text = "just text";
  EXPECT_EQ(compact(graph::message_json(m)->message["body"]), R"({"content":"just text","contentType":"Text"})");
}

struct SizeCase {
  // Needs at least one entry, as the failure text calls back().
  std::vector<std::size_t> lengths;
  bool passes;
};

// The limit counts base64 characters over all attachments together: 4'194'304 / 4 * 3 = 3'145'728
// bytes, the 3 MB of the error text. Exactly that many pass; 2'097'152 + 2'097'153 is one more and
// fails.
TEST(GraphMessageJson, AttachmentSizeLimit) {
  const SizeCase cases[] = {
      {{4'194'304}, true}, {{4'194'305}, false}, {{2'097'152, 2'097'152}, true}, {{2'097'152, 2'097'153}, false},
      {{0}, true},
  };
  for (const auto& c : cases) {
    OutgoingMessage m;
    for (std::size_t n : c.lengths) m.attachments.push_back(OutgoingAttachment{"f", "", std::string(n, 'A')});
    auto r = graph::message_json(m);
    EXPECT_EQ(r.has_value(), c.passes) << c.lengths.size() << " " << c.lengths.back();
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "Microsoft accounts can send up to 3 MB of attachments for now.");
    }
  }
}

TEST(GraphRecipients, MissingNameIsTheEmptyText) {
  EXPECT_EQ(compact(graph::recipients({})), "[]");
  EXPECT_EQ(compact(graph::recipients({EmailAddress{std::nullopt, "a@x"}, EmailAddress{"", "b@x"}})),
            R"([{"emailAddress":{"address":"a@x","name":""}},{"emailAddress":{"address":"b@x","name":""}}])");
}

}  // namespace
