#pragma once
// Asks that share one answer. The first ask for a key starts the work; an ask for the same key
// made while that work runs waits for its answer instead of starting its own. Work started ahead
// of any ask (what the first screen will ask for, begun at start-up) is kept once it has ended,
// until one ask takes it, `drop_kept` is called, or kKeepAhead has passed since it ended; ahead
// work that failed is not kept, so the ask tries afresh.
//
//   core::InFlight<Page> pages;
//   pages.start_ahead("k", work);                  // before anyone asks; runs on the run time
//   auto page = co_await pages.join("k", work);    // shares the running or kept answer, or runs
//   pages.drop_kept();                              // the first screen is drawn: keep nothing more
//   pages.drop_kept("account\0");                  // that account changed: nothing of it
//
// Every sharer gets its own copy of the answer.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/runtime/runtime.hpp"

namespace core {

template <class T>
class InFlight {
public:
  using Work = std::function<platform::runtime::Task<Result<T>>()>;
  using Clock = std::chrono::steady_clock;

  // How long an answer of ahead work waits for its ask. The page's first asks come as soon as its
  // first render runs, a second or two after start-up even on a slow start: an answer older than
  // this is no longer the start's, and an ask must go to the server.
  static constexpr Clock::duration kKeepAhead = std::chrono::seconds(5);

  InFlight() : shared_(std::make_shared<Shared>()) {}
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // The clock kept answers age by (tests step their own).
  void set_clock(std::function<Clock::time_point()> now) {
    std::lock_guard lock(shared_->mutex);
    shared_->now = std::move(now);
  }

  platform::runtime::Task<Result<T>> join(std::string key, Work work) {
    std::shared_ptr<Entry> entry;
    bool owner = false;
    {
      std::lock_guard lock(shared_->mutex);
      auto it = shared_->find(key);
      if (it != shared_->entries.end()) {
        entry = it->second;
        entry->taken = true;
        if (entry->done) shared_->entries.erase(it);
      } else {
        entry = std::make_shared<Entry>();
        entry->taken = true;
        shared_->entries.emplace(key, entry);
        owner = true;
      }
    }
    if (owner) co_await run(shared_, std::move(key), entry, std::move(work));
    auto answer = co_await entry->answer();
    co_return answer;
  }

  // Starts `work` for `key` on the shared run time, unless work for that key runs or is kept.
  void start_ahead(std::string key, Work work) {
    auto entry = std::make_shared<Entry>();
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->find(key) != shared_->entries.end()) return;
      shared_->entries.emplace(key, entry);
    }
    platform::runtime::Runtime::shared().spawn(run(shared_, std::move(key), std::move(entry), std::move(work)));
  }

  // Lets go of every kept answer nobody took, and of ahead work still running once it ends.
  void drop_kept() {
    std::lock_guard lock(shared_->mutex);
    shared_->keep = false;
    std::erase_if(shared_->entries, [](const auto& item) { return item.second->done && !item.second->taken; });
  }

  // The same for the keys that begin with `prefix` only: ahead work of theirs that still runs
  // keeps nothing when it ends, and is shared by no ask from now on.
  void drop_kept(std::string_view prefix) {
    std::lock_guard lock(shared_->mutex);
    std::erase_if(shared_->entries, [&](const auto& item) {
      if (!item.first.starts_with(prefix) || item.second->taken) return false;
      item.second->keep = false;
      return true;
    });
  }

  // Whether work for the key runs or is kept.
  bool holds(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    return shared_->find(key) != shared_->entries.end();
  }

  // Whether an ended piece of ahead work's answer is kept for the key.
  bool kept(const std::string& key) const {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->find(key);
    return it != shared_->entries.end() && it->second->done;
  }

private:
  struct Entry {
    // Under the registry's mutex.
    bool taken = false;
    bool done = false;
    bool keep = true;             // false: not kept once it ends, whoever asked for it
    Clock::time_point kept_at{};  // when its answer was kept for an ask

    std::mutex mutex;
    std::optional<Result<T>> result;
    std::vector<std::shared_ptr<platform::runtime::UnboundedQueue<char>>> waiters;

    void finish(Result<T> r) {
      std::vector<std::shared_ptr<platform::runtime::UnboundedQueue<char>>> wake;
      {
        std::lock_guard lock(mutex);
        result.emplace(std::move(r));
        wake.swap(waiters);
      }
      for (auto& w : wake) w->push(1);
    }

    platform::runtime::Task<Result<T>> answer() {
      auto bell = std::make_shared<platform::runtime::UnboundedQueue<char>>();
      {
        std::lock_guard lock(mutex);
        if (result) co_return *result;
        waiters.push_back(bell);
      }
      co_await bell->pop();
      std::lock_guard lock(mutex);
      // The bell rings only once the result is set.
      co_return *result;  // NOLINT(bugprone-unchecked-optional-access)
    }
  };

  struct Shared {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<Entry>> entries;
    bool keep = true;
    std::function<Clock::time_point()> now = [] { return Clock::now(); };

    // The key's entry, forgotten first when it is a kept answer that has aged. Under the mutex.
    auto find(const std::string& key) {
      auto it = entries.find(key);
      if (it != entries.end() && aged(*it->second)) {
        entries.erase(it);
        return entries.end();
      }
      return it;
    }
    auto find(const std::string& key) const {
      auto it = entries.find(key);
      return it != entries.end() && aged(*it->second) ? entries.end() : it;
    }
    bool aged(const Entry& e) const { return e.done && !e.taken && now() - e.kept_at >= kKeepAhead; }
  };

  // Runs the work, forgets the entry unless it is ahead work that succeeded and nobody has taken
  // yet, and hands the answer to every sharer.
  static platform::runtime::Task<void> run(std::shared_ptr<Shared> shared, std::string key,
                                           std::shared_ptr<Entry> entry, Work work) {
    std::optional<Result<T>> result;
    try {
      auto task = work();
      result.emplace(co_await std::move(task));
    } catch (const std::exception& e) {
      result.emplace(fail(AppError::message(e.what())));
    }
    // Marked done before the answer is handed over: whoever has the answer and asks again runs anew.
    bool keeping = false;
    {
      std::lock_guard lock(shared->mutex);
      entry->done = true;
      keeping = !entry->taken && result->has_value() && shared->keep && entry->keep;
      if (keeping) {
        entry->kept_at = shared->now();
      } else {
        auto it = shared->entries.find(key);
        if (it != shared->entries.end() && it->second == entry) shared->entries.erase(it);
      }
    }
    entry->finish(std::move(*result));
    if (keeping) platform::runtime::Runtime::shared().spawn(forget_later(shared, std::move(key), std::move(entry)));
  }

  // Lets go of a kept answer nobody took once it has aged, so that it is not held until the next
  // ask for its key.
  static platform::runtime::Task<void> forget_later(std::shared_ptr<Shared> shared, std::string key,
                                                    std::shared_ptr<Entry> entry) {
    co_await platform::runtime::sleep_for(kKeepAhead);
    std::lock_guard lock(shared->mutex);
    auto it = shared->entries.find(key);
    if (it != shared->entries.end() && it->second == entry && !entry->taken) shared->entries.erase(it);
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace core
