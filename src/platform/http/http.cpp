/*
 * Sends HTTP requests through libcurl's multi interface, driven by Asio instead of a polling loop.
 * Client::send checks and builds a transfer on the caller's side, posts it to the engine's strand
 * and waits on a one-slot channel. There curl names the sockets and the timeout it wants watched,
 * the engine turns them into Asio waits, and each wait that fires goes back into curl and then
 * gathers finished transfers. The multi handle and the socket and transfer tables are shared state
 * for the strand alone, so new code must post there before touching them. Form encoding, URL
 * splitting and reason phrases stand apart from this.
 */
#include "platform/http/http.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <sys/socket.h>

#include <curl/curl.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/curl/curl.hpp"
#include "platform/encoding/encoding.hpp"
#include "platform/encoding/text.hpp"
#include "platform/tls/tls.hpp"

namespace platform::http {

namespace asio = boost::asio;
using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

namespace {

using platform::encoding::iequals_ascii;

// The back loses CR and LF as well because curl hands over header lines with their line end: "
// 42\r\n" becomes "42". Text of blanks alone comes out empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The URL without its query and fragment, for messages: a query may carry a key.
std::string url_for_message(std::string_view url) {
  // With neither character present this is npos, and substr then keeps the whole URL.
  auto cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

// Accepts the token characters HTTP allows in a field name; prepare() holds the method to the same
// rule. An empty name fails.
bool valid_header_name(std::string_view n) {
  if (n.empty()) return false;
  // Unsigned, since isalnum is undefined for negative char values.
  for (unsigned char c : n) {
    if (std::isalnum(c)) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// A CR or LF would let a value begin a header line of its own, and a NUL would cut the C string
// that prepare() hands to curl. An empty value passes.
bool valid_header_value(std::string_view v) {
  for (unsigned char c : v)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

// Sorts curl's codes into the kinds callers act on. Timeout covers the total, connect and stall
// limits, which curl reports with one code. A transfer stopped by our own callbacks arrives as a
// write error and so falls under Other.
Error::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return Error::Kind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT: return Error::Kind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Error::Kind::Tls;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Error::Kind::Builder;
    default: return Error::Kind::Other;
  }
}

// One request in flight. Lives in the engine's table while curl owns the easy handle.
struct Transfer {
  // Must be out of the multi handle before the destructor cleans it up; collect(), abandon() and
  // shutdown() see to that.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  curl_slist* connect_to = nullptr;
  // curl reads the request body from here without copying it, so it must not change while the
  // transfer runs.
  std::string body;
  std::string url;
  Response response;
  // Called at most once, with the final status, from inside a curl callback on the strand: a slow
  // hook holds up the client's other transfers.
  std::function<void(int)> on_head;
  bool follows_redirects = false;
  // The head being read: its status and whether it names a place curl will go on to.
  int block_status = 0;
  bool block_redirects = false;
  // Counts bytes as sent, before decompression, so the running checks on the received size are
  // needed beside it.
  std::optional<unsigned long long> block_length;  // its Content-Length
  bool final_head = false;                         // the final response's head is in
  // Zero means no limit.
  std::size_t max_body = 0;
  bool truncate_body = false;
  bool truncated = false;  // stopped at max_body on purpose
  bool too_large = false;
  std::function<void(std::optional<unsigned long long>)> stream_length;
  std::function<bool(std::string_view)> stream_body;
  // Bytes handed to stream_body so far; response.body stays empty in that mode and cannot serve as
  // the count.
  std::size_t streamed = 0;
  bool stream_started = false;
  std::optional<Error> error;
  // curl writes its message here through a raw pointer, which is one reason the transfer must
  // outlive the easy handle's work.
  std::array<char, CURL_ERROR_SIZE> errbuf{};
  std::shared_ptr<Done> done;

  ~Transfer() {
    // The easy handle goes first because it still points at both lists.
    if (easy) curl_easy_cleanup(easy);
    if (headers) curl_slist_free_all(headers);
    if (connect_to) curl_slist_free_all(connect_to);
  }

  // Returning less than was given stops the transfer; collect() tells a cap from a failure.
  static size_t on_body(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    // A streaming request never reaches the buffering below, and truncate_body does not soften the
    // cap in stream().
    if (t->stream_body) return t->stream(data, len) ? len : 0;
    // With max_body 100 and 90 bytes held, a chunk of 20 makes 110: the chunk is dropped and the
    // request fails.
    if (t->max_body > 0 && !t->truncate_body && t->response.body.size() + len > t->max_body) {
      t->too_large = true;
      return 0;
    }
    t->response.body.append(data, len);
    // The same chunk under truncate_body is appended whole, giving 110 bytes, and the transfer
    // then stops as a success. max_body here is the point to stop at, not an exact length.
    if (t->max_body > 0 && t->truncate_body && t->response.body.size() >= t->max_body) {
      t->truncated = true;
      return 0;
    }
    return len;
  }

  // Passes one chunk to the caller's hook; false from the hook, an exception or the cap ends the
  // transfer. The length hook runs before the first chunk, so an empty body calls neither.
  bool stream(const char* data, size_t len) {
    if (max_body > 0 && streamed + len > max_body) {
      too_large = true;
      return false;
    }
    streamed += len;
    try {
      // Set before the hook is called, so a hook that throws is not called a second time.
      if (!stream_started) {
        stream_started = true;
        if (stream_length) stream_length(block_length);
      }
      return stream_body(std::string_view(data, len));
    } catch (...) {
      // Nothing may unwind through curl.
      return false;
    }
  }

  // curl calls this once per complete header line, without a terminating NUL. Lines gather state
  // for the current head until the blank line hands it to head_complete().
  static size_t on_header(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    std::string_view line(data, size * n);
    if (line.starts_with("HTTP/")) {
      // A new response head (after a redirect or an interim answer) replaces the previous one.
      t->response.headers.clear();
      t->block_status = status_of(line);
      t->block_redirects = false;
      t->block_length.reset();
      return size * n;
    }
    if (line == "\r\n" || line == "\n") {
      // Zero is fewer bytes than curl gave, which makes it abort the transfer.
      if (!t->head_complete()) return 0;
      return size * n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      auto name = trim(line.substr(0, colon));
      auto value = trim(line.substr(colon + 1));
      // curl goes on to any 3xx's non-empty Location when it follows redirects.
      if (t->follows_redirects && t->block_status >= 300 && t->block_status < 400 && iequals_ascii(name, "Location") &&
          !value.empty())
        t->block_redirects = true;
      if (iequals_ascii(name, "Content-Length")) {
        unsigned long long length = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be a number: "12, 12" stops at the comma and an overflowing one
        // sets ec, and both leave the length unknown.
        if (ec == std::errc() && end == value.data() + value.size()) t->block_length = length;
      }
      t->response.headers.push_back({std::string(name), std::string(value)});
    }
    return size * n;
  }

  // "HTTP/1.1 200 OK" -> 200; 0 when the line carries no status.
  static int status_of(std::string_view line) {
    // "HTTP/2 200" has its space at 6 and needs at least 10 characters; the digits then build 2,
    // 20, 200. A result of 0 counts as an interim head in head_complete().
    auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4) return 0;
    int status = 0;
    for (char c : line.substr(space + 1, 3)) {
      if (c < '0' || c > '9') return 0;
      status = status * 10 + (c - '0');
    }
    return status;
  }

  // The blank line after a head: tell the waiting side once the final response has begun. False
  // stops the transfer (the final answer announces more than max_body allows).
  bool head_complete() {
    // Interim answers (1xx) and redirects curl will follow are not the final head. With redirects
    // off block_redirects stays false, so a 301 is itself the final answer.
    if (block_status < 200 || block_redirects) return true;
    final_head = true;
    // Refuses before any body byte arrives. Under truncate_body the start of a long body is still
    // wanted, so its length is no reason to stop.
    if (max_body > 0 && !truncate_body && block_length && *block_length > max_body) {
      too_large = true;
      return false;
    }
    if (!on_head) return true;
    // Moved out before the call, so a later head cannot fire the hook again.
    auto hook = std::move(on_head);
    on_head = nullptr;
    try {
      hook(block_status);
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing may unwind through curl
      // The transfer goes on regardless.
    }
    return true;
  }
};

}  // namespace

// Joins one curl multi handle to one strand. Pending waits hold a shared_ptr to the engine, which
// keeps it alive until their handlers have run, even after the Client is gone.
struct Client::Engine : std::enable_shared_from_this<Client::Engine> {
  // A descriptor that curl owns and Asio merely watches. It must be released, not closed, when
  // curl drops it, or the stream_descriptor's destructor would close a number curl may already
  // have reused.
  struct Socket {
    // assign() reports a descriptor the reactor refuses instead of throwing inside a curl callback.
    Socket(asio::strand<asio::any_io_executor> ex, int fd) : d(ex) { (void)d.assign(fd, assign_error); }
    boost::system::error_code assign_error;
    asio::posix::stream_descriptor d;
    // The CURL_POLL_ bits curl asked for last.
    int wanted = 0;
    // A read wait is outstanding; together with writing it keeps arm() from stacking two waits for
    // one direction.
    bool reading = false;
    bool writing = false;
    // Tells handlers still holding this object that curl has let the descriptor go.
    bool removed = false;
  };

  asio::strand<asio::any_io_executor> strand;
  // curl keeps a single timeout per multi handle, so one timer serves all transfers.
  asio::steady_timer timer;
  ClientOptions options;
  // Written once in ready() and then left alone: easy handles point straight into this buffer.
  std::string roots;  // all trusted roots, PEM
  CURLM* multi = nullptr;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  // Holds each running transfer alive while curl keeps raw pointers to it.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> transfers;
  bool closed = false;

  Engine(asio::any_io_executor ex, ClientOptions opts)
      : strand(asio::make_strand(ex)), timer(strand), options(std::move(opts)) {}

  // Clients are made at start-up, and most send nothing until much later: curl (with the TLS
  // library behind it) and the trusted roots are set up by the first request, on whichever
  // thread forms it.
  std::once_flag ready_once;
  // Threads arriving together wait for the first to finish, so afterwards multi and roots can be
  // read without a lock.
  void ready() {
    std::call_once(ready_once, [this] {
      curl::global_init();
      // roots_pem replaces the default roots, while extra_roots_pem adds to whichever were chosen.
      roots = options.roots_pem ? *options.roots_pem : platform::tls::trusted_roots_pem();
      if (!options.extra_roots_pem.empty()) {
        // Without the line break the last END line and the next BEGIN line would run together and
        // the PEM would not parse.
        if (!roots.empty() && roots.back() != '\n') roots += '\n';
        roots += options.extra_roots_pem;
      }
      multi = curl_multi_init();
      curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Engine::on_socket);
      // A raw pointer is enough: the multi handle is cleaned up before the engine's memory goes.
      curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
      curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Engine::on_timer);
      curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    });
  }

  ~Engine() {
    // Cleanup may call back into on_socket and on_timer. The flag turns them away before
    // shared_from_this(), which throws once the last owner is gone.
    closed = true;
    // Null when no request was ever prepared or shutdown() has already run.
    if (multi) curl_multi_cleanup(multi);
  }

  // ---- curl callbacks (always inside a curl call on the strand) ----

  static int on_socket(CURL*, curl_socket_t s, int what, void* userp, void*) {
    // curl calls this when its interest in a descriptor changes. The table follows: first mention
    // creates a Socket, later ones update its mask, and removal erases it.
    auto* e = static_cast<Engine*>(userp);
    auto it = e->sockets.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != e->sockets.end()) {
        auto sock = it->second;
        // Cancelling reaches waits still pending; a handler already queued with success is stopped
        // by this flag.
        sock->removed = true;
        boost::system::error_code ec;
        (void)sock->d.cancel(ec);
        sock->d.release();  // curl closes the descriptor itself
        e->sockets.erase(it);
      }
      return 0;
    }
    if (e->closed) return 0;
    std::shared_ptr<Socket> sock;
    if (it == e->sockets.end()) {
      sock = std::make_shared<Socket>(e->strand, s);
      // Unwatchable: curl's own time limit ends the transfer.
      if (sock->assign_error) return 0;
      e->sockets.emplace(s, sock);
    } else {
      sock = it->second;
    }
    // A wait for a direction no longer wanted is left pending; its handler looks at the mask and
    // does nothing.
    sock->wanted = what;
    e->arm(s, sock);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* userp) {
    auto* e = static_cast<Engine*>(userp);
    if (e->closed) return 0;
    // A negative timeout is curl's way of saying it needs no timer.
    if (timeout_ms < 0) {
      e->timer.cancel();
      return 0;
    }
    // Setting a new expiry cancels the earlier wait, whose handler sees the error and does
    // nothing. Even a timeout of 0 goes through the timer, because curl must not be entered again
    // from its own callback.
    e->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    e->timer.async_wait(asio::bind_executor(e->strand, [self = e->shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->act(CURL_SOCKET_TIMEOUT, 0);
    }));
    return 0;
  }

  // Every connection of a guarded client is judged on the address it is about to open.
  static curl_socket_t on_open_socket(void* userp, curlsocktype, curl_sockaddr* address) {
    auto* e = static_cast<Engine*>(userp);
    bool allowed = false;
    try {
      // Judged after name resolution, so a host name or redirect leading to an unwanted address is
      // caught here. Pooled connections were judged when they opened.
      allowed = e->options.allow_address(&address->addr, address->addrlen);
    } catch (...) {
      // A check that throws counts as a refusal.
      allowed = false;
    }
    // Fails this connection attempt inside curl.
    if (!allowed) return CURL_SOCKET_BAD;
    // Close-on-exec keeps the socket out of programs the process starts.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  }

  // ---- driving curl ----

  void arm(curl_socket_t s, const std::shared_ptr<Socket>& sock) {
    // Asio waits fire once, so each handler arms the next after curl has used the event. Both
    // directions may wait at the same time.
    if ((sock->wanted & CURL_POLL_IN) && !sock->reading) {
      sock->reading = true;
      sock->d.async_wait(
          asio::posix::descriptor_base::wait_read,
          asio::bind_executor(strand, [self = shared_from_this(), s, sock](boost::system::error_code ec) {
            // Cleared before act(), since curl may call on_socket from inside it and arm the
            // socket anew; the later arm() then finds the flag set and adds nothing.
            sock->reading = false;
            if (ec || sock->removed || !(sock->wanted & CURL_POLL_IN)) return;
            self->act(s, CURL_CSELECT_IN);
            // act() may have closed the connection, in which case the descriptor is no longer ours
            // to watch.
            if (!sock->removed) self->arm(s, sock);
          }));
    }
    if ((sock->wanted & CURL_POLL_OUT) && !sock->writing) {
      sock->writing = true;
      sock->d.async_wait(
          asio::posix::descriptor_base::wait_write,
          asio::bind_executor(strand, [self = shared_from_this(), s, sock](boost::system::error_code ec) {
            sock->writing = false;
            if (ec || sock->removed || !(sock->wanted & CURL_POLL_OUT)) return;
            self->act(s, CURL_CSELECT_OUT);
            if (!sock->removed) self->arm(s, sock);
          }));
    }
  }

  // Single way into curl's event loop, for socket events and for the timer, which passes
  // CURL_SOCKET_TIMEOUT. Must run on the strand.
  void act(curl_socket_t s, int events) {
    if (closed) return;
    int running = 0;
    // The running count goes unused; finished transfers are learnt from curl's message queue in
    // collect().
    curl_multi_socket_action(multi, s, events, &running);
    collect();
  }

  void collect() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Copied out now, because removing the handle invalidates the message.
      CURL* easy = msg->easy_handle;
      CURLcode code = msg->data.result;
      auto it = transfers.find(easy);
      if (it == transfers.end()) continue;
      // This copy keeps the transfer, and with it the easy handle, alive once the table entry is
      // gone.
      auto t = it->second;
      transfers.erase(it);
      curl_multi_remove_handle(multi, easy);
      // A capped body, or a break after the final head of a request that keeps what it read,
      // is an answer.
      bool partial = t->truncate_body && (t->truncated || t->final_head);
      // With truncate_body set, a timeout after the final head still returns what was read; the
      // same timeout without it is an error. too_large overrules both.
      if (code == CURLE_OK || (partial && !t->too_large)) {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        t->response.status = static_cast<int>(status);
        char* final_url = nullptr;
        // The address after redirects. The pointer belongs to the easy handle, so the text is
        // copied.
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &final_url) == CURLE_OK && final_url)
          t->response.url = final_url;
      } else {
        // Our own cap comes first since curl would merely report a failed write; then its detailed
        // message, then the generic text for the code.
        std::string detail = t->too_large   ? "the answer is longer than " + std::to_string(t->max_body) + " bytes"
                             : t->errbuf[0] ? std::string(t->errbuf.data())
                                            : curl_easy_strerror(code);
        if (auto pos = detail.find_last_not_of("\r\n "); pos != std::string::npos) detail.resize(pos + 1);
        t->error = Error{kind_of(code), "error sending request for url (" + url_for_message(t->url) + "): " + detail};
      }
      // Sent last, once the outcome is in the transfer, because the waiting side reads it from
      // there. try_send does not block, and the slot keeps the signal if nobody is waiting yet.
      t->done->try_send(boost::system::error_code{});
    }
  }

  // Hands a prepared transfer to curl, on the strand. Adding the handle makes curl ask for a
  // timeout, and that timer's first act() sets the request going. Each failure here still signals
  // done, or send() would wait forever.
  void start(const std::shared_ptr<Transfer>& t) {
    if (closed) {
      t->error =
          Error{Error::Kind::Other, "error sending request for url (" + url_for_message(t->url) + "): client closed"};
      t->done->try_send(boost::system::error_code{});
      return;
    }
    transfers.emplace(t->easy, t);
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      transfers.erase(t->easy);
      t->error = Error{Error::Kind::Other, "error sending request for url (" + url_for_message(t->url) + ")"};
      t->done->try_send(boost::system::error_code{});
    }
  }

  // The awaiting task went away (cancelled): stop the transfer if it still runs.
  void abandon(const std::shared_ptr<Transfer>& t) {
    // Posted after start() on the same strand, so it cannot overtake it. A transfer already
    // finished or shut down is no longer in the table and needs nothing.
    auto it = transfers.find(t->easy);
    if (it == transfers.end()) return;
    transfers.erase(it);
    curl_multi_remove_handle(multi, t->easy);
  }

  // Ends every running request with an error and gives curl its descriptors back, on the strand.
  // Handlers that run later find closed set and return.
  void shutdown() {
    // Set first, so the curl calls below cannot arm new waits or timers.
    closed = true;
    timer.cancel();
    for (auto& [easy, t] : transfers) {
      curl_multi_remove_handle(multi, easy);
      t->error =
          Error{Error::Kind::Other, "error sending request for url (" + url_for_message(t->url) + "): client closed"};
      t->done->try_send(boost::system::error_code{});
    }
    transfers.clear();
    for (auto& [fd, sock] : sockets) {
      sock->removed = true;
      boost::system::error_code ec;
      (void)sock->d.cancel(ec);
      // Lets go without closing, as the cleanup below closes the connections itself.
      sock->d.release();
    }
    sockets.clear();
    // Closing the pooled connections calls back into on_socket; nothing is armed any more.
    if (multi) curl_multi_cleanup(multi);
    // Keeps the destructor from cleaning up a second time.
    multi = nullptr;
  }

  // Builds the easy handle; a request that cannot be formed fails here without any traffic.
  std::expected<std::shared_ptr<Transfer>, Error> prepare(Request&& req) {
    // Shapes every early refusal as a Builder error.
    auto builder = [&](std::string why) {
      return std::unexpected(Error{Error::Kind::Builder, "builder error: " + std::move(why)});
    };
    // Checked before anything is allocated, since these strings go into the request as they stand.
    for (const auto& h : req.headers) {
      if (!valid_header_name(h.name)) return builder("invalid header name");
      if (!valid_header_value(h.value)) return builder("failed to parse header value");
    }
    if (req.method.empty() || !valid_header_name(req.method)) return builder("invalid HTTP method");
    if (!req.url.starts_with("https://") && !req.url.starts_with("http://"))
      return builder("relative URL without a base");
    // Covers the first URL; the protocol lists set below hold redirects to the same rule.
    if (options.https_only && !req.url.starts_with("https://")) return builder("URL scheme is not allowed");
    // libcurl reads the URL up to its first NUL: the request would go where the caller never looked.
    if (req.url.find('\0') != std::string::npos) return builder("invalid URL");

    auto t = std::make_shared<Transfer>();
    // After the checks, so a malformed request does not pay for setting up TLS and the roots. This
    // may run on several callers' threads at once, off the strand.
    ready();
    t->easy = curl_easy_init();
    if (!t->easy) return builder("could not create a transfer");
    t->url = req.url;
    t->body = std::move(req.body);
    t->on_head = std::move(req.on_head);
    t->follows_redirects = options.max_redirects > 0;
    t->max_body = req.max_body;
    t->stream_length = std::move(req.on_length);
    t->stream_body = std::move(req.on_body);
    t->truncate_body = req.truncate_body;
    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf.data());
    // Keeps curl from using signals for timeouts, which would be unsound with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (curl_easy_setopt(e, CURLOPT_URL, t->url.c_str()) != CURLE_OK) return builder("invalid URL");
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (options.allow_address) {
      curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Engine::on_open_socket);
      curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, this);
      // An empty string switches proxies off, those from the environment included; through a proxy
      // the address check would see the proxy instead of the target.
      curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    if (!options.connect_to.empty()) {
      // curl keeps a pointer to this list and does not copy it, so the transfer owns it; the
      // header list below is held the same way.
      for (const auto& entry : options.connect_to) t->connect_to = curl_slist_append(t->connect_to, entry.c_str());
      curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connect_to);
    }
    // curl follows no redirects by default, so a limit of 0 returns the 3xx itself.
    if (options.max_redirects > 0) {
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, options.max_redirects);
    }
    // The empty string offers every encoding this curl can decode, and on_body receives decoded
    // bytes.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    // Waits to share a connection being set up to the same host, if it can multiplex, rather than
    // opening another.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    // A proxy's answer to CONNECT is no head of the response itself.
    if (t->on_head) curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());

    // Trust exactly our roots: the blob, and neither the system bundle nor a CA folder.
    {
      // NOCOPY spares a copy of the whole bundle per request, on condition that roots stays put;
      // the queued start holds the engine.
      curl_blob blob{roots.data(), roots.size(), CURL_BLOB_NOCOPY};
      curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr);
      curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr);
    }
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);

    // A request's own timeout wins even when it is 0, which then means no total limit.
    auto limit = req.timeout.value_or(options.timeout);
    if (limit.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    if (options.connect_timeout.count() > 0)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    if (req.stall_timeout.count() > 0) {
      // Fewer than 1 byte per second over the whole stall time counts as a timeout, however long
      // the transfer may otherwise run.
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.stall_timeout.count()));
    }

    // A GET with a body takes the last branch: sent with POST's machinery under the name GET. HEAD
    // sends no body, whatever was given.
    if (req.method == "GET" && t->body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (req.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body.data());
      // The explicit size lets the body hold NUL bytes and makes an empty one a body of length 0.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
      // POST keeps curl's redirect rules (POST becomes GET on 301-303); other methods are sent as named.
      if (req.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }
    bool has_content_type = false;
    for (const auto& h : req.headers) {
      if (iequals_ascii(h.name, "Content-Type")) has_content_type = true;
      // curl drops a header written "Name:" with nothing after it; "Name;" is its notation for
      // sending one with an empty value.
      std::string line = h.name + (h.value.empty() ? ";" : ": " + h.value);
      t->headers = curl_slist_append(t->headers, line.c_str());
    }
    // curl would otherwise label every body as a form.
    if (!has_content_type && !t->body.empty() && req.method != "POST")
      t->headers = curl_slist_append(t->headers, "Content-Type:");
    // Removes curl's own Expect header, so larger bodies go out without waiting for a 100 answer.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    return t;
  }
};

// Compares names without regard to case and returns the first match; repeated headers such as
// Set-Cookie must be read from the list.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& h : headers)
    if (iequals_ascii(h.name, name)) return h.value;
  return std::nullopt;
}

Client::Client(asio::any_io_executor executor, ClientOptions options)
    : engine_(std::make_shared<Engine>(std::move(executor), std::move(options))) {}

// Shutdown is posted, not called, because the destructor may run on any thread. The handler holds
// the engine until it has run, and requests in flight end with "client closed".
Client::~Client() {
  if (engine_) asio::post(engine_->strand, [e = engine_] { e->shutdown(); });
}

Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&& other) noexcept {
  // Assigning a client to itself would otherwise shut down the engine it keeps.
  if (this != &other) {
    if (engine_) asio::post(engine_->strand, [e = engine_] { e->shutdown(); });
    engine_ = std::move(other.engine_);
  }
  return *this;
}

Task<std::expected<Response, Error>> Client::send(Request request) {
  // A copy of the pointer keeps the engine alive if the Client is destroyed while the request
  // waits.
  auto engine = engine_;
  // A moved-from client has no engine.
  if (!engine) co_return std::unexpected(Error{Error::Kind::Builder, "builder error: no client"});
  auto prepared = engine->prepare(std::move(request));
  if (!prepared) co_return std::unexpected(prepared.error());
  auto t = std::move(*prepared);

  auto ex = co_await asio::this_coro::executor;
  // Created before the post, since start() may signal at once. Its single slot suffices because a
  // transfer is reported once, and it is bound to the caller's executor, not the strand.
  t->done = std::make_shared<Done>(ex, 1);
  asio::post(engine->strand, [engine, t] { engine->start(t); });
  // as_tuple returns cancellation as a code instead of throwing, so the cleanup below gets its
  // turn.
  auto [ec] = co_await t->done->async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) {
    // Cancelled while waiting: take the transfer away from curl before the request goes away.
    asio::post(engine->strand, [engine, t] { engine->abandon(t); });
    co_return std::unexpected(
        Error{Error::Kind::Other, "error sending request for url (" + url_for_message(t->url) + "): cancelled"});
  }
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked in the same line
  if (t->error) co_return std::unexpected(std::move(*t->error));
  co_return std::move(t->response);
}

std::string form_encode_value(std::string_view text) {
  return encoding::percent_encode(text, encoding::kFormSafe, encoding::Space::Plus);
}

// Keeps order and duplicates: a=1 and b=2 give "a=1&b=2", and no pairs give an empty string.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += '&';
    out += form_encode_value(pairs[i].first);
    out += '=';
    out += form_encode_value(pairs[i].second);
  }
  return out;
}

// Splits a URL with curl's own parser, so the host seen here is read by the same rules curl
// applies when connecting. Anything it rejects gives nullopt.
std::optional<UrlParts> parse_url(std::string_view url) {
  // The C string below would end at the NUL, and the rest would go unseen.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  std::string text(url);
  // Flags of 0 ask for no leniency: a URL without a scheme is refused rather than guessed at.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Nothing when the part is absent; libcurl's own copy otherwise.
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* value = nullptr;
    if (curl_url_get(handle.get(), which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string out(value);
    // curl allocated the text, so curl_free must release it, after the copy.
    curl_free(value);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  // Fills in the scheme's default when the URL names none, so an https URL yields "443".
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  UrlParts out;
  for (char c : *scheme) out.scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  out.host = std::move(*host);
  out.port = std::move(*port);
  // Tests whether a part is present, not what it holds: a user name without a password is enough.
  out.has_login = part(CURLUPART_USER, 0) || part(CURLUPART_PASSWORD, 0) || part(CURLUPART_OPTIONS, 0);
  return out;
}

// The views point at string literals and stay valid for the whole run. A status not listed gives
// nullopt, leaving the fallback to the caller.
std::optional<std::string_view> reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

}  // namespace platform::http
