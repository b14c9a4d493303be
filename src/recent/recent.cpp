/*
 * Keeps a map of recent correspondents per account, in memory and in a cache file. Messages enter
 * through record, which filters and merges their addresses under the entries lock, then prunes and
 * writes the map if anything changed. record_for_account looks the account up first, and
 * seed_from_cache feeds record the cached pages once. recent_contacts seeds each account, gathers
 * the entries still inside the window and sorts them by date. A map is loaded on first use and
 * stays until forget_account drops it.
 */
#include "recent/recent.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "platform/mime/text.hpp"

namespace recent {

namespace mime = platform::mime;
namespace fs = std::filesystem;

std::shared_ptr<RecentAddresses> RecentAddresses::make() { return std::make_shared<RecentAddresses>(); }

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::optional<Entries> load_entries(const fs::path& cache_root, std::string_view account_id) {
  return cache::load_recent_entries(cache_root, account_id);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end of a year. The steps below rely on this shift.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // With March as month 0, (153 * month + 2) / 5 gives the days before each month: January is
  // month 10, so 1532 / 5 = 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01, era is 4 and doe is 135080, so 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Reads `n` ASCII digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // The subtraction cannot wrap, because `pos` only moves past characters already checked. On
  // failure both `pos` and `out` keep their values.
  if (s.size() - pos < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// Walks the text once from left to right with `p` as the cursor; each step either consumes what it
// expects or ends with none.
std::optional<std::int64_t> parse_rfc3339(std::string_view s) {
  std::size_t p = 0;
  int year, month, day, hour, minute, second;
  if (!digits(s, p, 4, year) || !expect(s, p, '-') || !digits(s, p, 2, month) || !expect(s, p, '-') ||
      !digits(s, p, 2, day))
    return std::nullopt;
  // The month is checked first because days_in_month uses it as an array index.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (p >= s.size() || (s[p] != 'T' && s[p] != 't' && s[p] != ' ')) return std::nullopt;
  ++p;
  if (!digits(s, p, 2, hour) || !expect(s, p, ':') || !digits(s, p, 2, minute) || !expect(s, p, ':') ||
      !digits(s, p, 2, second))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  if (second == 60) second = 59;
  if (p < s.size() && s[p] == '.') {
    ++p;
    std::size_t start = p;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
    // A dot needs at least one digit after it. The fraction itself is dropped, so 10.9 seconds
    // counts as 10.
    if (p == start) return std::nullopt;
  }
  // The zone is mandatory: a date-time that ends after its seconds is refused, not taken as UTC or
  // local time.
  if (p >= s.size()) return std::nullopt;
  std::int64_t offset = 0;
  if (s[p] == 'Z' || s[p] == 'z') {
    ++p;
  } else {
    int sign;
    if (s[p] == '+') {
      sign = 1;
      ++p;
    } else if (s[p] == '-') {
      sign = -1;
      ++p;
    } else if (s.substr(p, 3) == "\xE2\x88\x92") {  // U+2212 MINUS SIGN
      sign = -1;
      p += 3;
    } else {
      return std::nullopt;
    }
    int oh, om;
    if (!digits(s, p, 2, oh) || !expect(s, p, ':') || !digits(s, p, 2, om)) return std::nullopt;
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (std::int64_t{oh} * 3600 + std::int64_t{om} * 60);
  }
  if (p != s.size()) return std::nullopt;
  std::int64_t t = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                   std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
  // Local time is ahead of UTC by the offset, so it is subtracted: 1970-01-01T01:00:00+01:00 gives
  // 3600 - 3600 = 0.
  return t - offset;
}

namespace {

// The store's map for the account, read from its file on first use. Call with the entries lock.
Entries& account_entries(RecentAddresses& store, const fs::path& cache_root, const std::string& account_id) {
  auto it = store.entries.find(account_id);
  if (it != store.entries.end()) return it->second;
  auto loaded = load_entries(cache_root, account_id);
  // A failed load is stored as an empty map, so the file is not read again on each call. The
  // returned reference survives later insertions but not an erase of this account, hence the lock.
  return store.entries.emplace(account_id, loaded ? std::move(*loaded) : Entries{}).first->second;
}

// Punctuation is dropped before the prefix test, so "no-reply@" becomes "noreply" and
// "bounces+12@" becomes "bounces12"; both match.
bool is_automatic(std::string_view key) {
  std::string letters;
  for (char c : key.substr(0, key.find('@'))) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) letters += c;
  }
  return std::any_of(AUTOMATIC_PREFIXES.begin(), AUTOMATIC_PREFIXES.end(),
                     [&](std::string_view prefix) { return letters.starts_with(prefix); });
}

bool is_quote_mark(char c) { return c == '"' || c == '\''; }

// The display name worth keeping: trimmed, without surrounding quote marks, and empty when it only
// repeats the address.
std::string clean_name(const std::optional<std::string>& name, std::string_view address) {
  if (!name) return {};
  std::string_view n = mime::trim_unicode(*name);
  while (!n.empty() && is_quote_mark(n.front())) n.remove_prefix(1);
  while (!n.empty() && is_quote_mark(n.back())) n.remove_suffix(1);
  // Trims again because removing the quote marks can expose spaces that were inside them.
  n = mime::trim_unicode(n);
  if (mime::iequals_ascii(n, address)) return {};
  return std::string(n);
}

// Merges one address seen at `date`; true when the map changed.
bool merge(Entries& entries, const std::unordered_set<std::string>& own, const cache::EmailAddress& address,
           std::int64_t date) {
  std::string_view trimmed = mime::trim_unicode(address.email);
  // The lowercase form is only the lookup key; the entry keeps the trimmed spelling of the address
  // as it was first seen.
  std::string key = mime::unicode_lower(trimmed);
  if (own.contains(key)) return false;
  if (key.find('@') == std::string::npos) return false;
  if (is_automatic(key)) return false;
  std::string name = clean_name(address.name, trimmed);
  auto it = entries.find(key);
  if (it == entries.end()) {
    entries.emplace(std::move(key), Entry{std::move(name), std::string(trimmed), date});
    return true;
  }
  Entry& e = it->second;
  // A newer sighting moves the date and may replace the name, but never with an empty one. With
  // `last` at 200 and the name "Ann", a sighting at 300 without a name only sets the date to 300.
  if (date > e.last) {
    e.last = date;
    if (!name.empty() && name != e.name) e.name = std::move(name);
    return true;
  }
  // A sighting that is not newer can only fill in a missing name.
  if (!name.empty() && e.name.empty()) {
    e.name = std::move(name);
    return true;
  }
  return false;
}

}  // namespace

void record(RecentAddresses& store, const fs::path& cache_root, const core::AccountConfig& account,
            std::span<const cache::MessageSummary> messages) {
  record(store, cache_root, account, messages, now_seconds());
}

void record(RecentAddresses& store, const fs::path& cache_root, const core::AccountConfig& account,
            std::span<const cache::MessageSummary> messages, std::int64_t now) {
  std::unordered_set<std::string> own;
  // Lowercased the same way as the keys in merge, which compares them exactly.
  own.insert(mime::unicode_lower(account.email));
  for (const auto& alias : account.aliases) own.insert(mime::unicode_lower(alias.email));
  const std::int64_t oldest = cutoff(now);

  std::lock_guard lock(store.entries_mutex);
  Entries& entries = account_entries(store, cache_root, account.id);
  bool changed = false;
  for (const auto& m : messages) {
    if (m.mail_kind || !m.date) continue;
    auto date = parse_rfc3339(*m.date);
    if (!date || *date < oldest) continue;
    // merge stands left of `||` so that it runs even when `changed` is already true; the other way
    // round, addresses after the first change would be skipped.
    if (m.from) changed = merge(entries, own, *m.from, *date) || changed;
    for (const auto& to : m.to) changed = merge(entries, own, to, *date) || changed;
  }
  if (!changed) return;
  // Pruning happens only on this path, so a map without changes can still hold expired entries;
  // recent_contacts filters them itself.
  std::erase_if(entries, [&](const auto& item) { return item.second.last < oldest; });
  cache::write_recent_entries(cache_root, account.id, entries);
}

boost::asio::awaitable<void> record_for_account(core::AppState& state, RecentAddresses& store,
                                                std::string_view account_id,
                                                std::span<const cache::MessageSummary> messages) {
  std::optional<core::AccountConfig> account;
  {
    auto guard = co_await state.accounts_lock.read();
    for (const auto& a : state.accounts) {
      if (a.id == account_id) {
        // The copy lets the account-list lock go at the end of this block, before record does its
        // blocking file work.
        account = a.clone();
        break;
      }
    }
  }
  if (!account) co_return;
  record(store, state.cache_root, *account, messages);
}

void seed_from_cache(RecentAddresses& store, const fs::path& cache_root, const core::AccountConfig& account) {
  seed_from_cache(store, cache_root, account, now_seconds());
}

void seed_from_cache(RecentAddresses& store, const fs::path& cache_root, const core::AccountConfig& account,
                     std::int64_t now) {
  {
    std::lock_guard lock(store.seeded_mutex);
    // insert reports false when the id was already there, so a later call returns without reading
    // the cache.
    if (!store.seeded.insert(account.id).second) return;
  }
  // All pages are gathered for a single record call, so seeding writes the file at most once.
  std::vector<cache::MessageSummary> all;
  auto folders = cache::load_folders(cache_root, account.id);
  if (folders) {
    for (const auto& folder : *folders) {
      auto page = cache::load_message_page(cache_root, account.id, cache::message_page_key(folder.id));
      if (!page) continue;
      std::move(page->messages.begin(), page->messages.end(), std::back_inserter(all));
    }
  }
  record(store, cache_root, account, all, now);
}

std::vector<Contact> recent_contacts(RecentAddresses& store, const fs::path& cache_root,
                                     std::span<const core::AccountConfig> accounts) {
  return recent_contacts(store, cache_root, accounts, now_seconds());
}

std::vector<Contact> recent_contacts(RecentAddresses& store, const fs::path& cache_root,
                                     std::span<const core::AccountConfig> accounts, std::int64_t now) {
  const std::int64_t oldest = cutoff(now);
  std::vector<Entry> found;
  for (const auto& account : accounts) {
    // Must come before the lock below: seeding calls record, which takes the same non-recursive
    // mutex.
    seed_from_cache(store, cache_root, account, now);
    std::lock_guard lock(store.entries_mutex);
    for (const auto& [key, entry] : account_entries(store, cache_root, account.id))
      if (entry.last >= oldest) found.push_back(entry);
  }
  // Stable, so entries with equal dates keep the order in which the accounts were given.
  std::stable_sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) { return a.last > b.last; });
  std::vector<Contact> out;
  out.reserve(found.size());
  // `found` holds copies, so moving the strings out leaves the store's entries intact.
  for (auto& e : found) out.push_back(Contact{std::move(e.name), std::move(e.email)});
  return out;
}

// Takes the two locks one after the other. The next use of the account reads its file again if it
// still exists, and the next recent_contacts seeds it again.
void forget_account(RecentAddresses& store, std::string_view account_id) {
  {
    std::lock_guard lock(store.entries_mutex);
    store.entries.erase(std::string(account_id));
  }
  std::lock_guard lock(store.seeded_mutex);
  store.seeded.erase(std::string(account_id));
}

}  // namespace recent
