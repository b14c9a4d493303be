// Child processes: input and output, the deadline, and the process group killed when a run
// gives up.
#include <gtest/gtest.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/process/process.hpp"

namespace process = platform::process;
using namespace std::chrono_literals;

namespace {

process::Command sh(std::string script) {
  process::Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script)};
  return c;
}

bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

bool gone_soon(pid_t pid) {
  for (int i = 0; i < 100 && !gone(pid); ++i) std::this_thread::sleep_for(20ms);
  return gone(pid);
}

// A setting for this program's own helpers is set here and kept from the programs started here;
// one the user set stays as the user set it, for this program and its children alike.
TEST(Process, VariablesSetForOwnHelpersStayOutOfChildren) {
  ASSERT_EQ(::setenv("LP_TEST_USERS_OWN", "user", 1), 0);
  ::unsetenv("LP_TEST_HELPERS_ONLY");
  process::set_for_own_helpers("LP_TEST_USERS_OWN", "ours");
  process::set_for_own_helpers("LP_TEST_HELPERS_ONLY", "1");
  EXPECT_STREQ(std::getenv("LP_TEST_USERS_OWN"), "user");
  EXPECT_STREQ(std::getenv("LP_TEST_HELPERS_ONLY"), "1");
  auto own = process::own_helper_variables();
  EXPECT_NE(std::find(own.begin(), own.end(), "LP_TEST_HELPERS_ONLY"), own.end());
  EXPECT_EQ(std::find(own.begin(), own.end(), "LP_TEST_USERS_OWN"), own.end());

  auto r = process::run(sh("echo \"${LP_TEST_HELPERS_ONLY-unset} ${LP_TEST_USERS_OWN-unset}\""), 20s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "unset user\n");
  auto env = process::environment_for_children();
  EXPECT_NE(std::find(env.begin(), env.end(), "LP_TEST_USERS_OWN=user"), env.end());
  EXPECT_EQ(std::find(env.begin(), env.end(), "LP_TEST_HELPERS_ONLY=1"), env.end());
  // A command with an environment of its own gets exactly that one.
  auto given = sh("echo \"${LP_TEST_HELPERS_ONLY-unset}\"");
  given.env = std::vector<std::string>{"LP_TEST_HELPERS_ONLY=given"};
  auto g = process::run(given, 20s);
  ASSERT_TRUE(g) << g.error().message;
  EXPECT_EQ(g->out, "given\n");
}

// A variable replaced for the helpers: they see this program's value, every program started from
// here the user's, and one the user never set stays unset there.
TEST(Process, VariablesReplacedForOwnHelpersComeBackAsTheUserHadThem) {
  ASSERT_EQ(::setenv("LP_TEST_REPLACED", "user", 1), 0);
  ::unsetenv("LP_TEST_REPLACED_UNSET");
  process::replace_for_own_helpers("LP_TEST_REPLACED", "ours");
  process::replace_for_own_helpers("LP_TEST_REPLACED_UNSET", "ours too");
  EXPECT_STREQ(std::getenv("LP_TEST_REPLACED"), "ours");
  EXPECT_STREQ(std::getenv("LP_TEST_REPLACED_UNSET"), "ours too");

  auto r = process::run(sh("echo \"${LP_TEST_REPLACED-unset} ${LP_TEST_REPLACED_UNSET-unset}\""), 20s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->out, "user unset\n");
  auto env = process::environment_for_children();
  EXPECT_EQ(std::count(env.begin(), env.end(), "LP_TEST_REPLACED=user"), 1);
  EXPECT_EQ(
      std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.starts_with("LP_TEST_REPLACED"); }), 1);
}

TEST(Process, InputOutputStatusEnvironmentAndFolder) {
  auto c = sh("tr a-z A-Z; echo \"$GREETING $(pwd)\" >&2; exit 7");
  c.input = std::string(1u << 20, 'a') + "\n";  // more than a pipe holds: written while output is read
  c.env = std::vector<std::string>{"GREETING=hello", "PATH=/usr/bin:/bin"};
  c.cwd = "/";
  auto r = process::run(c, 20s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 7);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out, std::string(1u << 20, 'A') + "\n");
  EXPECT_EQ(r->err, "hello /\n");

  auto quiet = process::run(sh("cat; echo done"), 20s);  // no input: the null device
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->success());
  EXPECT_EQ(quiet->out, "done\n");

  auto killed = process::run(sh("kill -9 $$"), 20s);
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_code, std::nullopt);
}

TEST(Process, OutputIsBounded) {
  auto c = sh("head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; echo last >&2");
  c.max_stdout = 1000;
  c.max_stderr = 10;
  auto r = process::run(c, 20s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, std::string(1000, 'o'));
  EXPECT_EQ(r->err, "eeeeelast\n");  // the end of standard error is kept
}

TEST(Process, StartFailures) {
  process::Command c;
  c.program = "/nonexistent/program";
  auto r = process::run(c, 5s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, process::Error::Kind::Spawn);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  c = sh("true");
  c.cwd = "/nonexistent/folder";
  EXPECT_FALSE(process::run(c, 5s));
}

TEST(Process, TheDeadlineKillsTheWholeGroup) {
  char tmpl[] = "/tmp/lp-process-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto c = sh("trap '' TERM HUP INT; sleep 300 & echo $! > " + dir + "/gc; echo $$ > " + dir + "/self; sleep 300");
  auto started = std::chrono::steady_clock::now();
  auto r = process::run(c, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, process::Error::Kind::Deadline);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  std::ifstream gc(dir + "/gc"), self(dir + "/self");
  pid_t gc_pid = 0, self_pid = 0;
  gc >> gc_pid;
  self >> self_pid;
  ASSERT_GT(gc_pid, 0);
  ASSERT_GT(self_pid, 0);
  EXPECT_TRUE(gone_soon(self_pid));
  EXPECT_TRUE(gone_soon(gc_pid));
  std::filesystem::remove_all(dir);
}

TEST(Process, TheRunEndsWithTheChildWhateverItLeavesHoldingItsOutput) {
  char tmpl[] = "/tmp/lp-process-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // The background sleep keeps standard output and error open after the shell has gone.
  auto c =
      sh("sleep 300 & echo $! > " + dir + "/gc; head -c 200000 /dev/zero | tr '\\0' x; echo; echo note >&2; exit 3");
  auto r = process::run(c, 30s);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_EQ(r->out, std::string(200000, 'x') + "\n");  // all the child wrote before its end
  EXPECT_EQ(r->err, "note\n");
  std::ifstream gc(dir + "/gc");
  pid_t gc_pid = 0;
  gc >> gc_pid;
  ASSERT_GT(gc_pid, 0);
  EXPECT_TRUE(gone_soon(gc_pid)) << "its group is ended with it";
  std::filesystem::remove_all(dir);
}

TEST(Process, AChildThatNeverReadsCannotHoldTheRun) {
  auto c = sh("exec sleep 300");
  c.input = std::string(8u << 20, 'x');
  auto started = std::chrono::steady_clock::now();
  auto r = process::run(c, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, process::Error::Kind::Deadline);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(Process, AChildThatQuitsWithoutReadingIsAWriteFailureNotASignal) {
  auto c = sh("exit 0");
  c.input = std::string(8u << 20, 'x');
  auto r = process::run(c, 10s);
  ASSERT_FALSE(r);  // and this test process is still alive: no SIGPIPE reached it
  EXPECT_EQ(r.error().kind, process::Error::Kind::Write);
  EXPECT_EQ(r.error().message, "Broken pipe (os error 32)");
}

}  // namespace
