#pragma once
// HTTP(S) client over libcurl's multi-socket interface, driven by Boost.Asio.
//
// A Client owns one connection pool (HTTP/2 multiplexing, keep-alive) and is meant to be built
// once by each user with its own time limit and kept, not shared across users. Requests are
// coroutines that may run concurrently from any thread; curl itself is only touched on the
// client's strand. Proxies come from the usual environment values as libcurl reads them.
//
// Trust: HTTPS peers are verified against the given PEM roots only (by default the same anchors
// as every other TLS connection of the program); there is no switch to turn verification off.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace platform::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  // Overrides the client's whole-request limit for this request; zero means none.
  std::optional<std::chrono::milliseconds> timeout;
  // Fails the request with a Timeout error once no byte has moved either way for this long, so
  // a hung peer cannot hold it for good while a slow but moving transfer goes on. Zero: no limit.
  std::chrono::seconds stall_timeout{0};
  // Called once with the status, on the client's strand and before send() completes, as soon as
  // the status line and headers of the final response are in (not for interim 1xx answers nor for
  // redirects that are followed); the body may still be on its way. Not called when the request
  // fails before a final head. It runs inside the client's event handling: it must be quick and
  // must not throw.
  std::function<void(int status)> on_head;
  // Caps the body held in memory (after decoding), so an endless answer cannot fill memory; zero
  // means none. Without truncate_body an answer that announces or delivers more fails
  // (Kind::Other, "the answer is longer than N bytes") before more is read. With it, reading
  // stops after the chunk that reaches the cap and the answer keeps what arrived; a transfer that
  // breaks after the final head then also answers what was read.
  std::size_t max_body = 0;
  bool truncate_body = false;
  // Streams the final response's body instead of keeping it (Response::body stays empty), for
  // downloads too large to hold: on_length is called once, before the first chunk, with the
  // announced Content-Length (none when there is none), then on_body with each decoded chunk;
  // false from on_body stops the transfer (Kind::Other). max_body still bounds the whole body.
  // Both run on the client's strand: they must be quick and must not throw.
  std::function<void(std::optional<unsigned long long> length)> on_length;
  std::function<bool(std::string_view chunk)> on_body;

  Request& header(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
    return *this;
  }
};

struct Response {
  int status = 0;
  std::vector<Header> headers;  // of the final response, in order
  std::string body;             // decoded from any content encoding
  std::string url;              // the final URL after redirects

  bool success() const { return status >= 200 && status < 300; }
  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

struct Error {
  enum class Kind {
    Builder,  // the request could not be formed (bad URL, header value with a line break, ...)
    Connect,  // name lookup or connection failed (proxy included)
    Timeout,  // a time limit passed
    Tls,      // TLS handshake or certificate verification failed
    Other,    // anything else on the way (reset connection, bad framing, cancelled, ...)
  };
  Kind kind;
  // One line for the user; never carries a URL's query (it may hold a key) or a request header.
  std::string message;
};

struct ClientOptions {
  // Limit for a whole request including reading the body; zero means none.
  std::chrono::milliseconds timeout{0};
  // Limit for name lookup and connecting (TLS handshake included); zero means libcurl's default.
  std::chrono::milliseconds connect_timeout{0};
  std::string user_agent;
  // Trust anchors as PEM; none means the shared TLS roots (the built-in set and any test roots
  // added through platform::tls::add_test_root before the client was built).
  std::optional<std::string> roots_pem;
  // Further roots trusted besides them (a test's CA).
  std::string extra_roots_pem;
  // Redirects are followed up to this many times; 0 turns following off.
  long max_redirects = 10;
  // Requests and redirects over https only.
  bool https_only = false;
  // When set, judges every address before a connection is opened to it; a refused address is
  // never connected to (curl goes on with the host's other addresses, then fails with Connect).
  // Since the judged address must be the peer's own, such a client never uses a proxy.
  std::function<bool(const sockaddr* address, socklen_t length)> allow_address;
  // Test seam: curl "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries that send connections
  // for a name to another place (a loopback fake) while the URL, Host and TLS name stay.
  std::vector<std::string> connect_to;
};

template <class T>
using Task = boost::asio::awaitable<T>;

class Client {
public:
  explicit Client(boost::asio::any_io_executor executor, ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends the request and reads the whole answer. Any status is a Response; only failures to
  // get one are Errors.
  Task<std::expected<Response, Error>> send(Request request);

private:
  struct Engine;
  std::shared_ptr<Engine> engine_;
};

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, space becomes '+', every
// other byte %XX.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// One name or value encoded the same way.
std::string form_encode_value(std::string_view text);

// A URL as libcurl itself reads it, so a check sees the host a request would really go to.
struct UrlParts {
  std::string scheme;      // lower case
  std::string host;        // as written ("[::1]" for an IPv6 literal)
  std::string port;        // the written port, else the scheme's default
  bool has_login = false;  // a user, password or login options part
};
// None when libcurl does not take the text as an absolute URL (or it holds a NUL).
std::optional<UrlParts> parse_url(std::string_view url);

// The standard reason phrase of a status code ("Forbidden"), or none when it has none.
std::optional<std::string_view> reason_phrase(int status);

}  // namespace platform::http
