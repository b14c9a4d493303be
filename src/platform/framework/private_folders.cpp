// The program's folders kept private: its data and cache folders, and those where WebKit keeps
// the web views' local storage, HSTS list and cache, are for this user alone.
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/files/files.hpp"
#include "platform/framework/internal.hpp"

namespace platform::framework::detail {

namespace {

// WebKit's own folder: the one set on its data manager, else its default, the program's name in
// the user's data or cache folder.
std::filesystem::path webkit_folder(const gchar* set, const gchar* user_folder) {
  if (set && *set) return set;
  const gchar* program = g_get_prgname();
  if (!user_folder || !*user_folder || !program || !*program) return {};
  return std::filesystem::path(user_folder) / program;
}

}  // namespace

void make_app_files_private(WebKitWebContext* context) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  std::vector<std::filesystem::path> folders;
  if (auto dir = app_data_dir()) folders.push_back(*dir);
  if (auto dir = app_cache_dir()) folders.push_back(*dir);
  if (data) {
    folders.push_back(webkit_folder(webkit_website_data_manager_get_base_data_directory(data), g_get_user_data_dir()));
    folders.push_back(
        webkit_folder(webkit_website_data_manager_get_base_cache_directory(data), g_get_user_cache_dir()));
  }
  for (const auto& folder : folders)
    if (!folder.empty()) files::make_private_tree(folder);

  // WebKit's network process writes those files with its own umask, which it takes from this
  // process when it starts. It is started here, at once, under a private umask. The umask is the
  // whole process's: another thread that creates a file in this moment gets a more private one,
  // never a more open one.
  const mode_t before = ::umask(077);
  webkit_web_context_prefetch_dns(context, "localhost");
  ::umask(before);
}

}  // namespace platform::framework::detail
