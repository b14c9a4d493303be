// IMAP client figures, printed (never checked):
//  1. parse throughput of a recorded-style FETCH answer for 1,000 messages (BODYSTRUCTURE and
//     header fields), in MB/s (median of 15 passes, with the spread) and messages/s;
//  2. one warm UID FETCH of 50 messages against a local dovecot, round trip to parsed result,
//     beside the same command sent by a minimal blocking socket client, the two taking turns
//     command by command; the ratio of the medians is the figure;
//  3. hostile shapes that must stay linear: one 3.5 MB FETCH line of BODY[n] items, and a
//     BODYSTRUCTURE nested 100,000 deep;
//  4. 1,000,000 EXISTS lines before one completion, through a session on loopback: time, the
//     size of one gathered response, and the growth of the peak memory.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "imap/fake_server.hpp"
#include "mailbox/raw_imap.hpp"
#include "peers/dovecot.hpp"
#include "platform/imap/connect.hpp"
#include "platform/imap/parser.hpp"

namespace asio = boost::asio;
namespace imap = platform::imap;
namespace parse = platform::imap::parse;
using Clock = std::chrono::steady_clock;

namespace {

std::string header_fields(int i) {
  return "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nFrom: \"Sender " + std::to_string(i) + "\" <sender" +
         std::to_string(i) + "@example.com>\r\nTo: alice@example.com\r\nSubject: Message number " + std::to_string(i) +
         " about the quarterly figures\r\nMessage-ID: <m" + std::to_string(i) +
         "@example.com>\r\nList-Unsubscribe: <https://example.com/u/" + std::to_string(i) + ">\r\n\r\n";
}

std::string recorded_fetch(int messages) {
  std::string out;
  for (int i = 1; i <= messages; ++i) {
    std::string h = header_fields(i);
    out +=
        "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) +
        " FLAGS (\\Seen $MailFlagBit0) INTERNALDATE \"01-Jan-2024 10:00:00 +0000\" BODYSTRUCTURE "
        "(((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 1204 31 NIL NIL NIL NIL)"
        "(\"TEXT\" \"HTML\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 9812 180 NIL NIL NIL NIL) "
        "\"ALTERNATIVE\" (\"BOUNDARY\" \"b1\") NIL NIL NIL)(\"APPLICATION\" \"PDF\" (\"NAME\" \"report.pdf\") NIL "
        "NIL \"BASE64\" 88104 NIL (\"ATTACHMENT\" (\"FILENAME\" \"report.pdf\")) NIL NIL) \"MIXED\" "
        "(\"BOUNDARY\" \"b0\") NIL NIL NIL) BODY[HEADER.FIELDS (DATE FROM TO SUBJECT MESSAGE-ID LIST-UNSUBSCRIBE)] {" +
        std::to_string(h.size()) + "}\r\n" + h + ")\r\n";
  }
  return out;
}

struct Spread {
  double median = 0, q1 = 0, q3 = 0, min = 0, max = 0;
};

Spread spread_of(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  s = {v[n / 2], v[n / 4], v[std::min(n - 1, (3 * n) / 4)], v.front(), v.back()};
  return s;
}

// Fifteen passes of ten rounds each, every pass timed on its own: a pass that a burst of other
// work on the machine slowed shows in the spread instead of moving the median.
void bench_parse() {
  const int messages = 1000;
  std::string data = recorded_fetch(messages);
  const int passes = 15, rounds = 10;
  std::size_t parsed = 0;
  std::vector<double> rates;
  for (int p = 0; p < passes; ++p) {
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      std::size_t start = 0;
      while (start < data.size()) {
        parse::FrameState st;
        std::string_view view = std::string_view(data).substr(start);
        auto f = parse::frame_response(view, st);
        if (!f) break;
        auto resp = parse::response(view.substr(0, *f));
        if (resp) ++parsed;
        start += *f;
      }
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    rates.push_back(static_cast<double>(data.size()) * rounds / 1e6 / secs);
  }
  Spread s = spread_of(rates);
  std::printf(
      "parse: %d-message FETCH answer (%.2f MB), %d passes of %d rounds: median %.1f MB/s (quartiles %.1f-%.1f, "
      "min %.1f, max %.1f; goal >= 500), %.0f messages/s (%zu parsed)\n",
      messages, data.size() / 1e6, passes, rounds, s.median, s.q1, s.q3, s.min, s.max,
      s.median * 1e6 / (static_cast<double>(data.size()) / messages), parsed);
}

void bench_hostile() {
  std::string line = "* 1 FETCH (";
  for (int i = 1; line.size() < 3500000; ++i) line += "BODY[" + std::to_string(i) + "] \"x\" ";
  line += "UID 1)\r\n";
  auto t0 = Clock::now();
  auto r = parse::response(line);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("hostile: %.1f MB line of BODY[n] items: %.3f s (%s)\n", line.size() / 1e6, secs,
              r ? "parsed" : "refused");

  std::string deep =
      "* 1 FETCH (UID 1 BODYSTRUCTURE " + std::string(100000, '(') + "\"TEXT\" \"PLAIN\" NIL NIL NIL \"7BIT\" 1 1)";
  for (int i = 0; i < 99999; ++i) deep += " \"MIXED\")";
  deep += ")\r\n";
  t0 = Clock::now();
  auto d = parse::response(deep);
  secs = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("hostile: BODYSTRUCTURE 100,000 deep (%.1f MB): %.3f s (%s)\n", deep.size() / 1e6, secs,
              d ? "parsed" : "refused");
}

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void bench_flood() {
  const int lines = 1000000;
  std::string flood;
  for (int i = 0; i < lines; ++i) flood += "* " + std::to_string(i) + " EXISTS\r\n";
  flood += "a1 OK done\r\n";
  std::vector<fake::Step> steps = {fake::S("* OK ready\r\n"), fake::C("a1 NOOP\r\n"), fake::S(std::move(flood))};
  long before = peak_kb();
  double secs = 0;
  std::size_t got = 0;
  fake::run(steps, [&](imap::Session& s) -> asio::awaitable<void> {
    co_await s.read_greeting();
    auto t0 = Clock::now();
    auto c = co_await s.command("NOOP");
    secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (c) got = c->data.size();
  });
  std::printf(
      "flood: %d EXISTS lines before one completion: %.2f s, %zu gathered, %zu bytes per response record, "
      "peak memory +%ld MB\n",
      lines, secs, got, sizeof(imap::Untagged), (peak_kb() - before) / 1024);
}

// The same UID FETCH over a blocking socket: send the line, read until the tagged completion.
class RawClient {
public:
  RawClient(unsigned short port, const std::string& user, const std::string& pass) : imap_(port, user, pass) {
    imap_.send("r2 SELECT \"INBOX\"\r\n");
    imap_.until("r2");
  }
  bool ok() const { return imap_.connected(); }

  // Seconds for one command, sent to its completion read.
  double round_trip(const std::string& command) {
    const std::string tag = "q" + std::to_string(++sent_);
    auto t0 = Clock::now();
    imap_.send(tag + " " + command + "\r\n");
    imap_.until(tag);
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

private:
  bench::RawImap imap_;
  int sent_ = 0;
};

// Our session and the raw client, each with its own logged-in connection, take turns command by
// command (the one that goes first swaps every round), so a change in the machine's load touches
// both alike.
void bench_dovecot() {
  peers::Dovecot server;
  const auto& alice = server.user(0);
  for (int i = 1; i <= 50; ++i) server.deliver(alice.name, header_fields(i) + std::string(2000, 'x') + "\r\n");
  const std::string items = "(UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])";
  const std::string command = "UID FETCH 1:* " + items;
  const int rounds = 400;
  std::vector<double> ours, raw;
  std::size_t got = 0;
  RawClient client(server.imap_port, alice.name, alice.password);
  if (!client.ok()) {
    std::printf("dovecot: not measured (the raw client could not connect)\n");
    return;
  }
  asio::io_context io;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        imap::ConnectOptions opts;
        auto c = co_await imap::connect("127.0.0.1", server.imap_port, imap::Security::None, opts);
        if (!c) co_return;
        auto l = co_await c->session.login(alice.name, alice.password);
        if (!l) co_return;
        co_await c->session.select("INBOX");
        auto all = *imap::SequenceSet::parse("1:*");
        co_await c->session.uid_fetch(all, items);  // warm-up
        client.round_trip(command);
        for (int i = 0; i < rounds; ++i) {
          // The raw client blocks this thread, which has nothing else to run meanwhile.
          if (i % 2 == 1) raw.push_back(client.round_trip(command));
          auto t0 = Clock::now();
          auto r = co_await c->session.uid_fetch(all, items);
          ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
          if (r) got = r->size();
          if (i % 2 == 0) raw.push_back(client.round_trip(command));
        }
        co_await c->session.logout();
      },
      asio::detached);
  io.run();
  if (ours.empty() || raw.empty()) {
    std::printf("dovecot: not measured (our session did not get through)\n");
    return;
  }
  auto o = spread_of(ours), w = spread_of(raw);
  std::printf("dovecot UID FETCH of %zu messages, warm, round trip to parsed result, %zu commands each, alternated:\n",
              got, ours.size());
  std::printf("  ours       median %.3f ms (quartiles %.3f-%.3f, min %.3f, max %.3f)\n", o.median * 1e3, o.q1 * 1e3,
              o.q3 * 1e3, o.min * 1e3, o.max * 1e3);
  std::printf("  raw socket median %.3f ms (quartiles %.3f-%.3f, min %.3f, max %.3f)\n", w.median * 1e3, w.q1 * 1e3,
              w.q3 * 1e3, w.min * 1e3, w.max * 1e3);
  std::printf("  ratio ours/raw (medians) %.2f\n", w.median > 0 ? o.median / w.median : 0.0);
}

}  // namespace

int main() {
  bench_parse();
  bench_hostile();
  bench_flood();
  try {
    bench_dovecot();
  } catch (const std::exception& e) {
    std::printf("dovecot: not measured (%s)\n", e.what());
  }
  return 0;
}
