#pragma once
// The byte stream an IMAP session runs over: any Asio stream (plain TCP, TLS, a test pipe) behind
// one small virtual interface, so the session is compiled once. `with_read_limit` adds the
// inactivity limit and the shared "broken" flag that pooled connections need.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associator.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

namespace platform::imap {

using Duration = std::chrono::steady_clock::duration;
// Set to true, never back, when a stream times out or meets end of stream.
using BrokenFlag = std::shared_ptr<std::atomic<bool>>;

class ByteStream {
public:
  virtual ~ByteStream() = default;
  virtual boost::asio::any_io_executor get_executor() = 0;
  // Reads at least one byte, or fails (end of stream is boost::asio::error::eof).
  virtual boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write_all(std::string_view data) = 0;
  // Closes the connection at once (no protocol goodbye).
  virtual void close() = 0;
  // Stops the connection's traffic both ways without closing it, so that a read or write waiting
  // on it ends with an error. Unlike close, it may be called from another thread while an
  // operation runs; never after close.
  virtual void shut_down() = 0;
};

namespace detail {

// The completion of a stream operation, marked as the continuation of the task that started it.
// An operation that completes at once (a write the socket takes whole, a read of bytes already
// there) is then run by the same worker as soon as the task yields, rather than queued for
// another worker woken for it: a command costs no hop between the run time's threads. The task
// still resumes through its own executor, with its own cancellation slot.
template <typename Handler>
struct Continuing {
  Handler handler;
  template <typename... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
  friend bool asio_handler_is_continuation(Continuing*) { return true; }
};

struct ReadSome {
  template <typename Handler, typename S>
  void operator()(Handler&& handler, S* s, boost::asio::mutable_buffer buf) const {
    s->async_read_some(buf, Continuing<std::decay_t<Handler>>{std::forward<Handler>(handler)});
  }
};

struct WriteAll {
  template <typename Handler, typename S>
  void operator()(Handler&& handler, S* s, boost::asio::const_buffer buf) const {
    boost::asio::async_write(*s, buf, Continuing<std::decay_t<Handler>>{std::forward<Handler>(handler)});
  }
};

}  // namespace detail

template <typename S>
class AsioStream final : public ByteStream {
public:
  explicit AsioStream(S s) : s_(std::move(s)) {}
  boost::asio::any_io_executor get_executor() override { return s_.get_executor(); }
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) override {
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    const boost::asio::mutable_buffer b(buf.data(), buf.size());
    const detail::ReadSome read;
    auto [ec, n] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code, std::size_t)>(
        read, token, &s_, b);
    co_return std::pair{ec, n};
  }
  boost::asio::awaitable<boost::system::error_code> write_all(std::string_view data) override {
    const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
    const boost::asio::const_buffer b(data.data(), data.size());
    const detail::WriteAll write;
    auto [ec, n] = co_await boost::asio::async_initiate<decltype(token), void(boost::system::error_code, std::size_t)>(
        write, token, &s_, b);
    (void)n;
    co_return ec;
  }
  void close() override {
    boost::system::error_code ec;
    s_.lowest_layer().close(ec);
  }
  // Only the kernel's socket is touched (the descriptor is read, never changed), so this may run
  // beside an operation on another thread.
  void shut_down() override {
    boost::system::error_code ec;
    s_.lowest_layer().shutdown(boost::asio::socket_base::shutdown_both, ec);
  }
  S& get() { return s_; }

private:
  S s_;
};

template <typename S>
std::unique_ptr<ByteStream> make_stream(S s) {
  return std::make_unique<AsioStream<S>>(std::move(s));
}

// Takes the Asio stream back out (after STARTTLS, to wrap the TCP socket in TLS). Gives none
// when the stream is of another type.
template <typename S>
std::optional<S> take_stream(std::unique_ptr<ByteStream>& p) {
  auto* a = dynamic_cast<AsioStream<S>*>(p.get());
  if (!a) return std::nullopt;
  std::optional<S> s(std::move(a->get()));
  p.reset();
  return s;
}

// The errors of a read-limited stream: both are I/O errors with the texts users see.
enum class StreamError { stopped_responding = 1, closed = 2 };
const boost::system::error_category& stream_category();
inline boost::system::error_code make_error_code(StreamError e) { return {static_cast<int>(e), stream_category()}; }

// A stream whose reads and writes fail with "The mail server stopped responding" when one read,
// or one chunk of a write, waits longer than `limit` (none: wait for ever), and whose reads fail
// with "The mail server closed the connection" at end of stream; both set `broken`, as does a
// failed write. Each read, and each chunk of a write, starts the count afresh. A read or write
// cancelled from outside ends with operation_aborted. One timer per stream watches the limit
// (it is not armed per read): when it passes, the connection is shut down and the stream stays
// broken.
std::unique_ptr<ByteStream> with_read_limit(std::unique_ptr<ByteStream> inner, std::optional<Duration> limit,
                                            BrokenFlag broken);

}  // namespace platform::imap

// The marked completion answers for its handler's executor, allocator and cancellation slot.
template <template <typename, typename> class Associator, typename Handler, typename DefaultCandidate>
struct boost::asio::associator<Associator, platform::imap::detail::Continuing<Handler>, DefaultCandidate> {
  using type = typename Associator<Handler, DefaultCandidate>::type;
  static type get(const platform::imap::detail::Continuing<Handler>& h) noexcept {
    return Associator<Handler, DefaultCandidate>::get(h.handler);
  }
  static auto get(const platform::imap::detail::Continuing<Handler>& h, const DefaultCandidate& c) noexcept
      -> decltype(Associator<Handler, DefaultCandidate>::get(h.handler, c)) {
    return Associator<Handler, DefaultCandidate>::get(h.handler, c);
  }
};
