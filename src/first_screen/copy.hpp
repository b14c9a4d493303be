#pragma once
// The main window's first screen as the page last drew it, kept in the cache folder and served
// inside index.html so that WebKit paints it before any script has run. The page makes the copy
// (a tree of elements and texts, see ui/src/main/firstScreenCopy.ts) and sends it with
// save_first_screen; the core renders it back to markup itself and never trusts the file: only
// the tags, classes, sizes and SVG geometry the main window's first screen uses pass, every text
// is escaped, and a copy that is damaged, too large or made for other accounts renders nothing.
//
// The file: {"v":1,"accounts":[ids],"theme":"dark"|"light","tree":NODE}
//   NODE: a text (a string), or {"t":tag,"c":class?,"s":{property:value}?,"a":{svg attribute:value}?,
//         "off":true? (a disabled button),"k":[NODE]?}
// The outer node must be an element; it gets the theme and the data-first-screen-copy mark.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace first_screen {

inline constexpr std::size_t kCopyMaxBytes = std::size_t{512} * 1024;
inline constexpr std::size_t kCopyMaxNodes = 4000;
inline constexpr std::size_t kCopyMaxDepth = 48;

// <cache dir>/first-screen-v1.json
std::filesystem::path first_copy_path(const std::filesystem::path& cache_dir);

// <cache dir>/first-screen-v1.snapshot: the main window's picture of its first screen, kept for the
// same accounts as the copy.
std::filesystem::path snapshot_path(const std::filesystem::path& cache_dir);

// The markup of a copy made for exactly these accounts (in this order) and, when `theme` is given,
// drawn in that theme; none for any other copy.
std::optional<std::string> render_first_copy(const platform::json::Value& copy,
                                             std::span<const std::string> account_ids, std::string_view theme = {});
// The same from the file's text; none for text over kCopyMaxBytes or that is not JSON.
std::optional<std::string> render_first_copy(std::string_view text, std::span<const std::string> account_ids,
                                             std::string_view theme = {});

// The account ids a copy names, in order; none when it has no such list.
std::optional<std::vector<std::string>> copy_accounts(const platform::json::Value& copy);

}  // namespace first_screen
