/*
 * Hands files and addresses to the user's desktop through GIO, and works out where downloads go
 * and what type a file has. Calls that can fail return std::expected, with GLib's own message as
 * the error where it gave one and a fixed or caller-given text otherwise. The three open functions
 * build a fresh launch context for each call, while reveal starts nothing itself and asks the file
 * manager over the session bus. No state is kept between calls.
 */
#include "platform/desktop/desktop.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/process/process.hpp"

namespace platform::desktop {

namespace {

// GLib reads texts up to their first NUL: a text that holds one would name something else.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Takes ownership of the error: the message is copied before the error is freed, so the caller's
// pointer must not be used afterwards. A null error, or one without a message, gives the fallback
// text.
std::string take_error(GError* error, std::string_view otherwise) {
  std::string text = error && error->message ? error->message : std::string(otherwise);
  if (error) g_error_free(error);
  return text;
}

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
// unique_ptr skips its deleter for null, so a GIO call that returned nothing never reaches
// g_object_unref, which does not accept null.
struct GUnref {
  void operator()(void* p) const { g_object_unref(p); }
};
using OwnedText = std::unique_ptr<char, GFree>;
// Adopts one reference without adding its own: wrap only results the caller owns, never borrowed
// pointers.
template <class T>
using Owned = std::unique_ptr<T, GUnref>;

// The context every launch goes through: the started program does not inherit what was set for
// this program's own helpers, and gets the user's values of what was replaced for them.
Owned<GAppLaunchContext> launch_context() {
  Owned<GAppLaunchContext> context(g_app_launch_context_new());
  // Removals come before settings, so a name present in both lists ends up with the user's value
  // rather than unset.
  for (const auto& name : platform::process::own_helper_variables())
    g_app_launch_context_unsetenv(context.get(), name.c_str());
  for (const auto& [name, value] : platform::process::users_replaced_values())
    g_app_launch_context_setenv(context.get(), name.c_str(), value.c_str());
  return context;
}

// The bytes GIO's own file queries sniff are a few KiB; more would only cost time.
constexpr std::size_t kSniffBytes = 8192;

}  // namespace

std::expected<std::filesystem::path, std::string> downloads_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return std::filesystem::path(dir);
  // Without user-dirs.dirs, or without a downloads line in it, GLib names no folder; GLib-based
  // programs then keep downloads in ~/Downloads, and make it when it is missing.
  const char* home = g_get_home_dir();
  if (!home || !*home) return std::unexpected(std::string("unknown path"));
  std::filesystem::path folder = std::filesystem::path(home) / "Downloads";
  // A folder that already exists gives EEXIST and counts as success, so repeated calls return the
  // same path. Only the last level is made: a missing home folder is an error.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected("Couldn't make the folder " + folder.string() + ": " + std::strerror(errno));
  return folder;
}

std::expected<void, std::string> reveal(const std::filesystem::path& file) {
  if (holds_nul(file.native())) return std::unexpected(std::string("the file name holds a NUL character"));
  Owned<GFile> gfile(g_file_new_for_path(file.c_str()));
  OwnedText uri(g_file_get_uri(gfile.get()));
  GError* error = nullptr;
  Owned<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) return std::unexpected(take_error(error, "no session bus"));
  // The "^as" format reads strings up to the null entry, so the array must keep its terminator.
  const char* uris[] = {uri.get(), nullptr};
  // Blocks the caller for up to 10000 ms. The call consumes the floating argument variant, so only
  // the answer needs releasing.
  GVariant* answer = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!answer) return std::unexpected(take_error(error, "the file manager did not answer"));
  g_variant_unref(answer);
  return {};
}

std::expected<void, std::string> open_default(const std::filesystem::path& file) {
  if (holds_nul(file.native())) return std::unexpected(std::string("the file name holds a NUL character"));
  Owned<GFile> gfile(g_file_new_for_path(file.c_str()));
  OwnedText uri(g_file_get_uri(gfile.get()));
  GError* error = nullptr;
  auto context = launch_context();
  if (!g_app_info_launch_default_for_uri(uri.get(), context.get(), &error))
    return std::unexpected(take_error(error, "the file could not be opened"));
  return {};
}

std::expected<void, std::string> open_uri(const std::string& uri, std::string_view otherwise) {
  if (holds_nul(uri)) return std::unexpected(std::string("the address holds a NUL byte"));
  auto context = launch_context();
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), context.get(), &error))
    return std::unexpected(take_error(error, otherwise));
  return {};
}

std::expected<void, std::string> open_with_handler_of(const std::filesystem::path& file,
                                                      std::string_view content_type) {
  if (holds_nul(file.native())) return std::unexpected(std::string("the file name holds a NUL character"));
  if (holds_nul(content_type)) return std::unexpected(std::string("the content type holds a NUL character"));
  std::string type(content_type);
  // FALSE also admits applications that take only local paths, not URIs.
  Owned<GAppInfo> app(g_app_info_get_default_for_type(type.c_str(), FALSE));
  if (!app) return std::unexpected("No application is set up to open " + type + " files.");
  Owned<GFile> gfile(g_file_new_for_path(file.c_str()));
  // A one-node list on the stack that borrows gfile: it must not be passed to a GLib list-freeing
  // function.
  GList files{gfile.get(), nullptr, nullptr};
  GError* error = nullptr;
  auto context = launch_context();
  if (!g_app_info_launch(app.get(), &files, context.get(), &error))
    return std::unexpected(take_error(error, "the file could not be opened"));
  return {};
}

std::string guess_content_type(std::string_view name, std::string_view data) {
  // Cut at the first NUL instead of refused: "a.txt", NUL, "b" is judged as "a.txt". Without a
  // NUL, find gives npos and the whole name is kept.
  std::string file_name(name.substr(0, name.find('\0')));
  std::size_t n = std::min(data.size(), kSniffBytes);
  // With no data the guess rests on the name alone; 20000 bytes are read only up to 8192.
  auto* bytes = n ? reinterpret_cast<const guchar*>(data.data()) : nullptr;
  OwnedText type(g_content_type_guess(file_name.empty() ? nullptr : file_name.c_str(), bytes, n, nullptr));
  if (!type) return "application/octet-stream";
  OwnedText mime(g_content_type_get_mime_type(type.get()));
  return mime ? std::string(mime.get()) : std::string(type.get());
}

bool content_type_equals(std::string_view a, std::string_view b) {
  // An empty type matches nothing, not even another empty one.
  if (holds_nul(a) || holds_nul(b) || a.empty() || b.empty()) return false;
  std::string x(a), y(b);
  return g_content_type_equals(x.c_str(), y.c_str());
}

}  // namespace platform::desktop
