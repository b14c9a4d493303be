// list_accounts and the AI settings and key commands as the interface calls them through the router.
#include <gtest/gtest.h>
#include <unistd.h>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "app/router.hpp"
#include "core/app_state.hpp"
#include "recent/recent.hpp"
#include "support/router_call.hpp"

namespace fw = platform::framework;
namespace fs = std::filesystem;
using platform::json::Value;

namespace {

// The data folder of this run: set before anything asks GLib for it.
const fs::path kDataHome = [] {
  // The random suffix gives runs at the same time separate folders.
  std::string tmpl = (fs::temp_directory_path() / "lp-commands-XXXXXX").string();
  fs::path p = ::mkdtemp(tmpl.data());
  ::setenv("XDG_DATA_HOME", p.c_str(), 1);
  return p;
}();

// Defined after kDataHome in the same file, so it is destroyed first and its destructor can still
// use the path.
struct RemoveDataHome {
  ~RemoveDataHome() {
    std::error_code ec;
    fs::remove_all(kDataHome, ec);
  }
} remove_data_home;

using test_support::Answer;

// args_json is the arguments object as JSON text. The answer object is shared with the running
// command and may still be unfilled on return, so a caller either expects an immediate answer or
// calls wait() first.
std::shared_ptr<Answer> invoke(std::string name, const std::string& args_json) {
  return test_support::invoke(std::move(name), args_json, "settings");
}

// Builds the app on the first call, when no data folder is known yet, and later calls reuse it.
// Tests call this before invoking commands so that they also work when run alone.
fs::path data_dir() {
  if (!fw::app_data_dir()) {
    fw::AppConfig config;
    config.identifier = "com.larkpost.app";
    EXPECT_TRUE(fw::App::build(std::move(config)));
  }
  auto dir = fw::app_data_dir().value();
  // Guards against a run that would read and write the user's real data folder, which happens if
  // the environment variable is set too late.
  EXPECT_EQ(dir, kDataHome / "com.larkpost.app");
  return dir;
}

// A missing file reads as empty text, so a check that some text is absent also holds when nothing
// was written.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Case {
  const char* name;
  std::string args;
  bool ok;
  // The answer as JSON text, so an expected string includes its own quotes.
  std::string text;
};

// Does not wait: the single answer must be there when invoke returns. Use it only for commands
// that answer within the call; the others need wait().
void check_now(const Case& c) {
  auto out = invoke(c.name, c.args);
  EXPECT_EQ(out->answers, 1) << c.name << " " << c.args;  // answered at once
  EXPECT_EQ(out->ok, c.ok) << c.name << " " << c.args;
  EXPECT_EQ(out->text, c.text) << c.name << " " << c.args;
}

}  // namespace

TEST(AccountCommands, ListAccountsAnswersTheListInOrder) {
  // The app object is shared by the tests of this process, so the state may already exist. It is
  // reused because other tests and the commands look up the same one.
  auto state = fw::App::get().state<core::AppState>();
  if (!state) {
    state = std::make_shared<core::AppState>();
    fw::App::get().manage(state);
  }
  core::AccountConfig a;
  a.id = "a1";
  a.kind = core::ProviderKind::Gmail;
  a.name = "Gmail";
  a.email = "g@example.com";
  a.display_name = "G";
  a.google_client_id = "cid";
  a.google_client_secret = "csecret";
  // The copy keeps the name Gmail and the address, which is why the expected text shows a
  // microsoft account with that name. Resetting the two Google fields makes them vanish from the
  // answer.
  core::AccountConfig b = a;
  b.id = "b2";
  b.kind = core::ProviderKind::Microsoft;
  b.google_client_id.reset();
  b.google_client_secret.reset();
  state->accounts = {a, b};

  auto out = invoke("list_accounts", "{}");
  out->wait();
  EXPECT_TRUE(out->ok);
  EXPECT_EQ(out->text, R"([{"id":"a1","kind":"gmail","name":"Gmail","email":"g@example.com","displayName":"G",)"
                       R"("googleClientId":"cid","googleClientSecret":"csecret"},)"
                       R"({"id":"b2","kind":"microsoft","name":"Gmail","email":"g@example.com","displayName":"G"}])");
}

TEST(AiCommands, SettingsRoundTripThroughTheDataFolder) {
  std::error_code ec;
  // Another test may have left settings behind, and the first check expects the defaults. With ec,
  // a file that does not exist is no error.
  fs::remove(data_dir() / "ai.json", ec);
  check_now({"get_ai_settings", "{}", true, R"({"provider":null,"model":"","baseUrl":""})"});
  check_now(
      {"save_ai_settings", R"({"settings":{"provider":"ollama","model":"llama3.2","baseUrl":""}})", true, "null"});
  // The file is indented while the command's answer is compact, though both carry the same members
  // in the same order.
  EXPECT_EQ(slurp(data_dir() / "ai.json"),
            "{\n  \"provider\": \"ollama\",\n  \"model\": \"llama3.2\",\n  \"baseUrl\": \"\"\n}");
  check_now({"get_ai_settings", "{}", true, R"({"provider":"ollama","model":"llama3.2","baseUrl":""})"});
  // Settings also load from an array in member order: the first item is the provider, the second
  // the model, and the missing third leaves baseUrl empty.
  check_now({"save_ai_settings", R"({"settings":["anthropic","claude"]})", true, "null"});
  check_now({"get_ai_settings", "{}", true, R"({"provider":"anthropic","model":"claude","baseUrl":""})"});
}

TEST(AiCommands, ArgumentsAreReadBeforeAnything) {
  // Called for its effect of building the app; the result is not needed here.
  data_dir();
  const std::string names =
      "expected one of `anthropic`, `openai`, `gemini`, `openai-compatible`, `ollama`, `claude-code`, `codex`, "
      "`gemini-cli`";
  // Each row fails while its arguments are read, and the message names the argument and the
  // command. Provider names are matched with their case, so OpenAI is refused although openai
  // exists.
  const Case cases[] = {
      {"save_ai_settings", "{}", false,
       R"("invalid args `settings` for command `save_ai_settings`: command save_ai_settings missing required key settings")"},
      {"save_ai_settings", R"({"settings":{"provider":"mistral"}})", false,
       "\"invalid args `settings` for command `save_ai_settings`: unknown variant `mistral`, " + names + "\""},
      {"ai_has_key", "{}", false,
       R"("invalid args `provider` for command `ai_has_key`: command ai_has_key missing required key provider")"},
      {"set_ai_key", R"({"provider":"OpenAI","key":"k"})", false,
       "\"invalid args `provider` for command `set_ai_key`: unknown variant `OpenAI`, " + names + "\""},
      {"set_ai_key", R"({"provider":"openai"})", false,
       R"("invalid args `key` for command `set_ai_key`: command set_ai_key missing required key key")"},
      {"delete_ai_key", R"({"provider":3})", false,
       R"("invalid args `provider` for command `delete_ai_key`: invalid type: integer `3`, expected enum AiProvider")"},
  };
  for (const auto& c : cases) check_now(c);
  // Nothing was written by the refused save.
  EXPECT_EQ(slurp(data_dir() / "ai.json").find("mistral"), std::string::npos);
}

TEST(AiCommands, KeysThroughTheKeychain) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "needs a D-Bus session with a Secret Service: run under scripts/with-desktop";
  // The rows are steps that build on each other, so their order matters. The first delete clears
  // what an interrupted run may have left. The empty key in the sixth row is refused without
  // removing the stored one, as the true after it shows. The provider is accepted both as a string
  // and as an object with one null member.
  const Case cases[] = {
      {"delete_ai_key", R"({"provider":"gemini-cli"})", true, "null"},  // nothing stored: still null
      {"ai_has_key", R"({"provider":"gemini-cli"})", true, "false"},
      {"set_ai_key", R"({"provider":"gemini-cli","key":"   "})", false, R"("Enter an API key")"},
      {"set_ai_key", R"({"provider":{"gemini-cli":null},"key":" sk-1 "})", true, "null"},
      {"ai_has_key", R"({"provider":"gemini-cli"})", true, "true"},
      {"set_ai_key", R"({"provider":"gemini-cli","key":""})", false, R"("Enter an API key")"},
      {"ai_has_key", R"({"provider":"gemini-cli"})", true, "true"},
      {"delete_ai_key", R"({"provider":"gemini-cli"})", true, "null"},
      {"ai_has_key", R"({"provider":"gemini-cli"})", true, "false"},
  };
  for (const auto& c : cases) check_now(c);
}

// The account-changing commands read their arguments first and answer for unknown ids without
// opening a browser or touching the keychain.
TEST(AccountCommands, ChangingCommandsThroughTheRouter) {
  data_dir();
  if (!fw::App::get().state<core::AppState>()) fw::App::get().manage(std::make_shared<core::AppState>());
  if (!fw::App::get().state<recent::RecentAddresses>()) fw::App::get().manage(recent::RecentAddresses::make());
  auto state = fw::App::get().state<core::AppState>();
  // Both paths lie in the temporary data home, so whatever the commands write is removed with it.
  state->accounts_path = kDataHome / "rows-accounts.json";
  state->cache_root = kDataHome / "rows-mailboxes";
  // The id zz is unknown, yet the first two rows report the changes argument: arguments are read
  // before the account is looked up. With an empty changes object the lookup is reached and fails.
  const Case cases[] = {
      {"update_account", R"({"accountId":"zz"})", false,
       R"("invalid args `changes` for command `update_account`: command update_account missing required key changes")"},
      {"update_account", R"({"accountId":"zz","changes":{"name":5}})", false,
       R"("invalid args `changes` for command `update_account`: invalid type: integer `5`, expected a string")"},
      {"update_account", R"({"accountId":"zz","changes":{}})", false, R"("Account not found: zz")"},
      {"reauthorize_account", R"({"accountId":"zz"})", false, R"("Account not found: zz")"},
      {"remove_account", R"({})", false,
       R"("invalid args `accountId` for command `remove_account`: command remove_account missing required key accountId")"},
      {"add_google_account", R"({"clientId":7})", false,
       R"("invalid args `clientId` for command `add_google_account`: invalid type: integer `7`, expected a string")"},
      {"add_microsoft_account", R"({"clientId":"c","tenant":"a/b"})", false,
       R"("Enter the tenant as one name, such as contoso.onmicrosoft.com, or its directory ID, or leave it empty.")"},
  };
  for (const auto& c : cases) {
    auto out = invoke(c.name, c.args);
    // These commands may answer after invoke returns, so check_now does not fit here.
    out->wait();
    EXPECT_EQ(out->ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(out->text, c.text) << c.name << " " << c.args;
  }
  // Removing an unknown id succeeds with null, unlike updating or reauthorizing one. It is checked
  // only where a D-Bus session is available.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    auto removed = invoke("remove_account", R"({"accountId":"zz"})");
    removed->wait();
    EXPECT_TRUE(removed->ok);
    EXPECT_EQ(removed->text, "null");
  }
}
