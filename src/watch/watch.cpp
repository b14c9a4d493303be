#include "watch/watch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "cache/files.hpp"
#include "providers/provider.hpp"
#include "services/cache.hpp"

namespace watch {

namespace asio = boost::asio;
using core::AppError;
template <class T>
using Task = asio::awaitable<T>;
using std::chrono::milliseconds;

// ---- the refresh queue ----

void RefreshQueue::request() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    ++pending_;
  }
  bell_.push(1);
}

void RefreshQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  bell_.close();
}

Task<bool> RefreshQueue::next() {
  while (true) {
    auto rang = co_await bell_.pop();
    if (!rang) co_return false;
    std::lock_guard lock(mutex_);
    if (closed_) co_return false;
    // A ring whose request an earlier refresh already took is passed over.
    if (pending_ > 0) co_return true;
  }
}

void RefreshQueue::take_all() {
  std::lock_guard lock(mutex_);
  pending_ = 0;
}

// ---- pure rules ----

std::vector<cache::MessageSummary> new_messages(const std::vector<cache::MessageSummary>& fresh,
                                                const std::vector<std::string>& previous_ids) {
  std::unordered_set<std::string> seen(previous_ids.begin(), previous_ids.end());
  std::vector<cache::MessageSummary> out;
  for (const auto& m : fresh)
    if (m.unread && !seen.contains(m.id)) out.push_back(m);
  return out;
}

std::uint32_t refresh_limit(bool refreshes_cached, const std::optional<cache::MessagePage>& cached) {
  if (!refreshes_cached || !cached) return 200;
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(cached->messages.size(), 200, cache::kMaxWidenedLimit));
}

platform::json::Value mail_changed(const std::string& account_id, const std::string& folder_id,
                                   const cache::MessagePage& page, const std::vector<cache::MessageSummary>& fresh,
                                   std::uint32_t total, std::uint32_t unread) {
  std::string text;
  platform::json::Writer w(text);
  w.begin_object();
  w.field("accountId", account_id);
  w.field("folderId", folder_id);
  w.key("page");
  page.serialize(w);
  w.key("newMessages");
  w.begin_array();
  for (const auto& m : fresh) m.serialize(w);
  w.end_array();
  w.field("total", total);
  w.field("unread", unread);
  w.end_object();
  return platform::json::Value::parse(text);
}

namespace {

// Sleeps in short slices so a stop is seen soon; false when the watcher was stopped.
Task<bool> nap(const Watch& watch, const Timings& t, milliseconds total) {
  if (t.time) {
    bool slept = co_await t.time->sleep(total, watch.stopped);
    co_return slept && !watch.stopped.load();
  }
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto end = Clock::now() + total;
  while (!watch.stopped.load()) {
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) co_return true;
    timer.expires_after(std::min(left, t.stop_check));
    boost::system::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  co_return false;
}

Clock::time_point now(const Timings& t) { return t.time ? t.time->now() : Clock::now(); }

// One write per line: every watcher and refresh task logs from its own thread, and pieces
// written one by one would interleave into broken lines.
void log_line(const std::string& text) {
  std::string line = "[watch] " + text + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// ---- the refresh task ----

Task<core::Result<void>> refresh_once(const Context& ctx, const Watch& watch, const std::string& account_id,
                                      bool ran_before) {
  cache::Listing listing;
  listing.generation = cache::account_generation(ctx.state->cache_root, account_id);
  auto provider = co_await services::provider_for_account(*ctx.state, account_id);
  if (!provider) co_return core::fail(std::move(provider.error()));
  providers::MailService& service = **provider;

  auto inbox = co_await service.inbox_id();
  if (!inbox) co_return core::fail(std::move(inbox.error()));
  const std::string folder_id = std::move(*inbox);

  const std::string key = cache::message_page_key(folder_id);
  auto root = ctx.state->cache_root;
  // Begun as the page it refreshes is read: a page stored after this one was read is newer.
  listing.started = cache::listing_started();
  auto previous = cache::load_message_page(root, account_id, key);
  std::uint32_t limit = refresh_limit(service.refreshes_cached_page(), previous);
  if (service.refreshes_cached_page()) listing.limit = limit;
  auto page = co_await service.list_messages(folder_id, 0, limit, previous);
  if (!page) co_return core::fail(std::move(page.error()));

  // New mail is worked out before anything is written, so a failed write, or a listing that
  // stores the page meanwhile, never hides it from the event.
  std::vector<cache::MessageSummary> fresh;
  if (previous && ran_before) {
    std::vector<std::string> ids;
    for (const auto& m : previous->messages) ids.push_back(m.id);
    fresh = new_messages(page->messages, ids);
  }

  if (watch.stopped.load()) co_return core::Result<void>{};
  // Not the page's earlier bytes: those were not kept.
  cache::write_message_page(root, account_id, key, *page, std::string_view(), listing);
  co_await recent::record_for_account(*ctx.state, *ctx.recent, account_id, page->messages);

  auto counts = co_await service.folder_counts(folder_id);
  if (!counts) co_return core::fail(std::move(counts.error()));

  if (watch.stopped.load()) co_return core::Result<void>{};
  if (ctx.emit) {
    try {
      ctx.emit("mail-changed", mail_changed(account_id, folder_id, *page, fresh, counts->total, counts->unread));
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failed broadcast changes nothing here
      // The next refresh announces again.
    }
  }
  co_return core::Result<void>{};
}

void log_refresh_failure(const std::string& account_id, const AppError& error) {
  log_line("inbox refresh for " + account_id + " failed: " + error.to_string());
}

// A stopped watcher writes and announces nothing any more, yet the refresh it had asked for still
// says when it could not have run: after an account is removed, that it is gone. A stop for any
// other reason (a restart, new credentials) leaves the account in place, and nothing is logged.
Task<void> end_stopped_refresh(const Context& ctx, const std::string& account_id) {
  auto provider = co_await services::provider_for_account(*ctx.state, account_id);
  if (!provider) log_refresh_failure(account_id, provider.error());
}

Task<void> refresh_inbox(std::shared_ptr<const Context> ctx, std::shared_ptr<Watch> watch, std::string account_id) {
  bool ran_before = false;
  while (co_await watch->queue.next()) {
    const bool merged = co_await nap(*watch, ctx->timings, ctx->timings.merge);
    watch->queue.take_all();
    if (!merged) {
      co_await end_stopped_refresh(*ctx, account_id);
      co_return;
    }
    auto done = co_await refresh_once(*ctx, *watch, account_id, ran_before);
    if (!done) log_refresh_failure(account_id, done.error());
    ran_before = true;
  }
}

// ---- the watcher ----

// What the account's service is lent for one cycle of watching its inbox.
providers::InboxWatch inbox_watch(const Context& ctx, Watch& watch) {
  providers::InboxWatch w;
  w.stopped = &watch.stopped;
  const Timings* timings = &ctx.timings;
  Watch* shared = &watch;
  w.nap = [timings, shared](milliseconds length) { return nap(*shared, *timings, length); };
  w.changed = [shared] { shared->queue.request(); };
  w.log = [](const std::string& text) { log_line(text); };
  w.idle = ctx.timings.idle;
  w.idle_read_limit = ctx.timings.idle_read_limit;
  w.reselect_every = ctx.timings.imap_poll;
  w.poll_every = ctx.timings.graph_poll;
  return w;
}

Task<void> run_account(std::shared_ptr<const Context> ctx, std::shared_ptr<Watch> watch, std::string account_id) {
  auto refresher = refresh_inbox(ctx, watch, account_id);
  platform::runtime::Runtime::shared().spawn(std::move(refresher));
  watch->queue.request();
  milliseconds backoff = ctx->timings.backoff_start;

  while (!watch->stopped.load()) {
    auto provider = co_await services::provider_for_account(*ctx->state, account_id);
    if (!provider) break;  // the account is gone
    auto started = now(ctx->timings);
    const providers::InboxWatch lent = inbox_watch(*ctx, *watch);
    auto cycle = co_await (*provider)->watch_inbox(lent);
    if (watch->stopped.load()) break;
    if (!cycle) log_line("watching " + account_id + " stopped: " + cycle.error().to_string());
    if (now(ctx->timings) - started > ctx->timings.healthy_cycle)
      backoff = ctx->timings.backoff_start;
    else
      backoff = std::min(backoff * 2, ctx->timings.backoff_max);
    provider = core::Result<std::shared_ptr<providers::MailService>>{};
    if (!co_await nap(*watch, ctx->timings, backoff)) break;
    watch->queue.request();
  }
  watch->queue.close();
}

}  // namespace

// ---- the registry ----

Watchers::Watchers(Context context) : context_(std::make_shared<const Context>(std::move(context))) {}

Watchers::~Watchers() {
  std::lock_guard lock(mutex_);
  for (auto& [id, w] : watches_) {
    w->stopped.store(true);
    w->queue.close();
  }
}

void Watchers::start_account(const std::string& account_id) {
  auto watch = std::make_shared<Watch>();
  std::shared_ptr<Watch> replaced;
  {
    std::lock_guard lock(mutex_);
    auto& slot = watches_[account_id];
    replaced = std::move(slot);
    slot = watch;
  }
  if (replaced) {
    replaced->stopped.store(true);
    replaced->queue.close();
  }
  platform::runtime::Runtime::shared().spawn(run_account(context_, watch, account_id));
}

void Watchers::stop_account(const std::string& account_id) {
  std::shared_ptr<Watch> removed;
  {
    std::lock_guard lock(mutex_);
    auto it = watches_.find(account_id);
    if (it == watches_.end()) return;
    removed = std::move(it->second);
    watches_.erase(it);
  }
  removed->stopped.store(true);
  removed->queue.close();
}

bool Watchers::watching(const std::string& account_id) const {
  std::lock_guard lock(mutex_);
  return watches_.contains(account_id);
}

}  // namespace watch
