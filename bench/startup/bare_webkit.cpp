// The floor the start-up benchmarks compare against: the least a WebKitGTK program does to show a
// page whose first script talks to the native side. One GTK window, one web view, a custom scheme
// serving a tiny page; its first script posts a message, and on that message the program prints
// the time since the given start instant and the memory of its process tree, then quits. With
// --frame the script posts only once the page's first frame is painted, told as the launch
// benchmark tells the inbox's rows painted: the next animation frame, then a task after it.
//
//   bare_webkit START_MS [--frame]     (START_MS on the steady clock, as bench::now_ms gives it)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

const char* g_page = kPage;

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
  std::string line = bench::memory_line(elapsed, bench::tree_memory(getpid(), true));
  bench::dump_tree(getpid(), "bare");
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  const bool frame = argc == 3 && std::strcmp(argv[2], "--frame") == 0;
  if (argc != 2 && !frame) {
    std::fprintf(stderr, "usage: bare_webkit START_MS [--frame]\n");
    return 2;
  }
  g_started = std::atof(argv[1]);
  if (frame) g_page = kFramePage;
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
