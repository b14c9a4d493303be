#pragma once
// What the main window's page can draw before it has asked anything: the data the core already
// holds at start, handed to the page with the script that runs before the page's own. Its members:
//   signatures  the get_signatures answer
//   accounts    the list_accounts answer
//   folders     account id -> the cached folder list (accounts without one are left out)
//   pages       account id -> folder id -> the cached first page, for the inbox and the Sent folder
// Everything comes from files; a missing or damaged file leaves its member out. No network.
#include <filesystem>
#include <vector>

#include "core/accounts.hpp"
#include "platform/json/json.hpp"

namespace app {

using core::AccountConfig;

platform::json::Value first_screen(const std::vector<AccountConfig>& accounts, const std::filesystem::path& data_dir,
                                   const std::filesystem::path& cache_root);

}  // namespace app
