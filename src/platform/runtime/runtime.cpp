#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <list>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

namespace platform::runtime {

namespace {

// Runs the job; false when it threw, which its caller answers in place of its end.
bool ran(std::move_only_function<void()>& job) {
  try {
    job();
    return true;
  } catch (...) {
    return false;
  }
}

// One line on stderr, whatever the exception's text holds.
void report_failure(std::exception_ptr e) {
  std::string what;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    what = x.what();
  } catch (...) {
    what = "unknown exception";
  }
  std::replace(what.begin(), what.end(), '\n', ' ');
  std::replace(what.begin(), what.end(), '\r', ' ');
  std::fprintf(stderr, "[runtime] task failed: %s\n", what.c_str());
}

// The executor a completion must run on, kept busy until the completion has been handed over so
// an io_context does not run out of work while a waiter is parked with us.
template <class Handler>
asio::any_io_executor tracked_executor(const Handler& handler) {
  return asio::prefer(asio::any_io_executor(asio::get_associated_executor(handler)),
                      asio::execution::outstanding_work.tracked);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The waiter queue

namespace detail {

namespace {

using Resume = std::move_only_function<void(error_code, Lease)>;

struct Waiter {
  int kind = 0;
  bool queued = false;
  std::list<std::shared_ptr<Waiter>>::iterator pos;
  Resume resume;  // posts the completion to the waiter's executor
};

}  // namespace

// Shares are handed out strictly in arrival order: a waiter that cannot be served holds back
// every waiter behind it, which is what makes a waiting writer stop later readers.
class WaitCore : public std::enable_shared_from_this<WaitCore> {
public:
  enum class Policy { counter, rw };

  WaitCore(Policy policy, std::size_t permits) : policy_(policy), permits_(permits) {}

  std::optional<Lease> try_take(int kind) {
    std::lock_guard lock(mutex_);
    if (waiters_.empty() && can_grant(kind)) {
      take(kind);
      return Lease(shared_from_this(), kind);
    }
    if (closed_ && waiters_.empty()) return Lease();
    return std::nullopt;
  }

  // Either serves the waiter at once or parks it; in both cases the completion is posted.
  template <class Handler>
  void wait(int kind, Handler handler) {
    auto waiter = std::make_shared<Waiter>();
    waiter->kind = kind;
    auto slot = asio::get_associated_cancellation_slot(handler);
    asio::any_io_executor ex = tracked_executor(handler);
    waiter->resume = [ex = std::move(ex), h = std::move(handler)](error_code ec, Lease lease) mutable {
      asio::post(ex,
                 [h = std::move(h), ec, lease = std::move(lease)]() mutable { std::move(h)(ec, std::move(lease)); });
    };
    // Connected before the waiter is visible to other threads: once it is queued, a release on
    // another thread may resume the task, which then reuses its slot. with_timeout signals the
    // slot only from the waiting task's own strand.
    if (slot.is_connected()) {
      slot.assign([core = shared_from_this(), weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type type) {
        if (type == asio::cancellation_type::none) return;
        if (auto w = weak.lock()) core->cancel(w);
      });
    }

    std::unique_lock lock(mutex_);
    if (waiters_.empty() && can_grant(kind)) {
      take(kind);
      Resume resume = std::move(waiter->resume);
      lock.unlock();
      resume(error_code(), Lease(shared_from_this(), kind));
      return;
    }
    if (closed_) {
      Resume resume = std::move(waiter->resume);
      lock.unlock();
      resume(error_code(), Lease());
      return;
    }
    waiter->queued = true;
    waiter->pos = waiters_.insert(waiters_.end(), waiter);
  }

  void give_back(int kind) {
    std::vector<std::pair<Resume, Lease>> ready;
    {
      std::lock_guard lock(mutex_);
      if (policy_ == Policy::counter) {
        ++permits_;
      } else if (kind == 0) {
        --readers_;
      } else {
        writer_ = false;
      }
      serve(ready);
    }
    for (auto& [resume, lease] : ready) resume(error_code(), std::move(lease));
  }

  void add_permit() { give_back(0); }

  // Closed, waiters get an empty lease; abandoned, they fail. Either way the queue lets go of
  // their handlers, which hold the waiting tasks and through them this core.
  void close(bool abandon) {
    std::vector<Resume> woken;
    {
      std::lock_guard lock(mutex_);
      closed_ = closed_ || !abandon;
      for (auto& w : waiters_) {
        w->queued = false;
        woken.push_back(std::move(w->resume));
      }
      waiters_.clear();
    }
    error_code ec = abandon ? error_code(asio::error::operation_aborted) : error_code();
    for (auto& resume : woken) resume(ec, Lease());
  }

  std::size_t available() {
    std::lock_guard lock(mutex_);
    return permits_;
  }

private:
  void cancel(const std::shared_ptr<Waiter>& w) {
    Resume aborted;
    std::vector<std::pair<Resume, Lease>> ready;
    {
      std::lock_guard lock(mutex_);
      if (!w->queued) return;  // already served: the task gets its share and drops it
      w->queued = false;
      waiters_.erase(w->pos);
      aborted = std::move(w->resume);
      // A writer leaving the head of the queue may let the readers behind it in.
      serve(ready);
    }
    aborted(asio::error::operation_aborted, Lease());
    for (auto& [resume, lease] : ready) resume(error_code(), std::move(lease));
  }

  bool can_grant(int kind) const {
    if (policy_ == Policy::counter) return permits_ > 0;
    if (kind == 0) return !writer_;
    return !writer_ && readers_ == 0;
  }

  void take(int kind) {
    if (policy_ == Policy::counter) {
      --permits_;
    } else if (kind == 0) {
      ++readers_;
    } else {
      writer_ = true;
    }
  }

  // Hands shares to the head of the queue for as long as it can be served.
  void serve(std::vector<std::pair<Resume, Lease>>& ready) {
    while (!waiters_.empty() && can_grant(waiters_.front()->kind)) {
      std::shared_ptr<Waiter> w = waiters_.front();
      waiters_.pop_front();
      w->queued = false;
      take(w->kind);
      ready.emplace_back(std::move(w->resume), Lease(shared_from_this(), w->kind));
    }
  }

  std::mutex mutex_;
  std::list<std::shared_ptr<Waiter>> waiters_;
  Policy policy_;
  std::size_t permits_ = 0;
  std::size_t readers_ = 0;
  bool writer_ = false;
  bool closed_ = false;
};

Lease::Lease(std::shared_ptr<WaitCore> core, int kind) noexcept : core_(std::move(core)), kind_(kind) {}

Lease::Lease(Lease&& other) noexcept : core_(std::move(other.core_)), kind_(other.kind_) {}

Lease& Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    kind_ = other.kind_;
  }
  return *this;
}

Lease::~Lease() { release(); }

void Lease::release() noexcept {
  if (auto core = std::move(core_)) core->give_back(kind_);
}

void Lease::consume() noexcept { core_.reset(); }

std::shared_ptr<WaitCore> make_counter(std::size_t permits) {
  return std::make_shared<WaitCore>(WaitCore::Policy::counter, permits);
}

std::shared_ptr<WaitCore> make_rw() { return std::make_shared<WaitCore>(WaitCore::Policy::rw, 0); }

Task<Lease> acquire(std::shared_ptr<WaitCore> core, int kind) {
  if (auto now = core->try_take(kind)) co_return std::move(*now);
  Lease lease = co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code, Lease)>(
      [&core, kind](auto handler) { core->wait(kind, std::move(handler)); }, asio::use_awaitable);
  // Served in the same moment the task was cancelled: hand the share on rather than give it to
  // a task that is going away (a queue item would be lost with it).
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  co_return lease;
}

std::optional<Lease> try_acquire(const std::shared_ptr<WaitCore>& core, int kind) {
  auto lease = core->try_take(kind);
  if (lease && !*lease) return std::nullopt;
  return lease;
}

void add_permit(const std::shared_ptr<WaitCore>& core) { core->add_permit(); }

void close(const std::shared_ptr<WaitCore>& core) { core->close(false); }

void abandon(const std::shared_ptr<WaitCore>& core) { core->close(true); }

std::size_t available(const std::shared_ptr<WaitCore>& core) { return core->available(); }

// ---------------------------------------------------------------------------------------------
// Time limits

namespace {

Task<bool> race_on_strand(std::chrono::steady_clock::duration limit, Task<void> body) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, limit);
  auto [order, body_error, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(ex, std::move(body), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::deferred);
  (void)body_error;
  (void)timer_error;
  co_return order[0] == 0;
}

}  // namespace

// Everything of one race runs on one strand: Asio's cancellation signals are not thread-safe, and
// on a multi-threaded io_context the timer could otherwise fire while the body is still
// connecting its cancellation handler on another thread.
Task<bool> race_timer(std::chrono::steady_clock::duration limit, Task<void> body) {
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), race_on_strand(limit, std::move(body)), asio::use_awaitable);
}

}  // namespace detail

Task<bool> with_timeout(std::chrono::steady_clock::duration limit, Task<void> task) {
  std::exception_ptr failure;
  auto body = [](Task<void> t, std::exception_ptr& e) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
      e = std::current_exception();
    }
  }(std::move(task), failure);
  if (!co_await detail::race_timer(limit, std::move(body))) co_return false;
  if (failure) std::rethrow_exception(failure);
  co_return true;
}

Task<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// ---------------------------------------------------------------------------------------------
// Locks and semaphore

AsyncMutex::AsyncMutex() : core_(detail::make_counter(1)) {}

AsyncMutex::~AsyncMutex() { detail::abandon(core_); }

Task<AsyncMutex::Guard> AsyncMutex::lock() { co_return Guard(co_await detail::acquire(core_, 0)); }

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  if (auto lease = detail::try_acquire(core_, 0)) return Guard(std::move(*lease));
  return std::nullopt;
}

AsyncRwLock::AsyncRwLock() : core_(detail::make_rw()) {}

AsyncRwLock::~AsyncRwLock() { detail::abandon(core_); }

Task<AsyncRwLock::ReadGuard> AsyncRwLock::read() { co_return ReadGuard(co_await detail::acquire(core_, 0)); }

Task<AsyncRwLock::WriteGuard> AsyncRwLock::write() { co_return WriteGuard(co_await detail::acquire(core_, 1)); }

Semaphore::Semaphore(std::size_t permits) : core_(detail::make_counter(permits)) {}

Semaphore::~Semaphore() { detail::abandon(core_); }

Task<Semaphore::Permit> Semaphore::acquire() { co_return Permit(co_await detail::acquire(core_, 0)); }

std::size_t Semaphore::available() const { return detail::available(core_); }

// ---------------------------------------------------------------------------------------------
// Blocking pool

namespace {

constexpr std::size_t max_blocking_threads = 512;
constexpr auto blocking_idle_limit = std::chrono::seconds(10);

// A job is called with true to run it, or with false when the pool cannot take it.
using Job = std::move_only_function<void(bool)>;

// Threads are detached and share this state, so a thread that ends after its pool is gone
// still has something valid to touch.
struct PoolState {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable ended;
  std::deque<Job> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;     // threads waiting and not yet claimed by a job
  std::size_t wakeups = 0;  // claims not yet picked up
  bool stopping = false;
};

void pool_thread(std::shared_ptr<PoolState> s) {
  std::unique_lock lock(s->mutex);
  for (;;) {
    if (!s->jobs.empty()) {
      Job job = std::move(s->jobs.front());
      s->jobs.pop_front();
      lock.unlock();
      job(true);
      job = nullptr;
      lock.lock();
      continue;
    }
    if (s->stopping) break;
    ++s->idle;
    bool claimed = s->wake.wait_for(lock, blocking_idle_limit, [&] { return s->wakeups > 0 || s->stopping; });
    if (claimed && s->wakeups > 0) {
      --s->wakeups;  // the submitter took us off the idle count
      continue;
    }
    --s->idle;
    if (!claimed) break;  // idle for too long
  }
  --s->threads;
  s->ended.notify_all();
}

class BlockingPool {
public:
  BlockingPool() : state_(std::make_shared<PoolState>()) {}

  void submit(Job job) {
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) {
      lock.unlock();
      job(false);
      return;
    }
    state_->jobs.push_back(std::move(job));
    if (state_->idle > 0) {
      --state_->idle;
      ++state_->wakeups;
      state_->wake.notify_one();
      return;
    }
    if (state_->threads >= max_blocking_threads) return;  // a busy thread takes it when free
    ++state_->threads;
    try {
      std::thread(pool_thread, state_).detach();
    } catch (...) {
      --state_->threads;
      if (state_->threads == 0) {
        // Nobody will ever run it.
        Job orphan = std::move(state_->jobs.back());
        state_->jobs.pop_back();
        lock.unlock();
        orphan(false);
      }
    }
  }

  // Fails the jobs not yet started and waits for the running ones to end.
  void stop() {
    std::deque<Job> left;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    left.swap(state_->jobs);
    state_->wake.notify_all();
    lock.unlock();
    for (auto& job : left) job(false);
    lock.lock();
    state_->ended.wait(lock, [&] { return state_->threads == 0; });
  }

private:
  std::shared_ptr<PoolState> state_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Runtime

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;
  BlockingPool pool;
};

Runtime& Runtime::shared() {
  // Never destroyed: tasks may still run while static objects are torn down at exit.
  static auto* const instance = new Runtime(std::max(1u, std::thread::hardware_concurrency()));
  return *instance;
}

Runtime::Runtime(unsigned workers) : impl_(std::make_unique<Impl>()) {
  workers = std::max(1u, workers);
  impl_->workers.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([io = &impl_->io] {
      for (;;) {
        try {
          io->run();
          return;
        } catch (...) {
          report_failure(std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers) t.join();
  impl_->pool.stop();
}

asio::any_io_executor Runtime::executor() { return impl_->io.get_executor(); }

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(impl_->io.get_executor(), std::move(task), [](std::exception_ptr e) {
    if (e) report_failure(e);
  });
}

Task<bool> Runtime::run_blocking(std::move_only_function<void()> job) {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this, &job](auto handler) {
        asio::any_io_executor ex = tracked_executor(handler);
        impl_->pool.submit([job = std::move(job), ex = std::move(ex), h = std::move(handler)](bool run) mutable {
          const bool ok = run && ran(job);
          asio::post(ex, [h = std::move(h), ok]() mutable { std::move(h)(ok); });
        });
      },
      asio::use_awaitable);
}

Task<bool> Runtime::run_abandonable(std::move_only_function<void()>& job) {
  // The answer goes through a channel: a cancelled receive ends at once, and the send of a job
  // that ends later lands in the channel, which the job keeps alive, and is dropped with it.
  using Done = asio::experimental::concurrent_channel<void(error_code, bool)>;
  auto done = std::make_shared<Done>(co_await asio::this_coro::executor, 1);
  impl_->pool.submit([job = std::move(job), done](bool run) mutable {
    const bool ok = run && ran(job);
    job = nullptr;
    done->try_send(error_code(), ok);
  });
  auto [ec, ok] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return !ec && ok;
}

}  // namespace platform::runtime
