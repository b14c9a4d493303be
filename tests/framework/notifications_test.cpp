// The notify command against a notification server on the session bus (run under
// dbus-run-session): what reaches the server as summary and body, with and without the server's
// "body-markup" capability. The server here records every Notify call.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/framework/internal.hpp"
#include "platform/framework/native.hpp"
#include "platform/json/json.hpp"

namespace {

// One recorded Notify call; sound stays empty when the call had no "sound-name" hint.
struct Shown {
  std::string summary, body, sound;
};

// Owns org.freedesktop.Notifications on its own connection and main loop.
class NotificationServer {
public:
  // Returns only when the name is owned or the attempt has failed, so owned() gives a final answer
  // straight away. The thread starts in the body, when the members declared after thread_ are
  // already initialised; run() uses them at once.
  NotificationServer() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The condition is checked before sleeping, so an outcome set before this line is not missed.
    ready_.wait(lock, [this] { return state_ != State::Starting; });
  }
  ~NotificationServer() {
    // Null when no connection was made; run() has then ended by itself and only the join is left.
    if (loop_)
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            // Runs on the server's thread, which owns the context while its loop runs. Returning
            // G_SOURCE_REMOVE makes it a one-time call.
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    // Must finish before the members go, since run() and its callbacks use them; destroying a
    // thread that is still joinable would also end the program.
    thread_.join();
  }
  bool owned() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }
  // Takes effect at the next GetCapabilities call, which reads the flag under the same mutex.
  void set_markup(bool on) {
    std::lock_guard lock(mutex_);
    markup_ = on;
  }
  // Hands out a copy, as the server's thread may add to the vector once the lock is released.
  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  enum class State { Starting, Owned, Failed };

  void set_state(State s) {
    std::lock_guard lock(mutex_);
    // Only the first outcome counts. If the name was taken at the start, Failed stays even if the
    // bus grants it later from the queue, and a later loss does not undo Owned.
    if (state_ == State::Starting) state_ = s;
    ready_.notify_all();
  }

  void run() {
    context_ = g_main_context_new();
    // GDBus delivers method calls and name callbacks to the context that is the thread's default
    // at registration. This has to come before the connection and the registrations, or they would
    // go to the global context instead of the one loop_ runs.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = address
                               ? g_dbus_connection_new_for_address_sync(
                                     address,
                                     static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                     nullptr, nullptr, &error)
                               : nullptr;
    g_free(address);
    // The error text is dropped; a null bus is what leads to Failed below.
    if (error) g_clear_error(&error);
    if (bus) {
      // GDBus checks incoming arguments against these signatures before it calls on_call, so the
      // Notify types here and the format string there must change together.
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.Notifications'>"
          "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
          "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
          "<arg type='u' direction='out'/></method>"
          "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
          "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
          "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
          "</interface></node>",
          nullptr);
      // The null entries are the property getter and setter; the interface declares no properties.
      static const GDBusInterfaceVTable vtable = {&NotificationServer::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so a client that finds the name
      // owned also finds the object behind it.
      guint registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                                             &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // Without flags a name that is already taken puts this request in the queue and calls
      // on_lost, which ends the constructor's wait with Failed.
      guint owner =
          g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                                       &NotificationServer::on_acquired, &NotificationServer::on_lost, this, nullptr);
      // Set before the loop runs, and the name callbacks arrive only through that loop, so the
      // destructor sees the pointer once either callback has woken the constructor.
      loop_ = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop_);
      // Taken down in reverse: the name first, so that clients stop finding the server, then the
      // object, then the connection.
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(bus, registration);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_main_loop_unref(loop_);
    } else {
      // No callback will come without a connection; unless the state is set here, the constructor
      // would wait for ever.
      set_state(State::Failed);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<NotificationServer*>(self)->set_state(State::Owned);
  }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<NotificationServer*>(self)->set_state(State::Failed);
  }
  // Runs on the server's thread and holds the mutex for the whole call, since the test's thread
  // sets markup_ and reads shown_ meanwhile.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    std::lock_guard lock(self->mutex_);
    if (g_strcmp0(method, "GetCapabilities") == 0) {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&caps, "s", "body");
      g_variant_builder_add(&caps, "s", "sound");
      if (self->markup_) g_variant_builder_add(&caps, "s", "body-markup");
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (g_strcmp0(method, "Notify") == 0) {
      const gchar *summary = nullptr, *body = nullptr;
      GVariant* hints = nullptr;
      // The & forms borrow their strings from parameters, while @a{sv} returns a new reference
      // that has to be released. Null pointers skip the values this server does not record.
      g_variant_get(parameters, "(&su&s&s&s^a&s@a{sv}i)", nullptr, nullptr, nullptr, &summary, &body, nullptr, &hints,
                    nullptr);
      Shown s{summary, body, {}};
      const gchar* sound = nullptr;
      // The found string points into hints, so it is copied into s before hints is released on the
      // next line.
      if (g_variant_lookup(hints, "sound-name", "&s", &sound)) s.sound = sound;
      g_variant_unref(hints);
      // Recorded before the reply goes out, so a caller that waited for the answer finds its
      // notification in shown().
      self->shown_.push_back(std::move(s));
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(u)", static_cast<guint32>(self->shown_.size())));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "test", "larkpost", "1", "1.2"));
    } else {
      // CloseNotification ends up here; it has no output, and a null value sends an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  std::thread thread_;
  // Created and released by run(); the destructor uses it only while the loop exists.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  // Guards state_, markup_ and shown_, which both threads use.
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::Starting;
  bool markup_ = true;
  std::vector<Shown> shown_;
};

// The interface's notify command, as the bridge calls it: its answer (true for success).
bool notify(const std::string& args_json) {
  namespace fw = platform::framework;
  // A static local runs the registration on the first call only, however many notifications a test
  // sends.
  static const bool registered = (fw::detail::register_builtin_plugins(fw::detail::core()), true);
  EXPECT_TRUE(registered);
  auto& plugins = fw::detail::core().plugins;
  auto command = plugins.find("plugin:notification|notify");
  // A fatal assertion needs a function returning void, so this one only records the failure and
  // the next line returns before the end iterator is dereferenced.
  EXPECT_NE(command, plugins.end());
  if (command == plugins.end()) return false;
  // Shared with the reply callback, so it stays valid as long as either side holds it. The
  // optional keeps "no answer yet" apart from an answer of false.
  auto answer = std::make_shared<std::optional<bool>>();
  fw::Invoke call;
  call.name = "plugin:notification|notify";
  call.args = platform::json::Value::parse(args_json);
  call.reply = fw::Reply([answer](bool ok, std::string) { *answer = ok; });
  command->second(fw::App::get(), call);
  EXPECT_TRUE(answer->has_value()) << "answered at once";
  return answer->value_or(false);
}

// One test, one server: test programs run side by side on one session bus, and only one of them
// can own the name.
TEST(Notifications, WhatASenderWroteShowsAsWritten) {
  NotificationServer server;
  // Fatal, because without the name the calls below would reach another server or none, and
  // shown() would stay empty.
  ASSERT_TRUE(server.owned()) << "no session bus, or the name is taken";
  struct Case {
    std::string args;  // the command's arguments
    bool markup;
    std::string summary_sent, body_sent;
  };
  const std::vector<Case> cases = {
      // A server that reads body markup gets the body escaped; the summary is plain text to all.
      {R"({"title":"Ann <ann@example.org> & Co","body":"Re: <b>Invoice</b> & <a href=\"https://evil.example\">pay</a> \u00b7 Work"})",
       true, "Ann <ann@example.org> & Co",
       "Re: &lt;b&gt;Invoice&lt;/b&gt; &amp; &lt;a href=&quot;https://evil.example&quot;&gt;pay&lt;/a&gt; \u00b7 Work"},
      {R"({"title":"<i>Bob</i>","body":"&amp; <img src=x>"})", true, "<i>Bob</i>", "&amp;amp; &lt;img src=x&gt;"},
      {R"({"title":"Larkpost","body":"4 new messages"})", true, "Larkpost", "4 new messages"},
      {R"({"title":"Carol","body":""})", true, "Carol", ""},
      // One that shows the body as text gets it as it is.
      {R"({"title":"Ann","body":"Re: <b>Invoice</b> & more"})", false, "Ann", "Re: <b>Invoice</b> & more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Has to come before notify, so that the server answers this case with the right capabilities.
    server.set_markup(c.markup);
    ASSERT_TRUE(notify(c.args));
    // Calling back() on an empty vector is undefined, hence the fatal check.
    ASSERT_FALSE(server.shown().empty());
    EXPECT_EQ(server.shown().back().summary, c.summary_sent);
    EXPECT_EQ(server.shown().back().body, c.body_sent);
  }

  server.set_markup(true);
  ASSERT_TRUE(notify(R"({"title":"Dan","body":"Hello","sound":"Bottle"})"));
  EXPECT_EQ(server.shown().back().sound, "message-new-email");

  // A text a C call would cut short is refused, and nothing is shown.
  const auto count = server.shown().size();
  EXPECT_FALSE(notify(R"({"title":"Eve","body":"a\u0000b"})"));
  EXPECT_FALSE(notify(R"({"title":"E\u0000ve","body":"b"})"));
  // An unchanged count shows that the refusal came before anything reached the server.
  EXPECT_EQ(server.shown().size(), count);
}

// A session bus of this test's own, on which nothing owns or can start a notification server
// (the shared bus may have one of another test's); stopped by its PID.
class BusWithoutNotifications {
public:
  BusWithoutNotifications() {
    // The daemon prints its address and its PID on a line each, and the two reads below rely on
    // that order. With --fork the started process ends once the daemon runs, so pclose does not
    // wait for the bus itself.
    FILE* out =
        popen("dbus-daemon --config-file=/usr/share/dbus-1/session.conf --fork --print-address=1 --print-pid=1", "r");
    // Leaves the address empty and the PID 0, which the test checks for before it goes on.
    if (!out) return;
    char line[512];
    if (fgets(line, sizeof line, out)) address_ = line;
    if (fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    pclose(out);
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~BusWithoutNotifications() {
    // The check matters: kill with PID 0 would signal the whole process group, this test included.
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

private:
  std::string address_;
  int pid_ = 0;
};

// Run alone (as ctest runs each test), it talks to a bus of its own; after the test above in the
// same program, libnotify keeps that program's first bus, whose server is gone by then.
TEST(Notifications, WithoutANotificationServerTheDesktopHasNone) {
  BusWithoutNotifications bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  // Set before the first notification, because a connection to the session bus, once made, is kept
  // and would not follow a later change.
  ASSERT_EQ(setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1), 0);
  auto shown = platform::framework::show_notification("Larkpost", "This is how new mail will appear.", std::nullopt);
  // Fatal, since reading error() from a result that holds a value is undefined.
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error(), "Notifications are not available on this desktop.");
}

}  // namespace
