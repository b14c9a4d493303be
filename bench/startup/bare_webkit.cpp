// The floor the start-up benchmarks compare against: the least a WebKitGTK program does to show a
// page whose first script talks to the native side. One GTK window, one web view, a custom scheme
// serving a tiny page; its first script posts a message, and on that message the program prints
// the time since the given start instant and the memory of its process tree, then quits. With
// --frame the script posts only once the page's first frame is painted, told as the launch
// benchmark tells the inbox's rows painted: the next animation frame, then a task after it. With
// --screen as well, the page is coloured, the memory is read on a thread of its own while the
// window stays up and shows that frame, and a second line "shown=MS" follows the first: a time by
// which the frame is on the screen, for a watcher of the screen to know which of its grabs shows
// the page.
//
//   bare_webkit START_MS [--frame [--screen]]   (START_MS on the steady clock, as bench::now_ms gives it)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "startup/measure.hpp"

namespace {

double g_started = 0;

constexpr const char* kPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body><p>bare</p>"
    "<script>window.webkit.messageHandlers.bare.postMessage('first');</script></body></html>";

constexpr const char* kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head><body><p>bare</p>"
    "<script>requestAnimationFrame(() => setTimeout(() => "
    "window.webkit.messageHandlers.bare.postMessage('first'), 0));</script></body></html>";

// The same with a coloured page: a blank web view is white, so only a colour tells the page's own
// first frame on the screen from the view's blank one.
constexpr const char* kScreenPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body style=\"background:#2f6fb0\"><p>bare</p>"
    "<script>requestAnimationFrame(() => setTimeout(() => "
    "window.webkit.messageHandlers.bare.postMessage('first'), 0));</script></body></html>";

const char* g_page = kPage;
bool g_screen = false;

struct Sampled {
  double elapsed;
  bench::TreeMemory memory;
};

// Back on the main thread once the memory is read: both lines, then a moment more on screen.
gboolean print_sampled(gpointer data) {
  auto* sampled = static_cast<Sampled*>(data);
  std::string line = bench::memory_line(sampled->elapsed, sampled->memory);
  delete sampled;
  std::fputs(line.c_str(), stdout);
  std::printf("shown=%.1f\n", bench::now_ms() - g_started);
  std::fflush(stdout);
  g_timeout_add(
      200,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_page, static_cast<gssize>(std::strlen(g_page)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(g_page)), "text/html");
  g_object_unref(stream);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  static bool first = true;
  if (!first) return;
  first = false;
  double elapsed = bench::now_ms() - g_started;
  if (g_screen) {
    // Reading the tree takes a while; the main thread meanwhile puts the frame on the screen.
    std::thread([elapsed] {
      auto* sampled = new Sampled{elapsed, bench::tree_memory(getpid(), true)};
      bench::dump_tree(getpid(), "bare");
      g_idle_add(print_sampled, sampled);
    }).detach();
    return;
  }
  std::string line = bench::memory_line(elapsed, bench::tree_memory(getpid(), true));
  bench::dump_tree(getpid(), "bare");
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool frame = argc >= 3 && std::strcmp(argv[2], "--frame") == 0;
  g_screen = frame && argc == 4 && std::strcmp(argv[3], "--screen") == 0;
  if (argc != 2 && !(frame && (argc == 3 || g_screen))) {
    std::fprintf(stderr, "usage: bare_webkit START_MS [--frame [--screen]]\n");
    return 2;
  }
  g_started = std::atof(argv[1]);
  if (frame) g_page = g_screen ? kScreenPage : kFramePage;
  if (!bench::has_render_node()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  gtk_init(nullptr, nullptr);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(on_message), nullptr);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  return 0;
}
