#pragma once
// The TLS client every mail and web connection of the program goes through.
//
// Trust: the only anchors are the built-in root set (Debian's Mozilla roots, compiled in at build
// time) plus any test roots that code added with `add_test_root`; the operating system's store is
// never read and no environment variable can add a root. Each connection gets a fresh OpenSSL
// context: TLS 1.2 or 1.3, peer verification, SNI and host-name (or IP address) checks always on.
//
// Other clients share the same anchors: `trusted_roots_pem` is the bundle for libcurl's
// CURLOPT_CAINFO_BLOB, and `load_roots` fills an X509_STORE or an SSL_CTX.
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

using X509_STORE = struct x509_store_st;
using SSL_CTX = struct ssl_ctx_st;

namespace platform::tls {

struct Error {
  enum class Kind {
    InvalidName,  // the host is neither a DNS name nor an IP address ("invalid dns name")
    Handshake,    // certificate, protocol or connection failure during the handshake
    Setup,        // OpenSSL could not build the context
  };
  Kind kind = Kind::Handshake;
  std::string text;
};

template <typename T>
using Result = std::expected<T, Error>;

// The built-in roots as one PEM bundle, and how many certificates it holds.
std::string_view builtin_roots_pem();
std::size_t builtin_root_count();

// Adds a root for this process (tests only: a loopback peer with its own CA). Refuses text that
// holds no certificate. Visible to every connection made after the call.
Result<void> add_test_root(std::string_view pem);
void clear_test_roots();

// The built-in roots followed by the test roots, as PEM.
std::string trusted_roots_pem();
// Adds every trusted root to the store / to the context's store.
Result<void> load_roots(X509_STORE* store);
Result<void> load_roots(SSL_CTX* ctx);

// A DNS name (letters, digits, hyphens, dots; labels of 1..63) or an IPv4/IPv6 address.
bool valid_server_name(std::string_view host);

// A client context built afresh: TLS 1.2..1.3, peer verification against the trusted roots.
Result<std::unique_ptr<boost::asio::ssl::context>> make_client_context();

// A TLS client stream over TCP that owns its context. An Asio AsyncStream.
class Stream {
public:
  using next_layer_type = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;
  using executor_type = next_layer_type::executor_type;

  Stream(std::unique_ptr<boost::asio::ssl::context> ctx, boost::asio::ip::tcp::socket socket)
      : ctx_(std::move(ctx)), stream_(std::make_unique<next_layer_type>(std::move(socket), *ctx_)) {}

  executor_type get_executor() { return stream_->get_executor(); }
  next_layer_type& ssl() { return *stream_; }
  boost::asio::ip::tcp::socket& socket() { return stream_->next_layer(); }
  boost::asio::ip::tcp::socket& lowest_layer() { return stream_->next_layer(); }

  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& b, Token&& t) {
    return stream_->async_read_some(b, std::forward<Token>(t));
  }
  template <typename Buffers, typename Token>
  auto async_write_some(const Buffers& b, Token&& t) {
    return stream_->async_write_some(b, std::forward<Token>(t));
  }

private:
  std::unique_ptr<boost::asio::ssl::context> ctx_;
  std::unique_ptr<next_layer_type> stream_;
};

// Runs the client handshake over a connected socket, verifying the peer for `host`. Co_await the
// call directly: the arguments are taken over before its first suspension.
boost::asio::awaitable<Result<Stream>> handshake(boost::asio::ip::tcp::socket&& socket, std::string_view host);

}  // namespace platform::tls
