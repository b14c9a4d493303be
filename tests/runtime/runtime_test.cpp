#include "platform/runtime/runtime.hpp"

#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace asio = boost::asio;
using namespace platform::runtime;

namespace {

// Lets every task that is ready run once before the caller goes on (one-thread context).
Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto held = co_await mutex.lock();
        for (int i = 0; i < 5; ++i) {
          asio::co_spawn(
              io,
              [&, i]() -> Task<void> {
                auto g = co_await mutex.lock();
                order.push_back(i);
                co_await yield();
              },
              asio::detached);
        }
        co_await yield();
        EXPECT_FALSE(mutex.try_lock());
        held = {};
      },
      asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

}  // namespace
