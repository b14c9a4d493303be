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
// often in the same invocation, timed to its first frame painted, told as the rows are (the next
// animation frame, then a task), and once the runs of ours have said where the rows are, also to
// its first frame on the screen there (its page is then coloured, so its frame shows apart from
// the blank view), for the screen figures of ours to compare like with like. The three kinds take
// turns run by run, each round starting with another kind, so a change in the machine's load
// touches them alike. Medians with quartiles and extremes per kind, printed, never asserted.
//
// Run under a display and a D-Bus session with a keyring, e.g.
//   dbus-run-session -- scripts/with-desktop build/bench/launch/launch_bench [runs] [--messages N]
// LARKPOST_BENCH_MESSAGES also sets the mailbox size. LARKPOST_BENCH_DUMP=FOLDER keeps every
// process's smaps and status of each run's second sample there (startup/measure.hpp), the bare
// program's at its sample, to break the figures down.
//
// With --frame, only launches with the cache folder run (with --no-cache, only launches without
// it), and each prints where the page's time went from its navigation to the painted rows: the
// request for the page and its answer, the rows seen in the document (from the first-screen copy,
// or React's first render and commit when there is none; the script's part split into the entry
// script's start, its asking for the main chunk, and that chunk fetched and run up to the
// interface's own first line), the wait for the frame, and the frame
// itself (style, layout and paint), read from the page's own clock, and how long the core's main thread was at work while the document came in
// and over the whole page load (it answers the page's requests, so its work holds the page back).
// --frame=forced asks for the style and the layout right after the rows are seen, which splits
// the frame into its style, its layout and the rest (paint) at the price of doing the style and
// layout outside the frame. --against OTHER_LAUNCH_BENCH (once or more) takes turns with
// another build's program, run by run, so builds compare under the same load. LARKPOST_BENCH_CSS
// names a style sheet added to the page, to try a change of the styles without a build (a
// wrapper script that sets it and runs this program can be one of the others).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/router.hpp"
#include "app/run.hpp"
#include "app/windows.hpp"
#include "core/accounts.hpp"
#include "credentials/credentials.hpp"
#include "launch/screen_watch.hpp"
#include "mailbox/account.hpp"
#include "mailbox/fill.hpp"
#include "peers/dovecot.hpp"
#include "platform/framework/native.hpp"
#include "startup/measure.hpp"

namespace {

namespace fw = platform::framework;

constexpr const char* kAccountId = "launch-bench-account";
constexpr const char* kRowsPainted = "bench_rows_painted";
constexpr const char* kInterfacePainted = "bench_interface_painted";

// Runs in the page before its own scripts: reports the first message rows after the frame that
// shows them, with the times (page clock, ms) of what led there. FORCED (set before this text)
// asks for the style and then the layout as soon as the rows are seen, to time them apart.
constexpr const char* kRowWatch = R"JS(
(() => {
  if (window.__benchWatching) return;
  window.__benchWatching = true;
  const at = {};
  let sent = false;
  const mark = (name) => performance.getEntriesByName(name)[0]?.startTime ?? -1;
  const report = () => {
    if (sent || !document.querySelector(".row-subject")) return false;
    sent = true;
    at.committed = performance.now();
    if (FORCED) {
      getComputedStyle(document.documentElement).color;
      at.style = performance.now();
      void document.documentElement.offsetHeight;
      at.layout = performance.now();
    }
    requestAnimationFrame(() => {
      at.frame = performance.now();
      setTimeout(() => {
        at.painted = performance.now();
        const page = performance.getEntriesByType("navigation")[0];
        const all = document.getElementsByTagName("*");
        let svg = 0;
        for (const el of all) if (el.namespaceURI === "http://www.w3.org/2000/svg") svg++;
        window.webkit.messageHandlers.larkpost.postMessage({
          key: window.__LARKPOST__.key, cmd: "bench_rows_painted",
          args: {
            rows: document.querySelectorAll(".row-subject").length,
            nodes: all.length, svg,
            request: page ? page.requestStart : -1, response: page ? page.responseStart : -1,
            document: page ? page.responseEnd : -1,
            entry: mark("larkpost:entry"), asked: mark("larkpost:main-asked"), script: mark("larkpost:main-script"), render: mark("larkpost:first-render"),
            commit: mark("larkpost:first-commit"), origin: performance.timeOrigin,
            list: (() => {
              const r = document.querySelector(".list-scroll")?.getBoundingClientRect();
              return r ? [r.left, r.top, r.width, r.height].map((v) => Math.round(v * devicePixelRatio)) : null;
            })(),
            ...at,
          } });
      }, 0);
    });
    return true;
  };
  // The interface's own rows, once no copy is left: the frame after React drew them.
  let tookOver = false;
  const interfaceRows = () => {
    if (tookOver || document.querySelector("[data-first-screen-copy]") || !document.querySelector("#root > [data-window] .row-subject")) return false;
    tookOver = true;
    requestAnimationFrame(() => setTimeout(() => {
      window.webkit.messageHandlers.larkpost.postMessage({ key: window.__LARKPOST__.key, cmd: "bench_interface_painted", args: {} });
    }, 0));
    return true;
  };
  new MutationObserver((_, observer) => { if (interfaceRows()) observer.disconnect(); })
    .observe(document, { childList: true, subtree: true });
  if (report()) return;
  // The page's script runs before DOMContentLoaded, and WebKit brings the style (and, with the load
  // event, the layout) up to date right after that event: whichever of the two comes first sees
  // the rows before the browser has done anything with them.
  document.addEventListener("DOMContentLoaded", report, { capture: true, once: true });
  new MutationObserver((_, observer) => { if (report()) observer.disconnect(); })
    .observe(document, { childList: true, subtree: true });
})();
)JS";

// What --frame asks of each run: nothing, the plain breakdown, or the forced one.
enum class Frame { off, plain, forced };

Frame frame_mode() {
  const char* v = std::getenv("LARKPOST_BENCH_FRAME");
  if (!v || !*v) return Frame::off;
  return std::strcmp(v, "forced") == 0 ? Frame::forced : Frame::plain;
}

double g_started = 0;
double g_painted = 0;

double number_in(const fw::Json& args, const char* name) {
  auto it = args.find(name);
  return it != args.end() && it->is_number() ? it->get<double>() : -1;
}

// The core's main thread, timed from outside its work: every stretch between two polls of its
// main loop is work (GTK, WebKit's side of the page, our own handlers), kept when longer than 1 ms.
// The page asks this thread for its document, its files and WebKit's decisions on them, so a
// stretch of work there holds the page back.
struct Busy {
  double from, to;  // bench::now_ms()
};
std::vector<Busy> g_busy;
GPollFunc g_poll = nullptr;
double g_polled = 0;

gint timed_poll(GPollFD* fds, guint count, gint timeout) {
  const double before = bench::now_ms();
  if (g_polled > 0 && before - g_polled > 1) g_busy.push_back({g_polled, before});
  gint ready = g_poll(fds, count, timeout);
  g_polled = bench::now_ms();
  return ready;
}

void time_main_thread() {
  g_busy.reserve(4096);
  g_poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, timed_poll);
}

// How long the main thread worked between two times (bench::now_ms()), the dispatch still running
// included.
double busy_between(double from, double to) {
  double sum = 0;
  auto add = [&](double a, double b) { sum += std::max(0.0, std::min(b, to) - std::max(a, from)); };
  for (const auto& b : g_busy) add(b.from, b.to);
  if (g_polled > 0) add(g_polled, bench::now_ms());
  return sum;
}

// The page's times are ms since its navigation began, which performance.timeOrigin gives on the
// wall clock: moved onto bench::now_ms(), and the core's work added in the page's terms.
void add_core_busy(fw::Json& args) {
  const double origin = number_in(args, "origin");
  if (origin <= 0) return;
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double navigation = origin - (wall - bench::now_ms());
  auto at = [&](const char* name) { return navigation + number_in(args, name); };
  args["core_document"] = busy_between(at("response"), at("document"));
  args["core_page"] = busy_between(navigation, at("painted"));
}

// The watch goes in before the page's own scripts, so no render can beat it.
void add_row_watch(WebKitWebView* view) {
  std::string script =
      std::string("const FORCED = ") + (frame_mode() == Frame::forced ? "true" : "false") + ";" + kRowWatch;
  WebKitUserScript* watch = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_add_script(content, watch);
  webkit_user_script_unref(watch);
  // A style sheet to try a change of the page's styles on without a build.
  if (const char* path = std::getenv("LARKPOST_BENCH_CSS"); path && *path) {
    std::ifstream in(path);
    std::string sheet((std::istreambuf_iterator<char>(in)), {});
    WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_STYLE_LEVEL_AUTHOR, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
  }
}

// One line of the frame's breakdown: "frame <name>=<value> ...", times in ms of the page's clock.
std::string frame_line(const fw::Json& args) {
  std::string line = "frame";
  for (const char* name :
       {"launch", "rows", "nodes", "svg", "request", "response", "document", "entry", "asked", "script", "render",
        "commit", "committed", "style", "layout", "frame", "painted", "core_document", "core_page"}) {
    char part[64];
    std::snprintf(part, sizeof part, " %s=%.1f", name, number_in(args, name));
    line += part;
  }
  return line + "\n";
}

// ---- what the screen shows ----
// The rows are painted for a user only when they show in the colours the interface then keeps: a
// thread of its own grabs the screen where the list's first rows are (from the X server, as a
// user would see them) every few milliseconds from the process's start and notes when that part
// changed, with a hash of its pixels. The last grab is the interface's own frame; the first grab
// equal to it is the first frame with the rows in their final colours: the window's picture of the
// last run's screen, shown before the web process is up, counts as such only when its pixels are
// the interface's own, and otherwise only as a frame of any kind. Where the rows are is what
// an earlier run's page said (LARKPOST_BENCH_ROWS_FILE: "x y width height" on the screen), so the
// first run of a kind has no screen figures.
constexpr int kRowsBand = 480;  // px of the list from its top: the first rows

std::optional<bench::ScreenRect> read_rows_rect() {
  const char* file = std::getenv("LARKPOST_BENCH_ROWS_FILE");
  if (!file) return std::nullopt;
  std::ifstream in(file);
  bench::ScreenRect r;
  if (!(in >> r.x >> r.y >> r.width >> r.height) || r.width <= 0 || r.height <= 0) return std::nullopt;
  return r;
}

// Where the page's list (its rectangle in the view, device pixels) is on the screen, for the runs after this one.
void write_rows_rect(const fw::Json& args) {
  const char* file = std::getenv("LARKPOST_BENCH_ROWS_FILE");
  auto list = args.find("list");
  if (!file || list == args.end() || !list->is_array() || list->size() != 4) return;
  auto main = fw::App::get().window("main");
  if (!main) return;
  GtkWidget* view = GTK_WIDGET(fw::native_web_view(*main));
  GdkWindow* window = gtk_widget_get_window(view);
  if (!window) return;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  GtkAllocation at{};
  gtk_widget_get_allocation(view, &at);
  const int scale = gtk_widget_get_scale_factor(view);
  bench::ScreenRect r{(ox + at.x) * scale + (*list)[0].get<int>(), (oy + at.y) * scale + (*list)[1].get<int>(),
                      (*list)[2].get<int>(), std::min((*list)[3].get<int>(), kRowsBand * scale)};
  // A few pixels in from the list's edges: its scroll bar and borders are not rows.
  r.x += 2;
  r.width -= 16;
  if (r.width <= 0 || r.height <= 0) return;
  std::ofstream(file) << r.x << ' ' << r.y << ' ' << r.width << ' ' << r.height << '\n';
}

bench::ScreenWatch* g_screen = nullptr;
double g_interface = -1;

// "screen any=.. final=.. interface=.. changes_after=..": ms since the start of the first frame
// that changed the rows' part of the screen, of the first one that shows them as they end, and of
// the interface's own rows painted (no copy left); then how often that part changed again after
// it first showed the final rows (0: nothing jumped). -1 where unknown.
std::string screen_line() {
  double any = -1, final_at = -1;
  int after = -1;
  if (g_screen) {
    const auto& changes = g_screen->finish();
    if (changes.size() >= 2) {
      any = changes[1].at;
      const std::uint64_t end = changes.back().hash;
      for (std::size_t i = 1; i < changes.size(); ++i)
        if (changes[i].hash == end) {
          final_at = changes[i].at;
          after = static_cast<int>(changes.size() - 1 - i);
          break;
        }
    }
  }
  char line[160];
  std::snprintf(line, sizeof line, "screen any=%.1f final=%.1f interface=%.1f changes_after=%d\n", any, final_at,
                g_interface, after);
  return line;
}

// When the bare program's page first showed: the first grab equal to what the screen showed at
// SHOWN (ms since its start, a time by which the program says its frame is on the screen). -1 when
// the watch saw nothing by then.
double first_shown(const std::vector<bench::ScreenWatch::Change>& changes, double shown) {
  std::optional<std::uint64_t> page;
  for (const auto& c : changes)
    if (c.at <= shown) page = c.hash;
  if (!page) return -1;
  for (std::size_t i = 1; i < changes.size(); ++i)
    if (changes[i].hash == *page) return changes[i].at;
  return -1;
}

int run_once(double started) {
  g_started = started;
  if (frame_mode() == Frame::off)
    if (auto rect = read_rows_rect()) {
      g_screen = new bench::ScreenWatch(*rect, [] { return bench::now_ms() - g_started; });
      g_screen->start();
    }
  app::limit_malloc_arenas();  // as app::run does first
  if (frame_mode() != Frame::off) time_main_thread();
  fw::App::set_window_event_handler(app::on_window_event);
  fw::App::set_first_instance_hook(app::begin_first_screen);
  fw::App::set_setup_hook([](fw::App& app) {
    auto done = app::setup(app);
    if (auto main = app.window("main")) add_row_watch(fw::native_web_view(*main));
    return done;
  });
  fw::App::set_invoke_handler([](fw::Invoke& call) {
    if (call.name == kInterfacePainted) {
      call.reply.ok(nullptr);
      if (g_interface < 0) g_interface = bench::now_ms() - g_started;
      return true;
    }
    if (call.name != kRowsPainted) return app::invoke_handler(call);
    call.reply.ok(nullptr);
    if (g_painted > 0) return true;
    g_painted = bench::now_ms() - g_started;
    write_rows_rect(call.args);
    if (frame_mode() != Frame::off) {
      fw::Json args = call.args;
      args["launch"] = g_painted;
      add_core_busy(args);
      std::string line = frame_line(args);
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      fw::App::get().quit();
      return true;
    }
    // Reading the tree's pages takes 130-200 ms: on a thread of its own, so the main thread goes on
    // showing the web process's frames as it does without the benchmark. The screen figures come
    // from what it shows.
    auto* first = new std::future<bench::TreeMemory>(
        std::async(std::launch::async, [] { return bench::tree_memory(getpid(), true); }));
    // A second look once read-ahead and the watcher's first refresh have run.
    g_timeout_add(
        2000,
        [](gpointer data) -> gboolean {
          auto* sampling = static_cast<std::future<bench::TreeMemory>*>(data);
          const bench::TreeMemory at_paint = sampling->get();
          delete sampling;
          auto later = bench::tree_memory(getpid(), true);
          // The run's folder (cold<i> or warm<i>) names its dump.
          const char* data_home = std::getenv("XDG_DATA_HOME");
          const std::string tag =
              data_home ? std::filesystem::path(data_home).parent_path().filename().string() : "larkpost";
          bench::dump_tree(getpid(), tag.c_str());
          auto peak = later.pss_kib() > at_paint.pss_kib() ? later : at_paint;
          // The distinct pages peak on their own: the larger of the two samples too.
          if (at_paint.distinct_kib > later.distinct_kib) {
            peak.distinct_kib = at_paint.distinct_kib;
            peak.distinct_by_frame = at_paint.distinct_by_frame;
          } else {
            peak.distinct_kib = later.distinct_kib;
            peak.distinct_by_frame = later.distinct_by_frame;
          }
          std::string line = screen_line() + bench::memory_line(g_painted, peak);
          std::fputs(line.c_str(), stdout);
          std::fflush(stdout);
          fw::App::get().quit();
          return G_SOURCE_REMOVE;
        },
        first);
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

// One launch's screen figures (ms since its start; -1 unknown).
struct ScreenRun {
  double any = -1, final_at = -1, interface = -1;
  int changes_after = -1;
};

// Runs a launch and reads its screen line and its sample.
void collect_launch(const std::string& cmd, std::vector<bench::Sample>& samples, std::vector<ScreenRun>& screens) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return;
  char buf[512];
  std::optional<ScreenRun> screen;
  while (std::fgets(buf, sizeof buf, p)) {
    ScreenRun r;
    if (std::sscanf(buf, "screen any=%lf final=%lf interface=%lf changes_after=%d", &r.any, &r.final_at, &r.interface,
                    &r.changes_after) == 4) {
      screen = r;
      continue;
    }
    bench::Sample s;
    int by_frame = 0;
    if (std::sscanf(buf, "%lf %ld %ld %ld %ld %ld %ld %d", &s.ms, &s.mem.rss_peak_kib, &s.mem.core_kib, &s.mem.web_kib,
                    &s.mem.network_kib, &s.mem.other_kib, &s.mem.distinct_kib, &by_frame) == 8) {
      s.mem.distinct_by_frame = by_frame != 0;
      samples.push_back(s);
      if (screen) screens.push_back(*screen);
    }
  }
  pclose(p);
}

// BARE_MS: the bare program's first frame as its page tells it; BARE_SHOWN_MS: as the screen showed
// it (-1 when unknown). The screen figures of ours are given against both.
void print_screen(const char* what, const std::vector<ScreenRun>& runs, double bare_ms, double bare_shown_ms) {
  auto line = [&](const char* name, auto of) {
    std::vector<double> v;
    for (const auto& r : runs)
      if (double x = of(r); x >= 0) v.push_back(x);
    if (v.empty()) {
      std::printf("%-28s %-38s no runs\n", what, name);
      return;
    }
    auto s = bench::spread_of(v);
    std::printf("%-28s %-38s %zu runs, median %7.1f ms (quartiles %.1f-%.1f, min %.1f, max %.1f), %.2f x bare", what,
                name, v.size(), s.median, s.q1, s.q3, s.min, s.max, s.median / bare_ms);
    if (bare_shown_ms > 0) std::printf(" (%.2f x bare on screen)", s.median / bare_shown_ms);
    std::printf("\n");
  };
  line("first frame of any kind on the rows", [](const ScreenRun& r) { return r.any; });
  line("first frame with the rows as they end", [](const ScreenRun& r) { return r.final_at; });
  line("the interface's own rows painted", [](const ScreenRun& r) { return r.interface; });
  std::vector<double> after;
  for (const auto& r : runs)
    if (r.changes_after >= 0) after.push_back(r.changes_after);
  if (!after.empty()) {
    auto s = bench::spread_of(after);
    std::printf("%-28s %-38s median %.0f (max %.0f)\n", what, "rows' part changed again afterwards", s.median, s.max);
  }
}

// A run that never reaches its mark is ended rather than waited for.
constexpr const char* kRunLimit = "timeout -k 5 240 ";

std::string once_command(const char* self, const std::filesystem::path& data, const std::filesystem::path& cache) {
  return std::string(kRunLimit) + "env XDG_DATA_HOME=" + quoted(data.string()) +
         " XDG_CACHE_HOME=" + quoted(cache.string()) + " " + quoted(self) + " --once " +
         std::to_string(bench::now_ms());
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

int usage() {
  std::fprintf(
      stderr,
      "usage: launch_bench [runs] [--messages N] [--frame[=forced] [--no-cache] [--against OTHER_LAUNCH_BENCH]...]\n"
      "  (N: e.g. 1000, 10000 or 100000)\n");
  return 2;
}

// ---- --frame: where the page's time goes, per build ----

using FrameRun = std::map<std::string, double>;

// Runs a command line once and reads its "frame name=value ..." line.
std::optional<FrameRun> frame_run(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::optional<FrameRun> out;
  char buf[1024];
  while (std::fgets(buf, sizeof buf, p)) {
    if (std::strncmp(buf, "frame ", 6) != 0) continue;
    FrameRun run;
    std::istringstream in(buf + 6);
    std::string part;
    while (in >> part)
      if (auto eq = part.find('='); eq != std::string::npos) run[part.substr(0, eq)] = std::atof(part.c_str() + eq + 1);
    out = run;
  }
  pclose(p);
  return out;
}

// The parts of one run, in ms, each from the end of the previous one.
struct FramePart {
  const char* name;
  std::function<double(FrameRun&)> of;
};

const std::vector<FramePart>& frame_parts() {
  static const std::vector<FramePart> parts = {
      {"navigation->request", [](FrameRun& r) { return r["request"]; }},
      {"request->response", [](FrameRun& r) { return r["response"] - r["request"]; }},
      {"response->document", [](FrameRun& r) { return r["document"] - r["response"]; }},
      {"document->rows seen", [](FrameRun& r) { return r["committed"] - r["document"]; }},
      // React's marks exist only when its first render drew the rows, not the first-screen copy.
      {"  of which document->script", [](FrameRun& r) { return r["script"] < 0 ? 0 : r["script"] - r["document"]; }},
      {"    document->entry script", [](FrameRun& r) { return r["entry"] < 0 ? 0 : r["entry"] - r["document"]; }},
      {"    entry->main chunk asked", [](FrameRun& r) { return r["asked"] < 0 ? 0 : r["asked"] - r["entry"]; }},
      {"    main chunk fetched and run", [](FrameRun& r) { return r["asked"] < 0 ? 0 : r["script"] - r["asked"]; }},
      {"  of which script->render", [](FrameRun& r) { return r["script"] < 0 ? 0 : r["render"] - r["script"]; }},
      {"  of which react render+commit", [](FrameRun& r) { return r["render"] < 0 ? 0 : r["commit"] - r["render"]; }},
      {"  of which commit->rows seen", [](FrameRun& r) { return r["commit"] < 0 ? 0 : r["committed"] - r["commit"]; }},
      {"style (forced)", [](FrameRun& r) { return r["style"] < 0 ? 0 : r["style"] - r["committed"]; }},
      {"layout (forced)", [](FrameRun& r) { return r["layout"] < 0 ? 0 : r["layout"] - r["style"]; }},
      {"wait for frame", [](FrameRun& r) { return r["frame"] - (r["layout"] < 0 ? r["committed"] : r["layout"]); }},
      {"frame->painted", [](FrameRun& r) { return r["painted"] - r["frame"]; }},
      {"document->painted", [](FrameRun& r) { return r["painted"] - r["document"]; }},
      {"navigation->painted", [](FrameRun& r) { return r["painted"]; }},
      {"launch (process)", [](FrameRun& r) { return r["launch"]; }},
      {"core at work, response->document", [](FrameRun& r) { return r["core_document"]; }},
      {"core at work, navigation->painted", [](FrameRun& r) { return r["core_page"]; }},
      {"rows", [](FrameRun& r) { return r["rows"]; }},
      {"elements", [](FrameRun& r) { return r["nodes"]; }},
      {"svg elements", [](FrameRun& r) { return r["svg"]; }},
  };
  return parts;
}

void print_frame_runs(const char* who, std::vector<FrameRun>& runs) {
  std::printf("%s: %zu runs\n", who, runs.size());
  for (const auto& part : frame_parts()) {
    std::vector<double> values;
    std::string each;
    for (auto& run : runs) {
      double v = part.of(run);
      values.push_back(v);
      char one[32];
      std::snprintf(one, sizeof one, " %.1f", v);
      each += one;
    }
    auto s = bench::spread_of(values);
    std::printf("  %-34s median %7.1f (quartiles %.1f-%.1f) |%s\n", part.name, s.median, s.q1, s.q3, each.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return run_once(std::atof(argv[2]));
  int runs = 5;
  int count = 10000;
  if (const char* n = std::getenv("LARKPOST_BENCH_MESSAGES")) count = std::max(1, std::atoi(n));
  const char* frame = nullptr;
  std::vector<std::string> against;
  bool no_cache = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--messages") == 0 && i + 1 < argc)
      count = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--frame") == 0)
      frame = "plain";
    else if (std::strcmp(argv[i], "--frame=forced") == 0)
      frame = "forced";
    else if (std::strcmp(argv[i], "--against") == 0 && i + 1 < argc)
      against.push_back(argv[++i]);
    else if (std::strcmp(argv[i], "--no-cache") == 0)
      no_cache = true;
    else if (std::isdigit(static_cast<unsigned char>(argv[i][0])))
      runs = std::atoi(argv[i]);
    else
      return usage();
  }
  if (runs < 1 || count < 1 || ((!against.empty() || no_cache) && !frame)) return usage();
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr,
                 "launch_bench needs a display and a session bus with a keyring "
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
  std::vector<ScreenRun> cold_screen, warm_screen;
  std::vector<double> bare_screen;  // ms to its first frame on the screen; -1 where unknown
  // Where the rows are on the screen, as the first run's page said; the runs after it watch there.
  const fs::path rows_rect = base / "rows-rect";
  setenv("LARKPOST_BENCH_ROWS_FILE", rows_rect.c_str(), 1);
  auto run_cold = [&](int i) {
    const fs::path dir = base / ("cold" + std::to_string(i));
    fs::create_directories(dir / "cache");
    fs::copy(pristine, dir / "data", fs::copy_options::recursive);
    collect_launch(once_command(argv[0], dir / "data", dir / "cache"), cold, cold_screen);
    // The first run without the cache leaves what every run with it starts from.
    if (!fs::exists(seeded))
      fs::rename(dir, seeded);
    else
      fs::remove_all(dir);
  };
  auto run_warm = [&](int i) {
    if (!fs::exists(seeded)) return;
    const fs::path dir = base / ("warm" + std::to_string(i));
    fs::copy(seeded, dir, fs::copy_options::recursive);
    collect_launch(once_command(argv[0], dir / "data", dir / "cache"), warm, warm_screen);
    fs::remove_all(dir);
  };
  auto run_bare = [&](int) {
    // Timed as our rows are: once its first frame is painted. Where our runs said the rows are,
    // the screen is watched too, for when that frame is on it.
    const double start = bench::now_ms();
    std::optional<bench::ScreenWatch> watch;
    if (auto rect = read_rows_rect()) {
      watch.emplace(*rect, [start] { return bench::now_ms() - start; });
      watch->start();
    }
    std::string cmd = kRunLimit + quoted(LARKPOST_BARE_WEBKIT) + " " + std::to_string(start) + " --frame" +
                      (watch ? " --screen" : "");
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    bench::Sample s;
    double shown = -1;
    const bool sampled = bench::read_sample(p, s);
    if (sampled && std::fscanf(p, " shown=%lf", &shown) != 1) shown = -1;
    pclose(p);
    if (sampled) bare.push_back(s);
    if (watch && shown >= 0) bare_screen.push_back(first_shown(watch->finish(), shown));
  };
  if (frame) {
    // The first run fills the cache folder the others start from; it is not measured.
    run_cold(0);
    if (!fs::exists(seeded)) return 1;
    setenv("LARKPOST_BENCH_FRAME", frame, 1);
    std::vector<std::string> programs = {argv[0]};
    programs.insert(programs.end(), against.begin(), against.end());
    std::vector<std::vector<FrameRun>> results(programs.size());
    for (int i = 0; i < runs; ++i)
      for (std::size_t k = 0; k < programs.size(); ++k) {
        // Round i starts with program i % n: neither always runs first.
        const std::size_t which = (i + k) % programs.size();
        const fs::path dir = base / ("frame" + std::to_string(i) + "-" + std::to_string(which));
        if (no_cache) {
          fs::create_directories(dir / "cache");
          fs::copy(pristine, dir / "data", fs::copy_options::recursive);
        } else {
          fs::copy(seeded, dir, fs::copy_options::recursive);
        }
        if (auto run = frame_run(once_command(programs[which].c_str(), dir / "data", dir / "cache")))
          results[which].push_back(*run);
        fs::remove_all(dir);
      }
    credentials::delete_entry(kAccountId);
    std::error_code ignored;
    fs::remove_all(base, ignored);
    std::printf("load average after the runs: %s\n", load_average().c_str());
    std::printf("inbox of %d messages, launches %s the cache folder, page clock in ms%s\n", count,
                no_cache ? "without" : "with",
                std::strcmp(frame, "forced") == 0 ? ", style and layout forced after the commit" : "");
    for (std::size_t k = 0; k < programs.size(); ++k) print_frame_runs(programs[k].c_str(), results[k]);
    return 0;
  }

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
  bench::print_summary("bare WebKitGTK program", "its first frame painted", b);
  // The launch without a cache may take longer with the largest mailboxes. With the cache, what
  // counts is the screen: the first frame that shows the rows as they end (the window's picture or
  // the page's copy), whatever the page under it has painted by then.
  const double cold_goal = count >= 100000 ? 1.5 : 1.3;
  std::vector<double> shown;
  for (const auto& r : warm_screen)
    if (r.final_at >= 0) shown.push_back(r.final_at);
  std::printf(
      "ratio to bare (medians, time): without the cache %.2f (goal %.2f); with it, the rows on screen as they "
      "end %.2f (goal 0.90), the page's rows %.2f\n",
      c.ms / b.ms, cold_goal, shown.empty() ? -1.0 : bench::spread_of(shown).median / b.ms, w.ms / b.ms);
  // The bare program's first frame as the screen showed it, watched where our rows are.
  double bare_shown = -1;
  {
    std::vector<double> v;
    for (double x : bare_screen)
      if (x >= 0) v.push_back(x);
    if (!v.empty()) {
      auto s = bench::spread_of(v);
      bare_shown = s.median;
      std::printf("%-28s %-38s %zu runs, median %7.1f ms (quartiles %.1f-%.1f, min %.1f, max %.1f)\n",
                  "bare WebKitGTK program", "its first frame on the screen", v.size(), s.median, s.q1, s.q3, s.min,
                  s.max);
    }
  }
  print_screen("larkpost, no cache folder", cold_screen, b.ms, bare_shown);
  print_screen("larkpost, cache folder", warm_screen, b.ms, bare_shown);
  std::printf("tree PSS with the inbox open: %.1f MiB without the cache, %.1f MiB with it\n", c.pss_mib, w.pss_mib);
  std::printf(
      "tree distinct pages with the inbox open: %.1f MiB without the cache, %.1f MiB with it, bare %.1f MiB "
      "(goal 230)\n",
      c.distinct_mib, w.distinct_mib, b.distinct_mib);
  return 0;
}
