#pragma once
// The interactive OAuth sign-in: authorization code with PKCE (S256) in the user's default
// browser, the answer received by a small HTTP listener on the loopback interface.
//
//   auto set = co_await oauth::authorize_loopback(config);        // TokenSet or AppError
//
// The listener takes a port chosen by the system on 127.0.0.1 and, where the system allows, the
// same port on [::1] (browsers may try "localhost" over IPv6 first); the redirect URI is always
// "http://localhost:PORT". Every connection is served on its own, with a short time limit of its
// own, so no connection waits for another, and only a redirect that carries the flow's own state
// ends the sign-in: a stray request (a site icon, another local program) gets its answer and the
// wait goes on until the deadline.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "oauth/oauth.hpp"

namespace oauth {

// 32 random bytes from OpenSSL's generator as base64url without padding: 43 characters.
std::string random_token();
// base64url without padding of the SHA-256 digest of the verifier (43 characters).
std::string pkce_challenge(std::string_view verifier);

// The config with its login hint set to `hint` (replacing any earlier one).
OAuthConfig set_login_hint(OAuthConfig config, std::string hint);

// "http://localhost:PORT".
std::string redirect_uri(std::uint16_t port);

// The config's auth_url with the sign-in's query pairs appended in their fixed order (client_id,
// response_type, redirect_uri, scope, state, code_challenge, code_challenge_method, the config's
// extra pairs, login_hint when set). An auth_url that is not an absolute http(s) URL without a
// fragment is AppError::Message.
core::Result<std::string> authorization_url(const OAuthConfig& config, std::string_view redirect,
                                            std::string_view state, std::string_view challenge);

// The listening sockets of one sign-in. Closed when destroyed.
class Listener {
public:
  // Binds 127.0.0.1 with a port the system picks, then [::1] on that port when possible.
  // Failures on 127.0.0.1 are AppError::Io.
  static core::Result<Listener> bind(boost::asio::any_io_executor executor);

  std::uint16_t port() const { return port_; }
  bool listens_on_ipv6() const { return v6_.has_value(); }
  void close();

  // The next accepted connection from either socket (waits while none is pending).
  boost::asio::awaitable<core::Result<boost::asio::ip::tcp::socket>> accept();

private:
  Listener(boost::asio::ip::tcp::acceptor v4, std::optional<boost::asio::ip::tcp::acceptor> v6, std::uint16_t port);
  boost::asio::ip::tcp::acceptor v4_;
  std::optional<boost::asio::ip::tcp::acceptor> v6_;
  std::uint16_t port_;
};

// ---- one request of the loopback server ----

inline constexpr std::size_t kMaxRequestHead = 8192;

using RedirectPairs = std::map<std::string, std::string>;

// The query pairs of a request head (the request line's target), a later pair replacing an
// earlier one of the same name; none when the head has no request line with a target, in which
// case the connection is closed without an answer.
std::optional<RedirectPairs> request_pairs(std::string_view head);
// application/x-www-form-urlencoded pairs ("+" is a space, %XX decoded, invalid UTF-8 replaced).
RedirectPairs parse_form(std::string_view query);

std::optional<std::string> redirect_code(const RedirectPairs& pairs);
// The code, or AppError::Auth "No authorization code".
core::Result<std::string> require_code(std::optional<std::string> code);

// What a request means for the sign-in: none when it is not this sign-in's redirect (no state, or
// another one), else its result: the provider's error (its description, else its code), or the
// authorization code.
std::optional<core::Result<std::string>> decide_redirect(const RedirectPairs& pairs, std::string_view expected_state);

// The whole answer (head and page) for a request that carried pairs.
std::string sign_in_answer(bool signed_in);
inline constexpr std::string_view kNotFoundAnswer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

struct ServeLimits {
  // One connection may take this long to send its request head.
  std::chrono::steady_clock::duration request = std::chrono::seconds(5);
};

// Serves connections, each on its own, until this sign-in's redirect arrives (its code or its
// error) or `wait` has passed from now: then AppError::Auth "Timed out waiting for sign-in".
// Connections still open then are closed.
boost::asio::awaitable<core::Result<std::string>> wait_for_redirect(Listener& listener, std::string expected_state,
                                                                    std::chrono::steady_clock::duration wait,
                                                                    ServeLimits limits = {});

// ---- the whole flow ----

// Opens a URL in the user's browser; an error text when that could not be done.
using Opener = std::function<std::expected<void, std::string>(const std::string& url)>;

struct SignInSettings {
  // Empty: the system's default handler for the URL.
  Opener open;
  std::chrono::steady_clock::duration wait = std::chrono::seconds(300);
  ServeLimits serve;
  RequestSettings token;  // the code exchange
};

// Runs the whole sign-in: verifier, challenge and state, the listener, the browser, the wait and
// the code exchange. The listener is closed when it returns.
boost::asio::awaitable<core::Result<TokenSet>> authorize_loopback(const OAuthConfig& config,
                                                                  const SignInSettings& settings = {});

}  // namespace oauth
