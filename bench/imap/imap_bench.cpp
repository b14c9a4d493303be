// IMAP client figures, printed (never checked):
//  1. parse throughput of a recorded-style FETCH answer for 1,000 messages (BODYSTRUCTURE and
//     header fields), in MB/s and messages/s;
//  2. one warm UID FETCH of 50 messages against a local dovecot, round trip to parsed result,
//     beside the same command sent by a minimal blocking socket client; the ratio is the figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "peers/dovecot.hpp"
#include "platform/imap/connect.hpp"
#include "platform/imap/parser.hpp"

namespace asio = boost::asio;
namespace imap = platform::imap;
namespace parse = platform::imap::parse;
using Clock = std::chrono::steady_clock;

namespace {

std::string header_fields(int i) {
  return "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\nFrom: \"Sender " + std::to_string(i) +
         "\" <sender" + std::to_string(i) + "@example.com>\r\nTo: alice@example.com\r\nSubject: Message number " +
         std::to_string(i) + " about the quarterly figures\r\nMessage-ID: <m" + std::to_string(i) +
         "@example.com>\r\nList-Unsubscribe: <https://example.com/u/" + std::to_string(i) + ">\r\n\r\n";
}

std::string recorded_fetch(int messages) {
  std::string out;
  for (int i = 1; i <= messages; ++i) {
    std::string h = header_fields(i);
    out += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) +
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

void bench_parse() {
  const int messages = 1000;
  std::string data = recorded_fetch(messages);
  const int rounds = 50;
  std::size_t parsed = 0;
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
  double mb = static_cast<double>(data.size()) * rounds / 1e6;
  std::printf("parse: %d-message FETCH answer (%.2f MB) x %d: %.1f MB/s, %.0f messages/s (%zu parsed)\n", messages,
              data.size() / 1e6, rounds, mb / secs, parsed / secs, parsed);
}

// The same UID FETCH over a blocking socket: send the line, read until the tagged completion.
double raw_fetch(unsigned short port, const std::string& user, const std::string& pass, const std::string& command,
                 int rounds) {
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
  send("r2 SELECT \"INBOX\"\r\n");
  until("r2");
  send("r3 " + command + "\r\n");  // warm-up
  until("r3");
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    std::string tag = "q" + std::to_string(i);
    send(tag + " " + command + "\r\n");
    until(tag);
  }
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  close(fd);
  return secs / rounds;
}

void bench_dovecot() {
  peers::Dovecot server;
  const auto& alice = server.user(0);
  for (int i = 1; i <= 50; ++i)
    server.deliver(alice.name, header_fields(i) + std::string(2000, 'x') + "\r\n");
  const std::string items = "(UID FLAGS INTERNALDATE BODYSTRUCTURE BODY.PEEK[HEADER])";
  const std::string command = "UID FETCH 1:* " + items;
  const int rounds = 200;
  double ours = -1;
  std::size_t got = 0;
  asio::io_context io;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    imap::ConnectOptions opts;
    auto c = co_await imap::connect("127.0.0.1", server.imap_port, imap::Security::None, opts);
    if (!c) co_return;
    auto l = co_await c->session.login(alice.name, alice.password);
    if (!l) co_return;
    co_await c->session.select("INBOX");
    auto all = *imap::SequenceSet::parse("1:*");
    co_await c->session.uid_fetch(all, items);  // warm-up
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      auto r = co_await c->session.uid_fetch(all, items);
      if (r) got = r->size();
    }
    ours = std::chrono::duration<double>(Clock::now() - t0).count() / rounds;
    co_await c->session.logout();
  }, asio::detached);
  io.run();
  double raw = raw_fetch(server.imap_port, alice.name, alice.password, command, rounds);
  std::printf("dovecot UID FETCH of %zu messages, warm, round trip to parsed result: ours %.3f ms, raw socket %.3f ms, "
              "ratio ours/raw %.2f\n",
              got, ours * 1e3, raw * 1e3, raw > 0 ? ours / raw : 0.0);
}

}  // namespace

int main() {
  bench_parse();
  try {
    bench_dovecot();
  } catch (const std::exception& e) {
    std::printf("dovecot: not measured (%s)\n", e.what());
  }
  return 0;
}
