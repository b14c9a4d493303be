/*
 * Gathers data already kept on disk into one JSON object, so that a window can draw before it asks
 * for anything. first_screen walks the accounts, reads each one's folder list, then the first
 * pages of its inbox and Sent folders, and finally looks up logos for the senders found in those
 * pages, so the logo step depends on the pages being complete. first_screen_when_loaded wraps the
 * same read in a function to be called later, for a start that found no pages.
 */
#include "app/first_screen.hpp"

#include <set>

#include "cache/commands.hpp"
#include "commands/signatures.hpp"
#include "logos/logos.hpp"

namespace app {

using commands::get_signatures;
using core::account_value;
using core::AccountConfig;

using platform::json::Value;

namespace {

// The cache commands answer JSON text, "null" when there is nothing.
std::optional<Value> cached(const std::string& text) {
  // Text that does not parse and a stored null both come back as nullopt, so callers test one
  // condition for "nothing cached".
  auto v = platform::json::parse(text);
  if (!v || v->is_null()) return std::nullopt;
  return std::move(*v);
}

// A first screen shows a few dozen rows: the logos of more senders than this, or more bytes of
// them, are left to the page's own lookups.
constexpr std::size_t kLogoDomainsMost = 64;
constexpr std::size_t kLogoBytesMost = std::size_t{64} << 10;
// With 65536 bytes allowed for one logo and 524288 for all, eight logos of full size use up the
// total.
constexpr std::size_t kLogosBytesMost = std::size_t{512} << 10;

// The kept logos of the pages' senders.
Value kept_logos(const Value& pages, const std::filesystem::path& logos_dir) {
  Value out = Value::object();
  if (logos_dir.empty()) return out;
  std::set<std::string> domains;
  for (const auto& [account, by_folder] : pages.items())
    for (const auto& [folder, page] : by_folder.items()) {
      auto messages = page.find("messages");
      if (messages == page.end() || !messages->is_array()) continue;
      for (const auto& m : *messages) {
        if (!m.is_object()) continue;
        auto domain = m.find("logoDomain");
        // The set keeps distinct domains, so many messages from one sender count once towards the
        // 64; further domains are ignored.
        if (domain != m.end() && domain->is_string() && domains.size() < kLogoDomainsMost)
          domains.insert(domain->get<std::string>());
      }
    }
  std::size_t bytes = 0;
  for (const auto& domain : domains) {
    auto logo = logos::cached_logo(logos_dir, domain, kLogoBytesMost);
    if (!logo || !logo->starts_with("data:image/")) continue;
    // Domains come in the set's sorted order, and the first logo that would pass the total ends
    // the loop, even if a later one were small enough to fit.
    if (bytes + logo->size() > kLogosBytesMost) break;
    bytes += logo->size();
    out[domain] = std::move(*logo);
  }
  return out;
}

}  // namespace

Value first_screen(const std::vector<AccountConfig>& accounts, const std::filesystem::path& data_dir,
                   const std::filesystem::path& cache_root, const std::filesystem::path& logos_dir) {
  Value out = Value::object();
  if (auto signatures = get_signatures(data_dir)) out["signatures"] = std::move(*signatures);
  Value list = Value::array();
  Value folders = Value::object();
  Value pages = Value::object();
  for (const auto& account : accounts) {
    // Added before the folder check, so an account with nothing cached is still listed.
    list.push_back(account_value(account));
    auto folder_list = cached(cache::cached_folders(cache_root, account.id));
    if (!folder_list || !folder_list->is_array()) continue;
    Value by_folder = Value::object();
    for (const auto& folder : *folder_list) {
      if (!folder.is_object()) continue;
      auto role = folder.find("role");
      auto id = folder.find("id");
      if (role == folder.end() || id == folder.end() || !role->is_string() || !id->is_string()) continue;
      const auto& r = role->get_ref<const std::string&>();
      if (r != "inbox" && r != "sent") continue;
      const auto& folder_id = id->get_ref<const std::string&>();
      // When a folder id appears twice, the first page read is kept.
      if (by_folder.contains(folder_id)) continue;
      if (auto page = cached(cache::cached_messages(cache_root, account.id, folder_id)); page && page->is_object())
        by_folder[folder_id] = std::move(*page);
    }
    // Moved only after the loop, because role, id and the string references inside it point into
    // this list.
    folders[account.id] = std::move(*folder_list);
    if (!by_folder.empty()) pages[account.id] = std::move(by_folder);
  }
  // Must run before pages is moved into the answer below.
  out["logos"] = kept_logos(pages, logos_dir);
  out["accounts"] = std::move(list);
  out["folders"] = std::move(folders);
  out["pages"] = std::move(pages);
  return out;
}

namespace {

bool holds_non_empty(const Value& screen, const char* part) {
  auto it = screen.find(part);
  return it != screen.end() && it->is_object() && !it->empty();
}

bool holds_a_page(const Value& screen) { return holds_non_empty(screen, "pages"); }

}  // namespace

std::function<std::optional<Value>()> first_screen_when_loaded(const Value& at_start,
                                                               const std::vector<AccountConfig>& accounts,
                                                               const std::filesystem::path& data_dir,
                                                               const std::filesystem::path& cache_root,
                                                               const std::filesystem::path& logos_dir) {
  // The result is an empty std::function here, so the caller has to test it before calling.
  if (accounts.empty() || holds_a_page(at_start)) return nullptr;
  // Captures copies, since the call comes after this function has returned and its reference
  // parameters may be gone.
  return [accounts, data_dir, cache_root, logos_dir]() -> std::optional<Value> {
    Value again = first_screen(accounts, data_dir, cache_root, logos_dir);
    if (!holds_a_page(again) && !holds_non_empty(again, "folders")) return std::nullopt;
    return again;
  };
}

}  // namespace app
