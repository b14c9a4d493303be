// The program's folders kept private at start: an install from before (folders 0755, files 0644)
// becomes private, the program's data and cache folders and WebKit's alike, and WebKit's network
// process, which writes local storage, the HSTS list and the cache, runs with a private umask.
// Runs with a display (scripts/with-desktop), in a home of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "peers/test_ca.hpp"
#include "platform/framework/internal.hpp"

namespace fs = std::filesystem;
namespace fw = platform::framework;

namespace {

const char* kProgram = "larkpost-private-test";
const char* kIdentifier = "com.larkpost.private-test";

// GLib reads the XDG folders once: they are set before anything asks.
peers::TempDir& home() {
  static peers::TempDir dir("lp-private-files");
  return dir;
}
const bool kHomeReady = [] {
  ::setenv("XDG_DATA_HOME", (home().path() / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home().path() / "cache").c_str(), 1);
  return true;
}();

void put(const fs::path& file, fs::perms mode) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  fs::permissions(file, mode);
}

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

// The Umask line of a process started by this one (directly or through a sandbox launcher) with
// that name, or "".
std::string descendant_umask(const std::string& name) {
  struct Process {
    int ppid = 0;
    std::string name, umask;
  };
  std::map<int, Process> all;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    int pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream status(entry.path() / "status");
    Process p;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Name:\t")) p.name = line.substr(6);
      if (line.starts_with("PPid:\t")) p.ppid = std::atoi(line.c_str() + 6);
      if (line.starts_with("Umask:\t")) p.umask = line.substr(7);
    }
    all[pid] = p;
  }
  for (const auto& [pid, p] : all) {
    if (p.name != name) continue;
    for (int up = p.ppid, hops = 0; up > 1 && hops < 16; ++hops) {
      if (up == ::getpid()) return p.umask;
      auto parent = all.find(up);
      if (parent == all.end()) break;
      up = parent->second.ppid;
    }
  }
  return "";
}

TEST(PrivateFiles, AnOlderInstallBecomesPrivateAndWebKitWritesPrivately) {
  ASSERT_TRUE(kHomeReady);
  g_set_prgname(kProgram);
  fw::detail::core().config.identifier = kIdentifier;
  const fs::path data = home().path() / "data", cache = home().path() / "cache";
  const fs::path outside = home().path() / "elsewhere.txt";

  // As an older version left them, under a umask of 022.
  const mode_t umask_before = ::umask(022);
  put(data / kIdentifier / "accounts.json", fs::perms(0644));
  put(data / kIdentifier / "ai.json", fs::perms(0664));
  put(cache / kIdentifier / "mailboxes" / "acc" / "0123.json", fs::perms(0644));
  put(cache / kIdentifier / "logos" / "example.com.url", fs::perms(0644));
  put(data / kProgram / "localstorage" / "app_0.localstorage", fs::perms(0644));
  put(data / kProgram / "hsts-storage.sqlite", fs::perms(0644));
  put(cache / kProgram / "WebKitCache" / "Version 17" / "Blobs" / "b1", fs::perms(0644));
  put(data / kIdentifier / "helper", fs::perms(0755));
  put(outside, fs::perms(0644));
  fs::create_symlink(outside, data / kIdentifier / "link");
  for (const auto& root : {data / kIdentifier, cache / kIdentifier, data / kProgram, cache / kProgram})
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms(0755));

  int argc = 0;
  ASSERT_TRUE(gtk_init_check(&argc, nullptr)) << "no display: run under scripts/with-desktop";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  fw::detail::make_app_files_private(context);

  for (const auto& folder :
       {data / kIdentifier, cache / kIdentifier, cache / kIdentifier / "mailboxes" / "acc", data / kProgram,
        data / kProgram / "localstorage", cache / kProgram, cache / kProgram / "WebKitCache" / "Version 17" / "Blobs"})
    EXPECT_EQ(mode_of(folder), fs::perms(0700)) << folder;
  for (const auto& file :
       {data / kIdentifier / "accounts.json", data / kIdentifier / "ai.json",
        cache / kIdentifier / "mailboxes" / "acc" / "0123.json", cache / kIdentifier / "logos" / "example.com.url",
        data / kProgram / "localstorage" / "app_0.localstorage", data / kProgram / "hsts-storage.sqlite",
        cache / kProgram / "WebKitCache" / "Version 17" / "Blobs" / "b1"})
    EXPECT_EQ(mode_of(file), fs::perms(0600)) << file;
  EXPECT_EQ(mode_of(data / kIdentifier / "helper"), fs::perms(0700)) << "a program stays one";
  EXPECT_EQ(mode_of(outside), fs::perms(0644)) << "a link is not followed";

  // WebKit's network process writes with the umask it started with; the program's own is back.
  EXPECT_EQ(descendant_umask("WebKitNetworkPr"), "0077");
  EXPECT_EQ(::umask(umask_before), 022u);
  g_object_unref(context);
}

}  // namespace
