// WebKit's web process sandbox: bubblewrap namespaces and a seccomp filter around the process that
// parses mail. Where bubblewrap cannot build them, WebKit cannot start its helpers and ends the
// whole program with a fatal error. So bubblewrap is tried once, with the namespaces WebKit asks
// for, and the sandbox is turned on only where that works.
#include <glib.h>

#include <cstdio>
#include <string>

#include "platform/framework/internal.hpp"

namespace platform::framework::detail {

namespace {

// The paths WebKit was built with; it looks nowhere else.
constexpr const char* kBubblewrap = "/usr/bin/bwrap";
constexpr const char* kDbusProxy = "/usr/bin/xdg-dbus-proxy";

// The first line of what bubblewrap said, short enough for one log line.
std::string first_line(const char* text) {
  std::string line(text ? text : "");
  if (auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  if (line.size() > 200) line.resize(200);
  return line;
}

}  // namespace

std::optional<std::string> sandbox_refusal() {
  for (const char* tool : {kBubblewrap, kDbusProxy})
    if (!g_file_test(tool, G_FILE_TEST_IS_EXECUTABLE)) return std::string(tool) + " is not installed";
  // The namespaces WebKit asks for its web process: mount, process, network and host name,
  // with a fresh /proc and /dev. Bubblewrap adds a user namespace by itself where it needs one
  // (for any user but root), just as it does for WebKit.
  const char* argv[] = {kBubblewrap,
                        "--unshare-pid",
                        "--unshare-net",
                        "--unshare-uts",
                        "--die-with-parent",
                        "--ro-bind",
                        "/",
                        "/",
                        "--proc",
                        "/proc",
                        "--dev",
                        "/dev",
                        "true",
                        nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                    &err, &status, &error)) {
    std::string why = std::string("bubblewrap could not be started: ") + (error ? error->message : "unknown error");
    g_clear_error(&error);
    return why;
  }
  std::string said = first_line(err);
  g_free(err);
  if (g_spawn_check_wait_status(status, &error)) return std::nullopt;
  g_clear_error(&error);
  return "bubblewrap cannot create its namespaces here" + (said.empty() ? std::string() : " (" + said + ")");
}

void set_up_sandbox(Core& core, WebKitWebContext* context) {
  std::optional<std::string> refusal;
  try {
    refusal = core.sandbox_refusal.valid() ? core.sandbox_refusal.get() : sandbox_refusal();
  } catch (...) {
    refusal = "the check of bubblewrap failed";
  }
  if (refusal) {
    std::fprintf(stderr, "[sandbox] web content runs without WebKit's sandbox: %s\n", refusal->c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace platform::framework::detail
