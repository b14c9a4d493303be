#pragma once
// AppState: the main shared state. The two paths every mail and account operation needs, and the
// account list behind its asynchronous read-write lock (FIFO-fair, so a waiting writer holds back
// readers that come after it). Registered once by setup; lives for the whole process.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "cache/records.hpp"
#include "core/accounts.hpp"
#include "core/in_flight.hpp"
#include "platform/runtime/runtime.hpp"

namespace core {

// Work that waits for one moment of the start-up and then runs once: jobs added before the moment
// run when it comes (on the thread that opens the gate), jobs added after it run at once.
class StartGate {
public:
  void when_open(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (!open_) {
        jobs_.push_back(std::move(job));
        return;
      }
    }
    job();
  }
  void open() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex_);
      if (open_) return;
      open_ = true;
      jobs.swap(jobs_);
    }
    for (auto& job : jobs) job();
  }

private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::function<void()>> jobs_;
};

// State an upper layer keeps beside the application state, one of each type: made on first use
// and kept as long as the state. Core holds it without knowing what it is.
class UpperState {
public:
  template <typename T>
  T& get() {
    std::lock_guard lock(mutex_);
    auto& slot = slots_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

private:
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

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

  // What the layers above keep per state: each account's shared mail service (services/cache.hpp).
  UpperState upper;

  // Opened when the page reports that it has drawn its first list from the first answer (or by a
  // timer in setup): the watchers' first refreshes list the same folders and would hold up that
  // first page.
  StartGate first_listing;

  // First pages (offset 0) and folder lists being listed: an identical ask made meanwhile shares
  // the answer. What the first screen will ask for is started here at start-up and kept for the
  // page's first ask (commands/listing.hpp). Every key begins with listing_key_prefix of its
  // account.
  InFlight<cache::MessagePage> first_pages;
  InFlight<std::vector<cache::Folder>> folder_lists;
};

inline std::string listing_key_prefix(std::string_view account_id) {
  std::string key(account_id);  // an id holds no NUL
  key += '\0';
  return key;
}

// The account has changed or gone: nothing listed for it ahead of an ask is kept any longer.
inline void drop_kept_listings(AppState& state, std::string_view account_id) {
  const std::string prefix = listing_key_prefix(account_id);
  state.first_pages.drop_kept(prefix);
  state.folder_lists.drop_kept(prefix);
}

}  // namespace core
