// The signature and cached-answer commands as the interface calls them through the router.
#include <gtest/gtest.h>

#include <unistd.h>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/router.hpp"
#include "cache/files.hpp"
#include "core/app_state.hpp"
#include "support/router_call.hpp"

namespace fw = platform::framework;
namespace fs = std::filesystem;
using platform::json::Value;

namespace {

using test_support::Answer;
using test_support::invoke;

// Calls commands by name with JSON arguments and compares the JSON text that comes back. The
// fixture creates a temporary folder and points cache_root of the shared AppState at it. The test
// then writes a folder list and a message page there with the cache functions and expects the
// commands to find them. The state belongs to the process-wide App, so SetUp redirects the one
// already registered if there is one. The signature test needs no fixture, because its calls are
// refused while their arguments are read.
class CachedCommands : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lp-cached-commands-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // The registry keeps the first state of a type, so a repeated run reuses it.
    auto state = fw::App::get().state<core::AppState>();
    if (!state) {
      state = std::make_shared<core::AppState>();
      fw::App::get().manage(state);
    }
    state->cache_root = base_ / "mailboxes";
  }
  void TearDown() override {
    // With an error code, a failed clean-up does not throw out of TearDown.
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path root() const { return base_ / "mailboxes"; }
  fs::path base_;
};

TEST_F(CachedCommands, AnswerTheCacheOrNull) {
  struct Case {
    const char* name;
    const char* args;
    bool ok;
    std::string text;
  };
  // INBOX is in the folder list but gets no message page, so cached_messages answers null for it
  // further down.
  cache::Folder inbox{"INBOX", "Inbox", cache::FolderRole::Inbox, 1, 2, 0, true};
  cache::write_folders(root(), "acc", std::vector<cache::Folder>{inbox});
  cache::MessagePage page;
  page.total = 4;
  page.sync = cache::SyncState{9, 10};
  // The folder id has a slash and a space in it. The command is given only the id, so it must
  // arrive at the same key.
  cache::write_message_page(root(), "acc", cache::message_page_key("Archive/2024 Q1"), page);

  // Nothing cached is a success with null, and the account ".." is answered just like an unknown
  // one. Only a missing or mistyped argument makes a call fail.
  const Case cases[] = {
      {"cached_folders", R"({"accountId":"acc"})", true,
       R"([{"id":"INBOX","name":"Inbox","role":"inbox","unread":1,"total":2,"depth":0,"selectable":true}])"},
      {"cached_folders", R"({"accountId":"never-listed"})", true, "null"},
      {"cached_folders", R"({"accountId":".."})", true, "null"},
      {"cached_folders", R"({})", false,
       R"("invalid args `accountId` for command `cached_folders`: command cached_folders missing required key accountId")"},
      {"cached_messages", R"({"accountId":"acc","folderId":"Archive/2024 Q1"})", true,
       R"({"messages":[],"total":4,"hasMore":false,"sync":{"uidValidity":9,"uidNext":10}})"},
      {"cached_messages", R"({"accountId":"acc","folderId":"INBOX"})", true, "null"},
      {"cached_messages", R"({"accountId":"acc","folderId":7})", false,
       R"("invalid args `folderId` for command `cached_messages`: invalid type: integer `7`, expected a string")"},
  };
  for (const auto& c : cases) {
    auto out = invoke(c.name, c.args);
    // The answer may arrive after invoke has returned, so ok and text are read only after this.
    out->wait();
    EXPECT_EQ(out->ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(out->text, c.text) << c.name << " " << c.args;
  }
}

TEST(SignatureCommands, SettingsArgumentIsReadBeforeAnything) {
  struct Case {
    const char* args;
    const char* text;
  };
  const Case cases[] = {
      {R"({})",
       R"("invalid args `settings` for command `save_signatures`: command save_signatures missing required key settings")"},
      {R"({"settings":{"matchFont":1}})",
       R"("invalid args `settings` for command `save_signatures`: invalid type: integer `1`, expected a boolean")"},
      {R"({"settings":{"signatures":[{"id":"1","name":"n"}]}})",
       R"("invalid args `settings` for command `save_signatures`: missing field `html`")"},
  };
  for (const auto& c : cases) {
    auto out = invoke("save_signatures", c.args);
    // There is no wait here, so an answer that came later would leave the count at 0, and a second
    // one would make it 2.
    EXPECT_EQ(out->answers, 1);  // answered at once
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->text, c.text);
  }
}

}  // namespace
