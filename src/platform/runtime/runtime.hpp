#pragma once

// The asynchronous run time: worker threads that run coroutine tasks, a blocking pool for calls
// that must not stall a worker, and the async locks, permits, time limits and queue the tasks
// share.
//
// Guards and permits: AsyncMutex::Guard, AsyncRwLock::ReadGuard / WriteGuard and
// Semaphore::Permit are movable RAII holds. Destroying one (from any thread) gives the lock or
// permit back; a default-constructed or moved-from hold owns nothing; `hold = {}` releases early.
// Tasks still waiting when their lock or semaphore is destroyed fail with operation_aborted.
//
// Waiting: every waiter is served in arrival order and resumes through its own executor, never
// inside the stack of the task that released. A waiter cancelled while it waits (for instance by
// with_timeout) leaves the queue and takes nothing with it.

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace platform::runtime {

template <class T>
using Task = boost::asio::awaitable<T>;

namespace detail {

class WaitCore;  // the FIFO waiter queue behind every lock, semaphore and queue (runtime.cpp)

// One share of a WaitCore (a lock share or a permit), given back when destroyed.
class Lease {
public:
  Lease() noexcept = default;
  Lease(std::shared_ptr<WaitCore> core, int kind) noexcept;
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  explicit operator bool() const noexcept { return core_ != nullptr; }
  void release() noexcept;  // gives the share back now
  void consume() noexcept;  // keeps the share for good (a queue item taken out)

private:
  std::shared_ptr<WaitCore> core_;
  int kind_ = 0;
};

std::shared_ptr<WaitCore> make_counter(std::size_t permits);
std::shared_ptr<WaitCore> make_rw();
// Waits for a share of `kind` (counter: 0; read-write: 0 read, 1 write). An empty lease means
// the core was closed with nothing left to hand out.
Task<Lease> acquire(std::shared_ptr<WaitCore> core, int kind);
std::optional<Lease> try_acquire(const std::shared_ptr<WaitCore>& core, int kind);
void add_permit(const std::shared_ptr<WaitCore>& core);
void close(const std::shared_ptr<WaitCore>& core);
// Fails every waiter with operation_aborted (the owner is going away while tasks still wait).
void abandon(const std::shared_ptr<WaitCore>& core);
std::size_t available(const std::shared_ptr<WaitCore>& core);

// Runs `body` against a timer on a strand of the caller's executor. True when the body ended
// first; when the limit passes first the body is cancelled and awaited. The body must not throw.
Task<bool> race_timer(std::chrono::steady_clock::duration limit, Task<void> body);

inline constexpr const char* background_failed = "background task failed";

}  // namespace detail

class Runtime {
public:
  // Created on first use with one worker per online CPU; lives for the whole process.
  static Runtime& shared();

  explicit Runtime(unsigned workers);
  ~Runtime();  // stops the workers and the blocking pool and joins them
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::any_io_executor executor();

  // Runs `task` detached; an exception that escapes it is written to stderr as one line.
  void spawn(Task<void> task);

  // Runs `f` on the blocking pool and resumes on the awaiting task's executor. An exception from
  // `f`, or a pool that cannot take the job, gives "background task failed". A job that has
  // started runs to its end even when the awaiting task is cancelled.
  template <class F>
  Task<std::expected<std::invoke_result_t<F>, std::string>> blocking(F f) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      if (!co_await run_blocking([&f] { std::invoke(std::move(f)); }))
        co_return std::unexpected(std::string(detail::background_failed));
      co_return std::expected<void, std::string>{};
    } else {
      std::optional<R> out;
      if (!co_await run_blocking([&f, &out] { out.emplace(std::invoke(std::move(f))); }) || !out)
        co_return std::unexpected(std::string(detail::background_failed));
      co_return std::move(*out);
    }
  }

  // Like blocking, but for calls that ignore cancellation (name resolution, the keychain) under a
  // hard time limit: when the awaiting task is cancelled (with_timeout passing) the wait ends at
  // once with "background task failed", and the job runs to its end on its own, its result
  // dropped. The job must own what it uses.
  template <class F>
  Task<std::expected<std::invoke_result_t<F>, std::string>> abandonable(F f) {
    using R = std::invoke_result_t<F>;
    static_assert(!std::is_void_v<R>, "abandonable jobs give a result");
    auto out = std::make_shared<std::optional<R>>();
    std::move_only_function<void()> job = [f = std::move(f), out]() mutable {
      out->emplace(std::invoke(std::move(f)));
    };
    bool ok = co_await run_abandonable(job);
    if (!ok || !*out) co_return std::unexpected(std::string(detail::background_failed));
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
    co_return std::move(**out);
  }

private:
  Task<bool> run_blocking(std::move_only_function<void()> job);
  // Takes the job over before it first waits; true when it ran to its end while awaited.
  Task<bool> run_abandonable(std::move_only_function<void()>& job);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class AsyncMutex {
public:
  class Guard {
  public:
    Guard() noexcept = default;
    explicit operator bool() const noexcept { return static_cast<bool>(lease_); }

  private:
    friend class AsyncMutex;
    explicit Guard(detail::Lease lease) noexcept : lease_(std::move(lease)) {}
    detail::Lease lease_;
  };

  AsyncMutex();
  ~AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;
  Task<Guard> lock();
  std::optional<Guard> try_lock();  // none when held or when others already wait

private:
  std::shared_ptr<detail::WaitCore> core_;
};

class AsyncRwLock {
public:
  class ReadGuard {
  public:
    ReadGuard() noexcept = default;
    explicit operator bool() const noexcept { return static_cast<bool>(lease_); }

  private:
    friend class AsyncRwLock;
    explicit ReadGuard(detail::Lease lease) noexcept : lease_(std::move(lease)) {}
    detail::Lease lease_;
  };
  class WriteGuard {
  public:
    WriteGuard() noexcept = default;
    explicit operator bool() const noexcept { return static_cast<bool>(lease_); }

  private:
    friend class AsyncRwLock;
    explicit WriteGuard(detail::Lease lease) noexcept : lease_(std::move(lease)) {}
    detail::Lease lease_;
  };

  AsyncRwLock();
  ~AsyncRwLock();
  AsyncRwLock(const AsyncRwLock&) = delete;
  AsyncRwLock& operator=(const AsyncRwLock&) = delete;
  Task<ReadGuard> read();
  Task<WriteGuard> write();

private:
  std::shared_ptr<detail::WaitCore> core_;
};

class Semaphore {
public:
  class Permit {
  public:
    Permit() noexcept = default;
    explicit operator bool() const noexcept { return static_cast<bool>(lease_); }

  private:
    friend class Semaphore;
    explicit Permit(detail::Lease lease) noexcept : lease_(std::move(lease)) {}
    detail::Lease lease_;
  };

  explicit Semaphore(std::size_t permits);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;
  Task<Permit> acquire();
  std::size_t available() const;

private:
  std::shared_ptr<detail::WaitCore> core_;
};

// The task's result, or none when `limit` passed first; the task is then cancelled. An exception
// from the task comes out of with_timeout.
template <class T>
Task<std::optional<T>> with_timeout(std::chrono::steady_clock::duration limit, Task<T> task) {
  std::optional<T> out;
  std::exception_ptr failure;
  auto body = [](Task<T> t, std::optional<T>& o, std::exception_ptr& e) -> Task<void> {
    try {
      o.emplace(co_await std::move(t));
    } catch (...) {
      e = std::current_exception();
    }
  }(std::move(task), out, failure);
  if (!co_await detail::race_timer(limit, std::move(body))) co_return std::nullopt;
  if (failure) std::rethrow_exception(failure);
  co_return std::move(out);
}

// For tasks without a result: true when the task ended in time.
Task<bool> with_timeout(std::chrono::steady_clock::duration limit, Task<void> task);

Task<void> sleep_for(std::chrono::steady_clock::duration d);

// A multi-producer, multi-consumer FIFO queue. push never blocks and is ignored once the queue
// is closed; pop waits for an item and answers none once the queue is closed and drained.
template <class T>
class UnboundedQueue {
public:
  UnboundedQueue() : ready_(detail::make_counter(0)) {}
  ~UnboundedQueue() { detail::close(ready_); }  // readers still waiting get none
  UnboundedQueue(const UnboundedQueue&) = delete;
  UnboundedQueue& operator=(const UnboundedQueue&) = delete;

  void push(T v) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      items_.push_back(std::move(v));
    }
    detail::add_permit(ready_);
  }

  Task<std::optional<T>> pop() {
    detail::Lease turn = co_await detail::acquire(ready_, 0);
    if (!turn) co_return std::nullopt;
    std::optional<T> v;
    {
      std::lock_guard lock(mutex_);
      v.emplace(std::move(items_.front()));
      items_.pop_front();
    }
    turn.consume();
    co_return v;
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    detail::close(ready_);
  }

private:
  std::mutex mutex_;
  std::deque<T> items_;
  bool closed_ = false;
  std::shared_ptr<detail::WaitCore> ready_;  // one permit per item in items_
};

}  // namespace platform::runtime
