/*
 * Runs the TLS client against a loopback server that shares one io_context with it, and checks the
 * root bundles, the host name rules and a process exit while threads still make contexts. The
 * connection cases go through connect_once, which lets a server and a client coroutine run to
 * their end and returns what the client saw. Test roots are kept by the TLS module between calls,
 * not by a test, so the tests that add one clear them before and after.
 */
#include "platform/tls/tls.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "peers/test_ca.hpp"

namespace asio = boost::asio;
namespace tls = platform::tls;
using asio::ip::tcp;

namespace {

// One loopback TLS server that presents the test CA's localhost certificate, greets with
// "hello", and a client that connects to it verifying `host`.
struct Outcome {
  bool ok = false;
  tls::Error error;
  std::string greeting;
};

// Both coroutines capture this function's locals by reference. That holds because io.run() returns
// only when neither has work left, before the locals go.
Outcome connect_once(const peers::TestCa& ca, const std::string& host) {
  asio::io_context io;
  asio::ssl::context server_ctx(asio::ssl::context::tls_server);
  server_ctx.use_certificate_chain_file(ca.server_pem.string());
  server_ctx.use_private_key_file(ca.server_key.string(), asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which is read back for the client.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto port = acceptor.local_endpoint().port();

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        asio::ssl::stream<tcp::socket> s(std::move(sock), server_ctx);
        auto [hec] = co_await s.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        // Ends the server side in the cases where the client refuses the certificate or gives up
        // before the handshake.
        if (hec) co_return;
        co_await asio::async_write(s, asio::buffer(std::string_view("hello")), asio::as_tuple(asio::use_awaitable));
        // The client reads its five bytes and drops the connection, so this may end in an error;
        // as_tuple returns it as a value instead of throwing.
        co_await s.async_shutdown(asio::as_tuple(asio::use_awaitable));
      },
      asio::detached);

  Outcome out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        tcp::socket sock(io);
        co_await sock.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                    asio::as_tuple(asio::use_awaitable));
        auto r = co_await tls::handshake(std::move(sock), host);
        if (!r) {
          out.error = r.error();
          co_return;
        }
        out.ok = true;
        char buf[5];
        // async_read waits for all five bytes or an error, and n keeps a short greeting short.
        auto [ec, n] = co_await asio::async_read(*r, asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        out.greeting.assign(buf, n);
      },
      asio::detached);
  io.run();
  return out;
}

TEST(Tls, BuiltInRootsAreCompiledIn) {
  EXPECT_GT(tls::builtin_root_count(), 100u);
  auto pem = tls::builtin_roots_pem();
  // 27 is the length of the PEM header line.
  EXPECT_EQ(pem.substr(0, 27), "-----BEGIN CERTIFICATE-----");
  X509_STORE* store = X509_STORE_new();
  ASSERT_TRUE(tls::load_roots(store));
  X509_STORE_free(store);
}

TEST(Tls, VerificationByRootAndName) {
  auto ca = peers::make_test_ca();
  struct Case {
    const char* host;
    bool trust_test_root;
    bool ok;
    tls::Error::Kind kind;
  } cases[] = {
      {"localhost", true, true, {}},
      {"127.0.0.1", true, true, {}},
      {"localhost.", true, true, {}},
      {"wrong.example", true, false, tls::Error::Kind::Handshake},  // name not in the certificate
      {"127.0.0.2", true, false, tls::Error::Kind::Handshake},      // address not in the certificate
      {"localhost", false, false, tls::Error::Kind::Handshake},     // root not trusted
      {"bad name!", true, false, tls::Error::Kind::InvalidName},
      {"", true, false, tls::Error::Kind::InvalidName},
  };
  for (const auto& c : cases) {
    // Without this, the root added for an earlier case would still be there when the "root not
    // trusted" case runs.
    tls::clear_test_roots();
    if (c.trust_test_root) {
      ASSERT_TRUE(tls::add_test_root(ca->ca_text()));
    }
    auto out = connect_once(*ca, c.host);
    EXPECT_EQ(out.ok, c.ok) << c.host << " trusted=" << c.trust_test_root << ": " << out.error.text;
    if (c.ok) {
      EXPECT_EQ(out.greeting, "hello") << c.host;
    } else {
      EXPECT_EQ(out.error.kind, c.kind) << c.host << ": " << out.error.text;
    }
  }
  tls::clear_test_roots();
}

TEST(Tls, TestRootsJoinTheSharedBundleOnlyThroughTheApi) {
  auto ca = peers::make_test_ca();
  tls::clear_test_roots();
  // With no test root added, the shared bundle is the built-in one, byte for byte.
  EXPECT_EQ(tls::trusted_roots_pem(), tls::builtin_roots_pem());
  EXPECT_FALSE(tls::add_test_root("not a certificate"));
  ASSERT_TRUE(tls::add_test_root(ca->ca_text()));
  EXPECT_NE(tls::trusted_roots_pem().find(ca->ca_text()), std::string::npos);
  tls::clear_test_roots();
}

TEST(Tls, ServerNames) {
  for (const char* ok : {"imap.example.com", "localhost", "127.0.0.1", "::1", "a-b.c_d.example", "example.com."}) {
    EXPECT_TRUE(tls::valid_server_name(ok)) << ok;
  }
  for (const char* bad : {"", "-a.example", "a-.example", "a..b", "a b", "a/b", "exa\nmple.com", ".", "[::1]"}) {
    EXPECT_FALSE(tls::valid_server_name(bad)) << bad;
  }
}

}  // namespace

namespace {
// Static, so the detached threads can still write to it while the process exits.
std::atomic<bool> g_making{false};
}  // namespace

// The run time's threads are never joined: one may still be closing a connection, and so freeing
// OpenSSL objects, while the process exits. OpenSSL's state must outlive that exit rather than be
// freed by an exit handler under the thread (a crash on quit, seen in a Graph test's teardown).
TEST(Tls, AThreadStillUsingOpenSslWhileTheProcessExitsEndsCleanly) {
  // This style starts the test program afresh for the child, instead of only forking a process
  // that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 4; ++i)
          std::thread([] {
            for (;;) {
              auto context = tls::make_client_context();
              g_making = true;
            }
          }).detach();
        while (!g_making) std::this_thread::yield();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
