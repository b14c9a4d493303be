// Start-up benchmark: time from process start to the first command the page of the main window
// sends (its first script has run by then), and the peak memory of the whole process tree (the
// core and its WebKit processes) at that moment. Median of several runs, each in a fresh process
// with empty data and cache folders. Printed, never asserted.
//
// Run under a display and a D-Bus session, e.g.
//   dbus-run-session -- scripts/with-desktop build/bench/startup/startup_bench [runs]
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/router.hpp"
#include "lib/run.hpp"

namespace {

double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Peak resident memory (VmHWM) of a process, in KiB.
long peak_kib(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

int parent_of(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), {});
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  char state;
  int ppid = -1;
  rest >> state >> ppid;
  return ppid;
}

// The sum of the peaks of this process and all its descendants.
long tree_peak_kib(int root) {
  std::vector<int> pids;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d))
      if (int pid = std::atoi(e->d_name); pid > 0) pids.push_back(pid);
    closedir(d);
  }
  long total = 0;
  for (int pid : pids) {
    for (int p = pid; p > 1; p = parent_of(p)) {
      if (p == root) {
        total += peak_kib(pid);
        break;
      }
    }
  }
  return total;
}

int run_once(double started_ms) {
  static double started = started_ms;
  platform::framework::App::set_window_event_handler(lib::on_window_event);
  platform::framework::App::set_setup_hook(lib::setup);
  platform::framework::App::set_invoke_handler([](platform::framework::Invoke& call) {
    static bool first = true;
    if (first) {
      first = false;
      double elapsed = now_ms() - started;
      std::printf("%.1f %ld\n", elapsed, tree_peak_kib(getpid()));
      std::fflush(stdout);
      platform::framework::post_main([] { platform::framework::App::get().quit(); });
    }
    return lib::invoke_handler(call);
  });
  auto built = platform::framework::App::build(lib::app_config());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return platform::framework::App::get().run(lib::on_run_event);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(std::atof(argv[2]));
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs a display (run it under scripts/with-desktop).\n");
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  std::vector<double> times;
  std::vector<long> peaks;
  char tmpl[] = "/tmp/larkpost-bench-XXXXXX";
  const char* base = mkdtemp(tmpl);
  if (!base) return 1;
  for (int i = 0; i < runs; ++i) {
    std::string dir = std::string(base) + "/run" + std::to_string(i);
    std::string mk = "mkdir -p '" + dir + "/data' '" + dir + "/cache'";
    if (std::system(mk.c_str()) != 0) return 1;
    std::string cmd = "XDG_DATA_HOME=" + dir + "/data XDG_CACHE_HOME=" + dir + "/cache '" + argv[0] + "' --once " +
                      std::to_string(now_ms());
    FILE* p = popen(cmd.c_str(), "r");
    double ms = 0;
    long kib = 0;
    if (p && std::fscanf(p, "%lf %ld", &ms, &kib) == 2) {
      times.push_back(ms);
      peaks.push_back(kib);
    }
    if (p) pclose(p);
  }
  std::string rm = std::string("rm -rf '") + base + "'";
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", base);
  if (times.empty()) {
    std::fprintf(stderr, "no run reached the first script\n");
    return 1;
  }
  std::sort(times.begin(), times.end());
  std::sort(peaks.begin(), peaks.end());
  std::printf("startup: %zu runs, median %.1f ms to the first script (min %.1f, max %.1f)\n", times.size(),
              times[times.size() / 2], times.front(), times.back());
  std::printf("memory: median peak of the process tree %.1f MiB (min %.1f, max %.1f)\n",
              peaks[peaks.size() / 2] / 1024.0, peaks.front() / 1024.0, peaks.back() / 1024.0);
  return 0;
}
