#pragma once
// Recent correspondents: per account, the people the user exchanged personal mail with in the
// last 365 days, fed by every fetched page of messages and, once per account and run, by the
// pages already in the cache. One map per account in memory, one cache file per account on disk
// (key "recent-addresses-v1"), rewritten whole whenever a recording changes the map.
//
//   app.manage<recent::RecentAddresses>(recent::RecentAddresses::make());   // setup
//   co_await recent::record_for_account(app_state, store, account_id, page.messages);
//
// Nothing here reports an error: an unreadable file is an empty map, a failed write is dropped.
// The two locks of the store are blocking mutexes, never held together and never across network
// work; the entries lock is held for a whole recording, file write included.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/files.hpp"
#include "cache/records.hpp"
#include "core/accounts.hpp"
#include "core/app_state.hpp"

namespace recent {

using Entry = cache::Entry;
// Lowercase address to its entry.
using Entries = cache::RecentEntries;

// Local parts (ASCII letters and digits only) that start with one of these are machines.
inline constexpr std::array<std::string_view, 6> AUTOMATIC_PREFIXES{"noreply",    "donotreply", "mailerdaemon",
                                                                    "postmaster", "bounce",     "notifications"};
// 365 days of 86,400 seconds.
inline constexpr std::int64_t kWindowSeconds = 31'536'000;

// One address suggestion: a name (possibly empty) and an address.
struct Contact {
  std::string name;
  std::string email;
  bool operator==(const Contact&) const = default;
};

// The registered shared state of the store.
class RecentAddresses {
public:
  // An empty store: no account loaded, none seeded.
  static std::shared_ptr<RecentAddresses> make();

  RecentAddresses() = default;
  RecentAddresses(const RecentAddresses&) = delete;
  RecentAddresses& operator=(const RecentAddresses&) = delete;

  // Account id to its entries; an account appears on first use.
  std::mutex entries_mutex;
  std::unordered_map<std::string, Entries> entries;
  // Accounts whose cached pages were already recorded in this run.
  std::mutex seeded_mutex;
  std::unordered_set<std::string> seeded;
};

// Unix seconds now.
std::int64_t now_seconds();
// The oldest date still inside the window: `now` minus kWindowSeconds.
inline std::int64_t cutoff(std::int64_t now) { return now - kWindowSeconds; }

// The account's file, or none when it is missing, unreadable or not valid.
std::optional<Entries> load_entries(const std::filesystem::path& cache_root, std::string_view account_id);

// An RFC 3339 date-time as UTC Unix seconds; none for anything else (a leap second counts as :59).
std::optional<std::int64_t> parse_rfc3339(std::string_view text);

// Merges the senders and To recipients of the personal messages dated inside the window into the
// account's map (read from its file on first use), leaving out the account's own addresses and
// machine senders; when anything changed, drops entries older than the window and rewrites the
// file. `now` is for tests.
void record(RecentAddresses& store, const std::filesystem::path& cache_root, const core::AccountConfig& account,
            std::span<const cache::MessageSummary> messages);
void record(RecentAddresses& store, const std::filesystem::path& cache_root, const core::AccountConfig& account,
            std::span<const cache::MessageSummary> messages, std::int64_t now);

// Finds the account by id under the account-list read lock, copies it and records `messages` for
// it; an id that is not in the list records nothing. Keep `messages` alive until it finishes.
boost::asio::awaitable<void> record_for_account(core::AppState& state, RecentAddresses& store,
                                                std::string_view account_id,
                                                std::span<const cache::MessageSummary> messages);

// Records the account's cached pages once per run (the account is marked first, whether or not
// any page is cached).
void seed_from_cache(RecentAddresses& store, const std::filesystem::path& cache_root,
                     const core::AccountConfig& account);
void seed_from_cache(RecentAddresses& store, const std::filesystem::path& cache_root,
                     const core::AccountConfig& account, std::int64_t now);

// Every account's correspondents inside the window, newest first (seeding each account first).
std::vector<Contact> recent_contacts(RecentAddresses& store, const std::filesystem::path& cache_root,
                                     std::span<const core::AccountConfig> accounts);
std::vector<Contact> recent_contacts(RecentAddresses& store, const std::filesystem::path& cache_root,
                                     std::span<const core::AccountConfig> accounts, std::int64_t now);

// Drops the account's map and its seeded mark (the file is left to the caller).
void forget_account(RecentAddresses& store, std::string_view account_id);

}  // namespace recent
