#pragma once
// The mail provider of one account, built on first use and shared through the provider cache of
// core::AppState, so that its IMAP sessions, its token source and its HTTP client outlive a single
// command.
//
//   auto p = co_await providers::provider_for_account(state, account_id);   // shared_ptr<Provider>
//   if (!p) co_return core::fail(p.error());
//   if (auto* imap = (*p)->imap()) { ... imap::with_session(*imap, imap->slot_a, ...) ... }
//   else if (auto* graph = (*p)->graph()) { ... graph->request_permits, graph->client ... }
//
// A provider never changes after it is built (its inner locks aside); a changed account takes
// effect once its cache entry is dropped and the next use builds a fresh one.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "core/accounts.hpp"
#include "core/error.hpp"
#include "oauth/oauth.hpp"
#include "platform/http/http.hpp"
#include "platform/imap/session.hpp"
#include "platform/imap/stream.hpp"
#include "platform/runtime/runtime.hpp"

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

// The provider of an "icloud", "gmail" or "imap" account: IMAP for reading and filing, SMTP (from
// the account copy) for sending.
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

// The provider of a "microsoft" account: mail through Microsoft Graph.
struct GraphProvider {
  static constexpr std::size_t kRequestPermits = 4;

  GraphProvider(oauth::TokenSource token_source, platform::http::Client client);
  GraphProvider(const GraphProvider&) = delete;
  GraphProvider& operator=(const GraphProvider&) = delete;

  // The provider of an account: the Microsoft configuration for msClientId (empty when the record
  // has none) and msTenant ("common" when absent), a token source under the account id, and a
  // fresh HTTP client with the default settings (built-in roots, pooling).
  static std::unique_ptr<GraphProvider> for_account(const core::AccountConfig& account);

  oauth::TokenSource token_source;
  platform::http::Client client;  // no overall limit; reused for every request of the account
  WellKnownFolders well_known_folders;
  // At most 4 Graph attempts of one account on the wire; held until the response head arrives.
  platform::runtime::Semaphore request_permits{kRequestPermits};
};

// The Microsoft tenant of an account: msTenant, or "common".
std::string graph_tenant(const core::AccountConfig& account);

// One account's provider. Commands choose their road by the variant; there is no common
// interface.
class Provider {
public:
  using Imap = ImapProvider;
  using Graph = GraphProvider;

  explicit Provider(std::unique_ptr<ImapProvider> p) : value_(std::move(p)) {}
  explicit Provider(std::unique_ptr<GraphProvider> p) : value_(std::move(p)) {}

  // Built from an account copy: "microsoft" gives a Graph provider, every other kind an IMAP one.
  static std::shared_ptr<Provider> for_account(core::AccountConfig account);

  ImapProvider* imap() const {
    auto* p = std::get_if<std::unique_ptr<ImapProvider>>(&value_);
    return p ? p->get() : nullptr;
  }
  GraphProvider* graph() const {
    auto* p = std::get_if<std::unique_ptr<GraphProvider>>(&value_);
    return p ? p->get() : nullptr;
  }

private:
  std::variant<std::unique_ptr<ImapProvider>, std::unique_ptr<GraphProvider>> value_;
};

// The account's shared provider from the provider cache, built and cached on a miss; fails with
// AppError::AccountNotFound when the id is not in the account list (nothing is cached then).
// The cache lock and the account-list lock are never held together.
boost::asio::awaitable<core::Result<std::shared_ptr<Provider>>> provider_for_account(core::AppState& state,
                                                                                     std::string account_id);

}  // namespace providers
