#pragma once
// The one road of every Microsoft Graph request of an account: a fresh bearer token for each
// attempt, at most four attempts of one account waiting for their answers at once (a permit
// goes back as soon as an answer's head is in, so a body downloads without holding one), repeats
// of answers the service throttles or cannot serve right now, and one sentence for every other
// failure.
//
// The bearer token only ever goes to https on the Graph host: a URL elsewhere (a next link a
// hostile answer points away, for instance) is refused before anything is sent. An attempt on
// which no byte moves for the stall limit fails as a network error, so a hung request cannot
// keep its permit.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "platform/http/http.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace graph {

template <class T>
using Task = boost::asio::awaitable<T>;

// The root of the public Microsoft Graph v1.0 endpoint; every Graph URL is this plus "/me...".
inline constexpr std::string_view BASE_URL = "https://graph.microsoft.com/v1.0";

// What the request layer runs with. Tests point it at a loopback fake and make waits instant.
struct Tuning {
  std::string base_url = std::string(BASE_URL);
  // An attempt on which nothing moves either way for this long fails (whole seconds).
  std::chrono::seconds stall_limit{60};
  // The back-off wait between attempts; empty means a real timer.
  std::function<Task<void>(std::chrono::seconds)> sleep;
  // Further trusted roots for the clients this layer builds itself (a test's CA).
  std::string extra_roots_pem;
};

// One account's share of the layer: its HTTP client, its request permits (4, shared by every
// command and background task of the account) and its source of access tokens. The pointees
// belong to the account's provider, which outlives every call made with it.
struct Link {
  platform::http::Client* client = nullptr;
  platform::runtime::Semaphore* permits = nullptr;
  std::function<Task<core::Result<std::string>>()> token;
  Tuning tuning;
};

inline constexpr std::size_t REQUEST_PERMITS = 4;
inline constexpr int MAX_RETRIES = 4;
// The most an answer may hold once decoded, unless the request sets its own max_body: room for
// the largest attachment Graph keeps (150 MB, about 200 MB as base64 in JSON), so a longer answer
// (a compressed one that unpacks without end, say) fails instead of filling memory.
inline constexpr std::size_t MAX_ANSWER_BYTES = std::size_t{256} << 20;

inline constexpr std::string_view THROTTLED =
    "Microsoft is limiting requests for this mailbox right now. Please try again in a minute.";
inline constexpr std::string_view NOT_REPEATABLE = "request can't be retried";

// Sends the request, repeating 429, 503 and 504 answers up to four times. Answers the 2xx
// response, or the error: the token source's, "HTTP error: ..." for a failed send, "Network
// error: ..." for a stall, the throttling sentence, or "Microsoft Graph (404 Not Found): ...".
Task<core::Result<platform::http::Response>> send_with_retry(const Link& link, platform::http::Request request);

// A GET of `url` (on the Graph host) whose body is read as one JSON value.
Task<core::Result<platform::json::Value>> get_json(const Link& link, std::string url);

// The base URL followed by `path` (which begins with "/me").
std::string url(const Link& link, std::string_view path);

// A request of `method` to `url` whose body is `body` as compact JSON.
platform::http::Request json_request(std::string method, std::string url, const platform::json::Value& body);

// A Graph id or search text as one URL segment: letters, digits and "*-._" stay, every other
// byte (a space included) becomes %XX.
std::string encode_segment(std::string_view text);

// The signed-in user's (display name, email), for the sign-in commands. Uses a client of its
// own and neither permits nor retries.
Task<core::Result<std::pair<std::string, std::string>>> me(std::string access_token, const Tuning& tuning = {});
// The (display name, email) rule of a profile answer.
std::pair<std::string, std::string> profile_names(const platform::json::Value& profile);

// DELETEs every listed message concurrently; the error of the first failed id in list order.
Task<core::Result<void>> delete_messages(const Link& link, const std::vector<std::string>& ids);

// ---- pieces of the retry rule, open for tests ----

// The wait before the next attempt: Retry-After in whole seconds (0 counts as 1, at most 60),
// else 2^attempt seconds, at most 60.
std::chrono::seconds retry_wait(const std::optional<std::string>& retry_after, std::uint32_t attempt);
// "404 Not Found", or "599 <unknown status code>".
std::string status_text(int status);
// The sentence of a failed status: the body's error.message, else "request failed".
std::string failure_text(int status, std::string_view body);
// The URL as it will be sent when it is https on the Graph host of `base_url`, else the error.
core::Result<std::string> checked_url(std::string_view base_url, std::string_view url);

}  // namespace graph
