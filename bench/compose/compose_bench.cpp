// Compose-window benchmark: the real application against a local dovecot (one password account, a
// small INBOX). Once the main window has painted the inbox's rows and has had two seconds to settle,
// New Message is chosen the way the menu and its key chord choose it (the application's action), and
// the time is taken from that request to the composer painted (its editor in the DOM, reported by the
// page after the next frame). The window is then closed and, after a pause, the next one opened: the
// first compose window of a process and the later ones are reported apart. Beside them, the main
// window's start in the same processes: from process start to its first command and to the inbox's
// rows painted. Each process starts with an empty cache folder. Phases of an open, as medians from
// the request: the page's open command reaching the core, the compose document committed (its web
// process runs and the page is served), its page script run (DOMContentLoaded), the compose shell
// drawn (the window's own code loaded), the composer painted. Memory is the tree's PSS with the inbox
// open and with the first compose window open. Printed, never asserted.
//
// Run under a display and a D-Bus session with a keyring, e.g.
//   dbus-run-session -- scripts/with-desktop build/bench/compose/compose_bench [runs] [opens per run]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/router.hpp"
#include "app/run.hpp"
#include "app/windows.hpp"
#include "core/accounts.hpp"
#include "credentials/credentials.hpp"
#include "mailbox/account.hpp"
#include "mailbox/fill.hpp"
#include "peers/dovecot.hpp"
#include "platform/framework/native.hpp"
#include "startup/measure.hpp"

namespace {

namespace fw = platform::framework;

constexpr const char* kAccountId = "compose-bench-account";
constexpr const char* kMark = "bench_mark";

// Evaluated in every page of the program once its document exists. The main page reports its first
// message rows; a compose page reports its script run, its shell and its editor, each once, the
// editor after the frame that shows it. What a render drew before this script ran is reported at once.
constexpr const char* kWatch = R"JS(
(() => {
  if (window.__benchWatching) return;
  window.__benchWatching = true;
  const compose = new URLSearchParams(location.search).has("compose");
  const post = (stage) => window.webkit.messageHandlers.larkpost.postMessage({
    key: window.__LARKPOST__.key, cmd: "bench_mark", args: { stage } });
  const stages = compose
    ? [["compose-shell", ".composer.windowed", false], ["compose-painted", ".compose-editor", true]]
    : [["rows-painted", ".row-subject", true]];
  const sent = new Set();
  const check = () => {
    for (const [stage, selector, framed] of stages) {
      if (sent.has(stage) || !document.querySelector(selector)) continue;
      sent.add(stage);
      if (framed) requestAnimationFrame(() => setTimeout(() => post(stage), 0));
      else post(stage);
    }
    return sent.size === stages.length;
  };
  if (compose) {
    if (document.readyState === "loading")
      document.addEventListener("DOMContentLoaded", () => post("compose-script"), { once: true });
    else post("compose-script");
  }
  if (check()) return;
  new MutationObserver((_, observer) => { if (check()) observer.disconnect(); })
    .observe(document, { childList: true, subtree: true });
})();
)JS";

// One compose window's open, in ms from the request; negative for a mark not seen.
struct Open {
  double requested = 0;
  double command = -1, committed = -1, script = -1, shell = -1, painted = -1;
  long pss_kib = 0;
};

struct Child {
  double started = 0;
  double first_command = -1, rows = -1;
  long rows_pss_kib = 0;
  int opens_wanted = 3;
  std::vector<Open> opens;
  bool open_pending = false;
} g;

void finish(int status) {
  static bool done = false;
  if (done) return;
  done = true;
  std::printf("main %.1f %.1f %ld\n", g.first_command, g.rows, g.rows_pss_kib);
  for (const auto& o : g.opens)
    std::printf("open %.1f %.1f %.1f %.1f %.1f %ld\n", o.command, o.committed, o.script, o.shell, o.painted, o.pss_kib);
  std::fflush(stdout);
  fw::post_main([status] {
    if (status != 0) std::fprintf(stderr, "compose_bench: a run did not reach its marks\n");
    fw::App::get().quit();
  });
}

double since_request() { return bench::now_ms() - g.opens.back().requested; }

void request_compose() {
  g.opens.push_back(Open{bench::now_ms()});
  g.open_pending = true;
  g_action_group_activate_action(G_ACTION_GROUP(fw::gtk_application()), "new-message", nullptr);
}

gboolean on_load_changed(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 2) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!WEBKIT_IS_WEB_VIEW(object) || g_value_get_enum(&params[1]) != WEBKIT_LOAD_COMMITTED) return TRUE;
  WebKitWebView* view = WEBKIT_WEB_VIEW(object);
  const char* uri = webkit_web_view_get_uri(view);
  if (g.open_pending && uri && std::strstr(uri, "compose=") && g.opens.back().committed < 0)
    g.opens.back().committed = since_request();
  webkit_web_view_evaluate_javascript(view, kWatch, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  return TRUE;
}

void watch_every_page() {
  gpointer klass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  if (signal != 0) g_signal_add_emission_hook(signal, 0, on_load_changed, nullptr, nullptr);
  g_type_class_unref(klass);
}

// After a mark, the next step runs on the main loop, out of the command's own call.
void later(unsigned ms, void (*step)()) {
  struct Step {
    void (*run)();
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        static_cast<Step*>(data)->run();
        return G_SOURCE_REMOVE;
      },
      new Step{step}, [](gpointer data) { delete static_cast<Step*>(data); });
}

void close_compose_windows() {
  for (const auto& w : fw::App::get().windows())
    if (w->label().starts_with("compose-")) w->destroy();
}

void next_open() {
  close_compose_windows();
  if (static_cast<int>(g.opens.size()) >= g.opens_wanted) {
    finish(0);
    return;
  }
  later(1000, request_compose);
}

void on_mark(const std::string& stage, const std::string& window) {
  if (stage == "rows-painted") {
    if (g.rows >= 0) return;
    g.rows = bench::now_ms() - g.started;
    g.rows_pss_kib = bench::tree_memory(getpid()).pss_kib();
    // Read-ahead and the watcher's first refresh run in the first seconds; a user opens a compose
    // window after that.
    later(2000, request_compose);
    return;
  }
  if (!g.open_pending || !window.starts_with("compose-")) return;
  Open& o = g.opens.back();
  double t = since_request();
  if (stage == "compose-script" && o.script < 0)
    o.script = t;
  else if (stage == "compose-shell" && o.shell < 0)
    o.shell = t;
  else if (stage == "compose-painted" && o.painted < 0) {
    o.painted = t;
    g.open_pending = false;
    if (g.opens.size() == 1) o.pss_kib = bench::tree_memory(getpid()).pss_kib();
    later(300, next_open);
  }
}

int run_once(double started, int opens) {
  g.started = started;
  g.opens_wanted = opens;
  fw::App::set_window_event_handler(app::on_window_event);
  fw::App::set_first_instance_hook(app::begin_first_screen);
  fw::App::set_setup_hook([](fw::App& app) {
    watch_every_page();
    return app::setup(app);
  });
  fw::App::observe_commands([](const std::string&) {
    if (g.first_command < 0) g.first_command = bench::now_ms() - g.started;
  });
  fw::App::set_invoke_handler([](fw::Invoke& call) {
    if (call.name == "open_compose_window" && g.open_pending && g.opens.back().command < 0)
      g.opens.back().command = since_request();
    if (call.name != kMark) return app::invoke_handler(call);
    call.reply.ok(nullptr);
    auto stage = call.args.find("stage");
    if (stage != call.args.end() && stage->is_string()) on_mark(stage->get<std::string>(), call.window);
    return true;
  });
  // A run that stalls still ends, with what it has.
  g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        finish(1);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  auto built = fw::App::build(app::app_config());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return fw::App::get().run(app::on_run_event);
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

struct Figures {
  std::vector<double> first_command, rows, first_open, later_open;
  std::vector<double> command, committed, script, shell, painted;  // every open
  std::vector<double> rows_pss, compose_pss;                       // MiB
};

void read_run(FILE* in, Figures& f) {
  char line[512];
  int open_index = 0;
  while (std::fgets(line, sizeof line, in)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "main") {
      double cmd = -1, rows = -1;
      long pss = 0;
      if (!(words >> cmd >> rows >> pss)) continue;
      if (cmd >= 0) f.first_command.push_back(cmd);
      if (rows >= 0) {
        f.rows.push_back(rows);
        f.rows_pss.push_back(pss / 1024.0);
      }
    } else if (kind == "open") {
      Open o;
      if (!(words >> o.command >> o.committed >> o.script >> o.shell >> o.painted >> o.pss_kib)) continue;
      if (o.painted < 0) continue;
      (open_index++ == 0 ? f.first_open : f.later_open).push_back(o.painted);
      if (o.pss_kib > 0) f.compose_pss.push_back(o.pss_kib / 1024.0);
      auto keep = [](std::vector<double>& to, double v) {
        if (v >= 0) to.push_back(v);
      };
      keep(f.command, o.command);
      keep(f.committed, o.committed);
      keep(f.script, o.script);
      keep(f.shell, o.shell);
      keep(f.painted, o.painted);
    }
  }
}

void print_times(const char* what, const char* stop, const std::vector<double>& ms) {
  if (ms.empty()) {
    std::printf("%-30s no run reached %s\n", what, stop);
    return;
  }
  std::printf("%-30s %zu runs, median %7.1f ms to %s (min %.1f, max %.1f)\n", what, ms.size(), bench::median_of(ms),
              stop, *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0)
    return run_once(std::atof(argv[2]), std::max(1, std::atoi(argv[3])));
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr,
                 "compose_bench needs a display and a session bus with a keyring "
                 "(run it under dbus-run-session -- scripts/with-desktop).\n");
    return 1;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  int opens = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

  peers::Dovecot server;
  bench::fill_inbox(server, 200, [](int i) { return i % 3 != 0; });

  auto made = bench::make_app_data("larkpost-compose", server, kAccountId);
  if (!made) return 1;
  std::filesystem::path base = *made;
  std::filesystem::path data = base / "data";

  Figures f;
  for (int i = 0; i < runs; ++i) {
    auto cache = base / ("cache" + std::to_string(i));
    std::filesystem::create_directories(cache);
    std::string cmd = "XDG_DATA_HOME=" + quoted(data.string()) + " XDG_CACHE_HOME=" + quoted(cache.string()) + " " +
                      quoted(argv[0]) + " --once " + std::to_string(bench::now_ms()) + " " + std::to_string(opens);
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) continue;
    read_run(p, f);
    pclose(p);
  }
  credentials::delete_entry(kAccountId);
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);

  std::printf("renderer: %s\n", bench::has_render_node() ? "WebKit's default (a GPU render node exists)"
                                                         : "DMABuf renderer off (no GPU render node)");
  print_times("main window start", "its first command", f.first_command);
  print_times("main window start", "the inbox's rows painted", f.rows);
  print_times("compose, first of a process", "the composer painted", f.first_open);
  print_times("compose, later ones", "the composer painted", f.later_open);
  auto med = [](const std::vector<double>& v) { return v.empty() ? -1.0 : bench::median_of(v); };
  std::printf(
      "compose phases, medians of every open in ms from the request: open command %.1f, document committed "
      "%.1f, page script run %.1f, compose shell %.1f, composer painted %.1f\n",
      med(f.command), med(f.committed), med(f.script), med(f.shell), med(f.painted));
  std::printf("tree PSS (medians): %.1f MiB with the inbox open, %.1f MiB with a compose window open too\n",
              med(f.rows_pss), med(f.compose_pss));
  return f.first_open.empty() ? 1 : 0;
}
