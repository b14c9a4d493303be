#pragma once
// Mailbox watchers: one background task per account that notices inbox changes (IMAP IDLE, or
// re-selecting every 60 s without IDLE; Graph polling every 30 s) and asks the account's refresh
// task to fetch the inbox's first page, cache it, record its correspondents and announce it in
// one "mail-changed" event.
//
//   auto watchers = std::make_shared<watch::Watchers>(context);
//   watchers->start_account(id);     // replaces a running watcher of that id
//   watchers->stop_account(id);      // nothing of that account is written or announced afterwards
//
// A stopped watcher lets go at its next wake-up: sleeps are cut into short slices, and an IDLE
// wait ends within the IDLE renewal time at the latest. Every failure of a cycle is logged as one
// "[watch]" line and retried after a back-off of 10 s doubling to 600 s.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "core/app_state.hpp"
#include "platform/json/json.hpp"
#include "recent/recent.hpp"

namespace watch {

using Clock = std::chrono::steady_clock;

// The time a watcher reads and sleeps on. Without one the watchers use the steady clock and real
// timers; tests give their own to step through minutes of polling and back-off at once.
class Time {
public:
  virtual ~Time() = default;
  virtual Clock::time_point now() = 0;
  // Sleeps `length`; false as soon as `stopped` is seen set.
  virtual boost::asio::awaitable<bool> sleep(std::chrono::milliseconds length, const std::atomic<bool>& stopped) = 0;
};

// The watcher's clocks and limits; tests shorten them.
struct Timings {
  std::chrono::milliseconds merge{400};         // the refresh task gathers requests this long
  std::chrono::milliseconds imap_poll{60'000};  // re-select without IDLE
  std::chrono::milliseconds graph_poll{30'000};
  // An IDLE is ended with DONE and entered again after this (RFC 2177 asks for under 29 min);
  // a server silent for the read limit is a lost connection.
  std::chrono::milliseconds idle{1'500'000};
  std::chrono::milliseconds idle_read_limit{1'560'000};
  std::chrono::milliseconds backoff_start{5'000};
  std::chrono::milliseconds backoff_max{600'000};
  std::chrono::milliseconds healthy_cycle{120'000};  // a cycle longer than this resets the back-off
  std::chrono::milliseconds stop_check{1'000};       // how often a sleeping watcher looks for a stop
  std::shared_ptr<Time> time;                        // none: the steady clock
};

// Where a watcher's work goes: the shared states and the event broadcast.
struct Context {
  std::shared_ptr<core::AppState> state;
  std::shared_ptr<recent::RecentAddresses> recent;
  std::function<void(const std::string& event, const platform::json::Value& payload)> emit;
  Timings timings;
};

// The refresh requests of one watcher: merged by the refresh task, never blocking the watcher.
class RefreshQueue {
public:
  void request();
  void close();
  // Waits for a request not yet served; false once the queue is closed.
  boost::asio::awaitable<bool> next();
  // Marks every request so far as served by the refresh about to run.
  void take_all();

private:
  std::mutex mutex_;
  std::size_t pending_ = 0;
  bool closed_ = false;
  platform::runtime::UnboundedQueue<char> bell_;
};

// One watcher's shared part: the stop flag and the refresh queue.
struct Watch {
  std::atomic<bool> stopped{false};
  RefreshQueue queue;
};

class Watchers {
public:
  explicit Watchers(Context context);
  ~Watchers();

  void start_account(const std::string& account_id);
  void stop_account(const std::string& account_id);
  bool watching(const std::string& account_id) const;

private:
  std::shared_ptr<const Context> context_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Watch>> watches_;
};

// The fresh messages that are unread and whose id is not among the previous ids, in order.
std::vector<cache::MessageSummary> new_messages(const std::vector<cache::MessageSummary>& fresh,
                                                const std::vector<std::string>& previous_ids);

// The refresh's page size: a service that refreshes a cached page (IMAP) fetches as many as it
// holds, at least 200 and at most 1000; otherwise 200.
std::uint32_t refresh_limit(bool refreshes_cached, const std::optional<cache::MessagePage>& cached);

// The "mail-changed" payload, members in their fixed order.
platform::json::Value mail_changed(const std::string& account_id, const std::string& folder_id,
                                   const cache::MessagePage& page, const std::vector<cache::MessageSummary>& fresh,
                                   std::uint32_t total, std::uint32_t unread);

}  // namespace watch
