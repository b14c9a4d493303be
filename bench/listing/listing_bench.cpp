// Listing figures against a local dovecot whose INBOX holds 100,000 generated messages of a few
// KB each (maildir files written directly, then indexed with doveadm), printed, never checked:
//  1. the warm first page of 50 through the list_messages command (session open, cached page
//     present: cache read, SELECT, flags of the cached range, cache write), beside a minimal
//     blocking socket client that sends the same SELECT and UID FETCH pipelined; the ratio is the
//     figure (goal: at most 1.3);
//  2. the cold first page: a new session (connect and login) and no cached page.
// LARKPOST_BENCH_MESSAGES sets another mailbox size.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cache/files.hpp"
#include "commands/listing.hpp"
#include "core/app_state.hpp"
#include "imap/connect.hpp"
#include "imap/listing.hpp"
#include "imap/service.hpp"
#include "mailbox/fill.hpp"
#include "peers/dovecot.hpp"
#include "providers/harness.hpp"
#include "recent/recent.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using harness::run;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// SELECT and the flags fetch over a blocking socket, sent together; read to the second completion.
double raw_warm_page(unsigned short port, const std::string& user, const std::string& pass, std::uint32_t low,
                     std::uint32_t high, int rounds) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  std::string buf;
  auto until = [&](const std::string& tag) {
    char chunk[65536];
    while (true) {
      auto pos = buf.find("\r\n" + tag + " ");
      if (buf.rfind(tag + " ", 0) == 0 || pos != std::string::npos) {
        auto end = buf.find("\r\n", pos == std::string::npos ? 0 : pos + 2);
        if (end != std::string::npos) {
          buf.clear();
          return;
        }
      }
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<std::size_t>(n));
    }
  };
  auto send = [&](const std::string& s) { (void)!write(fd, s.data(), s.size()); };
  char greet[1024];
  (void)!read(fd, greet, sizeof greet);
  send("r1 LOGIN \"" + user + "\" \"" + pass + "\"\r\n");
  until("r1");
  const std::string flags = "UID FETCH " + std::to_string(low) + ":" + std::to_string(high) + " (UID FLAGS)\r\n";
  std::vector<double> times;
  for (int i = 0; i <= rounds; ++i) {
    std::string a = "s" + std::to_string(i), b = "f" + std::to_string(i);
    auto t0 = Clock::now();
    send(a + " SELECT \"INBOX\"\r\n" + b + " " + flags);
    until(b);
    if (i > 0) times.push_back(seconds_since(t0));  // the first round warms up
  }
  close(fd);
  return median(times);
}

void run(int count) {
  peers::Dovecot server;
  const auto& alice = server.user(0);
  auto t0 = Clock::now();
  bench::fill_inbox(server, count, [](int) { return false; });
  std::printf("filled INBOX with %d messages in %.1f s\n", count, seconds_since(t0));

  auto account = harness::account("bench", core::ProviderKind::Imap, "127.0.0.1", server.imap_port, core::Security::None);
  account.email = alice.name;

  // Cold: a new session and no cached page.
  std::vector<double> cold;
  for (int i = 0; i < 5; ++i) {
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
  state->providers["bench"] = imap;
  auto store = recent::RecentAddresses::make();
  std::vector<double> warm;
  std::uint32_t low = 0, high = 0;
  for (int i = 0; logged_in && i <= 100; ++i) {
    auto start = Clock::now();
    auto page = run(commands::list_messages(*state, *store, "bench", "INBOX", 0, 50));
    double took = seconds_since(start);
    if (!page || page->messages.size() != 50) {
      std::printf("warm listing failed\n");
      break;
    }
    high = static_cast<std::uint32_t>(std::stoul(page->messages.front().id));
    low = static_cast<std::uint32_t>(std::stoul(page->messages.back().id));
    if (i > 0) warm.push_back(took);  // the first run writes the cache
  }
  double ours = median(warm);

  // Where the warm time goes: the listing alone on the open session, and the cache file work.
  std::vector<double> listing, load, write;
  const std::string key = cache::message_page_key("INBOX");
  auto provider = state->providers["bench"];
  for (int i = 0; logged_in && i < 100; ++i) {
    auto t = Clock::now();
    auto cached = cache::load_message_page(state->cache_root, "bench", key);
    load.push_back(seconds_since(t));
    t = Clock::now();
    auto page = run(provider->list_messages("INBOX", 0, 50, std::move(cached)));
    listing.push_back(seconds_since(t));
    if (!page) break;
    t = Clock::now();
    cache::write_message_page(state->cache_root, "bench", key, *page);
    write.push_back(seconds_since(t));
  }
  double raw = raw_warm_page(server.imap_port, alice.name, alice.password, low, high, 100);
  std::printf("warm first page of 50 (%d messages): list_messages %.3f ms, raw socket %.3f ms, ratio %.2f (goal <= 1.3)\n",
              count, ours * 1e3, raw * 1e3, raw > 0 ? ours / raw : 0.0);
  std::printf("  of which: listing on the open session %.3f ms, cache read %.3f ms, cache write %.3f ms\n",
              median(listing) * 1e3, median(load) * 1e3, median(write) * 1e3);
  std::printf("cold first page of 50 (new session, no cache): %.3f ms\n", median(cold) * 1e3);
  state->providers.clear();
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
