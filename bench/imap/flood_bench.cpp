// What a hostile server makes an IMAP session hold, printed (never checked). For each flood shape
// a loopback server answers one command with lines of about 1 MB until the given total, then the
// completion; the figures are the peak held on the heap while the command ran (above what was held
// before it), what stayed held once it had returned, and what stayed after the unsolicited
// responses were taken. Held bytes are counted at operator new and delete (held_memory.cpp), so
// they do not depend on the allocator keeping freed pages.
//
//   imap_flood_bench [MB per shape, default the sizes below]
#include <cstdio>
#include <cstdlib>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "imap/held_memory.hpp"
#include "platform/imap/session.hpp"

namespace asio = boost::asio;
namespace imap = platform::imap;
using asio::ip::tcp;

namespace {

// One line of about `size` bytes: `head`, then `item` repeated, then `tail`.
std::string line_of(const std::string& head, const std::string& item, const std::string& tail, std::size_t size) {
  std::string out = head;
  while (out.size() + item.size() + tail.size() < size) out += item;
  return out + tail;
}

struct Shape {
  const char* name;
  const char* command;  // "NOOP" or "FETCH"
  std::string line;
  std::size_t megabytes;
};

struct Figures {
  std::string outcome;
  std::size_t peak = 0, after = 0, after_take = 0;
};

asio::awaitable<void> serve(tcp::socket sock, const Shape& shape) {
  char buf[4096];
  std::string got;
  while (got.find("\r\n") == std::string::npos) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    got.append(buf, n);
  }
  const std::size_t lines = shape.megabytes * 1000 * 1000 / shape.line.size() + 1;
  for (std::size_t i = 0; i < lines; ++i) {
    auto [ec, n] = co_await asio::async_write(sock, asio::buffer(shape.line), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
  }
  const std::string done = got.substr(0, got.find(' ')) + " OK done\r\n";
  co_await asio::async_write(sock, asio::buffer(done), asio::as_tuple(asio::use_awaitable));
  while (true) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (ec) co_return;
  }
}

Figures run(const Shape& shape) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  Figures f;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (!ec) co_await serve(std::move(sock), shape);
      },
      asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket sock(io);
        co_await sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                    asio::as_tuple(asio::use_awaitable));
        imap::Session session(imap::make_stream(std::move(sock)));
        const std::size_t before = held::now();
        held::mark();
        if (std::string_view(shape.command) == "NOOP") {
          auto r = co_await session.noop();
          f.outcome = r ? "completed" : r.error().to_string();
        } else {
          const auto set = imap::SequenceSet::range(1, 1000);
          auto r = co_await session.uid_fetch(set, "(UID ENVELOPE)");
          f.outcome = r ? "completed, " + std::to_string(r->size()) + " responses" : r.error().to_string();
        }
        f.peak = held::peak() - before;
        f.after = held::now() - before;
        (void)session.take_unsolicited();
        f.after_take = held::now() - before;
        session.close();
      },
      asio::detached);
  io.run();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t only = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 0;
  const std::string envelope_head = "* 1 FETCH (UID 1 ENVELOPE (NIL NIL (";
  Shape shapes[] = {
      {"1 MB lines of * FLAGS (a a a ...) on a NOOP", "NOOP", line_of("* FLAGS (", "a ", ")\r\n", 1000 * 1000), 101},
      {"1 MB lines of ENVELOPE NIL addresses on a UID FETCH", "FETCH",
       line_of(envelope_head, "(NIL NIL NIL NIL)", ") NIL NIL NIL NIL NIL NIL NIL))\r\n", 1000 * 1000), 101},
      {"1 MB lines of * OK on a NOOP", "NOOP", line_of("* OK ", "x", "\r\n", 1000 * 1000), 200},
      {"short * OK lines on a NOOP", "NOOP", "* OK still here\r\n", 200},
  };
  for (auto& shape : shapes) {
    if (only) shape.megabytes = only;
    Figures f = run(shape);
    std::printf("%s, %zu MB sent: %s; peak held %.1f MB, held after %.1f MB, after taking the unsolicited %.1f MB\n",
                shape.name, shape.megabytes, f.outcome.c_str(), f.peak / 1e6, f.after / 1e6, f.after_take / 1e6);
    std::fflush(stdout);
  }
}
