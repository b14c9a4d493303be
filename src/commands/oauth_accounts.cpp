/*
 * Adds Google and Microsoft accounts by OAuth sign-in and renews the sign-in of existing ones.
 * Each flow settles the client, runs the loopback sign-in, asks the service whose mailbox was
 * signed in to, and only then writes to the keychain, so a failure before that point leaves
 * nothing behind. The token set is kept as JSON under the account's id; for Google it is then
 * tried with an IMAP login and taken back out if that fails. The command functions at the end
 * supply the shared state, the built-in clients and the watcher hooks.
 */
#include "commands/oauth_accounts.hpp"

#include "commands/add_account.hpp"
#include "core/account_list.hpp"
#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace commands {

using core::account_value;
using core::AccountConfig;
using core::append_account;
using core::AppError;
using core::AppState;
using core::fail;
using core::find_account;
using core::ProviderKind;
using core::Result;

using platform::json::Value;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

constexpr const char* kNoMailScope =
    "Google didn't grant access to your mail. Try again, and on the consent screen check the box for \"Read, "
    "compose, send, and permanently delete all your email from Gmail\".";
constexpr const char* kNoGoogleEmail = "Google didn't return the account's email address";
constexpr const char* kNoMicrosoftEmail =
    "Microsoft didn't return the account's email address. Sign in with an account that has a mailbox.";
constexpr const char* kBadTenant =
    "Enter the tenant as one name, such as contoso.onmicrosoft.com, or its directory ID, or leave it empty.";
constexpr const char* kPasswordAccount =
    "This account signs in with a password; change it in the Password field instead";

// Absent, empty and white-space-only values count alike, so a form field holding "  " falls back
// to the default just as a missing one does.
bool blank(const std::optional<std::string>& s) { return !s || trim_white_space(*s).empty(); }

// Keychain calls block: they go to the blocking pool, their jobs capturing by reference only.
Task<Result<void>> store_secret(const std::string& key, const std::string& secret) {
  // The references hold because this coroutine waits for the job, and the callers keep their
  // strings alive while they await it.
  auto job = [&key, &secret] { return credentials::store(key, secret); };
  auto stored = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!stored) co_return fail(AppError::keychain(stored.error()));
  co_return std::move(*stored);
}

// The outcome is dropped on purpose: each caller is already returning another error, which a
// failed deletion should not replace.
Task<void> delete_secret(const std::string& key) {
  auto job = [&key] { credentials::delete_entry(key); };
  auto done = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  (void)done;
}

// A keychain error and a missing entry both give nullopt, so the caller cannot tell them apart.
Task<std::optional<std::string>> load_secret(const std::string& key) {
  auto job = [&key] { return credentials::load(key); };
  auto loaded = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!loaded || !*loaded) co_return std::nullopt;
  co_return std::move(**loaded);
}

// The config is taken by value, so the hook changes this copy only. Without a hook it comes back
// as it was given.
oauth::OAuthConfig with_endpoints(oauth::OAuthConfig config, const OAuthAccountSettings& settings) {
  if (settings.endpoints) settings.endpoints(config);
  return config;
}

// Uses the client recorded in the account, not the current built-in one, because the tokens belong
// to the client they were issued to. A missing client id would become an empty string; both flows
// make sure one is set before they get here.
oauth::OAuthConfig google_config_of(const AccountConfig& account, const OAuthAccountSettings& settings) {
  return with_endpoints(oauth::google_config(account.google_client_id.value_or(""), account.google_client_secret),
                        settings);
}

// The XOAUTH2 login of a Gmail account with the token set now stored under its id; the session
// is ended with LOGOUT, whose outcome does not matter.
Task<Result<void>> test_google_login(const AccountConfig& account, const OAuthAccountSettings& settings) {
  // A provider made just for this test, on a clone of the account, so the cached providers are not
  // involved. Its token source is keyed by the account's id, which is why the set must already be
  // in the keychain.
  providers::ImapProvider probe(account.clone());
  probe.token_source.emplace(
      oauth::token_source(account.id, google_config_of(account, settings), settings.sign_in.token));
  std::optional<std::string> no_password;  // named: see account_changes.cpp
  auto session = co_await imap::test_login(probe, std::move(no_password));
  if (!session) co_return fail(std::move(session.error()));
  auto bye = co_await session->logout();
  (void)bye;
  co_return Result<void>{};
}

// Stores the set, appends the account and starts its watcher. A list that cannot be written
// takes the stored set with it, so no keychain entry outlives a failed add.
Task<Result<Value>> keep_account(AppState& state, const AccountConfig& account, const std::string& token_json,
                                 bool already_stored, const OAuthAccountSettings& settings) {
  // The Microsoft flow arrives with the set not yet stored; the Google flow had to store it
  // earlier for its login test and passes true.
  if (!already_stored) {
    auto stored = co_await store_secret(account.id, token_json);
    if (!stored) co_return fail(std::move(stored.error()));
  }
  AccountConfig copy = account.clone();  // named: see account_changes.cpp
  auto appended = co_await append_account(state, std::move(copy));
  if (!appended) {
    // Runs whichever side stored the set, so the Google flow needs no clean-up of its own after
    // this call.
    co_await delete_secret(account.id);
    co_return fail(std::move(appended.error()));
  }
  // Started only once the account is in the list, so a failed add leaves no watcher running. The
  // hook may be unset.
  if (settings.hooks.start_watcher) settings.hooks.start_watcher(account.id);
  co_return account_value(account);
}

// Plain ASCII ranges, independent of the locale. Characters with a meaning in an address, such as
// '/', '?', '#' and '%', are refused.
bool tenant_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

// Nothing typed means "common". Otherwise the trimmed text must consist of tenant_char characters:
// " contoso.onmicrosoft.com " is accepted without its spaces, while "a/b" fails on the slash. "."
// and ".." need their own check because a dot is an allowed character, yet as a path segment they
// would change the path.
Result<std::string> microsoft_tenant(const std::optional<std::string>& typed) {
  if (!typed || blank(typed)) return std::string("common");
  std::string tenant = trim_white_space(*typed);
  // The tenant becomes a path segment of the sign-in address: one segment, nothing else.
  bool ok = tenant != "." && tenant != "..";
  for (char c : tenant) ok = ok && tenant_char(c);
  if (!ok) return fail(AppError::message(kBadTenant));
  return tenant;
}

bool same_mailbox(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Everything that can fail without the keychain comes first: client, tenant, sign-in, profile and
// id. There is no separate login test as for Google; the profile request is what shows that the
// new access token works.
Task<Result<Value>> add_microsoft_account(AppState& state, std::optional<std::string> client_id_arg,
                                          std::optional<std::string> tenant_arg, std::optional<std::string> name_arg,
                                          OAuthAccountSettings settings) {
  std::string client_id;
  // A client id typed by the user wins over the built-in one, and only its absence makes a missing
  // built-in client an error.
  if (client_id_arg && !blank(client_id_arg)) {
    client_id = trim_white_space(*client_id_arg);
  } else {
    auto builtin = oauth::builtin_microsoft_client_id(settings.builtin);
    if (!builtin) co_return fail(std::move(builtin.error()));
    client_id = std::move(*builtin);
  }
  // Checked before the sign-in starts, so a mistyped tenant is reported without sending the user
  // through it.
  auto tenant = microsoft_tenant(tenant_arg);
  if (!tenant) co_return fail(std::move(tenant.error()));
  const oauth::OAuthConfig config = with_endpoints(oauth::microsoft_config(client_id, *tenant), settings);

  // The call is held in a named local and then awaited, here and below, for the reason given in
  // list_folders_with in listing.cpp.
  auto signing_in = oauth::authorize_loopback(config, settings.sign_in);
  auto set = co_await std::move(signing_in);
  if (!set) co_return fail(std::move(set.error()));

  auto asking = services::microsoft_profile(state, set->access_token);
  auto profile = co_await std::move(asking);
  if (!profile) co_return fail(std::move(profile.error()));
  // References into profile, which lives until this coroutine ends.
  const std::string& display_name = profile->first;
  const std::string& email = profile->second;
  // An account without an address could neither send nor be told apart from others.
  if (email.empty()) co_return fail(AppError::auth(kNoMicrosoftEmail));

  auto id = new_account_id();
  if (!id) co_return fail(std::move(id.error()));
  AccountConfig a;
  a.id = std::move(*id);
  a.kind = ProviderKind::Microsoft;
  // Blank names fall back to "Outlook"; any other name is kept exactly as typed, outer spaces
  // included.
  a.name = name_arg && !blank(name_arg) ? *name_arg : std::string("Outlook");
  a.email = email;
  a.display_name = display_name;
  // The client and tenant actually used are recorded, even when they were defaults, so a later
  // reauthorization signs in with the same ones although the built-in client may have changed.
  a.ms_client_id = client_id;
  a.ms_tenant = *tenant;

  const std::string token_json = oauth::token_set_json(*set);
  co_return co_await keep_account(state, a, token_json, false, settings);
}

// Unlike the Microsoft flow, this one stores the token set before the account is complete, because
// the login test needs it there. From that point each failure has to remove the entry again: here
// after a failed login, and in keep_account after a failed append.
Task<Result<Value>> add_google_account(AppState& state, std::optional<std::string> client_id_arg,
                                       std::optional<std::string> client_secret_arg,
                                       std::optional<std::string> name_arg, OAuthAccountSettings settings) {
  std::string client_id;
  std::optional<std::string> secret;
  if (client_id_arg && !blank(client_id_arg)) {
    client_id = trim_white_space(*client_id_arg);
    // The built-in secret is never combined with a user's own client.
    if (client_secret_arg && !blank(client_secret_arg)) secret = trim_white_space(*client_secret_arg);
  } else {
    auto builtin = oauth::builtin_google_client_id(settings.builtin);
    if (!builtin) co_return fail(std::move(builtin.error()));
    client_id = std::move(*builtin);
    // Id and secret are taken together from the built-in client. A user's own client without a
    // secret leaves it unset instead.
    secret = settings.builtin.google_client_secret;
  }
  const oauth::OAuthConfig config = with_endpoints(oauth::google_config(client_id, secret), settings);

  auto signing_in = oauth::authorize_loopback(config, settings.sign_in);
  auto set = co_await std::move(signing_in);
  if (!set) co_return fail(std::move(set.error()));
  // Consent can succeed with the mail box left unchecked. Testing the granted scope here gives a
  // message that says what to do, before the set is stored and the IMAP login refused.
  if (!oauth::has_scope(*set, oauth::kGoogleMailScope)) co_return fail(AppError::auth(kNoMailScope));

  auto asking = oauth::google_userinfo(set->access_token, settings.google_userinfo_url, settings.sign_in.token);
  auto info = co_await std::move(asking);
  if (!info) co_return fail(std::move(info.error()));
  if (info->email.empty()) co_return fail(AppError::auth(kNoGoogleEmail));

  auto id = new_account_id();
  if (!id) co_return fail(std::move(id.error()));
  AccountConfig a;
  a.id = std::move(*id);
  a.kind = ProviderKind::Gmail;
  a.name = name_arg && !blank(name_arg) ? *name_arg : std::string("Gmail");
  a.email = info->email;
  a.display_name = info->name;
  // Servers given in the settings replace Gmail's usual ones, and the login test that follows
  // connects to whichever were chosen.
  std::tie(a.imap, a.smtp) = settings.gmail_servers ? *settings.gmail_servers : gmail_servers();
  a.google_client_id = client_id;
  a.google_client_secret = secret;

  // Stored before the login test, which reads the set from the keychain.
  const std::string token_json = oauth::token_set_json(*set);
  auto stored = co_await store_secret(a.id, token_json);
  if (!stored) co_return fail(std::move(stored.error()));
  auto login = co_await test_google_login(a, settings);
  if (!login) {
    co_await delete_secret(a.id);
    co_return fail(std::move(login.error()));
  }
  // True, because the set is already in the keychain and must not be stored a second time.
  co_return co_await keep_account(state, a, token_json, true, settings);
}

// Renews the token set of an existing account without changing its configuration. The new set
// replaces the old one only after the signed-in address has been matched to the account, and for
// Google the old set is put back if the login test fails. Providers and the watcher are renewed
// last, once the new set is certain to stay.
Task<Result<Value>> reauthorize_account(AppState& state, std::string account_id, OAuthAccountSettings settings) {
  auto found = co_await find_account(state, account_id);
  if (!found) co_return fail(AppError::account_not_found(account_id));
  const AccountConfig account = std::move(*found);

  oauth::OAuthConfig config;
  // A Gmail account can also sign in with a password. Only a recorded client id marks it as an
  // OAuth account; without one it ends at the password message below.
  const bool google = account.kind == ProviderKind::Gmail && account.google_client_id.has_value();
  if (account.kind == ProviderKind::Microsoft) {
    std::string client_id;
    // The recorded client is preferred; the built-in one serves only accounts that have none
    // recorded.
    if (account.ms_client_id) {
      client_id = *account.ms_client_id;
    } else {
      auto builtin = oauth::builtin_microsoft_client_id(settings.builtin);
      if (!builtin) co_return fail(std::move(builtin.error()));
      client_id = std::move(*builtin);
    }
    config = with_endpoints(oauth::microsoft_config(client_id, account.ms_tenant.value_or("common")), settings);
  } else if (google) {
    config = google_config_of(account, settings);
  } else {
    co_return fail(AppError::message(kPasswordAccount));
  }
  // The hint only suggests an address to the sign-in page. The user can still choose another, so
  // same_mailbox has to check the result.
  config = oauth::set_login_hint(std::move(config), account.email);

  auto signing_in = oauth::authorize_loopback(config, settings.sign_in);
  auto set = co_await std::move(signing_in);
  if (!set) co_return fail(std::move(set.error()));

  std::string signed_in;
  if (google) {
    if (!oauth::has_scope(*set, oauth::kGoogleMailScope)) co_return fail(AppError::auth(kNoMailScope));
    auto asking = oauth::google_userinfo(set->access_token, settings.google_userinfo_url, settings.sign_in.token);
    auto info = co_await std::move(asking);
    if (!info) co_return fail(std::move(info.error()));
    signed_in = info->email;
  } else {
    auto asking = services::microsoft_profile(state, set->access_token);
    auto profile = co_await std::move(asking);
    if (!profile) co_return fail(std::move(profile.error()));
    signed_in = profile->second;
  }
  if (!same_mailbox(signed_in, account.email)) {
    co_return fail(AppError::auth("You signed in as " + signed_in + ", but this account is " + account.email +
                                  ". Sign in again with " + account.email + ", or add " + signed_in +
                                  " as a new account."));
  }

  // Read before the store below overwrites it, since this is the only copy a failed login can be
  // undone with.
  auto previous = co_await load_secret(account.id);
  const std::string token_json = oauth::token_set_json(*set);
  auto stored = co_await store_secret(account.id, token_json);
  if (!stored) co_return fail(std::move(stored.error()));

  if (google) {
    auto login = co_await test_google_login(account, settings);
    if (!login) {
      if (previous) {
        // If the old set cannot be put back, that keychain error is returned instead of the login
        // error, as the account is then left with the set that failed.
        auto restored = co_await store_secret(account.id, *previous);
        if (!restored) co_return fail(std::move(restored.error()));
      } else {
        co_await delete_secret(account.id);
      }
      co_return fail(std::move(login.error()));
    }
  }

  // A provider built meanwhile still holds the old set in its token source: not cached either.
  state.accounts_version.fetch_add(1);
  // Dropped before the watcher restarts, so that the new watcher does not pick up the provider
  // holding the old tokens. Stopping comes before starting because both hooks act on the same
  // account id.
  co_await services::drop_cached_provider(state, account.id);
  if (settings.hooks.stop_watcher) settings.hooks.stop_watcher(account.id);
  if (settings.hooks.start_watcher) settings.hooks.start_watcher(account.id);
  co_return account_value(account);
}

namespace {

// Without an app data directory the built-in clients stay at their default and no error is raised
// here; a sign-in that needs one reports it later.
OAuthAccountSettings oauth_account_settings() {
  OAuthAccountSettings settings;
  if (auto dir = platform::framework::app_data_dir()) settings.builtin = oauth::load_builtin_clients(*dir);
  settings.hooks = account_hooks();
  return settings;
}

}  // namespace

// The local app keeps the shared state alive across the whole sign-in, because the function
// awaited here takes it only by reference. The two commands below rely on the same.
boost::asio::awaitable<Result<platform::json::Value>> add_microsoft_account_command(AddMicrosoftAccountArgs args) {
  auto app = shared_state<AppState>();
  auto settings = oauth_account_settings();
  co_return co_await add_microsoft_account(*app, std::move(args.client_id), std::move(args.tenant),
                                           std::move(args.name), std::move(settings));
}

boost::asio::awaitable<Result<platform::json::Value>> add_google_account_command(AddGoogleAccountArgs args) {
  auto app = shared_state<AppState>();
  auto settings = oauth_account_settings();
  co_return co_await add_google_account(*app, std::move(args.client_id), std::move(args.client_secret),
                                        std::move(args.name), std::move(settings));
}

boost::asio::awaitable<Result<platform::json::Value>> reauthorize_account_command(ReauthorizeAccountArgs args) {
  auto app = shared_state<AppState>();
  auto settings = oauth_account_settings();
  co_return co_await reauthorize_account(*app, std::move(args.account_id), std::move(settings));
}

// Answers only whether each client is present, so no id or secret reaches the interface.
platform::json::Value builtin_oauth_clients(const oauth::BuiltinClients& clients) {
  platform::json::Value out = platform::json::Value::object();
  out["google"] = clients.google_client_id.has_value();
  out["microsoft"] = clients.microsoft_client_id.has_value();
  return out;
}

platform::json::Value builtin_oauth_clients(const std::filesystem::path& data_dir) {
  return builtin_oauth_clients(oauth::load_builtin_clients(data_dir));
}

// A missing data directory is answered like a directory without clients, not as an error.
Result<platform::json::Value> builtin_oauth_clients_command(NoArgs) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return builtin_oauth_clients(oauth::BuiltinClients{});
  return builtin_oauth_clients(*dir);
}

}  // namespace commands
