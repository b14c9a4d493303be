// send_message, save_draft and delete_draft for Microsoft accounts against the loopback Graph
// fake: which requests go out, in which order, with which bodies. The account's token set is in
// the test keyring.

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "commands/drafts.hpp"
#include "commands/send_message.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "graph/graph_account.hpp"
#include "graph/graph_fake.hpp"
#include "graph/request.hpp"
#include "oauth/oauth.hpp"
#include "platform/tls/tls.hpp"
#include "services/cache.hpp"

namespace {

using core::EmailAddress;
using core::OutgoingMessage;
using graphtest::GraphFake;
using graphtest::run;
using platform::json::Value;

// Runs the send and draft commands to completion and judges them by the HTTP traffic they cause.
// Each test scripts the fake's answers by method and path, runs a command, then checks the result
// and the request log. The fake is shared by the whole suite, while the account, its stored tokens
// and the app state are set up anew for each test. Tests that script several times rely on
// script() starting the log afresh, so requests() shows just the latest step.
Value J(const char* text) { return Value::parse(text); }

class GraphSending : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    fake_ = new GraphFake();
    // The account's own HTTP client is built by the provider, with the shared roots.
    ASSERT_TRUE(platform::tls::add_test_root(fake_->ca_pem()));
  }
  static void TearDownTestSuite() { delete fake_; }

  // The process id and a counter make the account id unique, so neither test processes running
  // side by side nor successive tests share a keyring entry. The tokens go in under that id before
  // any command looks them up.
  void SetUp() override {
    static std::atomic<int> n{0};
    account_ = graphtest::microsoft_account("graph-send-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    account_.display_name = "Me";
    ASSERT_TRUE(graphtest::store_fresh_tokens(account_.id));
    state_.accounts = {account_};
    tuning_.base_url = fake_->base();
    tuning_.extra_roots_pem = fake_->ca_pem();
    // The replacement coroutine finishes at once, so a wait that goes through the tuning costs the
    // test no time.
    tuning_.sleep = [](std::chrono::seconds) -> boost::asio::awaitable<void> { co_return; };
    // The state gets its own copy of the tuning, so changing tuning_ after this line has no effect
    // on the commands.
    services::service_cache(state_).graph_tuning = std::make_shared<graph::Tuning>(tuning_);
  }
  // Runs after a failed assertion too, so a broken test leaves no entry in the keyring.
  void TearDown() override { credentials::delete_entry(account_.id); }

  // Attachments are named by index: message(3) carries file0.txt, file1.txt and file2.txt, names
  // the partial upload case expects in its error text.
  static OutgoingMessage message(int attachments = 0) {
    OutgoingMessage m;
    m.to = {EmailAddress{"Bob", "bob@example.org"}};
    m.subject = "Hello";
    m.text = "Body";
    for (int i = 0; i < attachments; ++i)
      m.attachments.push_back(core::OutgoingAttachment{"file" + std::to_string(i) + ".txt", "text/plain", "aGk="});
    return m;
  }

  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // Drops the first five characters without looking at them, so "/v1.0/me/sendMail" becomes
    // "/me/sendMail". A logged path shorter than that would make substr throw.
    for (const auto& r : fake_->log()) out.push_back(r.method + " " + r.path.substr(std::string("/v1.0").size()));
    return out;
  }

  static GraphFake* fake_;
  core::AccountConfig account_;
  core::AppState state_;
  graph::Tuning tuning_;
};

GraphFake* GraphSending::fake_ = nullptr;

}  // namespace

TEST_F(GraphSending, ANewMessageIsOneSendMailWithoutAnAttachmentsMember) {
  fake_->script(J(R"({"POST /v1.0/me/sendMail": [{"status": 202, "body": ""}]})"));
  // The folder name passed last has no counterpart in the traffic: the copy is asked for through
  // saveToSentItems in the same request.
  auto sent = run(commands::send_message(state_, account_.id, message(), std::string("ignored")));
  ASSERT_TRUE(sent) << sent.error().to_string();
  auto log = fake_->log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].authorization, "Bearer access-1");
  auto body = Value::parse(log[0].body);
  EXPECT_EQ(body["saveToSentItems"], true);
  EXPECT_FALSE(body["message"].contains("attachments"));
  EXPECT_EQ(body["message"]["subject"], "Hello");
}

TEST_F(GraphSending, AReplyWithTwoAttachmentsIsFiveRequestsInOrder) {
  // Both ids hold a character that must be escaped in a path. The slash in "re/1" would otherwise
  // split the id into two segments, so the later requests have to use re%2F1. The single answer
  // listed for the attachments path serves both uploads.
  fake_->script(J(R"({"POST /v1.0/me/messages/orig%3D1/createReply": [{"status": 201, "json": {"id": "re/1"}}],
                      "PATCH /v1.0/me/messages/re%2F1": [{"status": 200, "json": {}}],
                      "POST /v1.0/me/messages/re%2F1/attachments": [{"status": 201, "json": {}}],
                      "POST /v1.0/me/messages/re%2F1/send": [{"status": 202, "body": ""}]})"));
  auto m = message(2);
  m.reply_to_message_id = "orig=1";
  auto sent = run(commands::send_message(state_, account_.id, m, std::nullopt));
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"POST /me/messages/orig%3D1/createReply", "PATCH /me/messages/re%2F1",
                                      "POST /me/messages/re%2F1/attachments", "POST /me/messages/re%2F1/attachments",
                                      "POST /me/messages/re%2F1/send"}));
  // createReply goes out with an empty object; the message's own content follows in the PATCH.
  EXPECT_EQ(fake_->log()[0].body, "{}");
}

TEST_F(GraphSending, FailuresAndLimits) {
  // createReply without an id: nothing more is sent.
  fake_->script(J(R"({"POST /v1.0/me/messages/o/createReply": [{"status": 201, "json": {"id": 5}}]})"));
  auto m = message();
  m.reply_to_message_id = "o";
  auto no_id = run(commands::send_message(state_, account_.id, m, std::nullopt));
  ASSERT_FALSE(no_id);
  EXPECT_EQ(no_id.error().to_string(), "createReply returned no id");
  EXPECT_EQ(requests().size(), 1u);

  // Attachments over the limit: refused before any request.
  fake_->script(J(R"({})"));
  auto big = message();
  // The content is base64, and the length works out as 4194305 / 4 * 4 + 4 = 4194308 characters.
  // That is a multiple of four without padding and decodes to 3145731 bytes, three more than 3 *
  // 1024 * 1024.
  big.attachments.push_back(
      core::OutgoingAttachment{"big.bin", "application/octet-stream", std::string(4'194'305 / 4 * 4 + 4, 'A')});
  auto refused = run(commands::send_message(state_, account_.id, big, std::nullopt));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "Microsoft accounts can send up to 3 MB of attachments for now.");
  // Saving a draft is held to the same limit. The empty log checked below covers both commands.
  auto draft = run(commands::save_draft(state_, account_.id, big, "Drafts", std::nullopt, std::nullopt));
  ASSERT_FALSE(draft);
  EXPECT_TRUE(requests().empty());
}

TEST_F(GraphSending, DraftsAreCreatedOnceAndUpdatedInPlace) {
  fake_->script(J(R"({"POST /v1.0/me/messages": [{"status": 201, "json": {"id": "d1"}}],
                      "POST /v1.0/me/messages/d1/attachments": [{"status": 201, "json": {}}]})"));
  // No draft id is passed, so the draft is created, and the id from the answer is what the caller
  // must hand back on the next save.
  auto first = run(commands::save_draft(state_, account_.id, message(1), "ignored", std::nullopt, std::nullopt));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(*first, "d1");
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /me/messages", "POST /me/messages/d1/attachments"}));

  // The second save uploads the current attachments before it removes the old ones.
  fake_->script(J(R"({"PATCH /v1.0/me/messages/d1": [{"status": 200, "json": {}}],
                      "GET /v1.0/me/messages/d1/attachments?$select=id": [{"status": 200,
                          "json": {"value": [{"id": "a1"}, {"id": 7}, {"id": "a2"}]}}],
                      "POST /v1.0/me/messages/d1/attachments": [{"status": 201, "json": {}}],
                      "DELETE /v1.0/me/messages/d1/attachments/a1": [{"status": 204, "body": ""}],
                      "DELETE /v1.0/me/messages/d1/attachments/a2": [{"status": 204, "body": ""}]})"));
  // Passing the earlier id turns the save into a PATCH of that draft, and the same id comes back.
  auto second = run(commands::save_draft(state_, account_.id, message(2), "ignored", *first, std::nullopt));
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(*second, "d1");
  // The old ids are listed before the uploads, so the new attachments cannot end up among those
  // deleted. The listed entry with the numeric id 7 is passed over, which leaves a1 and a2.
  EXPECT_EQ(requests(), (std::vector<std::string>{
                            "PATCH /me/messages/d1", "GET /me/messages/d1/attachments?$select=id",
                            "POST /me/messages/d1/attachments", "POST /me/messages/d1/attachments",
                            "DELETE /me/messages/d1/attachments/a1", "DELETE /me/messages/d1/attachments/a2"}));

  // An upload that fails keeps the old attachments and says which new ones are missing.
  fake_->script(J(R"({"PATCH /v1.0/me/messages/d1": [{"status": 200, "json": {}}],
                      "GET /v1.0/me/messages/d1/attachments?$select=id": [{"status": 200,
                          "json": {"value": [{"id": "a3"}]}}],
                      "POST /v1.0/me/messages/d1/attachments": [{"status": 201, "json": {}},
                          {"status": 400, "json": {"error": {"message": "too big"}}}]})"));
  // Of the three uploads, file0.txt gets the 201 and file1.txt the 400. The error names file1.txt
  // and also file2.txt, which comes after it.
  auto partial = run(commands::save_draft(state_, account_.id, message(3), "ignored", *first, std::nullopt));
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().to_string(),
            "The draft was saved without file1.txt, file2.txt: Microsoft Graph (400 Bad Request): too big");
  for (const auto& r : requests()) EXPECT_FALSE(r.starts_with("DELETE")) << r;

  fake_->script(J(R"({"DELETE /v1.0/me/messages/d1": [{"status": 204, "body": ""}]})"));
  // Only the draft id shapes the request; the two "ignored" arguments leave no trace in it.
  auto removed = run(commands::delete_draft(state_, account_.id, "ignored", "d1", std::string("ignored")));
  ASSERT_TRUE(removed) << removed.error().to_string();
  EXPECT_EQ(requests(), (std::vector<std::string>{"DELETE /me/messages/d1"}));
}

TEST_F(GraphSending, AReplyDraftStartsWithCreateReply) {
  fake_->script(J(R"({"POST /v1.0/me/messages/m1/createReply": [{"status": 201, "json": {"id": "r1"}}],
                      "PATCH /v1.0/me/messages/r1": [{"status": 200, "json": {}}],
                      "POST /v1.0/me/messages/r1/attachments": [{"status": 201, "json": {}}]})"));
  auto m = message(1);
  m.reply_to_message_id = "m1";
  auto saved = run(commands::save_draft(state_, account_.id, m, "ignored", std::nullopt, std::nullopt));
  ASSERT_TRUE(saved) << saved.error().to_string();
  // The caller gets the id of the new reply draft, not m1, the message being answered.
  EXPECT_EQ(*saved, "r1");
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /me/messages/m1/createReply", "PATCH /me/messages/r1",
                                                  "POST /me/messages/r1/attachments"}));
}
