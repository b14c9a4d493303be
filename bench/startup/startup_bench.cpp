// Start-up benchmark: time from process start to the first command the page of the main window
// sends (its first script has run and React has committed its first render by then), and the
// memory of the whole process tree (the core and its WebKit processes) at that moment, as PSS per
// kind of process beside the summed RSS peaks. In the same invocation the bare WebKitGTK program
// (bare_webkit: one window, one web view, a tiny page whose first script posts a message) runs as
// often, with the same renderer choice, and the ratios of ours to that floor are printed. Median
// of several runs, each in a fresh process with empty data and cache folders. Printed, never
// asserted. Each round also starts the application once with WebKit's web process sandbox forced
// off (WebKit's own WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS), to show what the sandbox costs.
//
// Run under a display and a D-Bus session, e.g.
//   dbus-run-session -- scripts/with-desktop build/bench/startup/startup_bench [runs]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/router.hpp"
#include "app/run.hpp"
#include "app/windows.hpp"
#include "startup/measure.hpp"

namespace {

int run_once(double started) {
  static double start_ms = started;
  platform::framework::App::set_window_event_handler(app::on_window_event);
  platform::framework::App::set_first_instance_hook(app::begin_first_screen);
  platform::framework::App::set_setup_hook(app::setup);
  // Every command counts, the window's own included, which the application's handler never sees.
  platform::framework::App::observe_commands([](const std::string&) {
    static bool first = true;
    if (!first) return;
    first = false;
    double elapsed = bench::now_ms() - start_ms;
    std::string line = bench::memory_line(elapsed, bench::tree_memory(getpid(), true));
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    platform::framework::post_main([] { platform::framework::App::get().quit(); });
  });
  platform::framework::App::set_invoke_handler(app::invoke_handler);
  auto built = platform::framework::App::build(app::app_config());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return platform::framework::App::get().run(app::on_run_event);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(std::atof(argv[2]));
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "startup_bench needs a display (run it under scripts/with-desktop).\n");
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/larkpost-bench-XXXXXX";
  const char* base = mkdtemp(tmpl);
  if (!base) return 1;
  std::vector<bench::Sample> ours, unsandboxed, bare;
  // Alternate the programs, so a change in the machine's load touches all alike; the two runs of
  // ours swap places every round, so neither always finds the other's files warm.
  auto run_ours = [&](int i, bool sandbox) -> bool {
    std::string dir = std::string(base) + "/run" + std::to_string(i) + (sandbox ? "" : "-open");
    std::string mk = "mkdir -p " + quoted(dir + "/data") + " " + quoted(dir + "/cache");
    if (std::system(mk.c_str()) != 0) return false;
    std::string cmd = std::string(sandbox ? "" : "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 ") +
                      "XDG_DATA_HOME=" + quoted(dir + "/data") + " XDG_CACHE_HOME=" + quoted(dir + "/cache") + " " +
                      quoted(argv[0]) + " --once " + std::to_string(bench::now_ms());
    for (const auto& s : bench::collect({cmd})) (sandbox ? ours : unsandboxed).push_back(s);
    return true;
  };
  for (int i = 0; i < runs; ++i) {
    if (!run_ours(i, i % 2 == 0) || !run_ours(i, i % 2 != 0)) return 1;
    std::string bare_cmd = quoted(LARKPOST_BARE_WEBKIT) + " " + std::to_string(bench::now_ms());
    for (const auto& s : bench::collect({bare_cmd})) bare.push_back(s);
  }
  std::string rm = "rm -rf " + quoted(base);
  if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", base);
  if (ours.empty()) {
    std::fprintf(stderr, "no run reached the first command\n");
    return 1;
  }
  std::printf("renderer: %s\n", bench::has_render_node() ? "WebKit's default (a GPU render node exists)"
                                                         : "DMABuf renderer off (no GPU render node)");
  auto a = bench::summarise(ours);
  bench::print_summary("larkpost", "the first command", a);
  if (!unsandboxed.empty()) {
    auto u = bench::summarise(unsandboxed);
    bench::print_summary("larkpost, sandbox forced off", "the first command", u);
    std::printf("sandbox cost: time %+.1f ms, PSS %+.1f MiB (medians)\n", a.ms - u.ms, a.pss_mib - u.pss_mib);
    // The two runs of a round met the same load: their differences are steadier than the medians.
    if (ours.size() == unsandboxed.size()) {
      std::vector<double> diffs;
      for (std::size_t i = 0; i < ours.size(); ++i) diffs.push_back(ours[i].ms - unsandboxed[i].ms);
      std::printf("sandbox cost per round: time median %+.1f ms\n", bench::median_of(diffs));
    }
  }
  if (bare.empty()) {
    std::fprintf(stderr, "the bare program reached no first message\n");
    return 1;
  }
  auto b = bench::summarise(bare);
  bench::print_summary("bare WebKitGTK program", "its first message", b);
  std::printf("ratio (ours / bare): time %.2f (goal 1.15), PSS %.2f (goal 1.15), distinct pages %.2f\n", a.ms / b.ms,
              a.pss_mib / b.pss_mib, b.distinct_mib > 0 ? a.distinct_mib / b.distinct_mib : 0.0);
  return 0;
}
