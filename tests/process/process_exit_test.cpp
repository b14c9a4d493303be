// The program's exit: every run under way is ended with its whole group, and no run starts
// afterwards. A program of its own, as nothing may run in it after that.
#include <gtest/gtest.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/process/process.hpp"

namespace process = platform::process;
using namespace std::chrono_literals;

namespace {

// The state letter sits two characters after the closing parenthesis of the process name: in "42
// (sh) S" the parenthesis is at 6 and the state at 8. The search runs from the end because a name
// may itself contain parentheses. A zombie counts as gone, since it has ended and only waits to be
// reaped.
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z';
}

// Polls for about two seconds, as a killed process may take a moment to disappear.
bool gone_soon(pid_t pid) {
  for (int i = 0; i < 100 && !gone(pid); ++i) std::this_thread::sleep_for(20ms);
  return gone(pid);
}

// Retries for about ten seconds, because the file may be missing or still empty while the shell
// starts. Returns 0 if no pid turns up.
pid_t pid_in(const std::string& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(20ms);
  }
  return 0;
}

TEST(ProcessExit, EndingAllRunsEndsEveryGroupAndRefusesNewOnes) {
  char tmpl[] = "/tmp/lp-process-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  auto command = [&](const std::string& name) {
    process::Command c;
    c.program = "/bin/sh";
    // The ignored signals are inherited by the background sleep, so TERM, HUP or INT would end
    // neither process.
    c.args = {"-c", "trap '' TERM HUP INT; sleep 300 & echo $! > " + dir + "/" + name + "-gc; echo $$ > " + dir + "/" +
                        name + "; sleep 300"};
    return c;
  };
  auto first = std::async(std::launch::async, [&] { return process::run(command("a"), 120s); });
  auto second = std::async(std::launch::async, [&] { return process::run(command("b"), 120s); });
  // Waiting for all four pids ensures both groups are fully running before they are ended.
  const pid_t pids[] = {pid_in(dir + "/a"), pid_in(dir + "/a-gc"), pid_in(dir + "/b"), pid_in(dir + "/b-gc")};
  for (pid_t pid : pids) ASSERT_GT(pid, 0);

  process::end_all_runs();
  for (auto* run : {&first, &second}) {
    // Far shorter than the 120 s deadline, so a run that is ready by now was not ended by its own
    // timeout.
    ASSERT_EQ(run->wait_for(20s), std::future_status::ready);
    auto r = run->get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(r->exit_code) << "ended by a signal";
  }
  for (pid_t pid : pids) EXPECT_TRUE(gone_soon(pid)) << pid;

  auto later = process::run(command("c"), 5s);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, process::Error::Kind::Spawn);
  // The shell would have written this file, so its absence shows that nothing was started.
  EXPECT_FALSE(std::filesystem::exists(dir + "/c"));
  std::filesystem::remove_all(dir);
}

}  // namespace
