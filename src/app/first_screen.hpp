#pragma once
// What the main window's page can draw before it has asked anything: the data the core already
// holds at start, handed to the page with the script that runs before the page's own. Its members:
//   signatures  the get_signatures answer
//   accounts    the list_accounts answer
//   folders     account id -> the cached folder list (accounts without one are left out)
//   pages       account id -> folder id -> the cached first page, for the inbox and the Sent folder
//   logos       sender domain -> logo (a data: URL), for those pages' senders whose logo is kept
//               in `logos_dir` (logos::cached_logo), so the first frame shows them as the last did
// Everything comes from files; a missing or damaged file leaves its member out. No network.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "core/accounts.hpp"
#include "platform/json/json.hpp"

namespace app {

using core::AccountConfig;

platform::json::Value first_screen(const std::vector<AccountConfig>& accounts, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& cache_root,
                                   const std::filesystem::path& logos_dir = {});

// When the first screen read at start holds no first page (a first launch, or a cleared cache), it
// is read again as the page's document is asked for: by then the core has usually listed the start
// folder ahead and cached its first page, and the page's first render can show the rows. When only
// the folders are listed by then (a large mailbox), they still choose the first render's list, whose
// page is then asked for as the page commits. Answers nothing to do when the start held pages or
// there is no account, and the new read only if it holds a first page or a folder list.
std::function<std::optional<platform::json::Value>()> first_screen_when_loaded(
    const platform::json::Value& at_start, const std::vector<AccountConfig>& accounts,
    const std::filesystem::path& data_dir, const std::filesystem::path& cache_root,
    const std::filesystem::path& logos_dir = {});

}  // namespace app
