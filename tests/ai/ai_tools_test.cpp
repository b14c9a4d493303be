// The AI command-line tools, with fake `claude`, `codex` and `gemini` scripts written into a
// temporary folder that serves as the search path.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "ai/ai_fake.hpp"
#include "ai/assistant.hpp"
#include "ai/tools.hpp"
#include "peers/test_ca.hpp"
#include "platform/process/process.hpp"

namespace fs = std::filesystem;
using ai::AiProvider;
using ai::AiSettings;

namespace {

// Runs the AI tool functions against shell scripts that stand in for the real programs. The
// fixture lays out bin, log and runtime folders in a temporary directory and points
// XDG_RUNTIME_DIR at the last one. Tests write scripts into bin, the scripts record what they
// received in log, and the tests read those records after the run. complete() sends one request
// through ai::complete and folds answer or error into one string, so most checks compare plain
// text. Scripts for the process tests also record their process ids, which are then polled through
// /proc. The environment is shared by the whole process, so these tests must not run side by side
// in threads.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, closed at the end of its statement, so the text is complete on disk
// before the mode is set and before anything runs the file. Pass another mode to get a file that
// cannot be run.
void write_file(const fs::path& p, const std::string& text, fs::perms mode = fs::perms(0755)) {
  std::ofstream(p, std::ios::binary) << text;
  fs::permissions(p, mode);
}

// Whether a process has ended: no such process, or a zombie nobody has reaped yet.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  // A process that has ended and been reaped has no folder in /proc, so the open fails.
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The command name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // the last one is searched for. In "123 (sleep) Z 1" the state letter is two characters after
  // it. A line too short to hold a state counts as ended.
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' || line[close + 2] == 'X';
}

// Polls up to 100 times, 20 ms apart, so for about two seconds, because a killed process may end
// slightly after the signal is sent. The last call decides, so an end during the final sleep still
// counts.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 100 && !gone(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return gone(pid);
}

// GoogleTest builds a new object for each test, so the scripts and records of one test do not
// reach the next.
class AiTools : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(bin());
    fs::create_directories(log());
    fs::create_directories(runtime());
    // A real XDG runtime folder is open to its owner only, so this one gets mode 0700 too.
    fs::permissions(runtime(), fs::perms::owner_all);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) old_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
  }
  // Also runs after a failed assertion in the test body, so a test may change or unset the
  // variable without putting it back itself.
  void TearDown() override {
    if (old_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path log() const { return dir_.path() / "log"; }
  fs::path runtime() const { return dir_.path() / "runtime"; }

  // A fake tool: a shell script whose text may name the log folder as LOG.
  void tool(const std::string& name, std::string body) {
    // Replaces each LOG in the body, even inside a longer word, so a script cannot use these three
    // capitals for anything else.
    for (auto at = body.find("LOG"); at != std::string::npos; at = body.find("LOG", at))
      body.replace(at, 3, log().string());
    write_file(bin() / name, "#!/bin/sh\n" + body);
  }

  // The first folder does not exist, so a lookup has to get past a missing entry. bin stands
  // before /usr/bin and /bin, so a fake wins over an installed tool of the same name, while the
  // scripts still find cat and sleep. Tests about deadlines shorten the limit on their own copy.
  ai::Tuning tuning() const {
    ai::Tuning t;
    t.search_path = "/nonexistent-folder:" + bin().string() + ":/usr/bin:/bin";
    t.tool_limit = std::chrono::seconds(20);
    t.stored_key = [](AiProvider) { return std::optional<std::string>("never used"); };
    return t;
  }

  // Puts "error: " before the text of a failure, so one comparison covers both the outcome and the
  // words. Where a tool's own message starts the same way the prefix appears twice, as in "error:
  // error: not logged in".
  std::string complete(AiProvider p, std::string model, std::optional<std::string> system, ai::Tuning t,
                       std::string prompt = "Summarise this.") {
    AiSettings s{p, std::move(model), "ignored"};
    auto r = aitest::run(ai::complete(std::move(s), std::move(prompt), std::move(system), std::move(t)));
    return r ? *r : "error: " + r.error().to_string();
  }

  peers::TempDir dir_{"lp-ai-tools"};
  // Stays empty if the variable was unset before the test, which tells TearDown to remove it
  // instead of setting it to an empty text.
  std::optional<std::string> old_runtime_;
};

// Records one argument per line, then the input, the working folder and PATH. An empty argument
// shows up as an empty line. cat returns only at the end of the input, so whatever follows runs
// after the whole prompt has arrived. The loop leaves the arguments in place for script text
// appended after it.
const char* kRecord =
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > LOG/args\ncat > LOG/input\npwd > LOG/cwd\nprintf '%s' \"$PATH\" "
    "> LOG/path\n";

TEST_F(AiTools, ClaudeGetsItsArgumentsInputFolderAndPath) {
  // The JSON is an argument to %s, so its \n stays two characters until the JSON is parsed. The
  // result then has spaces and a line break around "ready", which must be trimmed away.
  tool("claude",
       std::string(kRecord) + "printf '%s\\n' '{\"type\":\"result\",\"is_error\":false,\"result\":\"  ready \\n\"}'\n");
  EXPECT_EQ(complete(AiProvider::ClaudeCode, " sonnet ", "Be brief", tuning(), "Hello"), "ready");
  // The blank line after --tools is an empty argument that is really passed. The model was given
  // with a space on each side and arrives without them.
  EXPECT_EQ(slurp(log() / "args"), "-p\n--output-format\njson\n--tools\n\n--model\nsonnet\n");
  // The system text travels in front of the prompt on standard input, with a blank line between
  // them, and not as an argument.
  EXPECT_EQ(slurp(log() / "input"), "Be brief\n\nHello");
  EXPECT_EQ(slurp(log() / "path"), tuning().search_path.value());
  // The working folder is the private one in the runtime folder.
  fs::path work = runtime() / "larkpost-ai";
  EXPECT_EQ(slurp(log() / "cwd"), work.string() + "\n");
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);

  // Without a model and without a system text.
  EXPECT_EQ(complete(AiProvider::ClaudeCode, "  ", std::nullopt, tuning(), "Hello"), "ready");
  // Two spaces trim to nothing, so --model is left out together with its value.
  EXPECT_EQ(slurp(log() / "args"), "-p\n--output-format\njson\n--tools\n\n");
  EXPECT_EQ(slurp(log() / "input"), "Hello");
}

TEST_F(AiTools, CodexAnswersThroughItsReplyFile) {
  // The loop walks through the arguments and keeps the one that follows --output-last-message. The
  // answer goes only into that file, while standard output carries "progress", which must not
  // appear in the result. The path is recorded because the file itself is gone after the run.
  tool("codex", std::string(kRecord) +
                    "while [ $# -gt 0 ]; do [ \"$1\" = --output-last-message ] && out=$2; shift; done\n"
                    "printf '  the answer \\n' > \"$out\"\nprintf '%s' \"$out\" > LOG/reply\necho 'progress'\n");
  EXPECT_EQ(complete(AiProvider::Codex, "gpt-5", std::nullopt, tuning()), "the answer");
  std::string reply = slurp(log() / "reply");
  fs::path work = runtime() / "larkpost-ai";
  // The name holds a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  // A random name keeps runs that share the working folder from writing to the same file.
  EXPECT_TRUE(std::regex_match(
      reply,
      std::regex(work.string() + "/codex-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.txt")))
      << reply;
  EXPECT_FALSE(fs::exists(reply)) << "the reply file is removed after the run";
  EXPECT_EQ(slurp(log() / "args"), "exec\n--skip-git-repo-check\n--sandbox\nread-only\n--output-last-message\n" +
                                       reply + "\n--model\ngpt-5\n-\n");

  EXPECT_EQ(complete(AiProvider::Codex, "", std::nullopt, tuning()), "the answer");
  // Without a model the closing dash directly follows the reply file, so it stays the last
  // argument in both forms.
  EXPECT_TRUE(slurp(log() / "args").ends_with(".txt\n-\n"));
}

TEST_F(AiTools, GeminiGetsOnlyTheModel) {
  // What the program sets for its own helpers (WebKit's processes) does not reach a tool.
  platform::process::set_for_own_helpers("LP_TEST_FOR_WEB_PROCESSES", "1");
  // The shell puts in "unset" only if the variable is missing from the environment. A variable
  // passed on with an empty value would leave an empty record and fail the check.
  tool("gemini", std::string(kRecord) + "printf '%s' \"${LP_TEST_FOR_WEB_PROCESSES-unset}\" > LOG/own\n" +
                     "echo '  Gemini says hi  '\n");
  EXPECT_EQ(complete(AiProvider::GeminiCli, "gemini-2.5-pro", "S", tuning(), "P"), "Gemini says hi");
  EXPECT_EQ(slurp(log() / "args"), "--model\ngemini-2.5-pro\n");
  EXPECT_EQ(slurp(log() / "input"), "S\n\nP");
  EXPECT_EQ(slurp(log() / "own"), "unset");
  EXPECT_EQ(complete(AiProvider::GeminiCli, "", std::nullopt, tuning()), "Gemini says hi");
  EXPECT_EQ(slurp(log() / "args"), "");
}

// The rows show how exit status, both output streams and the Codex reply file combine. A failed
// run is an error even if it printed a usable answer. The message is the tool's own error text if
// there is one, then the end of standard error, then standard output, then a fixed sentence. An
// empty success is a valid answer from Claude but an error from Gemini or Codex.
TEST_F(AiTools, RepliesAndFailures) {
  struct Case {
    const char* name;
    AiProvider provider;
    std::string script;
    std::string expected;
  };
  // The last three lines with words are "  three  ", "four" with a carriage return, and "five".
  // Trimmed and joined by spaces they give "three four five".
  const std::string five_lines = "printf 'one\\n\\ntwo\\n  three  \\nfour\\r\\n\\nfive\\n\\n' >&2\n";
  // In the wrong-type row the number 5 is no text and "yes" is not true, so the run succeeds with
  // an empty answer. In the last row \351 is the single byte E9, which is not valid UTF-8 on its
  // own and becomes U+FFFD, the bytes EF BF BD.
  const std::vector<Case> cases = {
      {"claude error without text", AiProvider::ClaudeCode, "echo '{\"is_error\":true,\"result\":\"\"}'\nexit 1\n",
       "error: Claude Code reported an error"},
      {"claude error with text", AiProvider::ClaudeCode,
       "echo '{\"is_error\":true,\"result\":\" Credit balance is too low \"}'\n", "error: Credit balance is too low"},
      {"claude success with an empty result", AiProvider::ClaudeCode, "echo '{\"is_error\":false,\"result\":\"\"}'\n",
       ""},
      {"claude exit 1 with a good-looking result", AiProvider::ClaudeCode, "echo '{\"result\":\"half\"}'\nexit 1\n",
       "error: half"},
      {"claude result of the wrong type", AiProvider::ClaudeCode, "echo '{\"result\":5,\"is_error\":\"yes\"}'\n", ""},
      {"claude output that is not JSON", AiProvider::ClaudeCode, "echo 'plain words'\n", "plain words"},
      {"claude not JSON, failing: the last three lines of standard error", AiProvider::ClaudeCode,
       "echo 'not json'\n" + five_lines + "exit 1\n", "error: three four five"},
      {"gemini exit 0 with white space only: standard error", AiProvider::GeminiCli,
       "printf '  \\n\\t\\n'\nprintf 'warning\\nboom\\n' >&2\n", "error: warning boom"},
      {"gemini exit 0 with nothing at all", AiProvider::GeminiCli, "exit 0\n", "error: The tool returned no reply"},
      {"gemini failing with words on standard output only", AiProvider::GeminiCli, "echo 'quota exceeded'\nexit 3\n",
       "error: quota exceeded"},
      {"gemini killed by a signal", AiProvider::GeminiCli, "echo 'half an answer'\nkill -9 $$\n",
       "error: half an answer"},
      {"codex without a reply file: standard error", AiProvider::Codex,
       "echo 'log line'\necho 'error: not logged in' >&2\nexit 1\n", "error: error: not logged in"},
      {"codex with a blank reply file: standard output", AiProvider::Codex,
       "while [ $# -gt 0 ]; do [ \"$1\" = --output-last-message ] && out=$2; shift; done\necho '  ' > \"$out\"\n"
       "printf 'step 1\\nstep 2\\n'\n",
       "error: step 1 step 2"},
      {"bytes that are not UTF-8", AiProvider::GeminiCli, "printf 'caf\\351'\n", "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string program(ai::tool_program(c.provider));
    // Reading all input first lets the prompt be written in full before the script exits, so no
    // row depends on a broken pipe.
    tool(program, "cat > /dev/null\n" + c.script);
    EXPECT_EQ(complete(c.provider, "", std::nullopt, tuning()), c.expected);
    fs::remove(bin() / program);
  }
}

// Folder a holds a decoy for each of the three names, so a correct lookup has to pass it and find
// the tool in a later folder.
TEST_F(AiTools, FindingATool) {
  fs::path a = dir_.path() / "a", b = dir_.path() / "b", c = dir_.path() / "c";
  for (const auto& d : {a, b, c}) fs::create_directories(d);
  fs::create_directories(a / "claude");  // a folder is not a tool
  write_file(c / "real-claude", "#!/bin/sh\n");
  fs::create_symlink(c / "real-claude", b / "claude");      // a link to a program is
  write_file(a / "codex", "#!/bin/sh\n", fs::perms(0644));  // not executable
  write_file(b / "codex", "#!/bin/sh\n", fs::perms(0701));  // only others may run it: still found
  fs::create_symlink(c / "missing", a / "gemini");          // a broken link is skipped
  write_file(c / "gemini", "#!/bin/sh\n");
  // The empty entry and the slash after b must leave no trace in the paths found: b/ and claude
  // give b/claude, with one slash.
  std::string search = a.string() + "::" + b.string() + "/:" + c.string();
  // The result is the path of the link, not of the program it points to.
  EXPECT_EQ(ai::find_tool("claude", search), (b / "claude").string());
  EXPECT_EQ(ai::find_tool("codex", search), (b / "codex").string());
  EXPECT_EQ(ai::find_tool("gemini", search), (c / "gemini").string());
  // Folder c has real-claude but no claude, so a name that only ends the same way does not match.
  auto none = ai::find_tool("claude", c.string());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().to_string(), "Couldn't find `claude` on this computer");
  // This lookup also covers /usr/bin and /bin, so the expected error presumes that claude is
  // installed in neither.
  EXPECT_EQ(complete(AiProvider::ClaudeCode, "", std::nullopt, tuning()),
            "error: Couldn't find `claude` on this computer");
  EXPECT_FALSE(ai::find_tool("claude", ""));
}

TEST_F(AiTools, AProgramThatCannotStart) {
  // The execute bit is set, so the lookup accepts the file and the failure comes only when the
  // system is asked to run it. The literal is split because E is a hex digit and would otherwise
  // be read as part of \x7f.
  write_file(bin() / "claude",
             "\x7f"
             "ELF not really a program");
  std::string text = complete(AiProvider::ClaudeCode, "", std::nullopt, tuning());
  // The system's refusal must reach the user. Handing the file to a shell instead, as execvp does
  // in this case, would give a different message.
  EXPECT_EQ(text, "error: Couldn't start `claude`: Exec format error (os error 8)");
}

TEST_F(AiTools, AToolThatNeverReadsItsInputCannotHoldTheRun) {
  // exec turns the shell into sleep, which keeps its input open without reading it. The prompt
  // below is 4 MiB, while a Linux pipe holds 64 KiB by default.
  tool("gemini", "exec sleep 60\n");
  auto t = tuning();
  t.tool_limit = std::chrono::seconds(1);
  auto started = std::chrono::steady_clock::now();
  // Far more than a pipe holds, so writing it must wait on the tool.
  EXPECT_EQ(complete(AiProvider::GeminiCli, "", std::nullopt, t, std::string(4u << 20, 'x')),
            "error: `gemini` didn't answer within 1 seconds");
  // Leaves seven seconds beyond the limit for a slow machine, yet stays far below the 60 the tool
  // would sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
}

TEST_F(AiTools, AToolPastItsDeadlineIsKilledWithEverythingItStarted) {
  // Ignored signals are inherited, so TERM, INT and HUP do not end the sleeps either and it takes
  // KILL. Both ids are written before cat waits for the input, so they are on disk well before the
  // limit passes.
  tool("codex",
       "trap '' TERM INT HUP\nsleep 300 &\necho $! > LOG/grandchild\necho $$ > LOG/self\ncat > /dev/null\nsleep 300\n");
  auto t = tuning();
  t.tool_limit = std::chrono::seconds(1);
  EXPECT_EQ(complete(AiProvider::Codex, "", std::nullopt, t), "error: `codex` didn't answer within 1 seconds");
  pid_t self = std::stoi(slurp(log() / "self"));
  pid_t grandchild = std::stoi(slurp(log() / "grandchild"));
  EXPECT_TRUE(gone_soon(self));
  EXPECT_TRUE(gone_soon(grandchild));
  // No reply file is left behind.
  for (const auto& e : fs::directory_iterator(runtime() / "larkpost-ai")) ADD_FAILURE() << e.path();
}

TEST_F(AiTools, TheRunEndsWhenTheToolExitsWhateverItLeavesBehind) {
  // The background job holds the tool's output open long after the tool has answered.
  tool("gemini", "(sleep 300; echo late) &\necho $! > LOG/grandchild\ncat > /dev/null\necho 'The answer.'\n");
  // A run that read the output to its end would wait for the background job and hit the 20 second
  // limit instead of returning this answer.
  EXPECT_EQ(complete(AiProvider::GeminiCli, "", std::nullopt, tuning()), "The answer.");
  pid_t grandchild = std::stoi(slurp(log() / "grandchild"));
  EXPECT_TRUE(gone_soon(grandchild)) << "ended with the tool's group";
}

TEST_F(AiTools, SearchPathFromTheLoginShellHomeAndOwnPath) {
  // The login shell's folders come first, then those under the home folder, two fixed ones and the
  // program's own PATH. Duplicates are found by meaning but the first spelling stays: /a// and
  // /a/./ count as /a and drop out, while /b/ keeps its slash.
  EXPECT_EQ(
      ai::build_search_path("/a:/b/:/a//::/a/./", std::string("/h"), std::string("/usr/bin:/a:/opt/homebrew/bin/")),
      "/a:/b/:/h/.local/bin:/h/.claude/local:/h/.npm-global/bin:/h/.bun/bin:/h/.volta/bin:/h/AppData/Roaming/npm:"
      "/opt/homebrew/bin:/usr/local/bin:/usr/bin");
  EXPECT_EQ(ai::build_search_path("", std::nullopt, std::nullopt), "/opt/homebrew/bin:/usr/local/bin");
  // A colon separates the entries of a PATH, so a folder with one in its name cannot be listed.
  // The whole result is then empty, not just shortened by that entry.
  EXPECT_EQ(ai::build_search_path("/x", std::string("/home/we:ird"), std::string("/usr/bin")), "");

  // The login shell is asked for its PATH.
  write_file(bin() / "fake-shell", "#!/bin/sh\nprintf '%s\\n' \"$@\" > " + (log() / "shell-args").string() +
                                       "\nprintf '  /from/shell:/x \\n'\n");
  EXPECT_EQ(ai::shell_search_path((bin() / "fake-shell").string(), std::chrono::seconds(5)), "/from/shell:/x");
  // With -l the shell reads its login profile first, so folders added to PATH there are included.
  EXPECT_EQ(slurp(log() / "shell-args"), "-l\n-c\nprintenv PATH\n");
  // One that does not finish in time gives nothing and is ended.
  write_file(bin() / "slow-shell", "#!/bin/sh\necho $$ > " + (log() / "shell-pid").string() + "\nsleep 300\n");
  EXPECT_EQ(ai::shell_search_path((bin() / "slow-shell").string(), std::chrono::milliseconds(500)), "");
  EXPECT_TRUE(gone_soon(std::stoi(slurp(log() / "shell-pid"))));
  // A shell that cannot be started gives the same empty text as one that is too slow.
  EXPECT_EQ(ai::shell_search_path((bin() / "no-such-shell").string(), std::chrono::seconds(5)), "");
}

TEST_F(AiTools, TheLoginShellWithoutShellSet) {
  const char* old = std::getenv("SHELL");
  // Copied because the pointer from getenv may no longer be valid once setenv has run.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("SHELL", "/opt/some/shell", 1);
  EXPECT_EQ(ai::login_shell(), "/opt/some/shell");
  ::unsetenv("SHELL");
  passwd* pw = ::getpwuid(::getuid());
  // Without SHELL the account's own entry decides, and /bin/sh stands in if that is missing or
  // empty. The value is worked out here because it differs between accounts.
  std::string expected = pw && pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
  EXPECT_EQ(ai::login_shell(), expected);
  EXPECT_NE(ai::login_shell(), "/bin/zsh");
  if (saved) ::setenv("SHELL", saved->c_str(), 1);
}

TEST_F(AiTools, TheWorkingFolderIsPrivate) {
  fs::path work = runtime() / "larkpost-ai";
  fs::create_directories(work);
  // Deliberately open to everyone, so the test shows that an existing folder is tightened to 0700
  // and not only a new one.
  fs::permissions(work, fs::perms(0777));
  auto folder = ai::work_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, work);
  EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);

  // A link put in its place is not followed: a fresh private folder is made instead.
  fs::remove(work);
  fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, work);
  auto other = ai::work_folder();
  ASSERT_TRUE(other);
  EXPECT_NE(*other, work);
  EXPECT_TRUE(other->filename().string().starts_with("larkpost-ai-")) << *other;
  // symlink_status looks at the entry itself. A link would report its own mode, 0777 on Linux, and
  // fail here.
  EXPECT_EQ(fs::symlink_status(*other).permissions() & fs::perms::all, fs::perms::owner_all);

  // Without a runtime folder: the same fresh private folder each time.
  ::unsetenv("XDG_RUNTIME_DIR");
  auto first = ai::work_folder();
  auto second = ai::work_folder();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(fs::symlink_status(*first).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AiTools, DetectionListsTheToolsFoundWithTheirVersions) {
  auto t = tuning();
  auto none = aitest::run(ai::detect_tools(t));
  EXPECT_EQ(ai::detected_value(none).dump(), "[]");

  // Prints a version only when asked with --version. Of its two lines the first is kept, without
  // the space at its end.
  tool("claude", "[ \"$1\" = --version ] && printf '2.1.0 (Claude Code) \\nmore\\n'\n");
  // The first line is blank and the next one is not used in its place, so the version is null.
  tool("codex", "printf '\\ncodex-cli 0.50\\n'\n");
  // exec keeps the process id, so the recorded one belongs to the sleep. It outlasts
  // version_limit, so the tool is still listed, with a null version, and its process must be
  // ended.
  tool("gemini", "echo $$ > LOG/gemini-pid\nexec sleep 300\n");
  t.version_limit = std::chrono::milliseconds(500);
  auto found = aitest::run(ai::detect_tools(t));
  std::string b = bin().string();
  EXPECT_EQ(ai::detected_value(found).dump(), "[{\"provider\":\"claude-code\",\"path\":\"" + b +
                                                  "/claude\",\"version\":\"2.1.0 (Claude Code)\"},"
                                                  "{\"provider\":\"codex\",\"path\":\"" +
                                                  b +
                                                  "/codex\",\"version\":null},"
                                                  "{\"provider\":\"gemini-cli\",\"path\":\"" +
                                                  b + "/gemini\",\"version\":null}]");
  EXPECT_TRUE(gone_soon(std::stoi(slurp(log() / "gemini-pid"))));
}

}  // namespace
