#pragma once
// Pieces of the watcher tests: a virtual clock the watchers sleep on, a collector of the
// "[watch]" lines written to standard error, and an IMAP server without IDLE whose inbox the
// test scripts one SELECT at a time.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "platform/runtime/runtime.hpp"
#include "watch/watch.hpp"

namespace watchtest {

using std::chrono::milliseconds;
namespace asio = boost::asio;

// How long a test waits, in real time, for something that should happen at once.
inline constexpr auto kPatience = std::chrono::seconds(30);

// Virtual time: sleeps wait until the test moves the clock past their end; a sleep of no length
// returns at once. Every sleep with a length is remembered in order.
class FakeTime final : public watch::Time {
public:
  watch::Clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  asio::awaitable<bool> sleep(milliseconds length, const std::atomic<bool>& stopped) override {
    if (length.count() <= 0 || stopped.load()) co_return !stopped.load();
    auto waiter = std::make_shared<Waiter>();
    {
      std::lock_guard lock(mutex_);
      waiter->due = now_ + length;
      waiters_.push_back(waiter);
      slept_.push_back(length);
      changed_.notify_all();
    }
    co_await waiter->bell.pop();
    co_return !stopped.load();
  }

  // Moves the clock on and wakes the sleepers that are due.
  void advance(milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
    auto due = [this](const std::shared_ptr<Waiter>& w) { return w->due <= now_; };
    for (auto& w : waiters_)
      if (due(w)) w->bell.push(1);
    std::erase_if(waiters_, due);
  }

  // Wakes every sleeper (the watchers were stopped and must see it).
  void release_all() {
    std::lock_guard lock(mutex_);
    for (auto& w : waiters_) w->bell.push(1);
    waiters_.clear();
  }

  // Waits until `n` sleeps have begun and one of them still waits; gives the lengths so far.
  std::vector<milliseconds> wait_sleeps(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kPatience, [&] { return slept_.size() >= n && !waiters_.empty(); });
    return slept_;
  }
  std::vector<milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return slept_;
  }

private:
  struct Waiter {
    watch::Clock::time_point due;
    platform::runtime::UnboundedQueue<char> bell;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  watch::Clock::time_point now_{};
  std::vector<std::shared_ptr<Waiter>> waiters_;
  std::vector<milliseconds> slept_;
};

// Collects what the process writes to standard error, line by line, and passes it on. Create it
// after the test's peers have started, so no long-lived child holds the pipe.
class StderrLines {
public:
  StderrLines() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::fflush(stderr);
    saved_ = ::dup(2);
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    read_ = fds[0];
    reader_ = std::thread([this] { run(); });
  }
  ~StderrLines() {
    if (read_ < 0) return;
    std::fflush(stderr);
    done_ = true;
    reader_.join();
    ::dup2(saved_, 2);
    ::close(saved_);
    ::close(read_);
  }

  std::size_t count(const std::string& text) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        lines_.begin(), lines_.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  // Waits until `n` lines hold `text`.
  bool wait_count(const std::string& text, std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      return static_cast<std::size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
               return l.find(text) != std::string::npos;
             })) >= n;
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

private:
  void run() {
    std::string partial;
    char buf[4096];
    while (true) {
      pollfd p{read_, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready <= 0) {
        if (done_) break;
        continue;
      }
      ssize_t n = ::read(read_, buf, sizeof buf);
      if (n <= 0) break;
      if (::write(saved_ >= 0 ? saved_ : 1, buf, static_cast<std::size_t>(n)) < 0) {
        // the copy for the test log is best effort
      }
      partial.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      std::lock_guard lock(mutex_);
      while ((nl = partial.find('\n')) != std::string::npos) {
        lines_.push_back(partial.substr(0, nl));
        partial.erase(0, nl + 1);
      }
      changed_.notify_all();
    }
  }

  int read_ = -1;
  int saved_ = -1;
  std::atomic<bool> done_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// An IMAP server without IDLE on loopback. A connection whose first command after LOGIN is
// CAPABILITY is a watcher's: its SELECTs of the inbox are answered from the script in turn, and
// a script entry of none hangs up. Any other connection (the inbox refresh's) is refused every
// SELECT with NO, so refreshes fail at once without taking the watcher's answers. Once `refuse`
// is set, new connections are closed at once.
class NoIdleServer {
public:
  struct Inbox {
    std::uint32_t exists = 0;
    std::uint32_t uid_next = 1;
  };

  explicit NoIdleServer(std::vector<std::optional<Inbox>> selects)
      : selects_(selects.begin(), selects.end()),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port = acceptor_.local_endpoint().port();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~NoIdleServer() {
    io_.stop();
    thread_.join();
  }

  std::uint16_t port = 0;

  // Watcher SELECTs answered (or hung up on) so far.
  std::size_t watcher_selects() {
    std::lock_guard lock(mutex_);
    return watcher_selects_;
  }
  std::size_t accepted() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }

private:
  asio::awaitable<void> accept_loop() {
    while (true) {
      auto [ec, sock] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      bool refuse;
      {
        std::lock_guard lock(mutex_);
        ++accepted_;
        refuse = refusing_;
      }
      if (refuse) {
        sock.close();
        continue;
      }
      asio::co_spawn(io_, serve(std::move(sock)), asio::detached);
    }
  }

  asio::awaitable<void> serve(asio::ip::tcp::socket sock) {
    auto send = [&sock](std::string text) -> asio::awaitable<bool> {
      auto [ec, n] = co_await asio::async_write(sock, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
      (void)n;
      co_return !ec;
    };
    if (!co_await send("* OK [CAPABILITY IMAP4rev1] ready\r\n")) co_return;
    asio::streambuf in(64 * 1024);
    enum class Role { Unknown, Watcher, Other } role = Role::Unknown;
    bool logged_in = false;
    while (true) {
      auto [ec, n] = co_await asio::async_read_until(sock, in, "\r\n", asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      std::string line(asio::buffers_begin(in.data()),
                       asio::buffers_begin(in.data()) + static_cast<std::ptrdiff_t>(n) - 2);
      in.consume(n);
      std::string tag = line.substr(0, line.find(' '));
      std::string rest = line.size() > tag.size() ? line.substr(tag.size() + 1) : std::string();
      std::string command = rest.substr(0, rest.find(' '));
      std::transform(command.begin(), command.end(), command.begin(), [](unsigned char c) { return std::toupper(c); });
      std::string answer;
      if (command == "LOGIN") {
        logged_in = true;
        answer = tag + " OK LOGIN completed\r\n";
      } else if (command == "LOGOUT") {
        co_await send("* BYE\r\n" + tag + " OK LOGOUT completed\r\n");
        co_return;
      } else if (command == "NOOP") {
        answer = tag + " OK NOOP completed\r\n";
      } else {
        if (logged_in && role == Role::Unknown) role = command == "CAPABILITY" ? Role::Watcher : Role::Other;
        if (role == Role::Watcher && command == "CAPABILITY") {
          answer = "* CAPABILITY IMAP4rev1 UIDPLUS\r\n" + tag + " OK CAPABILITY completed\r\n";
        } else if (role == Role::Watcher && command == "SELECT") {
          std::optional<Inbox> box;
          {
            std::lock_guard lock(mutex_);
            ++watcher_selects_;
            if (!selects_.empty()) {
              box = selects_.front();
              selects_.pop_front();
            }
            // After the script the server goes away for good.
            if (!box) refusing_ = true;
          }
          if (!box) co_return;  // hangs up
          answer = "* " + std::to_string(box->exists) + " EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 7] ok\r\n" +
                   "* OK [UIDNEXT " + std::to_string(box->uid_next) + "] ok\r\n" + tag +
                   " OK [READ-WRITE] SELECT completed\r\n";
        } else {
          answer = tag + " NO not here\r\n";
        }
      }
      if (!co_await send(answer)) co_return;
    }
  }

  std::mutex mutex_;
  std::deque<std::optional<Inbox>> selects_;
  std::size_t watcher_selects_ = 0;
  std::size_t accepted_ = 0;
  bool refusing_ = false;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace watchtest
