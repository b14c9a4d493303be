// get_message and raw_message for Microsoft accounts against the loopback Graph fake, the
// account's token set in the test keyring.

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "commands/reading.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_account.hpp"
#include "graph/graph_fake.hpp"
#include "graph/request.hpp"
#include "oauth/oauth.hpp"
#include "platform/tls/tls.hpp"
#include "services/cache.hpp"

namespace {

using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;

// Part of the route keys below, so it has to match the request text exactly, including the order
// of the properties. A property added to the request has to be added here too.
const std::string kMessageQuery =
    "?$select=id,subject,from,toRecipients,receivedDateTime,bodyPreview,isRead,flag,categories,hasAttachments,"
    "parentFolderId,conversationId,internetMessageHeaders,ccRecipients,bccRecipients,replyTo,body,internetMessageId";
// Asks for descriptions without contents; the bytes of an inline image come from a separate
// request for that attachment.
const std::string kListQuery = "/attachments?$select=id,name,size,contentType,isInline";

class GraphReading : public ::testing::Test {
protected:
  // One server serves the whole suite. Its test root has to be accepted before the first request,
  // or the TLS handshake would fail.
  static void SetUpTestSuite() {
    fake_ = new GraphFake();
    ASSERT_TRUE(platform::tls::add_test_root(fake_->ca_pem()));
  }
  static void TearDownTestSuite() { delete fake_; }

  void SetUp() override {
    // Counts across the tests of one process, so each gets its own keyring entry even though all
    // share the fake server.
    static std::atomic<int> n{0};
    account_ = graphtest::microsoft_account("graph-read-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    ASSERT_TRUE(graphtest::store_fresh_tokens(account_.id));
    state_.accounts = {account_};
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    // Returns at once, so pauses that go through this hook cost the tests no time.
    tuning_.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; };
    // The cache gets its own copy, placed before the first command; later changes to `tuning_`
    // would not reach it.
    services::service_cache(state_).graph_tuning = std::make_shared<graph::Tuning>(tuning_);
  }
  void TearDown() override { credentials::delete_entry(account_.id); }

  // Static because the suite-level functions create and delete it without a fixture object.
  static GraphFake* fake_;
  core::AccountConfig account_;
  core::AppState state_;
  graph::Tuning tuning_;
};

GraphFake* GraphReading::fake_ = nullptr;

// Reads one message full of odd values. The slash in the id "m/1" has to reach the server as %2F,
// or it would split the path.
TEST_F(GraphReading, FieldsAttachmentsAndInlineImages) {
  // "Project" names no colour, so "blue category" decides the flag colour: case does not matter,
  // and the first match wins over the later "Red category". The second cc entry has no address and
  // is dropped, and `replyTo` of the wrong type counts as empty.
  Value message = Value::parse(R"({
    "id": "m/1", "subject": "Report", "isRead": false,
    "from": {"emailAddress": {"name": "Ann", "address": "ann@contoso.example"}},
    "flag": {"flagStatus": "flagged"}, "categories": ["Project", "blue category", "Red category"],
    "ccRecipients": [{"emailAddress": {"address": "cc@contoso.example"}}, {"emailAddress": {}}],
    "replyTo": "nonsense",
    "body": {"contentType": "html", "content": "<img src=\"cid:img1\"><img src=\"cid:img2\">"},
    "internetMessageId": "<r@contoso.example>",
    "internetMessageHeaders": [{"name": "REFERENCES", "value": "<a@x>\r\n <b@y>"}]
  })");
  // The HTML refers to a1 and a3 by their content ids, so they become inline parts and leave a2
  // and a4 as attachments. a4 has no name or type and a fractional size, so it gets "attachment",
  // application/octet-stream and 0.
  Value list = Value::parse(R"({"value": [
    {"id": "a1", "name": "logo.png", "size": 10, "contentType": "image/png", "isInline": true},
    {"id": "a2", "name": "report.pdf", "size": 1234, "contentType": "application/pdf", "isInline": false},
    {"id": "a3", "size": -4, "isInline": true},
    {"id": "a4", "size": 2.5}
  ]})");
  Value a1 = Value::parse(R"({"contentId": "img1", "contentType": "image/png", "contentBytes": "iVBO"})");
  // The quote inside this type could end an HTML attribute and start another, so the whole type is
  // replaced by application/octet-stream while the bytes are kept.
  Value a3 = Value::parse(R"({"contentId": "img2", "contentType": "image/png\" onerror=\"x", "contentBytes": "AAAA"})");
  Value routes = Value::object();
  routes["GET /v1.0/me/messages/m%2F1" + kMessageQuery] = Value::array({Value{{"status", 200}, {"json", message}}});
  routes["GET /v1.0/me/messages/m%2F1" + kListQuery] = Value::array({Value{{"status", 200}, {"json", list}}});
  routes["GET /v1.0/me/messages/m%2F1/attachments/a1"] = Value::array({Value{{"status", 200}, {"json", a1}}});
  routes["GET /v1.0/me/messages/m%2F1/attachments/a3"] = Value::array({Value{{"status", 200}, {"json", a3}}});
  fake_->script(routes);

  auto d = run(commands::get_message(state_, account_.id, "inbox", "m/1"));
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_EQ(d->summary.id, "m/1");
  EXPECT_TRUE(d->summary.unread);
  ASSERT_TRUE(d->summary.flag_color);
  EXPECT_EQ(d->summary.flag_color->text(), "blue");
  // The references stay; each part they name comes once beside the HTML, its type made safe.
  EXPECT_EQ(d->html, "<img src=\"cid:img1\"><img src=\"cid:img2\">");
  EXPECT_EQ(d->inline_parts, (std::vector<cache::InlinePart>{{"img1", "image/png", "iVBO"},
                                                             {"img2", "application/octet-stream", "AAAA"}}));
  EXPECT_FALSE(d->text);
  ASSERT_EQ(d->attachments.size(), 2u);
  EXPECT_EQ(d->attachments[0].id, "a2");
  EXPECT_EQ(d->attachments[0].size, 1234u);
  EXPECT_EQ(d->attachments[1].name, "attachment");
  EXPECT_EQ(d->attachments[1].size, 0u);
  EXPECT_EQ(d->attachments[1].mime_type, "application/octet-stream");
  EXPECT_TRUE(d->summary.attachment_names.empty());
  ASSERT_EQ(d->cc.size(), 1u);
  EXPECT_TRUE(d->reply_to.empty());
  EXPECT_EQ(d->message_id_header, "<r@contoso.example>");
  // The header is found although its name is in capitals, and the folded line is split into its
  // two ids.
  EXPECT_EQ(d->references, (std::vector<std::string>{"<a@x>", "<b@y>"}));
}

// A message that can be read is worth showing even when its attachments cannot be listed. The call
// succeeds, the HTML keeps its cid reference unresolved, and both attachment lists stay empty.
TEST_F(GraphReading, AFailedAttachmentListLeavesTheMessageWithoutAttachments) {
  Value message = Value::parse(R"({"id": "m2", "body": {"content": "<p>cid:x</p>"}, "hasAttachments": true})");
  Value routes = Value::object();
  routes["GET /v1.0/me/messages/m2" + kMessageQuery] = Value::array({Value{{"status", 200}, {"json", message}}});
  routes["GET /v1.0/me/messages/m2" + kListQuery] =
      Value::array({Value{{"status", 500}, {"json", Value{{"error", {{"message", "boom"}}}}}}});
  fake_->script(routes);
  auto d = run(commands::get_message(state_, account_.id, "inbox", "m2"));
  ASSERT_TRUE(d) << d.error().to_string();
  EXPECT_TRUE(d->attachments.empty());
  EXPECT_EQ(d->html, "<p>cid:x</p>");
  EXPECT_TRUE(d->inline_parts.empty());
  EXPECT_TRUE(d->references.empty());
  // The reply has no such field; that gives an absent value, not an empty string.
  EXPECT_FALSE(d->message_id_header);
}

// The source comes from the message's $value address as plain text, not JSON, and each CRLF in it
// becomes a single LF.
TEST_F(GraphReading, RawSourceComesFromTheMimeContent) {
  Value routes = Value::object();
  routes["GET /v1.0/me/messages/m3/$value"] =
      Value::array({Value{{"status", 200}, {"body", "Subject: hi\r\n\r\nbody\r\n"}}});
  fake_->script(routes);
  auto raw = run(commands::raw_message(state_, account_.id, "inbox", "m3"));
  ASSERT_TRUE(raw) << raw.error().to_string();
  EXPECT_EQ(*raw, "Subject: hi\n\nbody\n");
}

// One message that cannot be fetched must not cost the others: p2 answers 404 and is left out
// without an error, and the other five keep the order in which they were asked for.
TEST_F(GraphReading, PrefetchKeepsIdOrderAndDropsFailures) {
  Value routes = Value::object();
  for (int i = 1; i <= 6; ++i) {
    std::string id = "p" + std::to_string(i);
    if (i == 2) {
      routes["GET /v1.0/me/messages/" + id + kMessageQuery] = Value::array(
          {Value{{"status", 404}, {"json", Value{{"error", {{"code", "ErrorItemNotFound"}, {"message", "gone"}}}}}}});
      // p2 gets no attachment route, since there is no message whose attachments could be listed.
      continue;
    }
    Value message{{"id", id}, {"subject", "S" + std::to_string(i)}};
    routes["GET /v1.0/me/messages/" + id + kMessageQuery] = Value::array({Value{{"status", 200}, {"json", message}}});
    routes["GET /v1.0/me/messages/" + id + kListQuery] =
        Value::array({Value{{"status", 200}, {"json", Value{{"value", Value::array()}}}}});
  }
  fake_->script(routes);
  auto details = run(commands::prefetch_messages(state_, account_.id, "inbox", {"p1", "p2", "p3", "p4", "p5", "p6"}));
  ASSERT_TRUE(details) << details.error().to_string();
  std::vector<std::string> ids;
  for (const auto& d : *details) ids.push_back(d.summary.id);
  // Compares an ordered vector, so a result with the right messages in another order fails as
  // well.
  EXPECT_EQ(ids, (std::vector<std::string>{"p1", "p3", "p4", "p5", "p6"}));
}

}  // namespace
