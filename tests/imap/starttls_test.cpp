// STARTTLS: bytes a server (or a man in the middle) puts after the OK, before the handshake, must
// never be read as if they had come over TLS.
#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "imap/fake_server.hpp"
#include "peers/test_ca.hpp"
#include "platform/imap/connect.hpp"
#include "platform/tls/tls.hpp"

namespace asio = boost::asio;
namespace imap = platform::imap;
namespace tls = platform::tls;
using asio::ip::tcp;

namespace {

// Connects a real client to a server coroutine over loopback, or runs a session against a script,
// to check how the connection code treats forged plaintext, a refusal, an early hang-up and
// addresses it can't use. In the socket tests the coroutines are spawned first and io.run() then
// drives them on this one thread until no work is left. The locals they capture by reference must
// therefore outlive that call, and results are read after it. Exceptions in a detached coroutine
// are dropped, so the flags checked and done prove that the client got to its end.
TEST(ImapStarttls, InjectedBytesAfterTheOkAreDiscarded) {
  auto ca = peers::make_test_ca();
  // The roots are set through free functions and not per connection, so they would outlive this
  // test; hence the clearing before and after.
  tls::clear_test_roots();
  ASSERT_TRUE(tls::add_test_root(ca->ca_text()));
  asio::io_context io;
  asio::ssl::context server_ctx(asio::ssl::context::tls_server);
  server_ctx.use_certificate_chain_file(ca->server_pem.string());
  server_ctx.use_private_key_file(ca->server_key.string(), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, read back below. The acceptor listens from here on,
  // so the client may connect even before async_accept runs.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  std::string after_tls;  // what the server read over TLS

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        std::string greeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n";
        co_await asio::async_write(sock, asio::buffer(greeting), asio::as_tuple(asio::use_awaitable));
        char cmd[14];  // "a1 STARTTLS\r\n"
        // Completes with exactly 13 bytes or an error, so it doesn't matter how the command is
        // split on the way. The buffer has no terminator, hence the explicit length in the
        // comparison.
        co_await asio::async_read(sock, asio::buffer(cmd, 13), asio::as_tuple(asio::use_awaitable));
        EXPECT_EQ(std::string_view(cmd, 13), "a1 STARTTLS\r\n");
        // the completion and forged data in one segment
        std::string forged = "a1 OK Begin TLS negotiation now\r\n* 99 EXISTS\r\n* CAPABILITY IMAP4rev1 FORGED\r\n";
        // The client can receive the two forged lines in the same read as the OK. If they stayed
        // in its buffer across the handshake, they would show up below as the FORGED capability
        // and an Exists entry.
        co_await asio::async_write(sock, asio::buffer(forged), asio::as_tuple(asio::use_awaitable));
        // The stream takes over the socket, so sock must not be used after this.
        asio::ssl::stream<tcp::socket> s(std::move(sock), server_ctx);
        auto [hec] = co_await s.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        EXPECT_FALSE(hec) << hec.message();
        if (hec) co_return;
        char buf[64];
        auto [rec, n] = co_await s.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        after_tls.assign(buf, n);
        std::string answer = "* CAPABILITY IMAP4rev1 IDLE\r\na1 OK done\r\n";
        co_await asio::async_write(s, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
        co_await s.async_shutdown(asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);

  bool checked = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto c = co_await imap::connect("localhost", port, imap::Security::Starttls, {});
        // The ASSERT macros contain a plain return, which a coroutine doesn't allow; so EXPECT is
        // followed by an if that guards the access.
        EXPECT_TRUE(c) << (c ? "" : c.error().text);
        if (!c) co_return;
        auto caps = co_await c->session.capability();
        EXPECT_TRUE(caps);
        EXPECT_TRUE(c->session.has_capability("IDLE"));
        EXPECT_FALSE(c->session.has_capability("FORGED"));
        // Only Exists matters here, as that is what the line * 99 EXISTS would have become.
        for (const auto& u : c->session.take_unsolicited()) EXPECT_FALSE(std::holds_alternative<imap::Exists>(u));
        checked = true;
        c->session.close();
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(checked);
  // The tag is a1 again, not a2: the client numbers its commands afresh after the handshake. The
  // exact match also shows that nothing came before this command.
  EXPECT_EQ(after_tls, "a1 CAPABILITY\r\n");
  tls::clear_test_roots();
}

TEST(ImapStarttls, RefusedStarttlsIsAnImapError) {
  std::vector<fake::Step> steps = {
      fake::S("* OK ready\r\n"),
      fake::C("a1 STARTTLS\r\n"),
      fake::S("a1 BAD TLS support isn't enabled.\r\n"),
  };
  // The script ends with the BAD line, so starttls has to give up on the tagged answer without
  // trying a handshake.
  fake::run(steps, [&](imap::Session& s) -> asio::awaitable<void> {
    co_await s.read_greeting();
    auto r = co_await s.starttls();
    EXPECT_FALSE(r);
    if (!r) {
      EXPECT_EQ(r.error().kind, imap::ErrorKind::Bad);
    }
  });
}

// A server that hangs up at once: how each kind of connection reports it.
TEST(ImapConnect, ServerThatClosesRightAway) {
  struct Case {
    imap::Security security;
    imap::ConnectError::Stage stage;
    imap::ErrorKind kind;
    // Null means that just the stage is compared and kind is ignored, as in the Tls row, where the
    // failure belongs to the handshake and not to an IMAP exchange.
    const char* text;
  } cases[] = {
      {imap::Security::None, imap::ConnectError::Stage::Greeting, imap::ErrorKind::Io,
       "The mail server closed the connection"},
      {imap::Security::Starttls, imap::ConnectError::Stage::Greeting, imap::ErrorKind::ConnectionLost,
       "the server closed the connection before its greeting"},
      {imap::Security::Tls, imap::ConnectError::Stage::Tls, {}, nullptr},
  };
  for (const auto& c : cases) {
    // A context that has run out of work stays stopped until restarted, so each case gets its own.
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto port = acceptor.local_endpoint().port();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
          // No byte is sent before the close. The None and Starttls clients are then still waiting
          // for the greeting, while the Tls client is in its handshake, which explains the
          // different stages.
          sock.close();
        },
        asio::detached);
    auto broken = std::make_shared<std::atomic<bool>>(false);
    bool done = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          imap::ConnectOptions opts{std::chrono::seconds(60), broken};
          auto r = co_await imap::connect("127.0.0.1", port, c.security, opts);
          EXPECT_FALSE(r);
          if (!r) {
            EXPECT_EQ(r.error().stage, c.stage);
            if (c.text) {
              EXPECT_TRUE(r.error().imap.has_value());
              if (r.error().imap) {
                EXPECT_EQ(r.error().imap->kind, c.kind);
                EXPECT_EQ(r.error().imap->text, c.text);
              }
            }
          }
          done = true;
        },
        asio::detached);
    io.run();
    EXPECT_TRUE(done);
  }
}

TEST(ImapConnect, RefusedConnectionsAndUnusableNames) {
  asio::io_context io;
  // Listening briefly yields a port number that was free a moment ago, so the connection is
  // refused rather than left waiting.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();
  acceptor.close();  // nothing listens there any more
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        imap::ConnectOptions opts;
        auto refused = co_await imap::connect("127.0.0.1", port, imap::Security::None, opts);
        EXPECT_TRUE(!refused && refused.error().stage == imap::ConnectError::Stage::Connect);
        // The port is still closed, so getting InvalidName instead of Connect shows that the name
        // was turned down first.
        auto bad = co_await imap::connect("bad host name", port, imap::Security::Starttls, opts);
        EXPECT_TRUE(!bad && bad.error().stage == imap::ConnectError::Stage::InvalidName);
      },
      asio::detached);
  io.run();
}

}  // namespace
