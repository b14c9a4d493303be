#pragma once
// OAuth 2.0 client settings, token sets and token sources.
//
// A TokenSet lives in the keychain as compact JSON under one entry (the account id, or
// "<id>:contacts"). A TokenSource hands out a valid access token for one entry: it reads the set
// on first use, serves it from memory while it is valid, and refreshes and re-stores it under its
// own lock when it has expired, so concurrent callers share one refresh.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"

namespace oauth {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct TokenSet {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_at = 0;  // Unix seconds; already 60 s before the provider's expiry
  std::optional<std::string> scope;
  bool operator==(const TokenSet&) const = default;
};

// Compact JSON, members in order, `scope` left out when absent.
std::string token_set_json(const TokenSet& set);
// Object (unknown members skipped, a member twice refused) or array of the four values.
platform::json::Read<TokenSet> read_token_set(const platform::json::Value& v);
// The keychain text as a TokenSet; failures are AppError::Json with the reader's text.
core::Result<TokenSet> parse_token_set(std::string_view text);

// True when the set carries no scope text, or one of its space-separated words is `scope`.
bool has_scope(const TokenSet& set, std::string_view scope);

struct OAuthConfig {
  std::string auth_url;
  std::string token_url;
  std::string client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> login_hint;
  std::string scope;
  Pairs extra_params;
};

OAuthConfig microsoft_config(std::string client_id, std::string_view tenant);
// An empty secret counts as none.
OAuthConfig google_config(std::string client_id, std::optional<std::string> client_secret);

// The sign-in clients the maker ships, read from oauth-clients.json in the data folder
// (members googleClientId, googleClientSecret, microsoftClientId; all optional). Kept out of the
// code so no client secret is built into the program; no file means no built-in clients.
struct BuiltinClients {
  std::optional<std::string> google_client_id;
  std::optional<std::string> google_client_secret;
  std::optional<std::string> microsoft_client_id;
};
inline constexpr std::string_view kBuiltinClientsFile = "oauth-clients.json";
// A missing, unreadable or malformed file gives no clients (blank ids count as absent).
BuiltinClients load_builtin_clients(const std::filesystem::path& data_dir);
// The built-in client id, or the sentence that asks the user for their own.
core::Result<std::string> builtin_google_client_id(const BuiltinClients& clients);
core::Result<std::string> builtin_microsoft_client_id(const BuiltinClients& clients);

// The system clock in whole seconds since the Unix epoch (0 for a clock set before 1970).
std::uint64_t now_secs();

// What a token request runs with. Tests inject their CA, a short limit and a clock here.
struct RequestSettings {
  // A hung endpoint must not hold the token source's lock for good.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::string extra_roots_pem;
  std::function<std::uint64_t()> clock = now_secs;
};

// One exchange at config.token_url: POSTs the caller's pairs, then client_id and (when set)
// client_secret, form-encoded. `previous_refresh_token` is given for the refresh grant and is kept
// when the answer carries no new refresh token.
boost::asio::awaitable<core::Result<TokenSet>> token_request(const OAuthConfig& config, Pairs form,
                                                             std::optional<std::string> previous_refresh_token,
                                                             const RequestSettings& settings = {});

// expires_at for an answer's expires_in: now + (expires_in - 60), an expires_in below 60 counting
// as 60.
std::uint64_t expires_at_for(std::uint64_t now, std::uint64_t expires_in);

class TokenSource {
public:
  // Copies share the cached set and the lock, like the owner's handle to one source.
  TokenSource(std::string key, OAuthConfig config, RequestSettings settings = {});

  const std::string& key() const;
  const OAuthConfig& config() const;

private:
  friend boost::asio::awaitable<core::Result<std::string>> access_token(const TokenSource& source);
  struct State;
  std::shared_ptr<State> state_;
};

TokenSource token_source(std::string key, OAuthConfig config, RequestSettings settings = {});

// A valid access token for the source's entry, refreshing (and re-storing) an expired set. Every
// failure leaves the cached set as it was.
boost::asio::awaitable<core::Result<std::string>> access_token(const TokenSource& source);

// Adds "Authorization: Bearer <token>". A token the HTTP client refuses as a header value makes
// the request fail with its builder error when sent.
platform::http::Request& with_bearer(platform::http::Request& request, std::string token);
platform::http::Request& with_bearer_ref(platform::http::Request& request, std::string_view token);

}  // namespace oauth
