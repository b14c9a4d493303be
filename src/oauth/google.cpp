/*
 * Runs two look-ups over one path: each caller fills in a `Get`, `bearer_get` sends it, and the
 * caller judges the status, parses the body and hands the JSON to a plain function that needs no
 * network. Failures of the request itself come back ready-made from `bearer_get`, while a bad
 * status is still a response there. The JSON readers treat a member of the wrong type as absent,
 * so an oddly shaped but valid answer gives fewer details, not an error.
 */
#include "oauth/google.hpp"

#include <iostream>

#include <boost/asio/this_coro.hpp>

#include "platform/http/http.hpp"

namespace oauth {

namespace json = platform::json;
using core::AppError;
using core::fail;

namespace {
// The user information is a few hundred bytes; a longer answer is not read on.
constexpr std::size_t kMaxUserinfoAnswer = std::size_t{1} << 20;
// The send-as list is a few entries; no answer of this size is a list of addresses, whatever it
// unpacks to.
constexpr std::size_t kMaxSendAsAnswer = std::size_t{1} << 20;
}  // namespace

UserInfo userinfo_names(const json::Value& answer) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!answer.is_object()) return std::nullopt;
    auto it = answer.find(key);
    if (it == answer.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  UserInfo info;
  info.email = text("email").value_or("");
  // Reads `info.email`, so the email has to be set first.
  info.name = text("name").value_or(info.email);
  return info;
}

namespace {

struct Get {
  std::string url;
  std::size_t max_body = 0;
  std::chrono::milliseconds timeout{0};  // 0: none
  std::chrono::seconds stall_limit{0};   // 0: none
  std::string extra_roots_pem;
};

// One bearer GET of a Google API; the answer whatever its status, or the failed request as
// AppError::Http.
// The caller keeps `get` in a local of its own frame: g++ 12 mishandles class-type coroutine
// parameters taken by value.
boost::asio::awaitable<core::Result<platform::http::Response>> bearer_get(const Get& get,
                                                                          const std::string& access_token) {
  platform::http::ClientOptions options;
  options.timeout = get.timeout;
  options.extra_roots_pem = get.extra_roots_pem;
  auto executor = co_await boost::asio::this_coro::executor;
  platform::http::Client client(executor, std::move(options));
  platform::http::Request request;
  request.url = get.url;
  request.max_body = get.max_body;
  request.stall_timeout = get.stall_limit;
  with_bearer_ref(request, access_token);
  auto response = co_await client.send(std::move(request));
  // Only a request that got no response fails here; a 404 is returned like a 200.
  if (!response) co_return fail(AppError::http(response.error().message));
  co_return std::move(*response);
}

// "403 Forbidden": the status and its reason phrase.
std::string status_words(int status) {
  auto reason = platform::http::reason_phrase(status);
  return std::to_string(status) + " " + std::string(reason ? *reason : std::string_view("<unknown status code>"));
}

// Points into `v`, so the result is good only while `v` lives unchanged. A member holding JSON
// null still gives a pointer, which is why callers check the type as well.
const json::Value* member(const json::Value& v, std::string_view name) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(name);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace

// The coroutine reads `settings` only once it is awaited, so a caller relying on the default must
// await the call within the same expression.
boost::asio::awaitable<core::Result<UserInfo>> google_userinfo(std::string access_token, std::string url,
                                                               const RequestSettings& settings) {
  Get get;
  get.url = std::move(url);
  get.max_body = kMaxUserinfoAnswer;
  get.timeout = settings.timeout;
  get.extra_roots_pem = settings.extra_roots_pem;
  auto response = co_await bearer_get(get, access_token);
  if (!response) co_return fail(std::move(response.error()));
  // Other statuses go on to the parser: a 302 with an HTML body ends as a decoding error.
  if (response->status >= 400 && response->status <= 599)
    co_return fail(AppError::http("HTTP status " + status_words(response->status)));
  auto v = json::parse(response->body);
  if (!v) co_return fail(AppError::http("error decoding response body"));
  co_return userinfo_names(*v);
}

std::optional<cache::EmailAddress> gmail_send_as_entry(const json::Value& entry) {
  auto primary = member(entry, "isPrimary");
  // Only a boolean true marks the primary address; a missing flag keeps the entry.
  if (primary && primary->is_boolean() && primary->get<bool>()) return std::nullopt;
  auto status = member(entry, "verificationStatus");
  // An entry without a status passes, while one with "pending" is dropped.
  if (status && status->is_string() && status->get_ref<const std::string&>() != "accepted") return std::nullopt;
  auto email = member(entry, "sendAsEmail");
  if (!email || !email->is_string()) return std::nullopt;
  cache::EmailAddress out;
  out.email = email->get<std::string>();
  auto name = member(entry, "displayName");
  if (name && name->is_string() && !name->get_ref<const std::string&>().empty()) out.name = name->get<std::string>();
  return out;
}

// Keeps Gmail's order and any duplicates. Without a "sendAs" array the list is empty, which
// `gmail_send_addresses` reports as success.
std::vector<cache::EmailAddress> gmail_send_as(const json::Value& settings) {
  std::vector<cache::EmailAddress> out;
  auto list = member(settings, "sendAs");
  if (!list || !list->is_array()) return out;
  for (const auto& e : *list)
    if (auto a = gmail_send_as_entry(e)) out.push_back(std::move(*a));
  return out;
}

// `token` is held by value, so whatever its callable captured stays alive while its coroutine
// runs. If it fails, its error is passed on and no request is sent.
boost::asio::awaitable<core::Result<std::vector<cache::EmailAddress>>> gmail_send_addresses(
    std::function<boost::asio::awaitable<core::Result<std::string>>()> token, const GmailSettings& settings) {
  auto access = co_await token();
  if (!access) co_return fail(access.error());
  Get get;
  get.url = settings.gmail_base + "/gmail/v1/users/me/settings/sendAs";
  get.max_body = kMaxSendAsAnswer;
  // No overall timeout is set, so a slow answer that keeps moving is limited by its size alone.
  get.stall_limit = settings.stall_limit;
  get.extra_roots_pem = settings.extra_roots_pem;
  auto response = co_await bearer_get(get, *access);
  if (!response) co_return fail(std::move(response.error()));
  if (!response->success()) {
    // One line per diagnostic: Google's error bodies are pretty-printed.
    std::string body = response->body;
    for (char& c : body)
      if (c == '\n' || c == '\r') c = ' ';
    std::cerr << "[sendAs] " << status_words(response->status) << ": " << body << '\n';
    co_return fail(AppError::message("Gmail didn't list your addresses (" + status_words(response->status) +
                                     "). Add them yourself."));
  }
  auto v = json::parse(response->body);
  if (!v) co_return fail(AppError::http("error decoding response body: " + v.error()));
  co_return gmail_send_as(*v);
}

}  // namespace oauth
