#include "oauth/google.hpp"

#include <boost/asio/this_coro.hpp>

#include "platform/http/http.hpp"

namespace oauth {

namespace json = platform::json;
using core::AppError;
using core::fail;

namespace {
// The user information is a few hundred bytes; a longer answer is not read on.
constexpr std::size_t kMaxUserinfoAnswer = std::size_t{1} << 20;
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
  info.name = text("name").value_or(info.email);
  return info;
}

boost::asio::awaitable<core::Result<UserInfo>> google_userinfo(std::string access_token, std::string url,
                                                               const RequestSettings& settings) {
  platform::http::ClientOptions options;
  options.timeout = settings.timeout;
  options.extra_roots_pem = settings.extra_roots_pem;
  auto executor = co_await boost::asio::this_coro::executor;
  platform::http::Client client(executor, std::move(options));
  platform::http::Request request;
  request.url = std::move(url);
  request.max_body = kMaxUserinfoAnswer;
  with_bearer_ref(request, access_token);
  auto response = co_await client.send(std::move(request));
  if (!response) co_return fail(AppError::http(response.error().message));
  if (response->status >= 400 && response->status <= 599)
  {
    auto reason = platform::http::reason_phrase(response->status);
    std::string status = "HTTP status " + std::to_string(response->status) + " " +
                         std::string(reason ? *reason : std::string_view("<unknown status code>"));
    co_return fail(AppError::http(std::move(status)));
  }
  auto v = json::parse(response->body);
  if (!v) co_return fail(AppError::http("error decoding response body"));
  co_return userinfo_names(*v);
}

}  // namespace oauth
