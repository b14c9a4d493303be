#include "oauth/loopback.hpp"

#include <array>
#include <list>
#include <memory>
#include <tuple>
#include <utility>
#include <variant>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/encoding/text.hpp"
#include "platform/framework/framework.hpp"
#include "platform/http/http.hpp"
#include "platform/openssl.hpp"
#include "platform/runtime/runtime.hpp"

namespace oauth {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::AppError;
using core::fail;
using Clock = std::chrono::steady_clock;

namespace {

std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((size * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8) | unsigned(data[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (size - i == 1) {
    unsigned v = unsigned(data[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    unsigned v = (unsigned(data[i]) << 16) | (unsigned(data[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// "+" as a space and %XX decoded; a "%" without two hex digits stays as it is.
std::string form_decode(std::string_view s) {
  return platform::encoding::utf8_lossy(platform::encoding::percent_decode(s, platform::encoding::PlusSign::Space));
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The page the browser shows after the redirect; never the provider's own words.
std::string page(bool signed_in) {
  std::string p =
      "<!doctype html><meta charset=utf-8><title>Larkpost</title><body style=\"font:16px -apple-system,Segoe "
      "UI,sans-serif;display:grid;place-items:center;height:90vh\"><p>";
  p += signed_in ? "You're signed in. You can close this tab and return to Larkpost."
                 : "Sign-in failed. Return to Larkpost for details.";
  p += "</p></body>";
  return p;
}

// Reads until the request head is complete (an empty line), kMaxRequestHead bytes have come, or
// the peer stops sending. None when nothing usable came (no bytes, or a read failure).
asio::awaitable<std::optional<std::string>> read_head(tcp::socket& socket) {
  std::string head;
  std::array<char, 2048> buf;
  for (;;) {
    std::size_t room = std::min(buf.size(), kMaxRequestHead - head.size());
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf.data(), room), asio::as_tuple(asio::use_awaitable));
    std::size_t old = head.size();
    head.append(buf.data(), n);
    if (ec) {
      // A peer that hangs up after its request still sent one.
      if (ec == asio::error::eof && !head.empty()) co_return head;
      co_return std::nullopt;
    }
    if (head.size() >= kMaxRequestHead) co_return head;
    std::size_t from = old >= 3 ? old - 3 : 0;
    if (head.find("\r\n\r\n", from) != std::string::npos || head.find("\n\n", from) != std::string::npos)
      co_return head;
  }
}

asio::awaitable<void> write_answer(tcp::socket& socket, std::string_view bytes) {
  auto done =
      co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  (void)done;  // the browser may already be gone; the sign-in does not depend on it
}

// One connection: nothing when it is not this sign-in's redirect, else the sign-in's result.
asio::awaitable<std::optional<core::Result<std::string>>> serve_connection(tcp::socket& socket,
                                                                           const std::string& expected_state,
                                                                           Clock::duration request_limit) {
  auto reading = read_head(socket);
  auto read = co_await platform::runtime::with_timeout(request_limit, std::move(reading));
  std::optional<core::Result<std::string>> result;
  if (read && *read) {
    auto pairs = request_pairs(**read);
    if (pairs) {
      if (pairs->empty()) {
        co_await write_answer(socket, kNotFoundAnswer);
      } else {
        result = decide_redirect(*pairs, expected_state);
        const bool signed_in = result && result->has_value();
        const std::string answer = sign_in_answer(signed_in);
        auto writing = write_answer(socket, answer);
        auto written = co_await platform::runtime::with_timeout(request_limit, std::move(writing));
        (void)written;
      }
    }
  }
  boost::system::error_code ignored;
  (void)socket.shutdown(tcp::socket::shutdown_both, ignored);
  (void)socket.close(ignored);
  co_return result;
}

// Connections open at once. Each ends within its own time limit; more wait in the listen queue
// until one has, so a flood of local connections cannot use up the program's descriptors.
constexpr std::size_t kMaxOpenConnections = 32;

// The connections of one wait, each served by a task of its own so that none waits for another:
// a local program that opens connections and says nothing holds up nobody. Everything here is
// used on the wait's strand only.
struct Round {
  explicit Round(const asio::any_io_executor& executor) : wake(executor) {}
  // The first decisive redirect's result.
  std::optional<core::Result<std::string>> result;
  std::list<std::shared_ptr<tcp::socket>> open;
  // Expired to make the accepting loop look again: a result came, or room for a connection. An
  // expired timer stays expired, so a call made while the loop is not waiting yet is not lost.
  asio::steady_timer wake;
  void signal() { wake.expires_at(Clock::time_point()); }
};

asio::awaitable<void> serve_one(std::shared_ptr<Round> round, std::list<std::shared_ptr<tcp::socket>>::iterator self,
                                std::string expected_state, Clock::duration request_limit) {
  // Its own hold on the socket: the round may drop the list entry while this serves it.
  std::shared_ptr<tcp::socket> socket = *self;  // NOLINT(performance-unnecessary-copy-initialization)
  auto serving = serve_connection(*socket, expected_state, request_limit);
  auto result = co_await std::move(serving);
  const bool was_full = round->open.size() >= kMaxOpenConnections;
  round->open.erase(self);
  if (result && !round->result) {
    round->result = std::move(*result);
    round->signal();
  } else if (was_full) {
    round->signal();
  }
}

// Accepts until the redirect, an accept failure or `deadline`; none when the deadline passed.
// Runs on a strand: the connections' tasks share the round.
asio::awaitable<std::optional<core::Result<std::string>>> serve_on_strand(Listener& listener, std::string state,
                                                                          std::optional<Clock::time_point> deadline,
                                                                          ServeLimits limits) {
  using namespace asio::experimental::awaitable_operators;
  auto executor = co_await asio::this_coro::executor;
  auto round = std::make_shared<Round>(executor);
  std::optional<core::Result<std::string>> out;
  for (;;) {
    round->wake.expires_at(Clock::time_point::max());
    if (auto& result = round->result) {
      out = std::move(*result);
      break;
    }
    const Clock::duration left = deadline ? *deadline - Clock::now() : Clock::duration::max();
    if (left <= Clock::duration::zero()) break;

    if (round->open.size() >= kMaxOpenConnections) {
      auto waiting = round->wake.async_wait(asio::as_tuple(asio::use_awaitable));
      if (deadline) {
        auto timed = platform::runtime::with_timeout(left, std::move(waiting));
        auto waited = co_await std::move(timed);
        (void)waited;
      } else {
        auto waited = co_await std::move(waiting);
        (void)waited;
      }
      continue;
    }

    auto accepting = listener.accept();
    auto waking = round->wake.async_wait(asio::as_tuple(asio::use_awaitable));
    auto either = std::move(accepting) || std::move(waking);
    using Either = std::variant<core::Result<tcp::socket>, std::tuple<boost::system::error_code>>;
    std::optional<Either> got;
    if (deadline) {
      auto timed = platform::runtime::with_timeout(left, std::move(either));
      got = co_await std::move(timed);
    } else {
      got.emplace(co_await std::move(either));
    }
    if (!got) break;                  // the deadline
    if (got->index() == 1) continue;  // woken: look again
    auto& socket = std::get<0>(*got);
    if (!socket) {
      out = core::Result<std::string>(fail(socket.error()));
      break;
    }

    Clock::duration limit = limits.request;
    if (deadline)
      limit = std::min(limit, std::max(*deadline - Clock::now(), Clock::duration(std::chrono::milliseconds(1))));
    auto self = round->open.insert(round->open.end(), std::make_shared<tcp::socket>(std::move(*socket)));
    auto serving = serve_one(round, self, state, limit);
    asio::co_spawn(executor, std::move(serving), [](std::exception_ptr) {});
  }
  // The connections still open end with the wait; their tasks see their sockets closed.
  for (auto& socket : round->open) {
    boost::system::error_code ignored;
    (void)socket->shutdown(tcp::socket::shutdown_both, ignored);
    (void)socket->close(ignored);
  }
  co_return out;
}

// Serves until the redirect or `deadline`; none when the deadline passed.
asio::awaitable<std::optional<core::Result<std::string>>> serve_until(Listener& listener, const std::string& state,
                                                                      std::optional<Clock::time_point> deadline,
                                                                      ServeLimits limits) {
  auto executor = co_await asio::this_coro::executor;
  auto strand = asio::make_strand(executor);
  auto serving = serve_on_strand(listener, state, deadline, limits);
  auto spawned = asio::co_spawn(strand, std::move(serving), asio::use_awaitable);
  co_return co_await std::move(spawned);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Random texts and the authorisation URL

std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // OpenSSL's generator is seeded from the system; without it no sign-in may go on.
    std::abort();
  }
  return base64url(bytes.data(), bytes.size());
}

std::string pkce_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url(digest.data(), digest.size());
}

OAuthConfig set_login_hint(OAuthConfig config, std::string hint) {
  config.login_hint = std::move(hint);
  return config;
}

std::string redirect_uri(std::uint16_t port) { return "http://localhost:" + std::to_string(port); }

core::Result<std::string> authorization_url(const OAuthConfig& config, std::string_view redirect,
                                            std::string_view state, std::string_view challenge) {
  auto parts = platform::http::parse_url(config.auth_url);
  if (!parts || (parts->scheme != "https" && parts->scheme != "http") || config.auth_url.find('#') != std::string::npos)
    return fail(AppError::message("The sign-in address \"" + platform::encoding::utf8_lossy(config.auth_url) +
                                  "\" is not a valid URL"));
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.emplace_back("client_id", config.client_id);
  pairs.emplace_back("response_type", "code");
  pairs.emplace_back("redirect_uri", std::string(redirect));
  pairs.emplace_back("scope", config.scope);
  pairs.emplace_back("state", std::string(state));
  pairs.emplace_back("code_challenge", std::string(challenge));
  pairs.emplace_back("code_challenge_method", "S256");
  for (const auto& p : config.extra_params) pairs.push_back(p);
  if (config.login_hint) pairs.emplace_back("login_hint", *config.login_hint);

  std::string url = config.auth_url;
  auto q = url.find('?');
  if (q == std::string::npos)
    url += '?';
  else if (url.back() != '?' && url.back() != '&')
    url += '&';
  url += platform::http::form_encode(pairs);
  return url;
}

// ---------------------------------------------------------------------------------------------
// Listener

Listener::Listener(tcp::acceptor v4, std::optional<tcp::acceptor> v6, std::uint16_t port)
    : v4_(std::move(v4)), v6_(std::move(v6)), port_(port) {}

core::Result<Listener> Listener::bind(asio::any_io_executor executor) {
  boost::system::error_code ec;
  tcp::acceptor v4(executor);
  const tcp::endpoint any_port(asio::ip::make_address_v4("127.0.0.1"), 0);
  (void)v4.open(any_port.protocol(), ec);
  if (!ec) (void)v4.bind(any_port, ec);
  if (!ec) (void)v4.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(AppError::io(ec.message()));
  auto local = v4.local_endpoint(ec);
  if (ec) return fail(AppError::io(ec.message()));
  const std::uint16_t port = local.port();

  // The IPv6 loopback on the same port, where the system has one and the port is free there.
  std::optional<tcp::acceptor> v6;
  {
    tcp::acceptor a(executor);
    const tcp::endpoint same_port(asio::ip::address_v6::loopback(), port);
    boost::system::error_code e6;
    (void)a.open(same_port.protocol(), e6);
    if (!e6) (void)a.set_option(asio::ip::v6_only(true), e6);
    if (!e6) (void)a.bind(same_port, e6);
    if (!e6) (void)a.listen(asio::socket_base::max_listen_connections, e6);
    if (!e6) {
      (void)a.non_blocking(true, e6);
      (void)v4.non_blocking(true, ec);
      if (!e6 && !ec) v6.emplace(std::move(a));
      ec.clear();
    }
  }
  return Listener(std::move(v4), std::move(v6), port);
}

void Listener::close() {
  boost::system::error_code ignored;
  (void)v4_.close(ignored);
  if (v6_) (void)v6_->close(ignored);
}

asio::awaitable<core::Result<tcp::socket>> Listener::accept() {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    if (!v6_) {
      auto [ec, socket] = co_await v4_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (!ec) co_return std::move(socket);
      // A connection the peer dropped before we took it is no failure of ours.
      if (ec == asio::error::connection_aborted) continue;
      co_return fail(AppError::io(ec.message()));
    }
    // Wait until either socket has a connection, then take it without blocking: waiting for
    // readiness can be cancelled without losing a connection already accepted.
    auto either = v4_.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable)) ||
                  v6_->async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    auto ready = co_await std::move(either);
    tcp::acceptor& from = ready.index() == 0 ? v4_ : *v6_;
    boost::system::error_code wait_error =
        ready.index() == 0 ? std::get<0>(std::get<0>(ready)) : std::get<0>(std::get<1>(ready));
    if (wait_error) co_return fail(AppError::io(wait_error.message()));
    boost::system::error_code ec;
    tcp::socket socket = from.accept(ec);
    if (!ec) co_return std::move(socket);
    if (ec == asio::error::would_block || ec == asio::error::try_again || ec == asio::error::connection_aborted)
      continue;
    co_return fail(AppError::io(ec.message()));
  }
}

// ---------------------------------------------------------------------------------------------
// Requests

RedirectPairs parse_form(std::string_view query) {
  RedirectPairs out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    std::string name = form_decode(piece.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
    out.insert_or_assign(std::move(name), std::move(value));
  }
  return out;
}

std::optional<RedirectPairs> request_pairs(std::string_view head) {
  if (head.size() > kMaxRequestHead) head = head.substr(0, kMaxRequestHead);
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  // The second piece of the line, split at white space, is the target.
  std::size_t i = 0;
  while (i < line.size() && is_space(line[i])) ++i;
  while (i < line.size() && !is_space(line[i])) ++i;
  while (i < line.size() && is_space(line[i])) ++i;
  std::size_t end = i;
  while (end < line.size() && !is_space(line[end])) ++end;
  std::string_view target = line.substr(i, end - i);
  if (target.empty()) return std::nullopt;
  auto q = target.find('?');
  if (q == std::string_view::npos) return RedirectPairs{};
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  return parse_form(query);
}

std::optional<std::string> redirect_code(const RedirectPairs& pairs) {
  auto it = pairs.find("code");
  if (it == pairs.end()) return std::nullopt;
  return it->second;
}

core::Result<std::string> require_code(std::optional<std::string> code) {
  if (!code) return fail(AppError::auth("No authorization code"));
  return std::move(*code);
}

std::optional<core::Result<std::string>> decide_redirect(const RedirectPairs& pairs, std::string_view expected_state) {
  // Only the browser that was sent to the provider knows the state; anything else on this port
  // can neither end nor steer the sign-in.
  auto state = pairs.find("state");
  if (state == pairs.end() || state->second != expected_state) return std::nullopt;
  if (auto error = pairs.find("error"); error != pairs.end()) {
    auto description = pairs.find("error_description");
    const std::string& text = description != pairs.end() ? description->second : error->second;
    return core::Result<std::string>(fail(AppError::auth(text)));
  }
  return require_code(redirect_code(pairs));
}

std::string sign_in_answer(bool signed_in) {
  const std::string body = page(signed_in);
  std::string out =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Serving and waiting

asio::awaitable<core::Result<std::string>> wait_for_redirect(Listener& listener, std::string expected_state,
                                                             Clock::duration wait, ServeLimits limits) {
  const auto deadline = Clock::now() + wait;
  auto serving = serve_until(listener, expected_state, deadline, limits);
  auto result = co_await std::move(serving);
  if (!result) co_return fail(AppError::auth("Timed out waiting for sign-in"));
  co_return std::move(*result);
}

// ---------------------------------------------------------------------------------------------
// The flow

namespace {

std::expected<void, std::string> open_in_browser(const SignInSettings& settings, const std::string& url) {
  if (settings.open) return settings.open(url);
  return platform::framework::opener::launch_default(url);
}

}  // namespace

asio::awaitable<core::Result<TokenSet>> authorize_loopback(const OAuthConfig& config, const SignInSettings& settings) {
  const std::string verifier = random_token();
  const std::string challenge = pkce_challenge(verifier);
  const std::string state = random_token();

  auto executor = co_await asio::this_coro::executor;
  auto bound = Listener::bind(executor);
  if (!bound) co_return fail(bound.error());
  Listener& listener = *bound;
  const std::string redirect = redirect_uri(listener.port());

  auto url = authorization_url(config, redirect, state, challenge);
  if (!url) co_return fail(url.error());

  // The launch may read desktop files and start a process: off the run time's workers.
  const std::string& to_open = *url;
  auto job = [&settings, &to_open] { return open_in_browser(settings, to_open); };
  auto opened = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!opened) co_return fail(AppError::message(opened.error()));
  if (!*opened) co_return fail(AppError::message(opened->error()));

  auto waiting = wait_for_redirect(listener, state, settings.wait, settings.serve);
  auto code = co_await std::move(waiting);
  listener.close();
  if (!code) co_return fail(code.error());

  Pairs form;
  form.emplace_back("grant_type", "authorization_code");
  form.emplace_back("code", *code);
  form.emplace_back("redirect_uri", redirect);
  form.emplace_back("code_verifier", verifier);
  auto exchange = token_request(config, std::move(form), std::nullopt, settings.token);
  co_return co_await std::move(exchange);
}

}  // namespace oauth
