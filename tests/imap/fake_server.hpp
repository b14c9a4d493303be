#pragma once
// A scripted IMAP peer on loopback: the test writes the exact bytes each side sends, in order.
//   S "..."   the server sends these bytes (one write each)
//   C "..."   the client must send exactly these bytes next
//   Close     the server hangs up
//   Drain     the server reads until the client hangs up
//   L         the client sends one line, whatever it holds (for bytes the test cannot know)
//   Pause(ms) the server waits that long before its next step
//   Stall     the server stops reading (and sending) until the client is done
// The server stops at the first byte the client sends that differs from the script and hangs up
// (the client then sees a lost connection), so a wrong command fails the test instead of hanging.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/imap/session.hpp"

namespace fake {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Step {
  enum Kind { Server, Client, Close, Drain, Line, Pause, Stall } kind;
  std::string bytes;
  std::chrono::milliseconds wait{0};
};
inline Step S(std::string b) { return {Step::Server, std::move(b)}; }
inline Step C(std::string b) { return {Step::Client, std::move(b)}; }
inline Step Close() { return {Step::Close, {}}; }
inline Step Drain() { return {Step::Drain, {}}; }
inline Step L() { return {Step::Line, {}}; }
inline Step Pause(std::chrono::milliseconds ms) { return {Step::Pause, {}, ms}; }
inline Step Stall() { return {Step::Stall, {}}; }

// Delivers at most `n` bytes per read, so every response is split across many reads.
class ChoppyStream final : public platform::imap::ByteStream {
public:
  ChoppyStream(std::unique_ptr<ByteStream> inner, std::size_t n) : inner_(std::move(inner)), n_(n) {}
  asio::any_io_executor get_executor() override { return inner_->get_executor(); }
  asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) override {
    return inner_->read_some(buf.first(std::min(buf.size(), n_)));
  }
  asio::awaitable<boost::system::error_code> write_all(std::string_view d) override { return inner_->write_all(d); }
  void close() override { inner_->close(); }
  void shut_down() override { inner_->shut_down(); }

private:
  std::unique_ptr<ByteStream> inner_;
  std::size_t n_;
};

struct Transcript {
  std::string client_sent;   // everything the client sent
  std::string mismatch;      // empty when the client followed the script
  bool finished = false;     // the server reached the end of the script
  bool client_done = false;  // the client body has returned
};

inline asio::awaitable<void> serve(tcp::socket sock, std::vector<Step> steps, Transcript& t) {
  char buf[4096];
  for (const auto& step : steps) {
    switch (step.kind) {
      case Step::Server: {
        auto [ec, n] = co_await asio::async_write(sock, asio::buffer(step.bytes), asio::as_tuple(asio::use_awaitable));
        (void)n;
        if (ec) co_return;
        break;
      }
      case Step::Client: {
        std::size_t got = 0;
        while (got < step.bytes.size()) {
          std::size_t want = std::min(sizeof buf, step.bytes.size() - got);
          auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf, want), asio::as_tuple(asio::use_awaitable));
          if (ec) {
            t.mismatch = "client hung up; expected: " + step.bytes.substr(got);
            co_return;
          }
          t.client_sent.append(buf, n);
          if (std::string_view(buf, n) != std::string_view(step.bytes).substr(got, n)) {
            t.mismatch = "expected: " + step.bytes + "got: " + t.client_sent;
            sock.close();
            co_return;
          }
          got += n;
        }
        break;
      }
      case Step::Line: {
        // One byte at a time, so nothing after the line is taken with it.
        std::string line;
        while (!line.ends_with("\r\n")) {
          auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf, 1), asio::as_tuple(asio::use_awaitable));
          if (ec) {
            t.mismatch = "client hung up; expected a line";
            co_return;
          }
          line.append(buf, n);
          t.client_sent.append(buf, n);
        }
        break;
      }
      case Step::Close:
        sock.close();
        t.finished = true;
        co_return;
      case Step::Pause: {
        asio::steady_timer timer(sock.get_executor(), step.wait);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        break;
      }
      case Step::Stall:
        while (!t.client_done) {
          asio::steady_timer timer(sock.get_executor(), std::chrono::milliseconds(10));
          co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        sock.close();
        t.finished = true;
        co_return;
      case Step::Drain:
        while (true) {
          auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
          if (ec) break;
          t.client_sent.append(buf, n);
        }
        t.finished = true;
        co_return;
    }
  }
  t.finished = true;
  // keep the connection open until the client is done with it
  while (true) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    t.client_sent.append(buf, n);
    t.mismatch = "client sent more than the script: " + std::string(buf, n);
  }
}

using Wrap = std::function<std::unique_ptr<platform::imap::ByteStream>(std::unique_ptr<platform::imap::ByteStream>)>;

// Runs the script against a client body that gets a Session over a loopback connection.
inline Transcript run(std::vector<Step> steps, std::function<asio::awaitable<void>(platform::imap::Session&)> client,
                      Wrap wrap = {}) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  Transcript t;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        sock.set_option(tcp::no_delay(true));
        co_await serve(std::move(sock), std::move(steps), t);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket sock(io);
        co_await sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                    asio::as_tuple(asio::use_awaitable));
        auto stream = platform::imap::make_stream(std::move(sock));
        if (wrap) stream = wrap(std::move(stream));
        platform::imap::Session session(std::move(stream));
        co_await client(session);
        session.close();
        t.client_done = true;
      },
      asio::detached);
  io.run();
  return t;
}

inline std::string client_bytes(const std::vector<Step>& steps) {
  std::string out;
  for (const auto& s : steps)
    if (s.kind == Step::Client) out += s.bytes;
  return out;
}

}  // namespace fake
