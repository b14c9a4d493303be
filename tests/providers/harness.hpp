#pragma once
// Shared pieces of the provider tests: running a task on the shared run time and waiting for it,
// accounts on loopback, and a scripted IMAP server that takes one script per connection, in
// accept order (the pool reconnects, so one test may need several).

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/accounts.hpp"
#include "imap/fake_server.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/provider.hpp"

namespace harness {

namespace asio = boost::asio;

// Runs the task on the shared run time and waits for its result.
template <class T>
T run(asio::awaitable<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  auto body = [](asio::awaitable<T> t, std::promise<T>& p) -> asio::awaitable<void> {
    p.set_value(co_await std::move(t));
  };
  asio::co_spawn(platform::runtime::Runtime::shared().executor(), body(std::move(task), done),
                 [&done](std::exception_ptr e) {
                   if (e) done.set_exception(e);
                 });
  return result.get();
}

using Scripts = std::vector<std::vector<fake::Step>>;
// One connection that is accepted and then hears nothing.
inline Scripts silent() { return Scripts(1); }

inline core::AccountConfig account(std::string id, core::ProviderKind kind, std::string host, std::uint16_t port,
                                   core::Security security) {
  core::AccountConfig a;
  a.id = std::move(id);
  a.kind = kind;
  a.name = "Test";
  a.email = "me@example.com";
  a.display_name = "Me";
  a.imap = core::ServerConfig{std::move(host), port, security};
  return a;
}

// Short limits so a test never waits for the real ones. The pool's clock stands still until the
// test moves it, so a slow machine cannot age a session behind the test's back.
struct TestClock {
  providers::Clock::time_point start = providers::Clock::now();
  std::shared_ptr<std::atomic<std::int64_t>> offset_ms = std::make_shared<std::atomic<std::int64_t>>(0);
  void advance(std::chrono::milliseconds d) const { *offset_ms += d.count(); }
  std::function<providers::Clock::time_point()> fn() const {
    auto o = offset_ms;
    auto base = start;
    return [o, base] { return base + std::chrono::milliseconds(o->load()); };
  }
};

// The real limits (only a failing test ever meets them) with the test's clock; tests that are
// about a limit set a short one themselves.
inline providers::ImapTimings fast_timings(const TestClock& clock = {}) {
  providers::ImapTimings t;
  t.clock = clock.fn();
  return t;
}

// A loopback IMAP peer that plays scripts[i] to the i-th connection it accepts. Connections past
// the last script are closed at once. Stopped (and its thread joined) when destroyed.
class ScriptedServer {
public:
  explicit ScriptedServer(std::vector<std::vector<fake::Step>> scripts)
      : scripts_(std::move(scripts)),
        transcripts_(scripts_.size()),
        ended_(scripts_.size(), false),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ScriptedServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port = 0;

  // The transcript of the i-th connection, once that connection has ended (the client must have
  // let go of it).
  fake::Transcript transcript(std::size_t i) {
    std::unique_lock lock(mutex_);
    ended_cv_.wait(lock, [&] { return ended_.at(i); });
    return transcripts_.at(i);
  }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  // Whether the i-th connection has ended, without waiting for it.
  bool ended(std::size_t i) {
    std::lock_guard lock(mutex_);
    return ended_.at(i);
  }

private:
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      sock.set_option(asio::ip::tcp::no_delay(true));
      std::size_t i;
      {
        std::lock_guard lock(mutex_);
        i = accepted_++;
      }
      if (i >= scripts_.size()) {
        sock.close();
        continue;
      }
      asio::co_spawn(io_, play(std::move(sock), i), asio::detached);
    }
  }
  asio::awaitable<void> play(asio::ip::tcp::socket sock, std::size_t i) {
    fake::Transcript t;
    // serve() writes into t as it goes; copy it out under the lock at each end point
    co_await fake::serve(std::move(sock), scripts_[i], t);
    std::lock_guard lock(mutex_);
    transcripts_[i] = t;
    ended_[i] = true;
    ended_cv_.notify_all();
  }

  std::vector<std::vector<fake::Step>> scripts_;
  std::vector<fake::Transcript> transcripts_;
  std::vector<bool> ended_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  std::size_t accepted_ = 0;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace harness
