// The read limit of a stream (with_read_limit) against a scripted server: a silent server, a
// slow one, an outside cancellation, and a stream that goes away while its limit is watched.
#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "imap/fake_server.hpp"
#include "platform/imap/session.hpp"

namespace imap = platform::imap;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using fake::C;
using fake::S;

namespace {

constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1] Fake ready.\r\n";
constexpr auto kLimit = 300ms;

asio::awaitable<void> sleep(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The answer of a three-message flags fetch cut into eight chunks.
std::vector<std::string> answer_chunks() {
  return {"* 1 FETCH (UID 1 ", "FLAGS (\\Seen))\r\n", "* 2 FETCH ",      "(UID 2 FLAGS ",
          "())\r\n* 3 FE",     "TCH (UID 3 FLAGS (",  "\\Flagged))\r\n", "a1 OK done\r\n"};
}

// Each chunk comes well within the limit, the whole answer takes more than twice the limit: the
// limit is on one wait, not on the command.
TEST(ImapReadLimit, SlowButSteadyServerDoesNotTimeOut) {
  auto broken = std::make_shared<std::atomic<bool>>(false);
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 UID FETCH 1:3 (UID FLAGS)\r\n")};
  for (const auto& chunk : answer_chunks()) {
    steps.push_back(fake::Pause(100ms));
    steps.push_back(S(chunk));
  }
  bool ok = false;
  auto t = fake::run(
      steps,
      [&](imap::Session& s) -> asio::awaitable<void> {
        co_await s.read_greeting();
        auto r = co_await s.uid_fetch(*imap::SequenceSet::parse("1:3"), "(UID FLAGS)");
        EXPECT_TRUE(r) << (r ? "" : r.error().text);
        if (!r) co_return;
        EXPECT_EQ(r->size(), 3u);
        EXPECT_TRUE(s.usable());
        ok = true;
      },
      [&](auto inner) { return imap::with_read_limit(std::move(inner), kLimit, broken); });
  EXPECT_TRUE(ok);
  EXPECT_FALSE(broken->load());
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
}

// The same answer, but the server goes silent half way through it: the command fails with the
// sentence once one wait passes the limit, and the connection is marked broken. A limit that
// never ends the wait is caught after thirty limits instead of hanging the test.
TEST(ImapReadLimit, ServerSilentMidResponseFailsWithTheSentence) {
  auto broken = std::make_shared<std::atomic<bool>>(false);
  std::vector<fake::Step> steps = {S(kGreeting), C("a1 UID FETCH 1:3 (UID FLAGS)\r\n")};
  auto chunks = answer_chunks();
  for (std::size_t i = 0; i < 5; ++i) {
    steps.push_back(fake::Pause(100ms));
    steps.push_back(S(chunks[i]));
  }
  steps.push_back(fake::Stall());
  bool failed = false;
  auto t = fake::run(
      steps,
      [&](imap::Session& s) -> asio::awaitable<void> {
        co_await s.read_greeting();
        const auto set = *imap::SequenceSet::parse("1:3");
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer guard(ex, 30 * kLimit);
        auto won = co_await (s.uid_fetch(set, "(UID FLAGS)") || guard.async_wait(asio::as_tuple(asio::use_awaitable)));
        if (won.index() == 1) {
          ADD_FAILURE() << "the limit never ended the wait";
          co_return;
        }
        auto& r = std::get<0>(won);
        EXPECT_FALSE(r);
        if (r) co_return;
        EXPECT_EQ(r.error().kind, imap::ErrorKind::Io);
        EXPECT_EQ(r.error().text, "The mail server stopped responding");
        EXPECT_FALSE(s.usable());
        failed = true;
      },
      [&](auto inner) { return imap::with_read_limit(std::move(inner), kLimit, broken); });
  EXPECT_TRUE(failed);
  EXPECT_TRUE(broken->load());
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
}

// A read cancelled from outside ends with operation_aborted, leaves the connection whole, and
// leaves nothing waiting behind: the stream then sits idle for several limits and still reads
// and writes.
TEST(ImapReadLimit, OutsideCancellationIsNoTimeout) {
  auto broken = std::make_shared<std::atomic<bool>>(false);
  imap::ByteStream* stream = nullptr;
  std::vector<fake::Step> steps = {C("go\r\n"), S("* OK late\r\n"), fake::Drain()};
  bool done = false;
  auto t = fake::run(
      steps,
      [&](imap::Session&) -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        asio::cancellation_signal cancel;
        asio::steady_timer soon(ex, 50ms);
        soon.async_wait([&](boost::system::error_code) { cancel.emit(asio::cancellation_type::terminal); });
        // A cancellation that never reaches the read is caught after thirty limits.
        asio::steady_timer guard(ex, 30 * kLimit);
        guard.async_wait([&](boost::system::error_code ec) {
          if (!ec) stream->shut_down();
        });
        char buf[64];
        auto bound = asio::bind_cancellation_slot(cancel.slot(), asio::use_awaitable);
        auto [ec, n] = co_await asio::co_spawn(ex, stream->read_some(std::span<char>(buf)), bound);
        guard.cancel();
        EXPECT_EQ(ec, asio::error::operation_aborted);
        EXPECT_EQ(n, 0u);
        EXPECT_FALSE(broken->load());
        co_await sleep(3 * kLimit);
        auto wrote = co_await stream->write_all("go\r\n");
        EXPECT_FALSE(wrote) << wrote.message();
        std::string got;
        while (!got.ends_with("\r\n")) {
          auto [rec, m] = co_await stream->read_some(std::span<char>(buf));
          EXPECT_FALSE(rec) << rec.message();
          if (rec) co_return;
          got.append(buf, m);
        }
        EXPECT_EQ(got, "* OK late\r\n");
        done = true;
      },
      [&](auto inner) {
        auto limited = imap::with_read_limit(std::move(inner), kLimit, broken);
        stream = limited.get();
        return limited;
      });
  EXPECT_TRUE(done);
  EXPECT_FALSE(broken->load());
  EXPECT_TRUE(t.mismatch.empty()) << t.mismatch;
}

// The stream goes away right after a read, while its limit is still being watched; the io_context
// runs on past the moment the watch would have fired. Nothing may touch the stream after it is
// gone (the sanitized build sees any use after free).
TEST(ImapReadLimit, StreamDestroyedWhileItsLimitIsWatched) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = acceptor.local_endpoint().port();
  std::vector<fake::Step> steps = {S("* OK hi\r\n"), fake::Drain()};
  fake::Transcript t;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        co_await fake::serve(std::move(sock), steps, t);
      },
      asio::detached);
  auto broken = std::make_shared<std::atomic<bool>>(false);
  bool read = false, outlived = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        asio::ip::tcp::socket sock(io);
        co_await sock.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                    asio::as_tuple(asio::use_awaitable));
        auto stream = imap::with_read_limit(imap::make_stream(std::move(sock)), 100ms, broken);
        char buf[64];
        auto [ec, n] = co_await stream->read_some(std::span<char>(buf));
        read = !ec && n > 0;
        stream.reset();
        co_await sleep(300ms);
        outlived = true;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(read);
  EXPECT_TRUE(outlived);
  EXPECT_FALSE(broken->load());
  EXPECT_TRUE(t.finished);
}

}  // namespace
