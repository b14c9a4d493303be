/*
 * Takes a host name to a session whose greeting has been read. Control runs straight down:
 * resolve, try the addresses, optionally a STARTTLS exchange, the TLS handshake, then the read
 * limit and the greeting. One socket is moved from step to step rather than shared, and the first
 * failure ends the coroutine with a ConnectError naming its stage.
 */
#include "platform/imap/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/tls/tls.hpp"

namespace platform::imap {

namespace asio = boost::asio;
using asio::ip::tcp;

asio::awaitable<std::expected<tcp::socket, ConnectError>> tcp_connect(std::string_view host_view, std::uint16_t port) {
  const std::string host(host_view);
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  auto [rec, results] =
      co_await resolver.async_resolve(host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (rec) co_return std::unexpected(ConnectError{ConnectError::Stage::Resolve, rec.message(), std::nullopt});
  if (results.empty())
    co_return std::unexpected(
        ConnectError{ConnectError::Stage::Resolve, "could not resolve to any address", std::nullopt});
  boost::system::error_code last;
  for (const auto& entry : results) {
    // Each address gets a fresh socket; the destructor closes a failed one before the next try.
    tcp::socket sock(ex);
    auto [ec] = co_await sock.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    // A failure to switch off Nagle's delay is ignored: ec merely receives that result and the
    // connected socket is returned anyway.
    if (!ec) {
      (void)sock.set_option(tcp::no_delay(true), ec);
      co_return std::move(sock);
    }
    last = ec;
  }
  // The empty list was turned away above, so at least one attempt has stored its error here.
  co_return std::unexpected(ConnectError{ConnectError::Stage::Connect, last.message(), std::nullopt});
}

namespace {

ConnectError from_tls(const tls::Error& e) {
  if (e.kind == tls::Error::Kind::InvalidName)
    return ConnectError{ConnectError::Stage::InvalidName, e.text, std::nullopt};
  return ConnectError{ConnectError::Stage::Tls, e.text, std::nullopt};
}

}  // namespace

asio::awaitable<std::expected<Connected, ConnectError>> connect(std::string_view host_view, std::uint16_t port,
                                                                Security security, const ConnectOptions& options_ref) {
  const std::string host(host_view);
  // The coroutine keeps its own copy: the caller's may be gone when it resumes.
  const ConnectOptions options = options_ref;  // NOLINT(performance-unnecessary-copy-initialization)
  // Checked before any traffic, since the handshake needs the name. Without TLS the host is only
  // resolved, so it is not checked.
  if ((security == Security::Tls || security == Security::Starttls) && !tls::valid_server_name(host))
    co_return std::unexpected(ConnectError{ConnectError::Stage::InvalidName, "invalid dns name", std::nullopt});
  auto sock = co_await tcp_connect(host, port);
  if (!sock) co_return std::unexpected(sock.error());

  std::unique_ptr<ByteStream> stream;
  std::optional<StatusResponse> greeting;
  if (security == Security::None) {
    stream = make_stream(std::move(*sock));
  } else {
    tcp::socket plain = std::move(*sock);
    if (security == Security::Starttls) {
      // The temporary session owns the socket while it speaks plain IMAP; starttls() hands the
      // stream back, and take_stream recovers the TCP socket from it for the handshake.
      Session before(make_stream(std::move(plain)));
      auto g = co_await before.read_greeting();
      if (!g) co_return std::unexpected(ConnectError{ConnectError::Stage::Greeting, g.error().text, g.error()});
      greeting = std::move(*g);
      auto back = co_await before.starttls();
      if (!back)
        co_return std::unexpected(ConnectError{ConnectError::Stage::Starttls, back.error().text, back.error()});
      auto raw = take_stream<tcp::socket>(*back);
      if (!raw)
        co_return std::unexpected(ConnectError{ConnectError::Stage::Starttls, "not a TCP stream", std::nullopt});
      plain = std::move(*raw);
    }
    auto secured = co_await tls::handshake(std::move(plain), host);
    if (!secured) co_return std::unexpected(from_tls(secured.error()));
    stream = make_stream(std::move(*secured));
  }
  Session session(with_read_limit(std::move(stream), options.read_limit, options.broken));
  // A server greets once per connection and stays silent after STARTTLS, so reading again there
  // would wait for a line that never comes.
  if (!greeting) {
    auto g = co_await session.read_greeting();
    if (!g) co_return std::unexpected(ConnectError{ConnectError::Stage::Greeting, g.error().text, g.error()});
    greeting = std::move(*g);
  }
  co_return Connected{std::move(session), std::move(*greeting)};
}

}  // namespace platform::imap
