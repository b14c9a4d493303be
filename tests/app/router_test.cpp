// The command router: name matching, argument reading and the answers of the router's own bodies.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include "app/router.hpp"
#include "build_info/build_info.hpp"
#include "support/router_call.hpp"

namespace fw = platform::framework;
using platform::json::Value;

namespace {

// What a test sees of a reply. It is held by shared_ptr, so a reply that answers late, or only as
// it is destroyed, still has somewhere to write.
struct Captured {
  std::mutex mutex;
  // A count and not a flag, so that a second delivery would show as 2.
  int answers = 0;
  bool ok = false;
  std::string text;
};

// Builds an invocation by hand without dispatching it, so the argument readers can be tested with
// any command name and any arguments.
fw::Invoke call(std::string name, const char* args_json = "{}", std::shared_ptr<Captured> out = nullptr) {
  fw::Invoke c;
  c.name = std::move(name);
  c.args = Value::parse(args_json);
  c.window = "main";
  c.reply = fw::Reply([out](bool ok, std::string text) {
    // Tests of the argument readers pass no Captured, yet their reply still fires when the
    // invocation is destroyed unanswered, so a null target has to be accepted here.
    if (!out) return;
    std::lock_guard lock(out->mutex);
    out->answers++;
    out->ok = ok;
    out->text = std::move(text);
  });
  return c;
}

}  // namespace

TEST(Router, UnknownNamesAreLeftUnanswered) {
  // Names one byte off, in other case, or of lengths no command has (6, 22, 28 bytes).
  for (const char* name : {"list_message", "LIST_MESSAGES", "App_Info", "abcdef", "abcdefghijklmnopqrstuv",
                           "disconnect_account_contactss", "", "app_info ", "app_info\n"}) {
    auto out = std::make_shared<Captured>();
    auto c = call(name, "{}", out);
    EXPECT_FALSE(app::invoke_handler(c)) << name;
    EXPECT_FALSE(app::is_command(name)) << name;
    c = fw::Invoke{};  // drops the reply: the framework's own not-found answer is not ours to send
    // The one answer comes from the reply itself: overwriting the invocation destroys its last
    // copy, which fails the call. A declined name therefore still ends in a failed answer and not
    // in silence.
    EXPECT_EQ(out->answers, 1) << name;
    EXPECT_FALSE(out->ok);
  }
}

TEST(Router, AppInfoAnswersVersionAndBuildCompactly) {
  auto out = std::make_shared<Captured>();
  auto c = call("app_info", "{\"ignored\": 1}", out);
  ASSERT_TRUE(app::invoke_handler(c));
  // Read without waiting or locking, which relies on this command answering before invoke_handler
  // returns.
  EXPECT_EQ(out->answers, 1);
  EXPECT_TRUE(out->ok);
  // The whole text is compared, so key order and the absence of spaces count. The version macro
  // has to be a string literal, since it is joined to the raw strings beside it at compile time.
  EXPECT_EQ(out->text, R"({"version":")" LARKPOST_PROJECT_VERSION R"(","build":")" +
                           std::string(build_info::build_id()) + R"("})");
}

TEST(RouterArgs, TextAndNumbers) {
  struct Case {
    const char* args;
    bool ok;
    const char* text;  // the error text, when not ok
  };
  // The u32 bounds from both sides: 4294967295 is 2^32 - 1 and passes, one more is an invalid
  // value, as is -1. A number written with a fraction is an invalid type even when whole, so 5.0
  // fails where 5 would pass.
  const Case limit_cases[] = {
      {R"({"limit": 50})", true, ""},
      {R"({"limit": 0})", true, ""},
      {R"({"limit": 4294967295})", true, ""},
      {R"({})", false,
       "invalid args `limit` for command `list_messages`: command list_messages missing required key limit"},
      {R"({"limit": null})", false,
       "invalid args `limit` for command `list_messages`: invalid type: null, expected u32"},
      {R"({"limit": -1})", false,
       "invalid args `limit` for command `list_messages`: invalid value: integer `-1`, expected u32"},
      {R"({"limit": 1.5})", false,
       "invalid args `limit` for command `list_messages`: invalid type: floating point `1.5`, expected u32"},
      {R"({"limit": 5.0})", false,
       "invalid args `limit` for command `list_messages`: invalid type: floating point `5.0`, expected u32"},
      {R"({"limit": 4294967296})", false,
       "invalid args `limit` for command `list_messages`: invalid value: integer `4294967296`, expected u32"},
      {R"({"limit": "5"})", false,
       "invalid args `limit` for command `list_messages`: invalid type: string \"5\", expected u32"},
      {R"({"limit": true})", false,
       "invalid args `limit` for command `list_messages`: invalid type: boolean `true`, expected u32"},
  };
  for (const auto& tc : limit_cases) {
    auto c = call("list_messages", tc.args);
    // The reader is called directly and nothing is routed; the command's name matters only because
    // the error sentence quotes it.
    auto r = app::arg_u32(c, "limit");
    EXPECT_EQ(r.has_value(), tc.ok) << tc.args;
    if (!r) {
      EXPECT_EQ(r.error().to_string(), tc.text) << tc.args;
    }
  }

  auto c = call("list_messages", R"({"accountId": "a1", "folderId": 7})");
  EXPECT_EQ(*app::arg_text(c, "accountId"), "a1");
  EXPECT_EQ(app::arg_text(c, "folderId").error().to_string(),
            "invalid args `folderId` for command `list_messages`: invalid type: integer `7`, expected a string");
}

TEST(RouterArgs, NullForARequiredKeyIsAWrongType) {
  auto c = call("set_read", R"({"accountId": null, "read": null, "messageIds": null, "settings": null})");
  EXPECT_EQ(app::arg_text(c, "accountId").error().to_string(),
            "invalid args `accountId` for command `set_read`: invalid type: null, expected a string");
  EXPECT_EQ(app::arg_bool(c, "read").error().to_string(),
            "invalid args `read` for command `set_read`: invalid type: null, expected a boolean");
  // Only the start is compared, which leaves the wording of the expected type open.
  EXPECT_TRUE(app::arg_text_list(c, "messageIds")
                  .error()
                  .to_string()
                  .starts_with("invalid args `messageIds` for command `set_read`: invalid type: null, expected "));
  // The untyped reader takes null as a value and fails only on an absent key, so refusing null is
  // left to whoever reads the record, as the save_signatures call below shows.
  ASSERT_TRUE(app::arg_value(c, "settings"));
  EXPECT_TRUE(app::arg_value(c, "settings")->is_null());
  EXPECT_EQ(app::arg_value(c, "absent").error().to_string(),
            "invalid args `absent` for command `set_read`: command set_read missing required key absent");

  // A record argument sent as null gets its reader's message.
  auto out = std::make_shared<Captured>();
  auto save = call("save_signatures", R"({"settings": null})", out);
  ASSERT_TRUE(app::invoke_handler(save));
  EXPECT_EQ(out->answers, 1);
  EXPECT_FALSE(out->ok);
  // Errors travel as JSON strings, so the expected sentence is dumped to gain the same quotes and
  // escapes.
  EXPECT_EQ(out->text, Value("invalid args `settings` for command `save_signatures`: invalid type: null, expected "
                             "struct SignatureSettings")
                           .dump());
}

TEST(RouterArgs, AbsentAndNullOptionalsAreTheSame) {
  for (const char* args : {R"({})", R"({"trashFolderId": null})"}) {
    auto c = call("delete_messages", args);
    auto r = app::arg_opt_text(c, "trashFolderId");
    ASSERT_TRUE(r.has_value()) << args;
    // Two layers: the outer has_value says the read succeeded, the inner one whether a text was
    // given. A number, as in the last trashFolderId call below, fails the outer layer and is not
    // taken for absent.
    EXPECT_FALSE(r->has_value()) << args;
  }
  auto c = call("delete_messages", R"({"trashFolderId": "Trash"})");
  EXPECT_EQ(app::arg_opt_text(c, "trashFolderId")->value(), "Trash");
  c = call("delete_messages", R"({"trashFolderId": 3})");
  EXPECT_FALSE(app::arg_opt_text(c, "trashFolderId").has_value());

  c = call("set_read", R"({"messageIds": ["1", "2"], "read": true})");
  EXPECT_EQ(*app::arg_text_list(c, "messageIds"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(*app::arg_bool(c, "read"));
  c = call("set_read", R"({"messageIds": ["1", 2]})");
  // One element of the wrong type fails the whole list; the good "1" before it is not returned
  // alone.
  EXPECT_FALSE(app::arg_text_list(c, "messageIds").has_value());
}

TEST(Reply, AnswersExactlyOnce) {
  auto out = std::make_shared<Captured>();
  {
    auto c = call("x", "{}", out);
    // Copies share one answered state, so after the first ok(1) both the copy's error and the
    // second ok are dropped. The scope closes before the checks so that destroying both copies is
    // shown to add no answer either.
    fw::Reply copy = c.reply;
    c.reply.ok(Value(1));
    copy.err(Value("late"));
    c.reply.ok(Value(2));
  }
  EXPECT_EQ(out->answers, 1);
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->text, "1");

  // A call whose last copy of the reply goes away unanswered is failed, not left hanging.
  auto dropped = std::make_shared<Captured>();
  { auto c = call("x", "{}", dropped); }
  EXPECT_EQ(dropped->answers, 1);
  EXPECT_FALSE(dropped->ok);
}

TEST(Router, NamesOfAnyLengthAreSafe) {
  std::size_t longest = 0;
  // Taken from the table, so the lengths tried below stay at the edge when a longer command is
  // added.
  for (std::string_view n : app::command_names()) longest = std::max(longest, n.size());
  // Empty, one byte longer than the longest command, a megabyte, and the longest length itself.
  for (const std::string& name : {std::string(), std::string(longest + 1, 'a'), std::string(1 << 20, 'x'),
                                  std::string(longest, 'z'), std::string(longest + 1, '\0')}) {
    auto out = std::make_shared<Captured>();
    auto c = call(name, "{}", out);
    EXPECT_FALSE(app::is_command(name)) << name.size();
    EXPECT_FALSE(app::invoke_handler(c)) << name.size();
  }
}

TEST(Router, EveryNameInTheTableIsFoundExactly) {
  const auto names = app::command_names();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(names.empty());
  for (std::string_view n : names) {
    EXPECT_TRUE(app::is_command(n)) << n;
    EXPECT_FALSE(app::is_command(std::string(n) + "_")) << n;
    // These near misses also bind the table: no command may equal another with its first or last
    // character removed, or with an underscore added. With both "ab" and "abc" listed, cutting
    // "abc" would find a real command and fail here.
    EXPECT_FALSE(app::is_command(n.substr(1))) << n;
    EXPECT_FALSE(app::is_command(n.substr(0, n.size() - 1))) << n;
  }
}

TEST(RouterArgs, ARecordIsReadInItsOrderAndTheFirstBadKeyAnswers) {
  struct Case {
    const char* command;
    const char* args;
    std::string text;  // the start of the error sentence
  };
  // Several rows hold more than one fault to fix the order. The first lacks accountId and has a
  // bad read, and accountId is named; move_messages has a bad messageIds and a bad destFolderId,
  // and messageIds is named.
  const Case cases[] = {
      {"set_read", R"({"read": "yes"})",
       "invalid args `accountId` for command `set_read`: command set_read missing required key accountId"},
      {"set_read", R"({"accountId": "a", "folderId": "f", "messageIds": ["1"], "read": "yes"})",
       "invalid args `read` for command `set_read`: invalid type: string \\\"yes\\\", expected a boolean"},
      {"set_flag", R"({"accountId": "a", "folderId": "f", "messageIds": ["1"], "color": "pink"})",
       "invalid args `color` for command `set_flag`: "},
      {"move_messages", R"({"accountId": "a", "folderId": "f", "messageIds": [1], "destFolderId": 2})",
       "invalid args `messageIds` for command `move_messages`: "},
      {"create_folder", R"({"accountId": "a", "name": "n", "parentId": 3})",
       "invalid args `parentId` for command `create_folder`: invalid type: integer `3`, expected a string"},
      {"save_draft", R"({"accountId": "a", "message": null})",
       "invalid args `message` for command `save_draft`: invalid type: null, expected "},
      {"open_compose_window", R"({"id": 1})",
       "invalid args `id` for command `open_compose_window`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& tc : cases) {
    auto out = test_support::invoke(tc.command, tc.args);
    // Unlike the direct calls above, the answer may not be there yet when the call returns, so the
    // test waits for it and then reads the fields under the lock.
    out->wait();
    std::lock_guard lock(out->mutex);
    EXPECT_EQ(out->answers, 1) << tc.command << " " << tc.args;
    EXPECT_FALSE(out->ok) << tc.command << " " << tc.args;
    // The leading quote opens the JSON string the error is sent as, which is also why the quotes
    // around yes are written with a backslash in the table.
    EXPECT_TRUE(out->text.starts_with("\"" + tc.text)) << out->text;
  }
}
