// search_contacts: gathering the sources, merging, scoring and ordering the suggestions.

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_set>

#include "contacts/contacts.hpp"
#include "credentials/credentials.hpp"
#include "platform/mime/text.hpp"
#include "platform/runtime/runtime.hpp"
#include "services/account_kinds.hpp"

namespace contacts {

namespace json = platform::json;
namespace mime = platform::mime;
using core::AccountConfig;
using platform::json::Value;

namespace {

Clock::time_point now(const Tuning& tuning) { return tuning.clock ? tuning.clock() : Clock::now(); }

// The address book's contacts, or none while it cannot be reached. Blocking.
std::optional<std::vector<Contact>> read_address_book(const Tuning& tuning) {
  if (tuning.read_address_book) return tuning.read_address_book();
  if (authorization_status() != "authorized") return std::nullopt;
  return load_system_contacts();
}

// The cached list while fresh; else a new read (kept for the next searches), or none while the
// address book cannot be reached (the cache is then left alone).
Task<List> system_list(ContactsState& state, const Tuning& tuning) {
  {
    std::lock_guard lock(state.system_mutex);
    if (state.system && fresh(state.system->at, now(tuning))) co_return state.system->list;
  }
  // The status is asked on the blocking pool too: both talk to D-Bus.
  auto job = [&tuning] { return read_address_book(tuning); };
  auto read = co_await platform::runtime::Runtime::shared().blocking(job);
  std::vector<Contact> contacts;
  if (read) {
    if (!*read) co_return nullptr;
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    contacts = std::move(**read);
  }
  // A read that failed is kept like a real one, so a broken book is not asked on every keystroke.
  auto list = std::make_shared<const std::vector<Contact>>(std::move(contacts));
  {
    std::lock_guard lock(state.system_mutex);
    state.system = ContactsState::Entry{now(tuning), list};
  }
  co_return list;
}

// One line on standard error: control characters of a provider's text must not break it.
void log_failure(const AccountConfig& account, const core::AppError& error) {
  std::string line = "[contacts] " + account.email + ": " + error.to_string();
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  std::fprintf(stderr, "%s\n", line.c_str());
}

// The account's list from the cache while fresh, else fetched with its stored contacts sign-in;
// none when it was never connected or the fetch failed.
Task<List> account_list(ContactsState& state, const AccountConfig& account,
                        const std::optional<oauth::BuiltinClients>& builtin, const Tuning& tuning) {
  {
    std::lock_guard lock(state.accounts_mutex);
    auto it = state.accounts.find(account.id);
    if (it != state.accounts.end() && fresh(it->second.at, now(tuning))) co_return it->second.list;
  }
  // An account that cannot have contacts settings is passed over before the keychain is asked.
  auto config = oauth_config(account, builtin ? *builtin : oauth::BuiltinClients{});
  if (!config) co_return nullptr;
  const std::string key = credentials::contacts_key(account.id);
  auto load = [&key] { return credentials::load(key); };
  auto stored = co_await platform::runtime::Runtime::shared().blocking(load);
  if (!stored || !*stored) co_return nullptr;
  if (!tuning.token_url.empty()) config->token_url = tuning.token_url;
  auto source = oauth::token_source(key, std::move(*config), tuning.token_settings);
  auto fetched = co_await fetch_account_contacts(source, account, tuning);
  if (!fetched) {
    log_failure(account, fetched.error());
    co_return nullptr;
  }
  auto list = std::make_shared<const std::vector<Contact>>(std::move(*fetched));
  {
    std::lock_guard lock(state.accounts_mutex);
    state.accounts[account.id] = ContactsState::Entry{now(tuning), list};
  }
  co_return list;
}

bool source_on(const AccountConfig& account, const Sources& sources) {
  switch (services::contacts_directory(account)) {
    case services::ContactsDirectory::MicrosoftGraph: return sources.microsoft;
    case services::ContactsDirectory::GooglePeople: return sources.google;
    case services::ContactsDirectory::None: break;
  }
  return false;
}

bool starts_at(std::string_view text, std::size_t pos, std::string_view q) {
  return text.size() - pos >= q.size() && text.compare(pos, q.size(), q) == 0;
}

// Whether a word of the name (split at runs of white space) begins with q.
bool word_starts_with(std::string_view name, std::string_view q) {
  bool at_word = true;
  std::size_t pos = 0;
  while (pos < name.size()) {
    std::size_t start = pos;
    char32_t cp = mime::next_code_point(name, pos);
    if (mime::is_unicode_space(cp)) {
      at_word = true;
      continue;
    }
    if (at_word && starts_at(name, start, q)) return true;
    at_word = false;
  }
  return false;
}

// Whether a part of the address (split at ".", "_", "-" and "@") begins with q.
bool segment_starts_with(std::string_view email, std::string_view q) {
  std::size_t start = 0;
  while (true) {
    if (starts_at(email, start, q)) return true;
    std::size_t next = email.find_first_of("._-@", start);
    if (next == std::string_view::npos) return false;
    start = next + 1;
  }
}

}  // namespace

json::Read<Sources> read_sources(const Value& v) {
  static constexpr std::array<std::string_view, 4> members{"contacts", "google", "microsoft", "mail"};
  auto slots = json::read_record(v, "struct Sources", members, 0);
  if (!slots) return std::unexpected(std::move(slots.error()));
  Sources out;
  bool* dest[] = {&out.contacts, &out.google, &out.microsoft, &out.mail};
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto b = json::defaulted_field((*slots)[i], json::read_bool, true);
    if (!b) return std::unexpected(std::move(b.error()));
    *dest[i] = *b;
  }
  return out;
}

std::vector<const Contact*> merged_candidates(std::span<const List> lists) {
  std::vector<const Contact*> out;
  std::unordered_set<std::string> seen;
  for (const auto& list : lists) {
    if (!list) continue;
    for (const auto& c : *list)
      if (seen.insert(mime::unicode_lower(c.email)).second) out.push_back(&c);
  }
  return out;
}

std::optional<int> match_score(const Contact& candidate, std::string_view q) {
  const std::string n = mime::unicode_lower(candidate.name);
  const std::string e = mime::unicode_lower(candidate.email);
  if (n.starts_with(q) || e.starts_with(q)) return 0;
  if (word_starts_with(n, q) || segment_starts_with(e, q)) return 1;
  if (n.find(q) != std::string::npos || e.find(q) != std::string::npos) return 2;
  return std::nullopt;
}

void sort_suggestions(std::vector<Scored>& scored) {
  // std::string compares as unsigned bytes, a prefix first: the lowercase UTF-8 byte order.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.lowercase_name < b.lowercase_name;
  });
}

std::vector<Contact> rank(std::span<const List> lists, std::string_view query, std::uint64_t limit) {
  const std::string q = mime::unicode_lower(mime::trim_unicode(query));
  if (q.empty() || limit == 0) return {};
  std::vector<Scored> scored;
  for (const Contact* c : merged_candidates(lists))
    if (auto score = match_score(*c, q)) scored.push_back(Scored{*score, c, mime::unicode_lower(c->name)});
  sort_suggestions(scored);
  std::vector<Contact> out;
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, scored.size()));
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(*scored[i].contact);
  return out;
}

Task<std::vector<Contact>> search_contacts(ContactsState& state, core::AppState& app, recent::RecentAddresses& recent,
                                           std::string query, std::uint64_t limit, Sources sources,
                                           const Tuning& tuning) {
  // Blank input matches nothing, so nothing is read or fetched for it.
  if (mime::trim_unicode(query).empty()) co_return std::vector<Contact>{};
  auto& runtime = platform::runtime::Runtime::shared();
  std::vector<List> lists;

  if (sources.contacts) {
    auto list = co_await system_list(state, tuning);
    if (list) lists.push_back(std::move(list));
  }

  std::vector<AccountConfig> accounts;
  {
    auto guard = co_await app.accounts_lock.read();
    accounts.reserve(app.accounts.size());
    for (const auto& a : app.accounts) accounts.push_back(a.clone());
  }
  std::optional<oauth::BuiltinClients> builtin;
  for (const auto& account : accounts) {
    if (!source_on(account, sources)) continue;
    if (!builtin && !tuning.data_dir.empty()) {
      auto read = [&tuning] { return oauth::load_builtin_clients(tuning.data_dir); };
      auto clients = co_await runtime.blocking(read);
      builtin = clients ? std::move(*clients) : oauth::BuiltinClients{};
    }
    auto list = co_await account_list(state, account, builtin, tuning);
    if (list) lists.push_back(std::move(list));
  }

  if (sources.mail) {
    // Reads and seeds cache files: off the workers.
    auto read = [&recent, &app, &accounts] { return recent::recent_contacts(recent, app.cache_root, accounts); };
    auto found = co_await runtime.blocking(read);
    if (found) lists.push_back(std::make_shared<const std::vector<Contact>>(std::move(*found)));
  }

  co_return rank(lists, query, limit);
}

std::string contacts_json(std::span<const Contact> list) {
  std::string out;
  out.reserve(32 + list.size() * 48);
  json::Writer w(out);
  w.begin_array();
  for (const auto& c : list) {
    w.begin_object();
    w.field("name", c.name);
    w.field("email", c.email);
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace contacts
