#pragma once
// AppState: the main shared state. The two paths every mail and account operation needs, and the
// account list behind its asynchronous read-write lock (FIFO-fair, so a waiting writer holds back
// readers that come after it). Registered once by setup; lives for the whole process.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/accounts.hpp"
#include "platform/runtime/runtime.hpp"

namespace providers {
class Provider;
}

namespace lib {

struct AppState {
  std::filesystem::path accounts_path;  // accounts.json in the application data folder
  std::filesystem::path cache_root;     // "mailboxes" in the application cache folder

  // Readers take it only to find and copy an account; writers hold it while accounts.json is
  // written.
  platform::runtime::AsyncRwLock accounts_lock;
  std::vector<AccountConfig> accounts;  // file order
  // accounts.json was there at start but did not load: the first write keeps it aside.
  bool accounts_damaged_at_load = false;
  // Raised (under the write lock) whenever a record is changed or removed, or its credentials
  // replaced: a provider built from a copy taken before is not cached.
  std::atomic<std::uint64_t> accounts_version{0};

  // Account id to its shared provider (providers/provider.hpp). Never held together with
  // accounts_lock: lib::provider_for_account releases one before it takes the other.
  platform::runtime::AsyncRwLock providers_lock;
  std::unordered_map<std::string, std::shared_ptr<providers::Provider>> providers;
};

}  // namespace lib
