// Launch benchmark: the real application against a local dovecot whose INBOX holds 10,000
// generated messages, one password account. Measured from process start to the first page of the
// inbox painted (message rows in the DOM, reported by the page after the next frame), twice:
// without the cache folder (the rows come from the server) and with the cache folder a previous
// run left (the rows come from the first-screen data, then the server's answer is merged). Memory
// is the PSS of the process tree per kind of process, at the larger of two samples: when the rows
// are painted and two seconds later (read-ahead, the watcher's first refresh). Median of several
// runs of each, beside the bare WebKitGTK program of bench/startup run as often in the same
// invocation. Printed, never asserted.
//
// Run under a display and a D-Bus session with a keyring, e.g.
//   dbus-run-session -- scripts/with-desktop build/bench/launch/launch_bench [runs]
// LARKPOST_BENCH_MESSAGES sets another mailbox size.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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
    auto first = bench::tree_memory(getpid());
    // A second look once read-ahead and the watcher's first refresh have run.
    g_timeout_add(
        2000,
        [](gpointer data) -> gboolean {
          auto* at_paint = static_cast<bench::TreeMemory*>(data);
          auto later = bench::tree_memory(getpid());
          const auto& peak = later.pss_kib() > at_paint->pss_kib() ? later : *at_paint;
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

std::string once_command(const char* self, const std::filesystem::path& data, const std::filesystem::path& cache) {
  return "XDG_DATA_HOME=" + quoted(data.string()) + " XDG_CACHE_HOME=" + quoted(cache.string()) + " " + quoted(self) +
         " --once " + std::to_string(bench::now_ms());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(std::atof(argv[2]));
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "launch_bench needs a display and a session bus with a keyring "
                         "(run it under dbus-run-session -- scripts/with-desktop).\n");
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int count = 10000;
  if (const char* n = std::getenv("LARKPOST_BENCH_MESSAGES")) count = std::max(1, std::atoi(n));

  peers::Dovecot server;
  // Every third message is unread.
  bench::fill_inbox(server, count, [](int i) { return i % 3 != 0; });
  std::printf("dovecot INBOX: %d messages\n", count);

  auto made = bench::make_app_data("larkpost-launch", server, kAccountId);
  if (!made) return 1;
  std::filesystem::path base = *made;
  std::filesystem::path data = base / "data";

  // Alternate the three kinds, so a change in the machine's load touches them alike. Every run
  // without the cache starts from an empty cache folder; every run with it from a copy of the
  // cache the first run left.
  std::vector<bench::Sample> cold, warm, bare;
  std::filesystem::path seeded = base / "seeded-cache";
  for (int i = 0; i < runs; ++i) {
    auto cold_cache = base / ("cold" + std::to_string(i));
    std::filesystem::create_directories(cold_cache);
    for (const auto& s : bench::collect({once_command(argv[0], data, cold_cache)})) cold.push_back(s);
    if (i == 0) std::filesystem::copy(cold_cache, seeded, std::filesystem::copy_options::recursive);
    auto warm_cache = base / ("warm" + std::to_string(i));
    std::filesystem::copy(seeded, warm_cache, std::filesystem::copy_options::recursive);
    for (const auto& s : bench::collect({once_command(argv[0], data, warm_cache)})) warm.push_back(s);
    std::string bare_cmd = quoted(LARKPOST_BARE_WEBKIT) + " " + std::to_string(bench::now_ms());
    for (const auto& s : bench::collect({bare_cmd})) bare.push_back(s);
  }
  credentials::delete_entry(kAccountId);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);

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
  bench::print_summary("larkpost, no cache folder", "the inbox's rows painted", c);
  bench::print_summary("larkpost, cache folder", "the inbox's rows painted", w);
  bench::print_summary("bare WebKitGTK program", "its first message", b);
  std::printf("ratio to bare (time): without the cache %.2f (goal 1.3), with it %.2f (goal 1.2)\n", c.ms / b.ms,
              w.ms / b.ms);
  std::printf("tree PSS with the inbox open: %.1f MiB without the cache, %.1f MiB with it (goal under 250)\n",
              c.pss_mib, w.pss_mib);
  return 0;
}
