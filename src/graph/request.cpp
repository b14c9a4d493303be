#include "graph/request.hpp"

#include <limits>
#include <memory>
#include <mutex>

#include <boost/asio/this_coro.hpp>

#include "graph/join.hpp"
#include "oauth/oauth.hpp"
#include "platform/encoding/encoding.hpp"
#include "platform/encoding/text.hpp"

namespace graph {

namespace http = platform::http;
namespace json = platform::json;
using core::AppError;
using core::fail;
using core::Result;

namespace {

using platform::encoding::iequals_ascii;

// Bytes a URL may not carry as they are: the layer sends them percent-encoded, the way the
// service's own links never need.
constexpr auto kUrlSafe = platform::encoding::SafeSet::range(0x21, 0x7E).without("\"<>`");

std::string escape_url(std::string_view url) { return platform::encoding::percent_encode(url, kUrlSafe); }

AppError send_error(const http::Error& e, std::chrono::seconds stall_limit) {
  if (e.kind == http::Error::Kind::Timeout)
    return AppError::io("Microsoft Graph didn't respond for " + std::to_string(stall_limit.count()) + " seconds");
  return AppError::http(e.message);
}

Task<void> wait(const Tuning& tuning, std::chrono::seconds d) {
  if (tuning.sleep)
    co_await tuning.sleep(d);
  else
    co_await platform::runtime::sleep_for(d);
}

// A profile answer is a few hundred bytes; a longer one is not read on.
constexpr std::size_t kMaxProfileAnswer = std::size_t{1} << 20;

bool retried_status(int status) { return status == 429 || status == 503 || status == 504; }

// An attempt's permit, given back by whichever comes first: the response head arriving (on the
// HTTP client's strand) or the end of the attempt (on the task), so a body still downloading
// never keeps other requests of the account waiting.
class AttemptPermit {
public:
  explicit AttemptPermit(platform::runtime::Semaphore::Permit permit) : permit_(std::move(permit)) {}

  void give_back() noexcept {
    platform::runtime::Semaphore::Permit out;
    {
      std::lock_guard lock(mutex_);
      out = std::move(permit_);
    }
  }

private:
  std::mutex mutex_;
  platform::runtime::Semaphore::Permit permit_;
};

// Gives the permit back when the attempt ends, however it ends.
struct AttemptEnd {
  std::shared_ptr<AttemptPermit> permit;
  ~AttemptEnd() { permit->give_back(); }
};

}  // namespace

core::Result<std::string> checked_url(std::string_view base_url, std::string_view url) {
  auto outside = [] {
    return fail(
        AppError::message("Microsoft Graph pointed to an address outside Microsoft Graph; it wasn't followed."));
  };
  // The check reads the URL the way libcurl will when it sends it. A backslash or a login part
  // has no place in a Graph link, and URL readers disagree on where they end the host.
  std::string sent = escape_url(url);
  if (sent.find('\\') != std::string::npos) return outside();
  auto base = http::parse_url(base_url);
  auto target = http::parse_url(sent);
  if (!target) return fail(AppError::message(std::string(NOT_REPEATABLE)));
  bool same_host = base && target->scheme == "https" && base->scheme == "https" && !target->has_login &&
                   iequals_ascii(target->host, base->host) && target->port == base->port;
  if (!same_host) return outside();
  return sent;
}

std::chrono::seconds retry_wait(const std::optional<std::string>& retry_after, std::uint32_t attempt) {
  auto fallback = [&] {
    std::uint64_t secs = attempt >= 6 ? 60 : (std::uint64_t{1} << attempt);
    return std::chrono::seconds(std::min<std::uint64_t>(secs, 60));
  };
  if (!retry_after) return fallback();
  for (unsigned char c : *retry_after)
    if (c != 9 && (c < 32 || c > 126)) return fallback();
  std::string_view v = *retry_after;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty() || v == "+" || v == "-") return fallback();
  if (v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return fallback();
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fallback();
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return fallback();
    n = n * 10 + d;
  }
  if (n == 0) return std::chrono::seconds(1);
  return std::chrono::seconds(std::min<std::uint64_t>(n, 60));
}

std::string status_text(int status) {
  auto phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? std::string(*phrase) : std::string("<unknown status code>"));
}

std::string failure_text(int status, std::string_view body) {
  std::string detail = "request failed";
  if (auto v = json::parse(body); v && v->is_object()) {
    auto err = v->find("error");
    if (err != v->end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) detail = msg->get<std::string>();
    }
  }
  return "Microsoft Graph (" + status_text(status) + "): " + detail;
}

std::string url(const Link& link, std::string_view path) { return link.tuning.base_url + std::string(path); }

platform::http::Request json_request(std::string method, std::string url, const platform::json::Value& body) {
  platform::http::Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = body.dump();
  r.header("Content-Type", "application/json");
  return r;
}

std::string encode_segment(std::string_view text) {
  return platform::encoding::percent_encode(text, platform::encoding::kFormSafe);
}

Task<Result<http::Response>> send_with_retry(const Link& link, http::Request request) {
  auto target = checked_url(link.tuning.base_url, request.url);
  if (!target) co_return fail(target.error());
  request.url = std::move(*target);
  request.stall_timeout = link.tuning.stall_limit;
  if (request.max_body == 0) request.max_body = MAX_ANSWER_BYTES;

  for (std::uint32_t attempt = 0;; ++attempt) {
    http::Request copy = request;  // the caller's request stays whole for the next attempt
    std::expected<http::Response, http::Error> sent;
    {
      // Held while the token is fetched and until the answer's head is in, never while waiting
      // between attempts nor while a body is read.
      // (No co_await inside the initialiser: GCC 12 mishandles temporaries around one there.)
      auto taken = co_await link.permits->acquire();
      AttemptEnd end{std::make_shared<AttemptPermit>(std::move(taken))};
      auto token = co_await link.token();
      if (!token) co_return fail(token.error());
      oauth::with_bearer(copy, std::move(*token));
      copy.on_head = [permit = end.permit](int) { permit->give_back(); };
      sent = co_await link.client->send(std::move(copy));
    }
    if (!sent) co_return fail(send_error(sent.error(), link.tuning.stall_limit));
    if (sent->success()) co_return std::move(*sent);
    int status = sent->status;
    if (retried_status(status) && attempt < static_cast<std::uint32_t>(MAX_RETRIES)) {
      auto d = retry_wait(sent->header("Retry-After"), attempt);
      sent = std::unexpected(http::Error{});  // the throttled answer is not kept across the wait
      co_await wait(link.tuning, d);
      continue;
    }
    if (status == 429) co_return fail(AppError::message(std::string(THROTTLED)));
    co_return fail(AppError::message(failure_text(status, sent->body)));
  }
}

Task<Result<json::Value>> get_json(const Link& link, std::string url) {
  http::Request req;
  req.method = "GET";
  req.url = std::move(url);
  auto resp = co_await send_with_retry(link, std::move(req));
  if (!resp) co_return fail(resp.error());
  auto v = json::parse(resp->body);
  if (!v) co_return fail(AppError::http("error decoding response body: " + v.error()));
  co_return std::move(*v);
}

std::pair<std::string, std::string> profile_names(const json::Value& profile) {
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!profile.is_object()) return std::nullopt;
    auto it = profile.find(key);
    if (it == profile.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  std::string email = text("mail").value_or(text("userPrincipalName").value_or(""));
  std::string name = text("displayName").value_or(email);
  return {std::move(name), std::move(email)};
}

Task<Result<std::pair<std::string, std::string>>> me(std::string access_token, const Tuning& tuning) {
  http::ClientOptions options;
  options.extra_roots_pem = tuning.extra_roots_pem;
  auto executor = co_await boost::asio::this_coro::executor;
  http::Client client(executor, std::move(options));
  http::Request req;
  req.url = tuning.base_url + "/me?$select=displayName,mail,userPrincipalName";
  req.stall_timeout = tuning.stall_limit;
  req.max_body = kMaxProfileAnswer;
  oauth::with_bearer(req, std::move(access_token));
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return fail(AppError::http(resp.error().message));
  if (resp->status >= 400 && resp->status <= 599)
    co_return fail(AppError::http("HTTP status " + status_text(resp->status)));
  auto v = json::parse(resp->body);
  if (!v) co_return fail(AppError::http("error decoding response body: " + v.error()));
  co_return profile_names(*v);
}

Task<Result<void>> delete_messages(const Link& link, const std::vector<std::string>& ids) {
  std::vector<Task<Result<void>>> tasks;
  tasks.reserve(ids.size());
  for (const auto& id : ids) {
    tasks.push_back([](const Link& l, std::string u) -> Task<Result<void>> {
      http::Request req;
      req.method = "DELETE";
      req.url = std::move(u);
      auto r = co_await send_with_retry(l, std::move(req));
      if (!r) co_return fail(r.error());
      co_return Result<void>{};
    }(link, url(link, "/me/messages/" + encode_segment(id))));
  }
  auto results = co_await detail::join_all(std::move(tasks), Result<void>(fail(AppError::message("request failed"))));
  for (auto& r : results)
    if (!r) co_return fail(r.error());
  co_return Result<void>{};
}

}  // namespace graph
