#pragma once
// The main window's picture of its first screen (platform/framework/snapshot.hpp), kept beside the
// first-screen copy and for the same accounts: made for the accounts of the launch that drew it,
// stored only while that is still the list, and removed with an account as the copy is.
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace app {

// What a picture is made for besides size, scale and theme: the accounts, in order.
std::string snapshot_key(std::span<const std::string> account_ids);

// Stores a picture made by a launch with these accounts, unless the list has changed since (it
// would show accounts that are no longer the list's); `done` is called however that ends. Any
// thread; the work runs on the async run time. No bytes: the stored picture is removed.
void keep_snapshot(std::vector<std::string> launch_accounts, std::filesystem::path path, std::string bytes,
                   std::function<void()> done);

}  // namespace app
