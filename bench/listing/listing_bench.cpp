// Listing figures against a local dovecot whose INBOX holds 100,000 generated messages of a few
// KB each (maildir files written directly, then indexed with doveadm), printed, never checked:
//  1. the warm first page of 50 through the list_messages command (session open, cached page
//     present: cache read, SELECT, flags of the cached range, cache write), beside a minimal
//     blocking socket client that sends the same SELECT and UID FETCH pipelined, the two taking
//     turns round by round; the ratio of the medians is the figure (goal: at most 3); then where the time goes, each stage timed alone (cache read,
//     the hop onto the run time, the service lookup, the listing on the open session, the cache
//     write, the recording of addresses), and inside the listing the session's own commands, with
//     NOOPs also looped in one task on the pooled session, on one without the read limit and on a
//     one-thread io_context, all with INBOX selected;
//  2. the cold first page: a new session (connect and login) and no cached page, beside the raw
//     client on a new connection sending the same SELECT and FETCH pipelined after its login.
// The raw client first sends what our session sent between its login and its first SELECT, read
// from dovecot's log of our session (capabilities, ENABLE, …, as the session sends them), so both
// ask the server for the same mailbox state; the commands are printed.
// LARKPOST_BENCH_MESSAGES sets another mailbox size.

#include <pwd.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "cache/files.hpp"
#include "commands/listing.hpp"
#include "core/app_state.hpp"
#include "imap/connect.hpp"
#include "imap/listing.hpp"
#include "imap/service.hpp"
#include "mailbox/fill.hpp"
#include "mailbox/raw_imap.hpp"
#include "peers/dovecot.hpp"
#include "platform/json/json.hpp"
#include "providers/harness.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using harness::run;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// 100 NOOPs with INBOX selected, each timed.
boost::asio::awaitable<void> time_noops(platform::imap::Session& session, std::vector<double>& out) {
  co_await session.select("INBOX");
  for (int i = 0; i < 100; ++i) {
    auto t0 = Clock::now();
    co_await session.noop();
    out.push_back(seconds_since(t0));
  }
}

// The same on a new session with this read limit, logged out after.
boost::asio::awaitable<int> time_noops_on_new_session(const imap::Service& imap,
                                                      std::optional<platform::imap::Duration> limit,
                                                      std::string password, std::vector<double>& out) {
  std::optional<std::string> secret = std::move(password);
  auto connecting = imap::connect(imap, limit, std::move(secret));
  auto c = co_await std::move(connecting);
  if (!c) co_return 0;
  co_await time_noops(c->session, out);
  co_await c->session.logout();
  co_return 1;
}

// The raw client's warm page: SELECT and the flags fetch sent together, read to the second
// completion.
class RawClient {
public:
  RawClient(unsigned short port, const std::string& user, const std::string& pass) : imap_(port, user, pass) {}
  bool ok() const { return imap_.logged_in(); }

  // SELECT and the flags of the page, pipelined; seconds, or a negative number on failure.
  double page(std::uint32_t low, std::uint32_t high) {
    const std::string n = std::to_string(++round_);
    const std::string flags = "UID FETCH " + std::to_string(low) + ":" + std::to_string(high) + " (UID FLAGS)\r\n";
    auto t0 = Clock::now();
    imap_.send("s" + n + " SELECT \"INBOX\"\r\nf" + n + " " + flags);
    return imap_.until("f" + n) ? seconds_since(t0) : -1;
  }
  // Sends each command (without its tag) and reads it to its completion; false on a failure.
  bool replay(const std::vector<std::string>& commands) {
    for (const auto& c : commands) {
      const std::string n = "p" + std::to_string(++round_);
      imap_.send(n + " " + c + "\r\n");
      if (!imap_.until(n)) return false;
    }
    return true;
  }
  double noop() {
    const std::string n = "n" + std::to_string(++round_);
    auto t0 = Clock::now();
    imap_.send(n + " NOOP\r\n");
    return imap_.until(n) ? seconds_since(t0) : -1;
  }

private:
  bench::RawImap imap_;
  int round_ = 0;
};

// The command lines (without their tags) of the newest session dovecot logged under `dir`: what
// it sent after its login and before its first SELECT, and that SELECT with the command sent with it.
struct LoggedStart {
  std::vector<std::string> before_select;
  std::vector<std::string> page;
};

std::optional<LoggedStart> newest_session_start(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::path newest;
  std::filesystem::file_time_type when{};
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.path().extension() != ".in") continue;
    if (newest.empty() || e.last_write_time() > when) {
      newest = e.path();
      when = e.last_write_time();
    }
  }
  if (newest.empty()) return std::nullopt;
  std::ifstream in(newest);
  LoggedStart out;
  bool selected = false;
  std::string line;
  // "1797306443.716047 a12 UID FETCH 1:3 (FLAGS)": a stamp, the tag, the command.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string stamp, tag;
    if (!(words >> stamp >> tag)) continue;
    std::string command;
    std::getline(words, command);
    if (!command.empty() && command.front() == ' ') command.erase(0, 1);
    std::string upper = command;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    // The log starts after the login (dovecot's mail process writes it); a login logged is left out.
    if (upper.starts_with("LOGIN ") || upper.starts_with("AUTHENTICATE ")) {
      out.before_select.clear();
      continue;
    }
    if (upper.starts_with("SELECT ")) selected = true;
    if (!selected)
      out.before_select.push_back(command);
    else if (out.page.size() < 2)
      out.page.push_back(command);
    else
      break;
  }
  if (!selected) return std::nullopt;
  return out;
}

std::string joined(const std::vector<std::string>& lines) {
  if (lines.empty()) return "nothing";
  std::string out;
  for (const auto& l : lines) out += (out.empty() ? "" : " | ") + l;
  return out;
}

void run(int count) {
  peers::Dovecot server;
  const auto& alice = server.user(0);
  auto t0 = Clock::now();
  bench::fill_inbox(server, count, [](int) { return false; });
  // dovecot logs the sessions of a user whose folder exists: what ours sends is read from there.
  const std::filesystem::path rawlog = server.folder() / "rawlog" / alice.name;
  std::filesystem::create_directories(rawlog);
  ::chmod((server.folder() / "rawlog").c_str(), 0777);
  ::chmod(rawlog.c_str(), 0777);
  std::printf("filled INBOX with %d messages in %.1f s\n", count, seconds_since(t0));

  auto account =
      harness::account("bench", core::ProviderKind::Imap, "127.0.0.1", server.imap_port, core::Security::None);
  account.email = alice.name;

  // Cold: a new session and no cached page, beside the raw client on a new connection of its own:
  // its login, what our session sent before its SELECT, then our SELECT and FETCH pipelined, as
  // dovecot logged them from our first cold run. The two take turns, each round starting with the other.
  std::vector<double> cold, raw_cold;
  std::optional<LoggedStart> cold_sent;
  auto ours_cold = [&] {
    providers::ImapProvider p(account.clone(), harness::fast_timings());
    auto start = Clock::now();
    bool ok = run([&]() -> boost::asio::awaitable<bool> {
      auto c = co_await imap::connect(p, p.timings.read_limit, alice.password);
      if (!c) co_return false;
      auto page = co_await imap::list_messages(c->session, "INBOX", 0, 50, std::nullopt);
      co_await c->session.logout();
      co_return page && page->messages.size() == 50;
    }());
    if (ok) cold.push_back(seconds_since(start));
    if (ok && !cold_sent) cold_sent = newest_session_start(rawlog);
  };
  auto raw_cold_once = [&] {
    if (!cold_sent || cold_sent->page.empty()) return;
    auto start = Clock::now();
    bench::RawImap raw(server.imap_port, alice.name, alice.password);
    if (!raw.logged_in()) return;
    std::string batch;
    int n = 0;
    for (const auto& c : cold_sent->before_select) {
      raw.send("b" + std::to_string(++n) + " " + c + "\r\n");
      if (!raw.until("b" + std::to_string(n))) return;
    }
    for (const auto& c : cold_sent->page) batch += "c" + std::to_string(++n) + " " + c + "\r\n";
    raw.send(batch);
    if (raw.until("c" + std::to_string(n))) raw_cold.push_back(seconds_since(start));
  };
  for (int i = 0; i < 5; ++i) {
    if (i % 2 == 0 || !cold_sent) {
      ours_cold();
      raw_cold_once();
    } else {
      raw_cold_once();
      ours_cold();
    }
  }

  // Warm: the command with its provider's session open and the cached page on disk.
  auto state = std::make_shared<core::AppState>();
  char tmpl[] = "/tmp/lp-listing-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  state->cache_root = std::filesystem::path(tmpl) / "mailboxes";
  state->accounts = {account.clone()};
  auto imap = std::make_shared<imap::Service>(account.clone(), harness::fast_timings());
  bool logged_in = run([&]() -> boost::asio::awaitable<bool> {
    auto c = co_await imap::connect(*imap, imap->timings.read_limit, alice.password);
    if (!c) co_return false;
    auto held = co_await imap->slot_a.lock();
    held->session.emplace(std::move(c->session));
    held->broken = c->broken;
    held->last_used = imap->timings.clock();
    co_return true;
  }());
  services::service_cache(*state).services["bench"] = imap;
  auto store = recent::RecentAddresses::make();
  std::vector<double> warm, raw_pages;
  std::uint32_t low = 0, high = 0;
  auto ours_once = [&]() -> std::optional<double> {
    auto start = Clock::now();
    auto page = run(commands::list_messages(*state, *store, "bench", "INBOX", 0, 50));
    double took = seconds_since(start);
    if (!page || page->messages.size() != 50) return std::nullopt;
    high = static_cast<std::uint32_t>(std::stoul(page->messages.front().id));
    low = static_cast<std::uint32_t>(std::stoul(page->messages.back().id));
    return took;
  };
  // Our session's first page, then the raw client does as it did before its SELECT.
  std::optional<LoggedStart> ours_sent;
  if (logged_in && ours_once()) ours_sent = newest_session_start(rawlog);
  RawClient raw_client(server.imap_port, alice.name, alice.password);
  if (!ours_sent)
    std::printf("our session's commands could not be read from dovecot's log\n");
  else if (!raw_client.replay(ours_sent->before_select))
    std::printf("the raw client could not send what our session sent\n");
  // Ours and the raw client take turns, each round starting with the other, so that the state of
  // the machine and of the server touches both alike. The first round warms up (and writes the cache).
  for (int i = 0; logged_in && raw_client.ok() && i <= 100; ++i) {
    std::optional<double> ours_took;
    double raw_took = 0;
    if (i % 2 == 0) {
      ours_took = ours_once();
      if (ours_took) raw_took = raw_client.page(low, high);
    } else {
      raw_took = raw_client.page(low, high);
      ours_took = ours_once();
    }
    if (!ours_took || raw_took < 0) {
      std::printf("warm listing failed\n");
      break;
    }
    if (i > 0) {
      warm.push_back(*ours_took);
      raw_pages.push_back(raw_took);
    }
  }
  double ours = median(warm);

  // Where the warm time goes, each stage alone with the same state, as the command runs them:
  // the cache read, the hop onto the run time and back, the service lookup, the listing on the
  // open session (through the pool), the cache write and the recording of addresses.
  std::vector<double> load, read_only, copy, serialize, hop, lookup, listing, unchanged, write, record;
  std::size_t page_bytes = 0;
  const std::string key = cache::message_page_key("INBOX");
  for (int i = 0; logged_in && i < 100; ++i) {
    auto t = Clock::now();
    auto stored = cache::load_stored_message_page(state->cache_root, "bench", key);
    load.push_back(seconds_since(t));
    t = Clock::now();
    (void)cache::read_file(state->cache_root, "bench", key);
    read_only.push_back(seconds_since(t));
    std::optional<cache::MessagePage> cached;
    std::string stored_bytes;
    if (stored) {
      cached = std::move(stored->page);
      stored_bytes = std::move(stored->bytes);
    }
    if (cached) {
      t = Clock::now();
      std::optional<cache::MessagePage> copied = cached;
      copy.push_back(seconds_since(t));
      t = Clock::now();
      page_bytes = platform::json::to_compact(*copied).size();
      serialize.push_back(seconds_since(t));
    }
    t = Clock::now();
    (void)run([]() -> boost::asio::awaitable<int> { co_return 0; }());
    hop.push_back(seconds_since(t));
    std::shared_ptr<providers::MailService> provider;
    std::optional<cache::MessagePage> page;
    run([&]() -> boost::asio::awaitable<int> {
      auto t0 = Clock::now();
      auto found = co_await services::provider_for_account(*state, "bench");
      lookup.push_back(seconds_since(t0));
      if (!found) co_return 0;
      provider = *found;
      t0 = Clock::now();
      auto listed = co_await provider->list_messages("INBOX", 0, 50, std::move(cached));
      listing.push_back(seconds_since(t0));
      if (listed) page = std::move(*listed);
      co_return 0;
    }());
    if (!page) break;
    t = Clock::now();
    cache::write_message_page(state->cache_root, "bench", key, *page, stored_bytes);
    unchanged.push_back(seconds_since(t));
    t = Clock::now();
    cache::write_message_page(state->cache_root, "bench", key, *page);
    write.push_back(seconds_since(t));
    t = Clock::now();
    run([&]() -> boost::asio::awaitable<int> {
      co_await recent::record_for_account(*state, *store, "bench", page->messages);
      co_return 0;
    }());
    record.push_back(seconds_since(t));
  }

  // Inside the listing on the open session: the slot taken once, the same steps on its session.
  std::vector<double> lock, noop, select, flags, direct, through_pool;
  for (int i = 0; logged_in && low > 0 && i < 100; ++i) {
    auto cached = cache::load_message_page(state->cache_root, "bench", key);
    run([&]() -> boost::asio::awaitable<int> {
      auto t0 = Clock::now();
      auto held = co_await imap->slot_a.lock();
      lock.push_back(seconds_since(t0));
      auto& session = *held->session;
      t0 = Clock::now();
      co_await session.noop();
      noop.push_back(seconds_since(t0));
      t0 = Clock::now();
      co_await session.select("INBOX");
      select.push_back(seconds_since(t0));
      t0 = Clock::now();
      co_await session.uid_fetch(platform::imap::SequenceSet::range(low, high), "(UID FLAGS)");
      flags.push_back(seconds_since(t0));
      t0 = Clock::now();
      auto listed = co_await imap::list_messages(session, "INBOX", 0, 50, cached);
      direct.push_back(seconds_since(t0));
      held = {};
      // The same listing through the pool right after, so both meet the server equally warm.
      t0 = Clock::now();
      auto pooled = co_await imap->list_messages("INBOX", 0, 50, std::move(cached));
      through_pool.push_back(seconds_since(t0));
      co_return listed&& pooled ? 1 : 0;
    }());
  }
  // NOOPs looped in one task with INBOX selected: on the pooled session, and on new sessions that
  // differ in one thing at most: none, no read limit (no timer per read or write), and a one-thread
  // io_context (no hop between the run time's threads). The listing's own NOOP above runs as the
  // command does, one task each.
  std::vector<double> noop_looped, noop_fresh, noop_unlimited, noop_one_thread;
  if (logged_in) {
    run([&]() -> boost::asio::awaitable<int> {
      auto held = co_await imap->slot_a.lock();
      co_await time_noops(*held->session, noop_looped);
      co_return 1;
    }());
    run(time_noops_on_new_session(*imap, imap->timings.read_limit, alice.password, noop_fresh));
    run(time_noops_on_new_session(*imap, std::nullopt, alice.password, noop_unlimited));
    boost::asio::io_context one;
    boost::asio::co_spawn(one,
                          time_noops_on_new_session(*imap, imap->timings.read_limit, alice.password, noop_one_thread),
                          boost::asio::detached);
    one.run();
  }
  std::vector<double> raw_noops;
  for (int i = 0; raw_client.ok() && i < 100; ++i) raw_noops.push_back(raw_client.noop());
  const double raw = median(raw_pages);
  std::printf(
      "warm first page of 50 (%d messages): list_messages %.3f ms, raw socket %.3f ms, ratio %.2f (goal <= 3)\n", count,
      ours * 1e3, raw * 1e3, raw > 0 ? ours / raw : 0.0);
  if (ours_sent)
    std::printf(
        "  our session sent after its login and before its SELECT: %s (the raw client sent the same);\n"
        "    its first page (no cache yet): %s; the raw client's warm page: SELECT \"INBOX\" | UID FETCH %u:%u (UID "
        "FLAGS)\n",
        joined(ours_sent->before_select).c_str(), joined(ours_sent->page).c_str(), low, high);
  std::printf("  the page: %zu bytes of JSON; reading its file %.3f ms, copying it %.3f ms, writing its JSON %.3f ms\n",
              page_bytes, median(read_only) * 1e3, median(copy) * 1e3, median(serialize) * 1e3);
  std::printf(
      "  stages alone (medians of 100): cache read %.3f ms, hop onto the run time and back %.3f ms, "
      "service lookup %.3f ms,\n    listing on the open session %.3f ms, cache write of the unchanged page "
      "%.3f ms (%.3f ms when the file is replaced), recording addresses %.3f ms\n",
      median(load) * 1e3, median(hop) * 1e3, median(lookup) * 1e3, median(listing) * 1e3, median(unchanged) * 1e3,
      median(write) * 1e3, median(record) * 1e3);
  std::printf(
      "  one NOOP round trip, INBOX selected: raw socket %.3f ms, our session %.3f ms one task each (as the "
      "listing runs it);\n    looped in one task: our session %.3f ms, a new session %.3f ms, one without the read "
      "limit %.3f ms, "
      "one on a one-thread io_context %.3f ms\n",
      median(raw_noops) * 1e3, median(noop) * 1e3, median(noop_looped) * 1e3, median(noop_fresh) * 1e3,
      median(noop_unlimited) * 1e3, median(noop_one_thread) * 1e3);
  std::printf(
      "  inside the listing, on the session itself: slot lock %.3f ms, NOOP %.3f ms, SELECT %.3f ms, "
      "UID FETCH (UID FLAGS) of the page %.3f ms;\n    imap::list_messages on the session (SELECT, flags, "
      "merge) %.3f ms, the same through the pool right after %.3f ms\n",
      median(lock) * 1e3, median(noop) * 1e3, median(select) * 1e3, median(flags) * 1e3, median(direct) * 1e3,
      median(through_pool) * 1e3);
  if (raw_cold.empty()) {
    std::printf("cold first page of 50 (new session, no cache): %.3f ms\n", median(cold) * 1e3);
  } else {
    std::printf(
        "cold first page of 50 (new session, no cache): list_messages %.3f ms, raw socket %.3f ms, ratio %.2f\n",
        median(cold) * 1e3, median(raw_cold) * 1e3, median(cold) / median(raw_cold));
    std::printf("  both sent after the login: %s | %s\n", joined(cold_sent->before_select).c_str(),
                joined(cold_sent->page).c_str());
  }
  services::service_cache(*state).services.clear();
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
}

}  // namespace

int main() {
  int count = 100000;
  if (const char* n = std::getenv("LARKPOST_BENCH_MESSAGES")) count = std::max(50, std::atoi(n));
  try {
    run(count);
  } catch (const std::exception& e) {
    std::printf("not measured (%s)\n", e.what());
  }
  return 0;
}
