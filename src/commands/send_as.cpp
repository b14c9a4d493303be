#include "commands/send_as.hpp"

#include <iostream>

#include <boost/asio/this_coro.hpp>

#include "core/app_state.hpp"
#include "graph/request.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::EmailAddress;
using core::ProviderKind;
using core::Result;
using core::fail;
using services::provider_for_account;

namespace http = platform::http;
namespace json = platform::json;
using cache::EmailAddress;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

// The send-as list is a few entries; no answer of this size is a list of addresses, whatever it
// unpacks to.
constexpr std::size_t kMaxSendAsAnswer = std::size_t{1} << 20;

const json::Value* member(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

std::optional<EmailAddress> gmail_send_as_entry(const json::Value& entry) {
  auto primary = member(entry, "isPrimary");
  if (primary && primary->is_boolean() && primary->get<bool>()) return std::nullopt;
  auto status = member(entry, "verificationStatus");
  if (status && status->is_string() && status->get_ref<const std::string&>() != "accepted") return std::nullopt;
  auto email = member(entry, "sendAsEmail");
  if (!email || !email->is_string()) return std::nullopt;
  EmailAddress out;
  out.email = email->get<std::string>();
  auto name = member(entry, "displayName");
  if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) out.name = name->get<std::string>();
  return out;
}

std::vector<EmailAddress> gmail_send_as(const json::Value& settings) {
  std::vector<EmailAddress> out;
  auto list = member(settings, "sendAs");
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list)
    if (auto a = gmail_send_as_entry(e)) out.push_back(std::move(*a));
  return out;
}

const SendAsSettings& default_send_as_settings() {
  static const SendAsSettings settings;
  return settings;
}

Task<Result<std::vector<EmailAddress>>> gmail_send_addresses(std::function<Task<Result<std::string>>()> token,
                                                             const SendAsSettings& settings) {
  auto access = co_await token();
  if (!access) co_return fail(access.error());
  http::ClientOptions options;
  options.extra_roots_pem = settings.extra_roots_pem;
  auto executor = co_await boost::asio::this_coro::executor;
  http::Client client(executor, std::move(options));
  http::Request req;
  req.url = settings.gmail_base + "/gmail/v1/users/me/settings/sendAs";
  req.stall_timeout = settings.stall_limit;
  req.max_body = kMaxSendAsAnswer;
  oauth::with_bearer(req, std::move(*access));
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return fail(AppError::http(resp.error().message));
  if (!resp->success()) {
    // One line per diagnostic: Google's error bodies are pretty-printed.
    std::string body = resp->body;
    for (char& c : body)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "[sendAs] " << graph::status_text(resp->status) << ": " << body << '\n';
    co_return fail(AppError::message("Gmail didn't list your addresses (" + graph::status_text(resp->status) +
                                     "). Add them yourself."));
  }
  auto v = json::parse(resp->body);
  if (!v) co_return fail(AppError::http("error decoding response body: " + v.error()));
  co_return gmail_send_as(*v);
}

Task<Result<std::vector<EmailAddress>>> send_addresses(providers::MailService& provider,
                                                       const SendAsSettings& settings) {
  auto listed = co_await provider.listed_send_addresses();
  if (!listed) co_return fail(listed.error());
  if (*listed) co_return std::move(**listed);
  // The token function is a named local: g++ 12 mishandles values built inside a co_await
  // expression.
  if (const oauth::TokenSource* source = provider.gmail_token_source()) {
    std::function<Task<Result<std::string>>()> token = [source] { return oauth::access_token(*source); };
    auto list = co_await gmail_send_addresses(std::move(token), settings);
    co_return list;
  }
  co_return fail(AppError::message("This account can't list its addresses. Add them yourself."));
}

Task<Result<json::Value>> find_send_addresses(AppState& state, std::string account_id, const SendAsSettings& settings) {
  auto provider = co_await provider_for_account(state, std::move(account_id));
  if (!provider) co_return fail(provider.error());
  auto list = co_await send_addresses(**provider, settings);
  if (!list) co_return fail(list.error());
  json::Value out = json::Value::array();
  for (const auto& a : *list) {
    json::Value e = json::Value::object();
    e["name"] = a.name ? json::Value(*a.name) : json::Value(nullptr);
    e["email"] = a.email;
    out.push_back(std::move(e));
  }
  co_return out;
}

json::Value builtin_oauth_clients(const oauth::BuiltinClients& clients) {
  json::Value out = json::Value::object();
  out["google"] = clients.google_client_id.has_value();
  out["microsoft"] = clients.microsoft_client_id.has_value();
  return out;
}

json::Value builtin_oauth_clients(const std::filesystem::path& data_dir) {
  return builtin_oauth_clients(oauth::load_builtin_clients(data_dir));
}

platform::runtime::Task<Result<platform::json::Value>> find_send_addresses_command(FindSendAddressesArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await find_send_addresses(*app, std::move(args.account_id));
}

Result<platform::json::Value> builtin_oauth_clients_command(NoArgs) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return builtin_oauth_clients(oauth::BuiltinClients{});
  return builtin_oauth_clients(*dir);
}

}  // namespace commands
