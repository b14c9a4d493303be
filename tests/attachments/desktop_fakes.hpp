/*
 * Replaces the desktop side of opening and showing files with recorders that a test can read back.
 * Desktop lays out its folders, handler scripts and environment once, in its constructor; each
 * launch of a handler appends a line to a log, which a test polls through wait_for_lines.
 * FileManager runs its bus object on a thread of its own: the constructor blocks until that thread
 * knows whether the bus name was won, incoming calls fill a list under a mutex, and the destructor
 * stops the loop and joins. A test should look at owned() before it relies on shown().
 */
#pragma once
// The desktop as the attachment tests see it, private to the test process: XDG folders in a
// temporary home (a downloads folder reached through a link, a cache folder), shell-script
// recorders set as the default handlers (one for calendars, one for everything else), and a
// FileManager1 recorder on the session bus. The folders must be set before GLib first reads
// them, so Desktop::get() is called during static initialisation.
#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "peers/test_ca.hpp"

namespace fakes {

namespace fs = std::filesystem;

// A file that does not exist gives an empty list, so a handler that has not run yet reads the same
// as an empty log.
inline std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class Desktop {
public:
  static Desktop& get() {
    static Desktop d;
    return d;
  }
  // The link is the path that user-dirs.dirs names, the real folder is where it leads, so a test
  // can tell the two apart. The two logs come into being when their script first runs.
  fs::path downloads_real, downloads_link, cache, opened, calendar_opened;

  // Waits (a bounded while) until the recorder has seen more than `before` files.
  static std::vector<std::string> wait_for_lines(const fs::path& file, std::size_t before) {
    // 400 rounds of 50 ms give up after about 20 seconds. Logs only grow, so with `before` = 3 the
    // wait ends at the fourth line. After a timeout the short list is returned as it is, and the
    // caller has to check its size.
    for (int i = 0; i < 400; ++i) {
      auto lines = read_lines(file);
      if (lines.size() > before) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return read_lines(file);
  }

private:
  Desktop() : home_("larkpost-desktop") {
    const fs::path& h = home_.path();
    downloads_real = h / "real-downloads";
    downloads_link = h / "Downloads";
    cache = h / "cache" / "com.larkpost.test";
    opened = h / "opened.txt";
    calendar_opened = h / "calendar-opened.txt";
    fs::create_directories(downloads_real);
    fs::create_symlink(downloads_real, downloads_link);
    fs::create_directories(h / "config");
    fs::create_directories(h / "data" / "applications");
    std::ofstream(h / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads_link.string() << "\"\n";
    // The id names both the script and the .desktop file, so mimeapps.list below has to spell the
    // same id, and each type has to appear in both places.
    recorder(h, "larkpost-test-open", opened,
             "application/pdf;text/plain;image/gif;application/octet-stream;message/rfc822;");
    recorder(h, "larkpost-test-calendar", calendar_opened, "text/calendar;");
    std::ofstream(h / "config" / "mimeapps.list")
        << "[Default Applications]\n"
        << "application/pdf=larkpost-test-open.desktop\ntext/plain=larkpost-test-open.desktop\n"
        << "image/gif=larkpost-test-open.desktop\napplication/octet-stream=larkpost-test-open.desktop\n"
        << "message/rfc822=larkpost-test-open.desktop\ntext/calendar=larkpost-test-calendar.desktop\n";
    ::setenv("XDG_CONFIG_HOME", (h / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h / "cache").c_str(), 1);
    // No handler installed on this machine can answer; the MIME database is the system's.
    fs::create_directories(h / "system");
    fs::create_directory_symlink("/usr/share/mime", h / "system" / "mime");
    ::setenv("XDG_DATA_DIRS", (h / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (h / "none").c_str(), 1);
  }

  // Exec's %f becomes the path of one file, which the script sees as $1 and appends as one line.
  // The log path stands in single quotes in the script, so it must not contain one.
  static void recorder(const fs::path& h, const std::string& id, const fs::path& log, const std::string& types) {
    fs::path script = h / (id + ".sh");
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(h / "data" / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << script.string() << " %f\nMimeType=" << types
        << "\n";
  }

  peers::TempDir home_;
};

// Owns org.freedesktop.FileManager1 on the session bus (its own connection and main loop) and
// records the URIs of every ShowItems call.
class FileManager {
public:
  FileManager() {
    // Started in the body, not the initialiser list: thread_ is declared first, so run() could
    // otherwise use the mutex and state before they are constructed.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The predicate covers an answer that came before the wait began, and Failed ends it too, so a
    // machine without a session bus does not hang the test.
    ready_.wait(lock, [this] { return state_ != State::Starting; });
  }
  ~FileManager() {
    // Without a bus there is no loop, and run() ends by itself. Otherwise loop_ was set before the
    // loop could deliver the name's result, which the constructor waited for, so it can be read
    // here without the lock.
    if (loop_)
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    thread_.join();
  }
  bool owned() const {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }
  // on_call appends before it replies, so once a caller has its answer, its URIs are in this copy.
  std::vector<std::string> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

private:
  enum class State { Starting, Owned, Failed };

  void set_state(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    ready_.notify_all();
  }

  void run() {
    context_ = g_main_context_new();
    // GDBus delivers callbacks to the context that is the thread's default when they are
    // registered. This must come before the connection, or they would go to the global context,
    // which this thread does not run.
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
    if (error) g_clear_error(&error);
    guint registration = 0, owner = 0;
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
          "</method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&FileManager::on_call, nullptr, nullptr, {}};
      // The object is registered before the name is requested, so whoever sees the name owned also
      // finds ShowItems there.
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      owner = g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                           &FileManager::on_acquired, &FileManager::on_lost, this, nullptr);
      loop_ = g_main_loop_new(context_, FALSE);
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(bus, registration);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_main_loop_unref(loop_);
    } else {
      set_state(State::Failed);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void on_acquired(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<FileManager*>(self)->set_state(State::Owned);
  }
  static void on_lost(GDBusConnection*, const gchar*, gpointer self) {
    auto* fm = static_cast<FileManager*>(self);
    std::lock_guard lock(fm->mutex_);
    // Only a refusal at the start counts as failure; a name lost later leaves the state at Owned.
    // Test and change share one lock, so set_state, which locks the same mutex, cannot be called
    // here.
    if (fm->state_ == State::Starting) {
      fm->state_ = State::Failed;
      fm->ready_.notify_all();
    }
  }
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* fm = static_cast<FileManager*>(self);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const gchar* startup = nullptr;
      // The strings are borrowed from `parameters` and copied into shown_; the iterator is
      // allocated and has to be freed.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const gchar* uri = nullptr;
      std::lock_guard lock(fm->mutex_);
      while (g_variant_iter_loop(uris, "&s", &uri)) fm->shown_.emplace_back(uri);
      g_variant_iter_free(uris);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  State state_ = State::Starting;
  std::vector<std::string> shown_;
};

}  // namespace fakes
