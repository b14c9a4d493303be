#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

namespace asio = boost::asio;
using namespace platform::runtime;
using namespace std::chrono_literals;

namespace {

// Lets every task that is ready run once before the caller goes on.
Task<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

Task<void> yield_times(int n) {
  for (int i = 0; i < n; ++i) co_await yield();
}

// Runs a task on a runtime and waits for its result on the test thread.
template <class T>
T wait_for(Runtime& rt, Task<T> task) {
  return asio::co_spawn(rt.executor(), std::move(task), asio::use_future).get();
}

// A limit long enough that no sane run reaches it; it only keeps a broken test from hanging.
constexpr auto never = std::chrono::hours(1);

// ---------------------------------------------------------------------------------------------
// Mutex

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
        // Released, but the first waiter is already promised the lock: no barging.
        EXPECT_FALSE(mutex.try_lock());
      },
      asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, ExcludesUnderContentionFromManyThreads) {
  Runtime rt(4);
  AsyncMutex mutex;
  int counter = 0;  // deliberately not atomic: the mutex is what protects it
  std::atomic<int> inside{0}, most{0};
  constexpr int tasks = 64, rounds = 50;
  std::vector<std::future<void>> done;
  for (int t = 0; t < tasks; ++t) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&]() -> Task<void> {
          for (int r = 0; r < rounds; ++r) {
            auto g = co_await mutex.lock();
            int now = ++inside;
            most = std::max(most.load(), now);
            int seen = counter;
            co_await yield();
            counter = seen + 1;
            --inside;
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(counter, tasks * rounds);
  EXPECT_EQ(most.load(), 1);
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, GuardReleasesFromAnotherThreadAndWhenMoved) {
  Runtime rt(2);
  AsyncMutex mutex;
  AsyncMutex::Guard g = wait_for(rt, mutex.lock());
  ASSERT_TRUE(g);
  AsyncMutex::Guard moved = std::move(g);
  EXPECT_FALSE(g);
  EXPECT_FALSE(mutex.try_lock());
  auto waiter = asio::co_spawn(
      rt.executor(), [&]() -> Task<bool> { co_return static_cast<bool>(co_await mutex.lock()); }, asio::use_future);
  std::thread([&] { moved = {}; }).join();  // released on a thread that is not a worker
  EXPECT_TRUE(waiter.get());
  EXPECT_TRUE(mutex.try_lock());
}

// ---------------------------------------------------------------------------------------------
// Read-write lock

// Arrivals are read ('r') or write ('w'); every task holds the lock for a few turns. The answer
// lists the groups of tasks that were inside together, in order, tasks named by kind and
// arrival index.
std::string rw_groups(const std::string& arrivals) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> events;  // "+name" or "-name"
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    std::string name = arrivals[i] + std::to_string(i);
    bool writer = arrivals[i] == 'w';
    asio::co_spawn(
        io,
        [&, name, writer]() -> Task<void> {
          AsyncRwLock::ReadGuard r;
          AsyncRwLock::WriteGuard w;
          if (writer)
            w = co_await lock.write();
          else
            r = co_await lock.read();
          events.push_back("+" + name);
          co_await yield_times(3);
          events.push_back("-" + name);
        },
        asio::detached);
  }
  io.run();
  std::string out;
  int inside = 0;
  for (const auto& e : events) {
    if (e[0] == '+') {
      if (!out.empty()) out += inside == 0 ? " | " : " ";
      out += e.substr(1);
      ++inside;
    } else {
      --inside;
    }
  }
  return out;
}

TEST(AsyncRwLock, ServesInArrivalOrderWithReadersTogether) {
  struct Case {
    std::string arrivals;
    std::string groups;
  };
  const Case cases[] = {
      {"rrr", "r0 r1 r2"},                          // readers share
      {"w", "w0"},                                  //
      {"ww", "w0 | w1"},                            // writers alone
      {"wrr", "w0 | r1 r2"},                        // readers wait for a writer
      {"rwr", "r0 | w1 | r2"},                      // a waiting writer holds back later readers
      {"rrwrrwr", "r0 r1 | w2 | r3 r4 | w5 | r6"},  //
      {"wwrw", "w0 | w1 | r2 | w3"},                //
      {"rwwrr", "r0 | w1 | w2 | r3 r4"},            //
  };
  for (const auto& c : cases) EXPECT_EQ(rw_groups(c.arrivals), c.groups) << c.arrivals;
}

TEST(AsyncRwLock, WritersExcludeEveryoneUnderContention) {
  Runtime rt(4);
  AsyncRwLock lock;
  std::atomic<int> readers{0}, writers{0}, violations{0}, most_readers{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < 48; ++t) {
    bool writer = t % 4 == 0;
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, writer]() -> Task<void> {
          for (int r = 0; r < 30; ++r) {
            if (writer) {
              auto g = co_await lock.write();
              if (++writers != 1 || readers != 0) ++violations;
              co_await yield();
              --writers;
            } else {
              auto g = co_await lock.read();
              int now = ++readers;
              most_readers = std::max(most_readers.load(), now);
              if (writers != 0) ++violations;
              co_await yield();
              --readers;
            }
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GE(most_readers.load(), 1);
}

// ---------------------------------------------------------------------------------------------
// Semaphore

TEST(Semaphore, ServesWaitersInArrivalOrder) {
  asio::io_context io;
  Semaphore sem(2);
  std::vector<int> entered;
  int inside = 0, most = 0;
  for (int i = 0; i < 6; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> Task<void> {
          auto p = co_await sem.acquire();
          entered.push_back(i);
          most = std::max(most, ++inside);
          co_await yield_times(i % 3 + 1);
          --inside;
        },
        asio::detached);
  }
  io.run();
  EXPECT_EQ(entered, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(most, 2);
  EXPECT_EQ(sem.available(), 2u);
}

TEST(Semaphore, NeverExceedsItsPermitsWithManyTasks) {
  Runtime rt(4);
  Semaphore sem(3);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::future<void>> done;
  for (int t = 0; t < 200; ++t) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&]() -> Task<void> {
          auto p = co_await sem.acquire();
          int now = ++inside;
          most = std::max(most.load(), now);
          co_await yield_times(2);
          --inside;
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_LE(most.load(), 3);
  EXPECT_GE(most.load(), 1);
  EXPECT_EQ(sem.available(), 3u);
}

// ---------------------------------------------------------------------------------------------
// Cancelled waiters

// A waiter that gives up (time limit) leaves the queue: the one behind it is served next and the
// lock or permit is whole afterwards.
TEST(CancelledWaiter, DoesNotLeakTheLockOrPermit) {
  asio::io_context io;
  AsyncMutex mutex;
  Semaphore sem(1);
  std::vector<std::string> log;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto held = co_await mutex.lock();
        auto permit = co_await sem.acquire();
        std::optional<AsyncMutex::Guard> m = co_await with_timeout(1ms, mutex.lock());
        std::optional<Semaphore::Permit> p = co_await with_timeout(1ms, sem.acquire());
        log.push_back(m ? "mutex taken" : "mutex timed out");
        log.push_back(p ? "permit taken" : "permit timed out");
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
              auto g = co_await mutex.lock();
              auto q = co_await sem.acquire();
              log.push_back("later waiter served");
            },
            asio::detached);
        co_await yield();
        held = {};
        permit = {};
      },
      asio::detached);
  io.run();
  EXPECT_EQ(log, (std::vector<std::string>{"mutex timed out", "permit timed out", "later waiter served"}));
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_EQ(sem.available(), 1u);
}

// A writer that gives up must not keep holding back the readers that queued behind it.
TEST(CancelledWaiter, WriterLeavingLetsLaterReadersIn) {
  asio::io_context io;
  AsyncRwLock lock;
  std::vector<std::string> log;
  asio::co_spawn(
      io,
      [&]() -> Task<void> {
        auto reading = co_await lock.read();  // held for the whole test
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
              auto w = co_await with_timeout(1ms, lock.write());
              log.push_back(w ? "writer in" : "writer gave up");
            },
            asio::detached);
        co_await yield();
        asio::co_spawn(
            io,
            [&]() -> Task<void> {
              auto r = co_await lock.read();
              log.push_back("later reader in");
            },
            asio::detached);
        co_await sleep_for(never);  // ended by io.stop() below
      },
      asio::detached);
  auto gave_up = [&] { return std::ranges::count(log, "writer gave up") > 0; };
  while (!gave_up() && io.run_one() > 0) {
  }
  io.poll();  // the reader was let in when the writer left; it only has to run
  io.stop();
  std::ranges::sort(log);
  EXPECT_EQ(log, (std::vector<std::string>{"later reader in", "writer gave up"}));
}

// Releases race with time limits on many threads; whatever wins, nothing may be lost.
TEST(CancelledWaiter, RacingReleasesLoseNothing) {
  Runtime rt(4);
  AsyncMutex mutex;
  Semaphore sem(2);
  std::vector<std::future<void>> done;
  for (int i = 0; i < 300; ++i) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, i]() -> Task<void> {
          auto limit = std::chrono::microseconds(i % 7 * 20);
          if (i % 2 == 0) {
            auto g = co_await with_timeout(limit, mutex.lock());
            if (g) co_await yield();
          } else {
            auto p = co_await with_timeout(limit, sem.acquire());
            if (p) co_await yield();
          }
        },
        asio::use_future));
  }
  for (auto& f : done) f.get();
  EXPECT_TRUE(mutex.try_lock());
  EXPECT_EQ(sem.available(), 2u);
}

// ---------------------------------------------------------------------------------------------
// Time limits

TEST(WithTimeout, AnswersTheResultOrNone) {
  struct Case {
    const char* name;
    std::function<Task<int>(UnboundedQueue<int>&)> task;
    std::chrono::steady_clock::duration limit;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {"ready at once", [](UnboundedQueue<int>&) -> Task<int> { co_return 42; }, never, 42},
      {"ready after a pause",
       [](UnboundedQueue<int>&) -> Task<int> {
         co_await sleep_for(1ms);
         co_return 7;
       },
       never, 7},
      {"never ready", [](UnboundedQueue<int>& q) -> Task<int> { co_return (co_await q.pop()).value_or(-1); }, 1ms,
       std::nullopt},
  };
  Runtime rt(2);
  for (const auto& c : cases) {
    UnboundedQueue<int> q;
    auto got = wait_for(rt, with_timeout(c.limit, c.task(q)));
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(WithTimeout, CancelsTheInnerTask) {
  Runtime rt(2);
  UnboundedQueue<int> q;
  std::atomic<bool> cancelled{false};
  auto inner = [&]() -> Task<int> {
    try {
      co_return (co_await q.pop()).value_or(-1);
    } catch (const boost::system::system_error& e) {
      cancelled = e.code() == asio::error::operation_aborted;
      throw;
    }
  };
  EXPECT_EQ(wait_for(rt, with_timeout(1ms, inner())), std::nullopt);
  EXPECT_TRUE(cancelled.load());
  // The cancelled pop took nothing: the next item goes to the next reader.
  q.push(5);
  EXPECT_EQ(wait_for(rt, q.pop()), 5);
}

TEST(WithTimeout, PassesOnTheTasksException) {
  Runtime rt(2);
  auto failing = []() -> Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(wait_for(rt, with_timeout(never, failing())), std::runtime_error);
}

TEST(WithTimeout, TasksWithoutResult) {
  Runtime rt(2);
  UnboundedQueue<int> q;
  auto quick = []() -> Task<void> { co_return; };
  auto stuck = [&]() -> Task<void> { co_await q.pop(); };
  EXPECT_TRUE(wait_for(rt, with_timeout(never, quick())));
  EXPECT_FALSE(wait_for(rt, with_timeout(1ms, stuck())));
}

TEST(SleepFor, ResumesOnTheSameExecutor) {
  Runtime rt(1);
  auto ids = wait_for(rt, []() -> Task<std::pair<std::thread::id, std::thread::id>> {
    auto before = std::this_thread::get_id();
    co_await sleep_for(1ms);
    co_return std::pair{before, std::this_thread::get_id()};
  }());
  EXPECT_EQ(ids.first, ids.second);
}

// ---------------------------------------------------------------------------------------------
// Unbounded queue

// Steps: "push:N" pushes, "pop" starts a reader that waits, "close" closes. The answer lists what
// each reader got, in the order readers were started ("none" for an empty answer, "waiting" for a
// reader still waiting at the end).
std::string queue_script(const std::string& script) {
  asio::io_context io;
  UnboundedQueue<int> q;
  std::vector<std::string> got;
  std::istringstream in(script);
  for (std::string step; in >> step;) {
    if (step.rfind("push:", 0) == 0) {
      q.push(std::stoi(step.substr(5)));
    } else if (step == "pop") {
      got.push_back("waiting");
      asio::co_spawn(
          io,
          [&q, &got, slot = got.size() - 1]() -> Task<void> {
            auto v = co_await q.pop();
            got[slot] = v ? std::to_string(*v) : "none";
          },
          asio::detached);
    } else if (step == "close") {
      q.close();
    }
    io.poll();
    io.restart();
  }
  std::string out;
  for (const auto& g : got) out += (out.empty() ? "" : " ") + g;
  return out;
}

TEST(UnboundedQueue, PushPopClose) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      {"push:1 push:2 push:3 pop pop pop", "1 2 3"},
      {"pop pop push:7 push:8", "7 8"},
      {"pop pop push:7", "7 waiting"},
      {"pop pop close", "none none"},
      {"push:1 push:2 close pop pop pop", "1 2 none"},
      {"close push:5 pop", "none"},
      {"pop push:1 pop close pop", "1 none none"},
  };
  for (const auto& c : cases) EXPECT_EQ(queue_script(c.script), c.expected) << c.script;
}

TEST(UnboundedQueue, EveryItemArrivesOnceAcrossThreadsAndTimeouts) {
  Runtime rt(4);
  UnboundedQueue<int> q;
  constexpr int producers = 4, per_producer = 250;
  std::mutex m;
  std::multiset<int> received;
  std::vector<std::future<void>> done;
  for (int c = 0; c < 3; ++c) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, c]() -> Task<void> {
          for (int n = 0;; ++n) {
            std::optional<int> v;
            if (c == 0) {
              // This reader keeps giving up, often in the same moment an item arrives.
              auto r = co_await with_timeout(std::chrono::microseconds(n % 5 * 10), q.pop());
              if (!r) continue;
              v = *r;
            } else {
              v = co_await q.pop();
            }
            if (!v) co_return;
            std::lock_guard lock(m);
            received.insert(*v);
          }
        },
        asio::use_future));
  }
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < per_producer; ++i) q.push(p * per_producer + i);
    });
  }
  for (auto& t : threads) t.join();
  q.close();
  for (auto& f : done) f.get();
  std::multiset<int> expected;
  for (int i = 0; i < producers * per_producer; ++i) expected.insert(i);
  EXPECT_EQ(received, expected);
}

// ---------------------------------------------------------------------------------------------
// Runtime and the blocking pool

TEST(Blocking, RunsMoreJobsAtOnceThanThereAreWorkers) {
  Runtime rt(1);
  constexpr int jobs = 8;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  // Each job waits until all of them are running: only possible if they run side by side.
  auto job = [&]() -> bool {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    return cv.wait_for(lock, never, [&] { return arrived == jobs; });
  };
  std::vector<std::future<std::expected<bool, std::string>>> done;
  for (int i = 0; i < jobs; ++i) done.push_back(asio::co_spawn(rt.executor(), rt.blocking(job), asio::use_future));
  for (auto& f : done) EXPECT_EQ(f.get(), true);
}

TEST(Blocking, ResultsAndFailures) {
  Runtime rt(2);
  EXPECT_EQ(wait_for(rt, rt.blocking([] { return 5; })), 5);
  EXPECT_EQ(wait_for(rt, rt.blocking([] { return std::string("text"); })), "text");
  EXPECT_EQ(wait_for(rt, rt.blocking([] { return std::monostate{}; })), std::monostate{});
  int touched = 0;
  EXPECT_TRUE(wait_for(rt, rt.blocking([&] { touched = 1; })).has_value());
  EXPECT_EQ(touched, 1);
  auto failed = wait_for(rt, rt.blocking([]() -> int { throw std::runtime_error("disk gone"); }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "background task failed");
}

TEST(Blocking, RunsOffTheWorkerAndResumesOnIt) {
  Runtime rt(1);
  struct Ids {
    std::thread::id before, job, after;
  };
  auto ids = wait_for(rt, [&]() -> Task<Ids> {
    Ids ids;
    ids.before = std::this_thread::get_id();
    auto job = co_await rt.blocking([] { return std::this_thread::get_id(); });
    ids.job = job.value();
    ids.after = std::this_thread::get_id();
    co_return ids;
  }());
  EXPECT_NE(ids.job, ids.before);
  EXPECT_EQ(ids.after, ids.before);  // one worker: resumed on it
}

// A job that ignores cancellation under a time limit: the limit answers at once, while the job is
// still blocked, and the job ends later on its own.
TEST(Abandonable, TimeLimitAnswersWhileTheJobStillRuns) {
  Runtime rt(2);
  EXPECT_EQ(wait_for(rt, rt.abandonable([] { return 5; })), 5);
  auto failed = wait_for(rt, rt.abandonable([]() -> int { throw std::runtime_error("keyring gone"); }));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "background task failed");

  auto release = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<bool>>();
  std::shared_future<void> go = release->get_future().share();
  auto job = [go, ended] {
    bool released = go.wait_for(never) == std::future_status::ready;
    ended->set_value(released);
    return 1;
  };
  auto ended_future = ended->get_future();
  auto r = wait_for(rt, with_timeout(10ms, rt.abandonable(job)));
  EXPECT_FALSE(r.has_value());
  // the answer came while the job was still waiting for this release
  EXPECT_EQ(ended_future.wait_for(0s), std::future_status::timeout);
  release->set_value();
  EXPECT_TRUE(ended_future.get());
}

TEST(Runtime, SpawnReportsAnEscapingExceptionOnOneLine) {
  Runtime rt(1);
  testing::internal::CaptureStderr();
  rt.spawn([]() -> Task<void> {
    throw std::runtime_error("boom\nsecond line");
    co_return;
  }());
  // One worker runs in order: the failed task has ended and reported once these turns are done.
  wait_for(rt, yield_times(10));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[runtime] task failed: boom second line\n");
}

TEST(Runtime, SharedRuntimeRunsTasks) {
  Runtime& rt = Runtime::shared();
  EXPECT_EQ(&rt, &Runtime::shared());
  EXPECT_EQ(wait_for(rt, []() -> Task<int> { co_return 3; }()), 3);
  auto v = wait_for(rt, rt.blocking([] { return 4; }));
  EXPECT_EQ(v, 4);
}

}  // namespace
