#pragma once
// File-type icons for attachment chips: the icon of the application that opens such files, else
// the desktop's icon for the type, as a 32-pixel PNG data URL, remembered for the whole run.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace icons {

// Normalised extension to answer (a data: URL, or none for a miss). Never shrinks.
struct IconCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::optional<std::string>> entries;
};

// Leading dots removed, lower-cased; 1 to 16 ASCII letters and digits, else none.
std::optional<std::string> normalize_extension(std::string_view extension);

// The PNG bytes of the icon for files with that (normalised) extension. Main thread.
std::optional<std::string> system_icon_png(const std::string& extension);

// "data:image/png;base64,..." of PNG bytes.
std::string png_data_url(std::string_view png);

// The command: a data: URL string, or null. The icon is drawn on the main thread.
platform::runtime::Task<platform::json::Value> file_icon(std::shared_ptr<IconCache> cache, std::string extension);

}  // namespace icons
