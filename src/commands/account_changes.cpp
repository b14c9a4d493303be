#include "commands/account_changes.hpp"

#include <array>
#include <filesystem>
#include <set>
#include <system_error>

#include "cache/files.hpp"
#include "commands/add_account.hpp"
#include "core/account_list.hpp"
#include "core/outgoing.hpp"
#include "credentials/credentials.hpp"
#include "first_screen/copy.hpp"
#include "imap/connect.hpp"
#include "platform/mime/text.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/provider.hpp"
#include "recent/recent.hpp"
#include "services/account_kinds.hpp"
#include "services/cache.hpp"
#include "smtp/check.hpp"
#include "watch/watch.hpp"

namespace commands {

using core::account_value;
using core::AccountConfig;
using core::AppError;
using core::AppState;
using core::deserialize_addresses;
using core::EmailAddress;
using core::fail;
using core::find_account;
using core::ProviderKind;
using core::read_server_config;
using core::Result;
using core::write_accounts;

namespace json = platform::json;
using json::Value;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

constexpr const char* kNoPassword = "This account signs in through its provider and has no password to change";
constexpr const char* kFixedServers = "This account's servers are set by its provider and can't be changed";

bool ascii_iequal(std::string_view a, std::string_view b) {
  return platform::mime::ascii_lower(a) == platform::mime::ascii_lower(b);
}

bool is_blank(const std::optional<std::string>& s) { return !s || trim_white_space(*s).empty(); }

}  // namespace

json::Read<AccountChanges> read_account_changes(const Value& v) {
  static constexpr std::array<std::string_view, 7> members = {"name",        "displayName", "password", "aliases",
                                                              "defaultFrom", "imap",        "smtp"};
  auto slots = json::read_record(v, "struct AccountChanges", members);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  AccountChanges c;
  LP_TAKE(c.name, json::optional_field(s[0], json::read_string));
  LP_TAKE(c.display_name, json::optional_field(s[1], json::read_string));
  LP_TAKE(c.password, json::optional_field(s[2], json::read_string));
  LP_TAKE(c.aliases, json::optional_field(s[3], deserialize_addresses));
  LP_TAKE(c.default_from, json::optional_field(s[4], json::read_string));
  LP_TAKE(c.imap, json::optional_field(s[5], read_server_config));
  LP_TAKE(c.smtp, json::optional_field(s[6], read_server_config));
  return c;
}

std::vector<EmailAddress> normalise_aliases(const std::vector<EmailAddress>& aliases, const std::string& own_address) {
  std::set<std::string> seen{platform::mime::unicode_lower(own_address)};
  std::vector<EmailAddress> out;
  for (const auto& alias : aliases) {
    EmailAddress a;
    if (alias.name) {
      std::string name = trim_white_space(*alias.name);
      if (!name.empty()) a.name = std::move(name);
    }
    a.email = trim_white_space(alias.email);
    if (a.email.find('@') == std::string::npos) continue;
    if (!seen.insert(platform::mime::unicode_lower(a.email)).second) continue;
    out.push_back(std::move(a));
  }
  return out;
}

AccountConfig apply_changes(AccountConfig a, const AccountChanges& changes) {
  if (changes.name && !is_blank(changes.name)) a.name = trim_white_space(*changes.name);
  if (changes.display_name && !is_blank(changes.display_name)) a.display_name = trim_white_space(*changes.display_name);
  if (changes.aliases) a.aliases = normalise_aliases(*changes.aliases, a.email);
  if (changes.default_from) a.default_from = trim_white_space(*changes.default_from);
  // The default sender is always one of the aliases, in the alias's own letter case.
  if (a.default_from) {
    std::optional<std::string> match;
    for (const auto& alias : a.aliases) {
      if (ascii_iequal(alias.email, *a.default_from)) {
        match = alias.email;
        break;
      }
    }
    a.default_from = std::move(match);
  }
  return a;
}

Result<std::optional<std::string>> new_password(const AccountConfig& account, const std::optional<std::string>& typed) {
  if (!typed || is_blank(typed)) return std::optional<std::string>{};
  switch (account.kind) {
    case ProviderKind::Icloud:
    case ProviderKind::Imap: return std::optional<std::string>(trim_white_space(*typed));
    case ProviderKind::Gmail:
      if (account.google_client_id) return fail(AppError::message(kNoPassword));
      return std::optional<std::string>(clean_password(ProviderKind::Gmail, *typed));
    case ProviderKind::Microsoft: return fail(AppError::message(kNoPassword));
  }
  return fail(AppError::message(kNoPassword));
}

Result<ServerChanges> new_servers(const AccountConfig& account, const AccountChanges& changes) {
  ServerChanges out;
  if (changes.imap && changes.imap != account.imap) out.imap = changes.imap;
  if (changes.smtp && changes.smtp != account.smtp) out.smtp = changes.smtp;
  // Presets and Graph accounts: their servers are the provider's, not the user's.
  if ((out.imap || out.smtp) && !services::servers_are_users(account)) return fail(AppError::message(kFixedServers));
  return out;
}

Task<Result<Value>> update_account(AppState& state, std::string account_id, AccountChanges changes,
                                   AccountHooks hooks) {
  auto found = co_await find_account(state, account_id);
  if (!found) co_return fail(AppError::account_not_found(account_id));
  auto servers = new_servers(*found, changes);
  if (!servers) co_return fail(std::move(servers.error()));
  AccountConfig updated = apply_changes(std::move(*found), changes);
  if (servers->imap) updated.imap = servers->imap;
  if (servers->smtp) updated.smtp = servers->smtp;
  const bool new_servers_given = servers->imap || servers->smtp;

  auto password = new_password(updated, changes.password);
  if (!password) co_return fail(std::move(password.error()));

  // New servers are proven with the password they will be used with: the new one, else the stored one.
  std::optional<std::string> secret = *password;
  if (!secret && new_servers_given) {
    auto job = [&account_id] { return credentials::load(account_id); };
    auto loaded = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
    if (!loaded) co_return fail(AppError::keychain(loaded.error()));
    if (!*loaded) co_return fail(std::move(loaded->error()));
    secret = std::move(**loaded);
  }
  if (*password || servers->imap) {
    // Proven with a real login before anything changes; nothing is locked meanwhile.
    providers::ImapProvider probe(updated.clone());
    // Named: g++ 12 may destroy a value built inside a co_await expression twice.
    std::optional<std::string> typed = secret;
    auto session = co_await imap::test_login(probe, std::move(typed));
    if (!session) co_return fail(std::move(session.error()));
    auto bye = co_await session->logout();
    (void)bye;
  }
  if (servers->smtp) {
    const smtp::CheckSettings settings;
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): a new or stored password, read above
    std::string typed = *secret;
    auto checked = co_await smtp::check_login(updated, std::move(typed), settings);
    if (!checked) co_return fail(std::move(checked.error()));
  }

  {
    auto guard = co_await state.accounts_lock.write();
    auto it = std::find_if(state.accounts.begin(), state.accounts.end(),
                           [&](const AccountConfig& a) { return a.id == account_id; });
    // Removed while the login test ran: nothing may be stored for it any more.
    if (it == state.accounts.end()) co_return fail(AppError::account_not_found(account_id));
    if (*password) {
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked by the if above
      const std::string& fresh = **password;
      auto job = [&account_id, &fresh] { return credentials::store(account_id, fresh); };
      auto stored = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
      if (!stored) co_return fail(AppError::keychain(stored.error()));
      if (!*stored) co_return fail(std::move(stored->error()));
    }
    *it = updated.clone();
    state.accounts_version.fetch_add(1);
    auto write = [&state] {
      return write_accounts(state.accounts_path, state.accounts, state.accounts_damaged_at_load);
    };
    auto written = co_await platform::runtime::Runtime::shared().blocking(std::move(write));
    if (!written) co_return fail(AppError::io(written.error()));
    if (!*written) co_return fail(std::move(written->error()));
    state.accounts_damaged_at_load = false;
  }

  co_await services::drop_cached_provider(state, account_id);
  // After the provider went: an ask from now on builds one from the new record, and what was
  // begun before (on the old servers, perhaps) neither answers it nor reaches the cache.
  {
    const std::filesystem::path root = state.cache_root;
    auto job = [&root, &account_id] { cache::begin_account_generation(root, account_id); };
    auto begun = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
    (void)begun;
  }
  core::drop_kept_listings(state, account_id);
  // The watcher keeps its own connection, made with the old password or to the old server.
  if (*password || new_servers_given) {
    if (hooks.stop_watcher) hooks.stop_watcher(account_id);
    if (hooks.start_watcher) hooks.start_watcher(account_id);
  }
  co_return account_value(updated);
}

Task<Result<Value>> remove_account(AppState& state, recent::RecentAddresses& recent, std::string account_id,
                                   AccountHooks hooks) {
  auto& runtime = platform::runtime::Runtime::shared();
  // Held to the end, so no command reads or changes the list while the account's things go.
  auto guard = co_await state.accounts_lock.write();
  const auto before = state.accounts.size();
  std::erase_if(state.accounts, [&](const AccountConfig& a) { return a.id == account_id; });
  const bool known = state.accounts.size() != before;
  if (known) state.accounts_version.fetch_add(1);
  {
    auto write = [&state] {
      return write_accounts(state.accounts_path, state.accounts, state.accounts_damaged_at_load);
    };
    auto written = co_await runtime.blocking(std::move(write));
    if (!written) co_return fail(AppError::io(written.error()));
    if (!*written) co_return fail(std::move(written->error()));
    state.accounts_damaged_at_load = false;
  }

  co_await services::drop_cached_provider(state, account_id);

  {
    const std::string contacts = credentials::contacts_key(account_id);
    auto job = [&account_id, &contacts] {
      credentials::delete_entry(account_id);
      credentials::delete_entry(contacts);
    };
    auto deleted = co_await runtime.blocking(std::move(job));
    (void)deleted;  // failures are ignored: the entries may never have existed
  }

  if (hooks.stop_watcher) hooks.stop_watcher(account_id);

  // Only the folder of an account that was in the list, and only one the cache's own rules
  // would name: never the cache root, never anything outside it. Listings still under way for the
  // account write nothing afterwards.
  if (known && cache::safe_account_id(account_id)) {
    const std::filesystem::path root = state.cache_root;
    auto job = [&root, &account_id] { cache::remove_account(root, account_id); };
    auto removed = co_await runtime.blocking(std::move(job));
    (void)removed;
  }
  core::drop_kept_listings(state, account_id);

  recent::forget_account(recent, account_id);
  co_return Value(nullptr);
}

AccountHooks account_hooks() {
  auto watchers = shared_state<watch::Watchers>();
  AccountHooks hooks;
  hooks.start_watcher = [watchers](const std::string& id) {
    if (watchers) watchers->start_account(id);
  };
  hooks.stop_watcher = [watchers](const std::string& id) {
    if (watchers) watchers->stop_account(id);
  };
  return hooks;
}

boost::asio::awaitable<Result<platform::json::Value>> update_account_command(UpdateAccountArgs args) {
  auto app = shared_state<AppState>();
  auto hooks = account_hooks();
  co_return co_await update_account(*app, std::move(args.account_id), std::move(args.changes), std::move(hooks));
}

boost::asio::awaitable<Result<platform::json::Value>> remove_account_command(RemoveAccountArgs args) {
  auto app = shared_state<AppState>();
  auto recent = shared_state<recent::RecentAddresses>();
  auto hooks = account_hooks();
  auto removed = co_await remove_account(*app, *recent, std::move(args.account_id), std::move(hooks));
  if (!removed) co_return removed;
  // The first screen's copy and the window's picture go with the account: they hold the account's
  // subjects, senders and previews.
  auto dir = platform::framework::app_cache_dir();
  if (!dir) co_return removed;
  // Under the list's lock, so no save of a copy made before the removal lands after it.
  auto guard = co_await app->accounts_lock.write();
  const std::filesystem::path path = first_screen::first_copy_path(*dir);
  const std::filesystem::path picture = first_screen::snapshot_path(*dir);
  auto job = [&path, &picture] {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    std::filesystem::remove(picture, ignored);
  };
  auto gone = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  (void)gone;  // a copy or picture that could not be removed is still shown for these accounts only
  co_return removed;
}

boost::asio::awaitable<Result<platform::json::Value>> list_accounts_command(NoArgs) {
  auto app = shared_state<AppState>();
  co_return co_await list_accounts(*app);
}

}  // namespace commands
