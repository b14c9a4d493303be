#include "icons/icons.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

#include "platform/framework/framework.hpp"

namespace icons {

namespace fw = platform::framework;

std::optional<std::string> normalize_extension(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty() || extension.size() > 16) return std::nullopt;
  std::string out;
  for (char c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string png_data_url(std::string_view png) {
  gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(png.data()), png.size());
  std::string out = "data:image/png;base64,";
  out += b64;
  g_free(b64);
  return out;
}

namespace {

// The icon of the application that would open a file of that name. The probe file lives in a
// private folder made for this one question (mode 0700) and both are removed afterwards, so no
// other user can plant or watch it.
GIcon* application_icon(const std::string& extension) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  std::string base = runtime && *runtime ? runtime : g_get_tmp_dir();
  std::string dir = base + "/larkpost-icon-probe-XXXXXX";
  if (!mkdtemp(dir.data())) return nullptr;
  std::string file = dir + "/file." + extension;
  GIcon* icon = nullptr;
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    GFile* probe = g_file_new_for_path(file.c_str());
    // The fast content type comes from the name; an empty file would otherwise read as "empty".
    GFileInfo* info =
        g_file_query_info(probe, G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
    if (info) {
      const char* type = g_file_info_get_attribute_string(info, G_FILE_ATTRIBUTE_STANDARD_FAST_CONTENT_TYPE);
      if (type) {
        if (GAppInfo* app = g_app_info_get_default_for_type(type, FALSE)) {
          if (GIcon* i = g_app_info_get_icon(app)) icon = G_ICON(g_object_ref(i));
          g_object_unref(app);
        }
      }
      g_object_unref(info);
    }
    g_object_unref(probe);
    unlink(file.c_str());
  }
  rmdir(dir.c_str());
  return icon;
}

GIcon* type_icon(const std::string& extension) {
  std::string name = "file." + extension;
  gboolean uncertain = FALSE;
  gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
  if (!type) return nullptr;
  GIcon* icon = g_content_type_get_icon(type);
  g_free(type);
  return icon;
}

std::optional<std::string> render(GIcon* icon) {
  if (!icon) return std::nullopt;
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!theme) return std::nullopt;
  GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon, 32, GTK_ICON_LOOKUP_FORCE_SIZE);
  if (!info) return std::nullopt;
  GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr);
  g_object_unref(info);
  if (!pixbuf) return std::nullopt;
  gchar* buffer = nullptr;
  gsize size = 0;
  bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  if (!ok || !buffer) return std::nullopt;
  std::string out(buffer, size);
  g_free(buffer);
  return out;
}

}  // namespace

std::optional<std::string> system_icon_png(const std::string& extension) {
  GIcon* app = application_icon(extension);
  auto png = render(app);
  if (app) g_object_unref(app);
  if (png) return png;
  // An application whose icon the theme lacks still leaves the type's own icon.
  GIcon* type = type_icon(extension);
  png = render(type);
  if (type) g_object_unref(type);
  return png;
}

platform::runtime::Task<platform::json::Value> file_icon(std::shared_ptr<IconCache> cache, std::string extension) {
  auto ext = normalize_extension(extension);
  if (!ext) co_return platform::json::Value(nullptr);
  {
    std::lock_guard lock(cache->mutex);
    auto it = cache->entries.find(*ext);
    if (it != cache->entries.end())
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked in the same line
      co_return it->second ? platform::json::Value(*it->second) : platform::json::Value(nullptr);
  }
  // A blocking-pool thread waits for the main thread's answer; a request the main loop drops
  // unrun breaks the promise and counts as no icon.
  auto job = [name = *ext]() -> std::optional<std::string> {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = promise->get_future();
    fw::post_main([promise = std::move(promise), name] {
      try {
        promise->set_value(system_icon_png(name));
      } catch (...) {
        promise->set_value(std::nullopt);
      }
    });
    try {
      return answer.get();
    } catch (...) {
      return std::nullopt;
    }
  };
  auto png = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  std::optional<std::string> url;
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked in the same line
  if (png && *png) url = png_data_url(**png);
  {
    std::lock_guard lock(cache->mutex);
    cache->entries[*ext] = url;
  }
  co_return url ? platform::json::Value(*url) : platform::json::Value(nullptr);
}

}  // namespace icons
