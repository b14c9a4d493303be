// Without Evolution Data Server: no session bus at all, or a bus on which its services are not
// installed. Each case points this process at its own bus before GLib first connects, so it does
// not need (and does not touch) the session it runs in.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "contacts/contacts.hpp"
#include "peers/test_ca.hpp"

extern char** environ;

namespace {

TEST(NoAddressBook, WithoutASessionBusTheStatusIsUnsupported) {
  peers::TempDir runtime_dir;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", runtime_dir.path().c_str(), 1);
  // Nothing may launch a bus of its own here either (that bus would outlive the test).
  ::unsetenv("DISPLAY");
  EXPECT_EQ(contacts::authorization_status(), "unsupported");
  EXPECT_FALSE(contacts::request_access());
  EXPECT_TRUE(contacts::load_system_contacts().empty());
}

// A private bus daemon that knows no services, stopped by its PID.
class BareBus {
public:
  BareBus() {
    std::ofstream(dir_.path() / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>session</type>\n  <listen>unix:dir="
        << dir_.path().string()
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string config = "--config-file=" + (dir_.path() / "bus.conf").string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), config.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    int rc = posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      throw std::runtime_error("could not start dbus-daemon");
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    if (!f || !std::fgets(line, sizeof line, f)) {
      if (f) std::fclose(f);
      stop();
      throw std::runtime_error("dbus-daemon printed no address");
    }
    std::fclose(f);
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
  }
  ~BareBus() { stop(); }
  const std::string& address() const { return address_; }

private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  peers::TempDir dir_{"larkpost-bus"};
  pid_t pid_ = -1;
  std::string address_;
};

TEST(NoAddressBook, OnABusWithoutTheServiceTheStatusIsUnsupported) {
  BareBus bus;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
  EXPECT_EQ(contacts::authorization_status(), "unsupported");
  EXPECT_FALSE(contacts::request_access());
  EXPECT_TRUE(contacts::load_system_contacts().empty());
  // The shared connection must not end this process when the daemon stops.
  if (GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_set_exit_on_close(shared, FALSE);
    g_object_unref(shared);
  }
}

}  // namespace
