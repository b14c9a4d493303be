// The keychain when the session bus runs but nothing on it provides the Secret Service (a desktop
// without a keyring): a private dbus-daemon with no activatable services, stopped by PID.
#include "credentials/credentials.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

// POSIX leaves this declaration to the program; posix_spawnp takes it below so that the daemon
// inherits the test's own environment.
extern char** environ;

namespace {

// Owns a temporary folder and the daemon listening in it. The constructor reports no failure
// itself: an empty address() is the sign that the bus didn't come up, so check it before use.
class PrivateBus {
public:
  PrivateBus() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "lp-bus-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    std::ofstream(dir_ + "/session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:dir="
        << dir_
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
           "</busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the write end of the pipe, so what --print-address=1 prints can
    // be read from out[0].
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::string config = "--config-file=" + dir_ + "/session.conf";
    char* argv[] = {const_cast<char*>("dbus-daemon"), config.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    int rc = posix_spawnp(&pid_, "dbus-daemon", &fa, nullptr, argv, environ);
    // The parent's copy of the write end goes too: while it stayed open, fgets would wait forever
    // on a daemon that exits without printing.
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    // posix_spawnp returns its error number, and pid_ may be unspecified after a failure, so it is
    // put back to -1 for the destructor.
    if (rc != 0) {
      pid_ = -1;
      ::close(out[0]);
      return;
    }
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    // Blocks until the daemon has printed its address, so no sleep or retry is needed before
    // connecting.
    if (f && std::fgets(line, sizeof line, f)) {
      address_ = line;
      while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    if (f) std::fclose(f);
  }
  ~PrivateBus() {
    // The guard matters: kill with -1 signals every process the user may signal. Waiting reaps the
    // child before its folder is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& address() const { return address_; }

private:
  std::string dir_;
  pid_t pid_ = -1;
  std::string address_;
};

constexpr const char* kNoService =
    "Couldn't access platform secure storage: no Secret Service is running. Start your desktop's keyring "
    "(GNOME Keyring, KWallet or KeePassXC with Secret Service enabled), unlock it, and try again.";

}  // namespace

TEST(KeychainNoService, BusWithoutSecretServiceSaysWhatToDo) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  auto stored = credentials::store("some-account", "secret-value-5678");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().to_string(), std::string("Credential store error: ") + kNoService);

  auto loaded = credentials::load("some-account");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().to_string(),
            std::string("Authentication failed: no stored credentials (") + kNoService + ")");
  // Returns no result to check; with no service to ask, it only has to come back without throwing.
  credentials::delete_entry("some-account");
}
