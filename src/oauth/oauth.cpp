/*
 * Obtains, stores and renews OAuth tokens, and supplies the provider settings and client IDs used
 * to ask for them. Code exchanges and refreshes alike go through token_request, which posts a form
 * and maps the answer to a TokenSet or an AppError. access_token answers from the set cached in
 * the shared state, loads it from the credential store on first use, and refreshes it once
 * expires_at is reached. A refreshed set is written to the store before it replaces the cached
 * one. A per-source lock covers that whole sequence, so one caller at a time loads or refreshes.
 */
#include "oauth/oauth.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>

#include "credentials/credentials.hpp"
#include "platform/files/files.hpp"
#include "platform/runtime/runtime.hpp"

namespace oauth {

namespace json = platform::json;
using core::AppError;
using core::fail;
using json::Read;
using json::Value;

namespace {

// Chosen when a refresh is answered with invalid_grant, where repeating the request cannot help
// and the user has to sign in again.
constexpr const char* kSignInExpired =
    "Your sign-in has expired or was revoked. Open Settings → Accounts, edit this account and choose Sign In Again.";
// Stands in for the JSON reader's own message whenever a token endpoint body cannot be read,
// whether the status was success or failure, so no part of the body ends up in the error.
constexpr const char* kDecodeError = "error decoding response body";
// A token endpoint's answer is a few kilobytes; a longer one is not read on.
constexpr std::size_t kMaxTokenAnswer = std::size_t{1} << 20;

// Evaluates the expression once and returns its error from the enclosing function, so it fits only
// functions whose std::expected return type accepts that error. The target is assigned only on
// success.
#define OAUTH_TAKE(out, expr)                            \
  do {                                                   \
    auto taken_ = (expr);                                \
    if (!taken_) return std::unexpected(taken_.error()); \
    (out) = std::move(*taken_);                          \
  } while (0)

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  // A lifetime in seconds counted from the answer, unlike the absolute expires_at of a TokenSet.
  std::uint64_t expires_in = 0;
  std::optional<std::string> scope;
};

// The body of a failed token request. The description is optional, and the error code takes its
// place when it is missing.
struct TokenError {
  std::string error;
  std::optional<std::string> error_description;
};

Read<TokenResponse> read_token_response(const Value& v) {
  // The slots come back in this order, so s[0] to s[3] below depend on it: reordering the names
  // means renumbering the reads.
  static constexpr std::array<std::string_view, 4> members{"access_token", "refresh_token", "expires_in", "scope"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct TokenResponse"));
  auto slots = json::read_record(v, "struct TokenResponse", members);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  TokenResponse r;
  OAUTH_TAKE(r.access_token, json::required_field(s[0], "access_token", json::read_string));
  OAUTH_TAKE(r.refresh_token, json::optional_field(s[1], json::read_string));
  OAUTH_TAKE(r.expires_in, json::required_field(s[2], "expires_in", json::read_u64));
  OAUTH_TAKE(r.scope, json::optional_field(s[3], json::read_string));
  return r;
}

Read<TokenError> read_token_error(const Value& v) {
  static constexpr std::array<std::string_view, 2> members{"error", "error_description"};
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "struct TokenError"));
  auto slots = json::read_record(v, "struct TokenError", members);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  TokenError r;
  OAUTH_TAKE(r.error, json::required_field(s[0], "error", json::read_string));
  OAUTH_TAKE(r.error_description, json::optional_field(s[1], json::read_string));
  return r;
}

// A reader message without the value it quotes: the keychain text may be a password or a token,
// and error texts reach the user.
std::string without_values(std::string msg) {
  // Example: invalid type: string "abc", expected u64 becomes invalid type: string, expected u64.
  // The text between prefix and expectation is cut at the first quote or backtick, then trailing
  // spaces go. A message with neither prefix is returned unchanged.
  for (std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!msg.starts_with(prefix)) continue;
    // Searched from the end, because the quoted value could itself contain this text and would
    // otherwise split the message too early.
    auto expected = msg.rfind(", expected ");
    // Without a recognisable expectation there is no telling where the value ends, so everything
    // after the prefix is dropped.
    if (expected == std::string::npos || expected < prefix.size()) return std::string(prefix) + "value";
    std::string what = msg.substr(prefix.size(), expected - prefix.size());
    if (auto quote = what.find_first_of("\"`"); quote != std::string::npos) {
      what.resize(quote);
      while (!what.empty() && what.back() == ' ') what.pop_back();
    }
    return std::string(prefix) + what + msg.substr(expected);
  }
  return msg;
}

// Blank text counts as absent; other text is returned as it is, surrounding spaces included.
std::optional<std::string> non_blank(std::optional<std::string> s) {
  if (!s || s->find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Token sets

std::string token_set_json(const TokenSet& set) {
  // Writes the form that read_token_set reads back. An unset scope is left out entirely, so it is
  // still unset after a round trip.
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.field("access_token", set.access_token);
  w.field("refresh_token", set.refresh_token);
  w.field("expires_at", set.expires_at);
  if (set.scope) w.field("scope", *set.scope);
  w.end_object();
  return out;
}

Read<TokenSet> read_token_set(const Value& v) {
  static constexpr std::array<std::string_view, 4> members{"access_token", "refresh_token", "expires_at", "scope"};
  auto slots = json::read_record(v, "struct TokenSet", members, 3);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  TokenSet t;
  OAUTH_TAKE(t.access_token, json::required_field(s[0], "access_token", json::read_string));
  OAUTH_TAKE(t.refresh_token, json::required_field(s[1], "refresh_token", json::read_string));
  OAUTH_TAKE(t.expires_at, json::required_field(s[2], "expires_at", json::read_u64));
  OAUTH_TAKE(t.scope, json::optional_field(s[3], json::read_string));
  return t;
}

core::Result<TokenSet> parse_token_set(std::string_view text) {
  auto set = json::parse_as(text, read_token_set);
  // This text comes from the credential store, so the reader's message is stripped of quoted
  // values before it becomes an error.
  if (!set) return fail(AppError::json(without_values(set.error())));
  return std::move(*set);
}

bool has_scope(const TokenSet& set, std::string_view scope) {
  // A server may omit the scope when it granted exactly what was asked, so an unset scope counts
  // as granted.
  if (!set.scope) return true;
  std::string_view rest = *set.scope;
  while (!rest.empty()) {
    auto sp = rest.find(' ');
    // Compares whole space-separated words: "Mail.Send" is not found in "Mail.Send.Shared". For
    // the last word sp is npos, and substr then takes the rest of the string.
    if (rest.substr(0, sp) == scope) return true;
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  return false;
}

// ---------------------------------------------------------------------------------------------
// Client settings

OAuthConfig microsoft_config(std::string client_id, std::string_view tenant) {
  const std::string base = "https://login.microsoftonline.com/" + std::string(tenant) + "/oauth2/v2.0";
  OAuthConfig c;
  c.auth_url = base + "/authorize";
  c.token_url = base + "/token";
  c.client_id = std::move(client_id);
  // offline_access is what makes Microsoft issue a refresh token; without one, token_set_from
  // fails the first exchange.
  c.scope = "offline_access openid profile email User.Read Mail.ReadWrite Mail.Send";
  c.extra_params = {{"prompt", "select_account"}};
  return c;
}

OAuthConfig google_config(std::string client_id, std::optional<std::string> client_secret) {
  OAuthConfig c;
  c.auth_url = "https://accounts.google.com/o/oauth2/v2/auth";
  c.token_url = "https://oauth2.googleapis.com/token";
  c.client_id = std::move(client_id);
  // An empty secret stays unset, so token_post sends no client_secret field instead of an empty
  // one.
  if (client_secret && !client_secret->empty()) c.client_secret = std::move(client_secret);
  c.scope = "https://mail.google.com/ openid email profile";
  // Offline access asks Google for a refresh token, and forcing the consent screen makes it issue
  // one again for an account that has already consented.
  c.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  return c;
}

// All or nothing on malformed input: a missing file, bad JSON or one member of the wrong type
// yields no clients at all. A blank member clears only itself.
BuiltinClients load_builtin_clients(const std::filesystem::path& data_dir) {
  auto text = platform::files::read_file(data_dir / kBuiltinClientsFile);
  if (!text) return {};
  auto v = json::parse(*text);
  if (!v || !v->is_object()) return {};
  static constexpr std::array<std::string_view, 3> members{"googleClientId", "googleClientSecret", "microsoftClientId"};
  auto slots = json::read_record(*v, "struct BuiltinClients", members);
  if (!slots) return {};
  BuiltinClients out;
  // Must keep the order of members above, since both are indexed by the same i.
  std::optional<std::string>* dest[] = {&out.google_client_id, &out.google_client_secret, &out.microsoft_client_id};
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto s = json::optional_field((*slots)[i], json::read_string);
    if (!s) return {};
    *dest[i] = non_blank(std::move(*s));
  }
  return out;
}

core::Result<std::string> builtin_google_client_id(const BuiltinClients& clients) {
  if (clients.google_client_id) return *clients.google_client_id;
  return fail(AppError::message(
      "This copy of Larkpost has no built-in Google sign-in. Enter the client ID of your own Google OAuth client."));
}

core::Result<std::string> builtin_microsoft_client_id(const BuiltinClients& clients) {
  if (clients.microsoft_client_id) return *clients.microsoft_client_id;
  return fail(AppError::message(
      "This copy of Larkpost has no built-in Microsoft sign-in. Enter the application (client) ID of your own "
      "Microsoft app registration."));
}

// ---------------------------------------------------------------------------------------------
// Token requests

std::uint64_t now_secs() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A system clock set before 1970 gives a negative count, which would turn into a huge unsigned
  // value; it becomes 0.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::uint64_t expires_at_for(std::uint64_t now, std::uint64_t expires_in) {
  // Ends the lifetime 60 seconds early so a token is renewed before the server rejects it. With
  // now 1000 and expires_in 3600 the result is 4540; with expires_in 45 it is 1000, expired at
  // once. The subtraction cannot wrap, and the sum stops at UINT64_MAX.
  std::uint64_t lifetime = expires_in < 60 ? 0 : expires_in - 60;
  return now > UINT64_MAX - lifetime ? UINT64_MAX : now + lifetime;
}

namespace {

// The token endpoint's answer as a TokenSet, or the error it stands for.
core::Result<TokenSet> token_set_from(const platform::http::Response& response,
                                      std::optional<std::string> previous_refresh_token, std::uint64_t now) {
  if (response.success()) {
    auto answer = json::parse_as(response.body, read_token_response);
    if (!answer) return fail(AppError::http(kDecodeError));
    TokenSet set;
    set.access_token = std::move(answer->access_token);
    // A refresh answer may omit the refresh token, meaning the old one stays in use. A code
    // exchange has no old one, so there the omission is an error.
    if (auto& refresh_token = answer->refresh_token) {
      set.refresh_token = std::move(*refresh_token);
    } else if (previous_refresh_token) {
      set.refresh_token = std::move(*previous_refresh_token);
    } else {
      return fail(AppError::auth("no refresh token returned"));
    }
    set.expires_at = expires_at_for(now, answer->expires_in);
    set.scope = std::move(answer->scope);
    return set;
  }
  auto error = json::parse_as(response.body, read_token_error);
  if (!error) return fail(AppError::http(kDecodeError));
  // The previous refresh token also marks this request as a refresh. In a first code exchange
  // invalid_grant concerns the code, so it falls through to the provider's own text.
  if (previous_refresh_token && error->error == "invalid_grant") return fail(AppError::auth(kSignInExpired));
  if (const auto& description = error->error_description) return fail(AppError::auth(*description));
  return fail(AppError::auth(error->error));
}

// Adds the client's identity to the caller's grant fields, so callers pass only what is specific
// to their grant.
platform::http::Request token_post(const OAuthConfig& config, Pairs form) {
  form.emplace_back("client_id", config.client_id);
  if (config.client_secret) form.emplace_back("client_secret", *config.client_secret);
  platform::http::Request request;
  request.method = "POST";
  request.url = config.token_url;
  request.header("Content-Type", "application/x-www-form-urlencoded");
  request.body = platform::http::form_encode(form);
  request.max_body = kMaxTokenAnswer;
  return request;
}

platform::http::ClientOptions token_client_options(const RequestSettings& settings) {
  platform::http::ClientOptions options;
  options.timeout = settings.timeout;
  options.extra_roots_pem = settings.extra_roots_pem;
  return options;
}

// Both the computation of expires_at and the check against it read this clock, so a replacement
// must also count in seconds.
std::uint64_t clock_now(const RequestSettings& settings) { return settings.clock ? settings.clock() : now_secs(); }

}  // namespace

boost::asio::awaitable<core::Result<TokenSet>> token_request(const OAuthConfig& config, Pairs form,
                                                             std::optional<std::string> previous_refresh_token,
                                                             const RequestSettings& settings) {
  // A fresh client per exchange: token requests share no connections.
  platform::http::Client client(co_await boost::asio::this_coro::executor, token_client_options(settings));
  auto response = co_await client.send(token_post(config, std::move(form)));
  // Only a request that got no usable response ends here; an HTTP error status is handled in
  // token_set_from. The clock is read after the answer has arrived, so the lifetime counts from
  // then.
  if (!response) co_return fail(AppError::http(response.error().message));
  co_return token_set_from(*response, std::move(previous_refresh_token), clock_now(settings));
}

// ---------------------------------------------------------------------------------------------
// Token sources

struct TokenSource::State {
  std::string key;
  OAuthConfig config;
  RequestSettings settings;
  // Waiting for it suspends the coroutine instead of blocking its thread.
  platform::runtime::AsyncMutex lock;
  std::optional<TokenSet> cached;  // guarded by lock
};

TokenSource::TokenSource(std::string key, OAuthConfig config, RequestSettings settings)
    : state_(std::make_shared<State>()) {
  state_->key = std::move(key);
  state_->config = std::move(config);
  state_->settings = std::move(settings);
}

const std::string& TokenSource::key() const { return state_->key; }
const OAuthConfig& TokenSource::config() const { return state_->config; }

TokenSource token_source(std::string key, OAuthConfig config, RequestSettings settings) {
  return TokenSource(std::move(key), std::move(config), std::move(settings));
}

boost::asio::awaitable<core::Result<std::string>> access_token(const TokenSource& source) {
  // This copy of the pointer keeps the state alive across every suspension below, even if the
  // source is destroyed meanwhile. It is declared before the guard, so the lock is released first.
  auto st = source.state_;
  auto& runtime = platform::runtime::Runtime::shared();
  // Held through the keychain read, the refresh and the keychain write: concurrent callers wait
  // here and then find the fresh set in the cache.
  auto guard = co_await st->lock.lock();

  if (!st->cached) {
    // The result has two layers: the outer error means the blocking job itself failed, the inner
    // one is what the credential store reported. A failure leaves the cache empty, so the next
    // call loads again.
    auto loaded = co_await runtime.blocking([&st] { return credentials::load(st->key); });
    if (!loaded) co_return fail(AppError::io(loaded.error()));
    if (!*loaded) co_return fail(loaded->error());
    auto set = parse_token_set(**loaded);
    if (!set) co_return fail(set.error());
    st->cached = std::move(*set);
  }

  // Loaded just above when it was not there, under the lock.
  const TokenSet& cached = *st->cached;  // NOLINT(bugprone-unchecked-optional-access)
  // The comparison is strict: with expires_at 4540 the cached token is returned at 4539, and 4540
  // triggers a refresh.
  if (clock_now(st->settings) < cached.expires_at) co_return cached.access_token;

  const std::string refresh = cached.refresh_token;
  Pairs form;
  form.emplace_back("grant_type", "refresh_token");
  form.emplace_back("refresh_token", refresh);
  // The refresh token goes in twice: in the form for the server, and as the value to keep if the
  // answer carries no new one.
  auto fresh = co_await token_request(st->config, std::move(form), refresh, st->settings);
  if (!fresh) co_return fail(fresh.error());

  // The jobs capture by reference only: both outlive the await, and lambdas that own strings
  // trip a double destruction in g++ 12's coroutine lowering.
  const std::string text = token_set_json(*fresh);
  // Stored before it is cached, so a set that could not be saved is not handed out and the cache
  // keeps the earlier one.
  auto stored = co_await runtime.blocking([&st, &text] { return credentials::store(st->key, text); });
  if (!stored) co_return fail(AppError::io(stored.error()));
  if (!*stored) co_return fail(stored->error());

  // Copied out first, because the next line moves the whole set into the cache.
  std::string token = fresh->access_token;
  st->cached = std::move(*fresh);
  co_return token;
}

platform::http::Request& with_bearer(platform::http::Request& request, std::string token) {
  return request.header("Authorization", "Bearer " + token);
}

// For callers holding only a view: the characters are copied into the header value, so the view
// need not outlive the call.
platform::http::Request& with_bearer_ref(platform::http::Request& request, std::string_view token) {
  return request.header("Authorization", "Bearer " + std::string(token));
}

}  // namespace oauth
