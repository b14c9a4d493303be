#pragma once
// Opening a connection: name resolution and TCP, then TLS at once, STARTTLS, or neither, then the
// server's greeting. The failure says at which stage it happened, so callers can word it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/imap/session.hpp"

namespace platform::imap {

enum class Security { Tls, Starttls, None };

struct ConnectOptions {
  // The read-inactivity limit of the established connection (none: reads wait for ever). The
  // plain exchange before STARTTLS and the TLS handshake are not under it.
  std::optional<Duration> read_limit;
  BrokenFlag broken;  // set by the stream on a read timeout or end of stream; may be null
};

struct ConnectError {
  enum class Stage {
    Resolve,      // the name resolves to no address, or resolution failed
    Connect,      // no address accepted the TCP connection (text: the last attempt's error)
    InvalidName,  // the host is neither a DNS name nor an IP address: "invalid dns name"
    Tls,          // the TLS handshake failed (certificate, protocol, connection)
    Starttls,     // the STARTTLS command failed (imap holds the client's error)
    Greeting,     // no greeting could be read (imap holds the client's error)
  };
  Stage stage = Stage::Connect;
  std::string text;
  std::optional<Error> imap;
};

struct Connected {
  Session session;
  StatusResponse greeting;  // with STARTTLS, the one read before the upgrade
};

// Co_await these calls directly: host and options are copied when the coroutine starts.
//
// Resolves host and tries each address in the resolver's order; the first that connects wins.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, ConnectError>> tcp_connect(std::string_view host,
                                                                                              std::uint16_t port);

boost::asio::awaitable<std::expected<Connected, ConnectError>> connect(std::string_view host, std::uint16_t port,
                                                                       Security security,
                                                                       const ConnectOptions& options);

}  // namespace platform::imap
