// Launch benchmark: the real application against a local dovecot whose INBOX holds generated
// messages (10,000 unless the command line says 1,000 or 100,000 or another size), one password
// account. Measured from process start to the first page of the inbox painted (message rows in the
// DOM, reported by the page after the next frame), in two kinds: without a cache folder (every such
// run starts from its own fresh data folder, holding only the account, and its own empty cache
// folder: the rows come from the server), and with the data and cache folders a first run left
// (copied afresh for every run: the rows come from the first-screen data, then the server's answer
// is merged). Memory is the PSS of the process tree per kind of process and the tree's distinct
// physical pages, at the larger of two samples: when the rows are painted and two seconds later
// (read-ahead, the watcher's first refresh). The bare WebKitGTK program of bench/startup runs as
// often in the same invocation; the three kinds take turns run by run, each round starting with
// another kind, so a change in the machine's load touches them alike. Medians with quartiles and
// extremes per kind, printed, never asserted.
//
// Run under a display and a D-Bus session with a keyring, e.g.
//   dbus-run-session -- scripts/with-desktop build/bench/launch/launch_bench [runs] [--messages N]
// LARKPOST_BENCH_MESSAGES also sets the mailbox size.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "credentials/credentials.hpp"
#include "core/accounts.hpp"
#include "app/router.hpp"
#include "app/run.hpp"
#include "app/windows.hpp"
#include "mailbox/account.hpp"
#include "mailbox/fill.hpp"
#include "peers/dovecot.hpp"
#include "platform/framework/native.hpp"
#include "startup/measure.hpp"

namespace {

namespace fw = platform::framework;

constexpr const char* kAccountId = "launch-bench-account";
constexpr const char* kRowsPainted = "bench_rows_painted";

// Evaluated in the page once its document exists: reports the first message rows after the frame
// that shows them. Rows already there (a render that beat this script) are reported at once.
constexpr const char* kRowWatch = R"JS(
(() => {
  if (window.__benchWatching) return;
  window.__benchWatching = true;
  let sent = false;
  const report = () => {
    if (sent || !document.querySelector(".row-subject")) return false;
    sent = true;
    requestAnimationFrame(() => setTimeout(() => window.webkit.messageHandlers.larkpost.postMessage({
      key: window.__LARKPOST__.key, cmd: "bench_rows_painted",
      args: { rows: document.querySelectorAll(".row-subject").length } }), 0));
    return true;
  };
  if (report()) return;
  new MutationObserver((_, observer) => { if (report()) observer.disconnect(); })
    .observe(document, { childList: true, subtree: true });
})();
)JS";

double g_started = 0;
double g_painted = 0;

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  webkit_web_view_evaluate_javascript(view, kRowWatch, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int run_once(double started) {
  g_started = started;
  fw::App::set_window_event_handler(app::on_window_event);
  fw::App::set_setup_hook([](fw::App& app) {
    auto done = app::setup(app);
    if (auto main = app.window("main"))
      g_signal_connect(fw::native_web_view(*main), "load-changed", G_CALLBACK(on_load_changed), nullptr);
    return done;
  });
  fw::App::set_invoke_handler([](fw::Invoke& call) {
    if (call.name != kRowsPainted) return app::invoke_handler(call);
    call.reply.ok(nullptr);
    if (g_painted > 0) return true;
    g_painted = bench::now_ms() - g_started;
    auto first = bench::tree_memory(getpid(), true);
    // A second look once read-ahead and the watcher's first refresh have run.
    g_timeout_add(
        2000,
        [](gpointer data) -> gboolean {
          auto* at_paint = static_cast<bench::TreeMemory*>(data);
          auto later = bench::tree_memory(getpid(), true);
          auto peak = later.pss_kib() > at_paint->pss_kib() ? later : *at_paint;
          // The distinct pages peak on their own: the larger of the two samples too.
          if (at_paint->distinct_kib > later.distinct_kib) {
            peak.distinct_kib = at_paint->distinct_kib;
            peak.distinct_by_frame = at_paint->distinct_by_frame;
          } else {
            peak.distinct_kib = later.distinct_kib;
            peak.distinct_by_frame = later.distinct_by_frame;
          }
          std::string line = bench::memory_line(g_painted, peak);
          std::fputs(line.c_str(), stdout);
          std::fflush(stdout);
          delete at_paint;
          fw::App::get().quit();
          return G_SOURCE_REMOVE;
        },
        new bench::TreeMemory(first));
    return true;
  });
  auto built = fw::App::build(app::app_config());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return fw::App::get().run(app::on_run_event);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A run that never reaches its mark is ended rather than waited for.
constexpr const char* kRunLimit = "timeout -k 5 240 ";

std::string once_command(const char* self, const std::filesystem::path& data, const std::filesystem::path& cache) {
  return std::string(kRunLimit) + "env XDG_DATA_HOME=" + quoted(data.string()) + " XDG_CACHE_HOME=" +
         quoted(cache.string()) + " " + quoted(self) + " --once " + std::to_string(bench::now_ms());
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int usage() {
  std::fprintf(stderr, "usage: launch_bench [runs] [--messages N]   (N: e.g. 1000, 10000 or 100000)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(std::atof(argv[2]));
  int runs = 5;
  int count = 10000;
  if (const char* n = std::getenv("LARKPOST_BENCH_MESSAGES")) count = std::max(1, std::atoi(n));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc) count = std::atoi(argv[++i]);
    else if (std::isdigit(static_cast<unsigned char>(argv[i][0]))) runs = std::atoi(argv[i]);
    else return usage();
  }
  if (runs < 1 || count < 1) return usage();
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "launch_bench needs a display and a session bus with a keyring "
                         "(run it under dbus-run-session -- scripts/with-desktop).\n");
    return 1;
  }

  peers::Dovecot server;
  // Every third message is unread.
  const double fill_start = bench::now_ms();
  bench::fill_inbox(server, count, [](int i) { return i % 3 != 0; });
  std::printf("dovecot INBOX: %d messages (filled in %.1f s)\n", count, (bench::now_ms() - fill_start) / 1000);
  std::printf("load average before the runs: %s\n", load_average().c_str());
  std::fflush(stdout);

  auto made = bench::make_app_data("larkpost-launch", server, kAccountId);
  if (!made) return 1;
  namespace fs = std::filesystem;
  const fs::path base = *made;
  // The data folder as the account was added, which no run touches: every run gets a copy.
  const fs::path pristine = base / "data";
  const fs::path seeded = base / "seeded";

  std::vector<bench::Sample> cold, warm, bare;
  auto run_cold = [&](int i) {
    const fs::path dir = base / ("cold" + std::to_string(i));
    fs::create_directories(dir / "cache");
    fs::copy(pristine, dir / "data", fs::copy_options::recursive);
    for (const auto& s : bench::collect({once_command(argv[0], dir / "data", dir / "cache")})) cold.push_back(s);
    // The first run without the cache leaves what every run with it starts from.
    if (!fs::exists(seeded)) fs::rename(dir, seeded);
    else fs::remove_all(dir);
  };
  auto run_warm = [&](int i) {
    if (!fs::exists(seeded)) return;
    const fs::path dir = base / ("warm" + std::to_string(i));
    fs::copy(seeded, dir, fs::copy_options::recursive);
    for (const auto& s : bench::collect({once_command(argv[0], dir / "data", dir / "cache")})) warm.push_back(s);
    fs::remove_all(dir);
  };
  auto run_bare = [&](int) {
    std::string cmd = kRunLimit + quoted(LARKPOST_BARE_WEBKIT) + " " + std::to_string(bench::now_ms());
    for (const auto& s : bench::collect({cmd})) bare.push_back(s);
  };
  // Round i starts with kind i % 3: no kind always follows the same other one. The first round
  // starts without the cache, which makes the folders the runs with it copy.
  const std::vector<std::function<void(int)>> kinds = {run_cold, run_warm, run_bare};
  for (int i = 0; i < runs; ++i)
    for (int k = 0; k < 3; ++k) kinds[(i + k) % 3](i);
  credentials::delete_entry(kAccountId);
  std::error_code ignored;
  fs::remove_all(base, ignored);

  std::printf("load average after the runs: %s\n", load_average().c_str());
  std::printf("renderer: %s\n", bench::has_render_node() ? "WebKit's default (a GPU render node exists)"
                                                          : "DMABuf renderer off (no GPU render node)");
  if (bare.empty() || cold.empty() || warm.empty()) {
    std::fprintf(stderr, "runs reached their mark: %zu without the cache, %zu with it, %zu bare\n", cold.size(),
                 warm.size(), bare.size());
    return 1;
  }
  auto c = bench::summarise(cold);
  auto w = bench::summarise(warm);
  auto b = bench::summarise(bare);
  std::printf("inbox of %d messages; %d rounds\n", count, runs);
  bench::print_summary("larkpost, no cache folder", "the inbox's rows painted", c);
  bench::print_summary("larkpost, cache folder", "the inbox's rows painted", w);
  bench::print_summary("bare WebKitGTK program", "its first message", b);
  std::printf("ratio to bare (medians, time): without the cache %.2f (goal 1.3), with it %.2f (goal 1.2)\n",
              c.ms / b.ms, w.ms / b.ms);
  std::printf("tree PSS with the inbox open: %.1f MiB without the cache, %.1f MiB with it (goal under 250)\n",
              c.pss_mib, w.pss_mib);
  std::printf("tree distinct pages with the inbox open: %.1f MiB without the cache, %.1f MiB with it, bare %.1f MiB\n",
              c.distinct_mib, w.distinct_mib, b.distinct_mib);
  return 0;
}
