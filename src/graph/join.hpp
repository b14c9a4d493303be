#pragma once
// Runs a batch of tasks at the same time and waits for all of them.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace graph::detail {

// The results in the order of `tasks`; a task that throws gives `fallback` in its place.
template <class T>
boost::asio::awaitable<std::vector<T>> join_all(std::vector<boost::asio::awaitable<T>> tasks, T fallback) {
  namespace asio = boost::asio;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  if (tasks.empty()) co_return std::vector<T>{};
  auto ex = co_await asio::this_coro::executor;
  struct Shared {
    std::vector<std::optional<T>> out;
    std::atomic<std::size_t> left;
    Done done;
    Shared(asio::any_io_executor e, std::size_t n) : out(n), left(n), done(e, 1) {}
  };
  auto shared = std::make_shared<Shared>(ex, tasks.size());
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    asio::co_spawn(
        ex,
        [](asio::awaitable<T> t, std::shared_ptr<Shared> s, std::size_t at) -> asio::awaitable<void> {
          try {
            s->out[at].emplace(co_await std::move(t));
          } catch (...) {  // NOLINT(bugprone-empty-catch): the empty slot is the failure's answer
          }
          if (s->left.fetch_sub(1, std::memory_order_acq_rel) == 1) s->done.try_send(boost::system::error_code{});
        }(std::move(tasks[i]), shared, i),
        asio::detached);
  }
  co_await shared->done.async_receive(asio::use_awaitable);
  std::vector<T> results;
  results.reserve(shared->out.size());
  for (auto& r : shared->out) results.push_back(r ? std::move(*r) : fallback);
  co_return results;
}

}  // namespace graph::detail
