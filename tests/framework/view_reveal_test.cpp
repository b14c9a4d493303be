// A window's web view joins the window only once its first document has committed, so WebKit never
// paints the empty document there while the page is still on its way; and it always joins it in
// the end, with the window's focus as when it was shown with the window: when the page commits,
// when the load fails, and when the web process ends first. Each
// case runs the application in a child process (the application is one per process) against a
// loopback HTTP server of its own. Runs with a display and a session bus (scripts/with-desktop).
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/framework/framework.hpp"
#include "platform/framework/internal.hpp"

namespace fw = platform::framework;

namespace {

// What the child saw, as bits of its exit status.
enum Seen : unsigned {
  kAsked = 1,             // the server was asked for the page
  kHiddenWhileAsked = 2,  // the view was not shown while the page was on its way
  kWindowShown = 4,       // the window itself was shown meanwhile
  kShownAtCommit = 8,     // the view was shown when the load committed
  kShownAtEnd = 16,       // the view was shown when the load ended (also after a failure)
  kFailed = 32,           // the load failed
  kShownAtCrash = 64,     // the view was shown when the web process ended
  kFocused = 128,         // the view had the window's focus then, as it has when shown with it
};

// What the page's server does: answers, hangs up, is not there, or waits while the web process is
// ended.
enum class Server { answers, hangs_up, none, ends_web_process };

struct Child {
  unsigned seen = 0;
  Server server = Server::answers;
  WebKitWebView* view = nullptr;
  GtkWindow* window = nullptr;
};

Child& child() {
  static Child c;
  return c;
}

constexpr const char* kAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 44\r\nConnection: close\r\n\r\n"
    "<!doctype html><html><body>page</body></html>";

gboolean on_connection(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
  auto& c = child();
  c.seen |= kAsked;
  if (c.view && !gtk_widget_get_visible(GTK_WIDGET(c.view))) c.seen |= kHiddenWhileAsked;
  if (c.window && gtk_widget_get_visible(GTK_WIDGET(c.window))) c.seen |= kWindowShown;
  if (c.server == Server::ends_web_process) {
    webkit_web_view_terminate_web_process(c.view);
    return FALSE;
  }
  g_object_ref(connection);
  // The page comes a moment later, as it would from a busy core: the view must stay hidden meanwhile.
  g_timeout_add(
      200,
      [](gpointer data) -> gboolean {
        auto* connection = static_cast<GSocketConnection*>(data);
        auto& c = child();
        if (c.view && gtk_widget_get_visible(GTK_WIDGET(c.view))) c.seen &= ~kHiddenWhileAsked;
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        if (c.server == Server::answers)
          g_output_stream_write_all(out, kAnswer, std::char_traits<char>::length(kAnswer), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        g_object_unref(connection);
        return G_SOURCE_REMOVE;
      },
      connection);
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  auto& c = child();
  const bool shown = gtk_widget_get_visible(GTK_WIDGET(view));
  if (event == WEBKIT_LOAD_COMMITTED && shown) c.seen |= kShownAtCommit;
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (shown) c.seen |= kShownAtEnd;
  if (gtk_widget_is_focus(GTK_WIDGET(view))) c.seen |= kFocused;
  fw::App::get().quit();
}

void on_ended(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  if (gtk_widget_get_visible(GTK_WIDGET(view))) child().seen |= kShownAtCrash;
  if (gtk_widget_is_focus(GTK_WIDGET(view))) child().seen |= kFocused;
  fw::App::get().quit();
}

gboolean on_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) {
  child().seen |= kFailed;
  return FALSE;
}

// Runs an application whose one window loads a page of the loopback server; exits with what it saw.
[[noreturn]] void run_application(const std::string& id, Server server) {
  child().server = server;
  // A service listens as soon as it is made: where nothing may listen, a bare listener finds the port.
  GSocketService* service = server == Server::none ? nullptr : g_socket_service_new();
  GSocketListener* listener = service ? G_SOCKET_LISTENER(service) : g_socket_listener_new();
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* wanted = g_inet_socket_address_new(loopback, 0);
  GSocketAddress* bound = nullptr;
  if (!g_socket_listener_add_address(listener, wanted, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &bound,
                                     nullptr))
    std::_Exit(101);
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(wanted);
  g_object_unref(loopback);
  if (service) {
    g_signal_connect(service, "incoming", G_CALLBACK(on_connection), nullptr);
  } else {
    // The port was free a moment ago and nothing listens there now.
    g_socket_listener_close(listener);
    g_object_unref(listener);
  }
  static std::string url;
  url = "http://127.0.0.1:" + std::to_string(port) + "/";

  fw::App::set_setup_hook([](fw::App& app) -> std::expected<void, std::string> {
    fw::WindowBuilder builder;
    builder.config.label = "main";
    builder.config.url = url;
    builder.navigation_guard = [](const std::string&, bool) { return true; };
    auto built = app.build_window(std::move(builder));
    if (!built) return std::unexpected(built.error());
    auto* window = static_cast<fw::detail::GtkWebWindow*>(built->get());
    child().view = window->web_view();
    child().window = window->gtk_window();
    g_signal_connect(child().view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(child().view, "load-failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(child().view, "web-process-terminated", G_CALLBACK(on_ended), nullptr);
    // A page that never ends its load fails the case instead of hanging it.
    g_timeout_add_seconds(
        20,
        [](gpointer) -> gboolean {
          std::_Exit(102);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
  });
  fw::AppConfig config;
  config.identifier = id;
  if (!fw::App::build(std::move(config))) std::_Exit(100);
  fw::App::get().run([](fw::App&, const fw::RunEvent&) {});
  std::_Exit(static_cast<int>(child().seen));
}

std::string identifier(const char* which) {
  return std::string("com.larkpost.ViewRevealTest.") + which + "P" + std::to_string(getpid());
}

class ViewReveal : public ::testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ViewReveal, StaysHiddenUntilThePageCommitsThenShows) {
  EXPECT_EXIT(
      run_application(identifier("Answers"), Server::answers),
      ::testing::ExitedWithCode(kAsked | kHiddenWhileAsked | kWindowShown | kShownAtCommit | kShownAtEnd | kFocused),
      "");
}

TEST_F(ViewReveal, ShowsWhenTheLoadFailsOrTheWebProcessEnds) {
  struct Case {
    const char* name;
    Server server;
    unsigned expected;
  };
  const Case cases[] = {
      {"HangsUp", Server::hangs_up, kAsked | kHiddenWhileAsked | kWindowShown | kShownAtEnd | kFailed | kFocused},
      {"Refused", Server::none, kShownAtEnd | kFailed | kFocused},
      {"WebProcessEnds", Server::ends_web_process,
       kAsked | kHiddenWhileAsked | kWindowShown | kShownAtCrash | kFocused},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EXIT(run_application(identifier(k.name), k.server), ::testing::ExitedWithCode(k.expected), "");
  }
}

}  // namespace
