#pragma once
// What the mail services of the accounts (providers/service.hpp) are built on: the IMAP session
// slots and connection limits, and the once-set map of a Microsoft account's well-known folders.
// The services themselves are built, cached and shared by services/cache.hpp.
//
// A service never changes after it is built (its inner locks aside); a changed account takes
// effect once its cache entry is dropped and the next use builds a fresh one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "core/accounts.hpp"
#include "core/error.hpp"
#include "oauth/oauth.hpp"
#include "platform/imap/session.hpp"
#include "platform/imap/stream.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/service.hpp"

namespace core {
struct AppState;
}

namespace providers {

using Clock = std::chrono::steady_clock;

// The limits of IMAP connections and pooled sessions. Only tests change them.
struct ImapTimings {
  Clock::duration connect_limit = std::chrono::seconds(30);  // resolution to login, token included
  Clock::duration read_limit = std::chrono::seconds(60);     // one read of a pooled connection
  Clock::duration noop_limit = std::chrono::seconds(10);     // the probe of an idle session
  std::chrono::seconds probe_after{20};                      // idle this long (whole seconds): probe
  std::function<Clock::time_point()> clock = [] { return Clock::now(); };
};

// One pooled, logged-in IMAP session. Only touched by the holder of its SlotMutex.
struct SessionSlot {
  // The same flag object as the session's stream: true means never use this connection again.
  platform::imap::BrokenFlag broken = std::make_shared<std::atomic<bool>>(false);
  std::optional<platform::imap::Session> session;
  // When the slot was last handed out (the start of the latest operation, not its end).
  Clock::time_point last_used;

  static SessionSlot make(Clock::time_point now) {
    SessionSlot s;
    s.last_used = now;
    return s;
  }
};

// A SessionSlot inside its own async mutex: holding the lock is what holding the slot means.
class SlotMutex {
public:
  class Held {
  public:
    Held() = default;
    SessionSlot* operator->() const { return slot_; }
    SessionSlot& operator*() const { return *slot_; }
    explicit operator bool() const { return slot_ != nullptr; }

  private:
    friend class SlotMutex;
    Held(platform::runtime::AsyncMutex::Guard g, SessionSlot* s) : guard_(std::move(g)), slot_(s) {}
    platform::runtime::AsyncMutex::Guard guard_;
    SessionSlot* slot_ = nullptr;
  };

  explicit SlotMutex(SessionSlot slot) : slot_(std::move(slot)) {}
  boost::asio::awaitable<Held> lock();

private:
  platform::runtime::AsyncMutex mutex_;
  SessionSlot slot_;
};

// The connection state of an "icloud", "gmail" or "imap" account: its account copy (SMTP
// included), its token source and its two pooled IMAP sessions. imap::Service is built on it.
struct ImapProvider {
  // Builds the provider from its own copy of the account. Never fails: connection and token
  // problems surface at first use. A Google client id means XOAUTH2 through a token source.
  explicit ImapProvider(core::AccountConfig account, ImapTimings timings = {});
  ImapProvider(const ImapProvider&) = delete;
  ImapProvider& operator=(const ImapProvider&) = delete;

  core::AccountConfig account;
  std::optional<oauth::TokenSource> token_source;
  SlotMutex slot_a;  // listing, reading, flagging, moving, drafts, filing sent copies
  SlotMutex slot_b;  // folder list, inbox counts, prefetch
  ImapTimings timings;
};

// The ids of a Microsoft account's well-known folders (inbox, sent, ...): set at most once, by
// the first folder listing that finds any, and kept for the provider's life. One caller at a time
// may look them up (`lookup_permit`); the others wait and then read what it set.
class WellKnownFolders {
public:
  using Map = std::map<std::string, cache::FolderRole>;

  // The map once set; null before.
  std::shared_ptr<const Map> get() const;
  // Sets the map unless it is already set (the first one stays). An empty map is not kept.
  void set(Map map);
  // The single-holder permit around the first lookup.
  boost::asio::awaitable<platform::runtime::AsyncMutex::Guard> lookup_permit() { return lookup_.lock(); }

private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Map> map_;
  platform::runtime::AsyncMutex lookup_;
};

}  // namespace providers
