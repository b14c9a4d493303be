// The AI commands as the interface calls them through the router. The tools' search path is the
// one the program builds for itself, here from a fake login shell that names the test's folder.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ai/ai_fake.hpp"
#include "app/router.hpp"
#include "support/router_call.hpp"

namespace fw = platform::framework;
namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so the file is closed at the end of this statement. That matters
// because the kernel refuses to run a script's file while it is still open for writing.
void write_script(const fs::path& p, const std::string& text) {
  std::ofstream(p) << "#!/bin/sh\n" << text;
  fs::permissions(p, fs::perms(0755));
}

// Set before anything asks for the data folder or the search path.
const fs::path kHome = [] {
  // mkdtemp replaces the six X's in place, so it needs a writable buffer rather than a literal.
  std::string tmpl = (fs::temp_directory_path() / "lp-ai-commands-XXXXXX").string();
  fs::path p = ::mkdtemp(tmpl.data());
  fs::create_directories(p / "bin");
  fs::create_directories(p / "runtime");
  fs::permissions(p / "runtime", fs::perms::owner_all);
  // This login shell ignores its arguments and prints the bin folder, so the test's tools are
  // found whatever command it is asked to run.
  write_script(p / "login-shell", "echo '" + (p / "bin").string() + "'\n");
  // With --version first it prints a version and exits. Otherwise it reads its input to the end
  // before answering, so a caller still writing the prompt does not hit a closed pipe.
  write_script(p / "bin" / "gemini",
               "[ \"$1\" = --version ] && { echo 'gemini 0.9'; exit 0; }\ncat > /dev/null\necho 'ready'\n");
  ::setenv("XDG_DATA_HOME", (p / "data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (p / "runtime").c_str(), 1);
  ::setenv("HOME", p.c_str(), 1);
  ::setenv("SHELL", (p / "login-shell").c_str(), 1);
  return p;
}();

// Declared after kHome and so destroyed before it, while the path can still be read. The
// error_code overload keeps a failed removal from throwing out of the destructor.
struct RemoveHome {
  ~RemoveHome() {
    std::error_code ec;
    fs::remove_all(kHome, ec);
  }
} remove_home;

// Builds the app only while no data folder is known, so each test can run alone or after the
// others in one process.
fs::path data_dir() {
  if (!fw::app_data_dir()) {
    fw::AppConfig config;
    config.identifier = "com.larkpost.app";
    EXPECT_TRUE(fw::App::build(std::move(config)));
  }
  return fw::app_data_dir().value();
}

// Writes the text as given, replacing any earlier file, which lets a test store something that is
// not JSON.
void save(const std::string& json) {
  fs::create_directories(data_dir());
  std::ofstream(data_dir() / "ai.json") << json;
}

// Both args and text are JSON, so an expected string carries its own quotes: the answer ready is
// written "ready".
struct Case {
  const char* name;
  std::string args;
  bool ok;
  std::string text;
};

// Waits for the call to finish before reading the result, and expects exactly one answer. The
// checks are non-fatal, so a wrong count still shows the text that came back.
void check(const Case& c) {
  auto out = test_support::invoke(c.name, c.args, "settings");
  out->wait();
  EXPECT_EQ(out->answers, 1) << c.name << " " << c.args;
  EXPECT_EQ(out->ok, c.ok) << c.name << " " << c.args;
  EXPECT_EQ(out->text, c.text) << c.name << " " << c.args;
}

TEST(AiCommands, CompleteWithTheSavedSettings) {
  std::error_code ec;
  // The tests share one data folder, so a file saved by another test has to go before the "turned
  // off" case.
  fs::remove(data_dir() / "ai.json", ec);
  check({"ai_complete", R"({"prompt":"Hi"})", false, R"("AI is turned off in Settings → AI")"});
  save(R"({"provider":"gemini-cli","model":"","baseUrl":""})");
  check({"ai_complete", R"({"prompt":"Hi","system":null})", true, R"("ready")"});
  check({"ai_complete", R"({"prompt":"Hi","system":"Be brief"})", true, R"("ready")"});
  save("not json");
  check({"ai_complete", R"({"prompt":"Hi"})", false, R"("AI is turned off in Settings → AI")"});
}

TEST(AiCommands, TestAiUsesTheGivenSettingsOrTheSavedOnes) {
  save(R"({"provider":"gemini-cli","model":"","baseUrl":""})");
  // Settings that are given win even when they turn AI off: the saved file names gemini-cli, yet
  // the null provider decides. A missing or null argument falls back to the file.
  check({"test_ai", R"({"settings":{"provider":null}})", false, R"("AI is turned off in Settings → AI")"});
  check({"test_ai", R"({})", true, R"("ready")"});
  check({"test_ai", R"({"settings":null})", true, R"("ready")"});
  check({"test_ai", R"({"settings":["gemini-cli"]})", true, R"("ready")"});
}

TEST(AiCommands, ModelListsAndTools) {
  aitest::AiFake fake;
  check({"list_ai_models", R"({"provider":"ollama","baseUrl":")" + fake.http("/ok") + R"("})", true,
         R"(["llama3.2","qwen:7b"])"});
  // A base address of two spaces counts as not entered.
  check(
      {"list_ai_models", R"({"provider":"openai-compatible","baseUrl":"  "})", false, R"("Enter the server address")"});
  check({"list_ai_models", R"({"provider":"codex","baseUrl":"x","apiKey":null})", true, "[]"});
  // The bin folder holds one script, so one tool is expected, with its full path and the version
  // line without its newline.
  check({"detect_ai_tools", "{}", true,
         R"([{"provider":"gemini-cli","path":")" + (kHome / "bin" / "gemini").string() +
             R"(","version":"gemini 0.9"}])"});
}

TEST(AiCommands, ArgumentsAreReadBeforeAnything) {
  check({"ai_complete", "{}", false,
         R"("invalid args `prompt` for command `ai_complete`: command ai_complete missing required key prompt")"});
  check({"ai_complete", R"({"prompt":"Hi","system":5})", false,
         R"("invalid args `system` for command `ai_complete`: invalid type: integer `5`, expected a string")"});
  check({"test_ai", R"({"settings":{"provider":"mistral"}})", false,
         "\"invalid args `settings` for command `test_ai`: unknown variant `mistral`, expected one of `anthropic`, "
         "`openai`, `gemini`, `openai-compatible`, `ollama`, `claude-code`, `codex`, `gemini-cli`\""});
  check(
      {"list_ai_models", R"({"provider":"ollama"})", false,
       R"("invalid args `baseUrl` for command `list_ai_models`: command list_ai_models missing required key baseUrl")"});
}

}  // namespace
