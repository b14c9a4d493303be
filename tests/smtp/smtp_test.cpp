// The SMTP client against a real SMTP server on loopback (aiosmtpd): delivery in each security
// mode, the sign-in mechanisms and their order, and every way a send is refused with nothing
// delivered.
#include "platform/smtp/smtp.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "peers/smtp.hpp"
#include "platform/runtime/runtime.hpp"

namespace asio = boost::asio;
using platform::smtp::Envelope;
using platform::smtp::Error;
using platform::smtp::Options;
using platform::smtp::Security;

namespace {

// Checks the SMTP client's send and check calls by their result and by what the server recorded.
// Tests start from options() and envelope(), which describe a delivery that works, spoil one
// setting, and run the call through a helper that blocks until it ends. The server lives for the
// whole suite and its list of deliveries keeps growing, so tests compare its size before and after
// a call. This message holds lines starting with a dot and one that is a lone dot, which would end
// the data early if sent unescaped.
const std::string kMessage =
    "From: Alice <alice@example.org>\r\n"
    "To: bob@example.org\r\n"
    "Subject: Hello\r\n"
    "\r\n"
    "First line\r\n"
    ".A line that starts with a dot\r\n"
    ".\r\n"
    "Last line\r\n";

class Smtp : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new peers::SmtpServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The listener name picks the server port and thereby what the server offers, while security and
  // mechanisms say what the client asks for. The two are independent, so a test can pair them
  // wrongly on purpose.
  static Options options(const std::string& listener, Security security,
                         std::vector<std::string> mechanisms = {"PLAIN", "LOGIN"}) {
    Options o;
    o.host = "127.0.0.1";
    o.port = server_->port(listener);
    o.security = security;
    o.username = "alice";
    o.secret = "alice-secret";
    o.mechanisms = std::move(mechanisms);
    // The server's certificate is accepted on the strength of this root; tests that clear it
    // expect a certificate failure.
    o.extra_roots_pem = server_->ca_pem();
    o.timeout = std::chrono::seconds(10);
    return o;
  }

  static Envelope envelope(std::vector<std::string> to = {"bob@example.org"}) {
    return Envelope{"alice@example.org", std::move(to)};
  }

  // Starts the coroutine on the shared runtime and blocks the test thread on the future. The
  // runtime has to make progress on another thread, or get() would never return. Expected failures
  // come back in the result, while an exception from the coroutine would be rethrown here.
  static std::expected<void, Error> check(Options o) {
    auto& rt = platform::runtime::Runtime::shared();
    return asio::co_spawn(rt.executor(), platform::smtp::check(std::move(o)), asio::use_future).get();
  }

  // Works like check(). The arguments are taken by value and moved on, so the rows of a table can
  // be reused after the call.
  static std::expected<void, Error> send(Options o, Envelope e = envelope(), std::string message = kMessage) {
    auto& rt = platform::runtime::Runtime::shared();
    return asio::co_spawn(rt.executor(), platform::smtp::send(std::move(o), std::move(e), std::move(message)),
                          asio::use_future)
        .get();
  }

  static peers::SmtpServer* server_;
};

peers::SmtpServer* Smtp::server_ = nullptr;

// The mechanisms are the client's list in order of preference; expected_mechanism is the one the
// server should record.
struct Delivery {
  const char* name;
  const char* listener;
  Security security;
  std::vector<std::string> mechanisms;
  std::string username, secret;
  const char* expected_mechanism;
};

}  // namespace

TEST_F(Smtp, DeliversInEveryModeWithTheFirstOfferedMechanism) {
  // The login_only row shows the choice: PLAIN comes first in the client's list but is not offered
  // there, so LOGIN is used. The XOAUTH2 row sends a token as its secret instead of the password.
  const Delivery rows[] = {
      {"implicit TLS", "tls", Security::Tls, {"PLAIN", "LOGIN"}, "alice", "alice-secret", "PLAIN"},
      {"STARTTLS", "starttls", Security::StartTls, {"PLAIN", "LOGIN"}, "alice", "alice-secret", "PLAIN"},
      {"no TLS", "plain", Security::None, {"PLAIN", "LOGIN"}, "alice", "alice-secret", "PLAIN"},
      {"only LOGIN offered", "login_only", Security::Tls, {"PLAIN", "LOGIN"}, "alice", "alice-secret", "LOGIN"},
      {"XOAUTH2", "tls", Security::Tls, {"XOAUTH2"}, "alice", "token-alice", "XOAUTH2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto before = server_->delivered().size();
    auto o = options(row.listener, row.security, row.mechanisms);
    o.username = row.username;
    o.secret = row.secret;
    auto sent = send(o, envelope({"bob@example.org", "carol@example.org"}));
    ASSERT_TRUE(sent) << sent.error().message;
    auto all = server_->delivered();
    // Two recipients still make one delivery. The assertion also guards back() below, which would
    // otherwise look at an earlier row's mail.
    ASSERT_EQ(all.size(), before + 1);
    const auto& mail = all.back();
    EXPECT_EQ(mail.listener, row.listener);
    EXPECT_EQ(mail.mechanism, row.expected_mechanism);
    EXPECT_EQ(mail.user, "alice");
    EXPECT_EQ(mail.from, "alice@example.org");
    // Recipients come from the envelope alone: carol is listed here although the To header names
    // just bob.
    EXPECT_EQ(mail.to, (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
    // Dot-stuffing is undone by the server: the bytes arrive exactly as built.
    EXPECT_EQ(mail.bytes, kMessage);
  }
}

// RFC 5321 paths may quote their local part, and a quoted local part may hold spaces.
TEST_F(Smtp, QuotedLocalPartsAreDelivered) {
  // In the second address the backslash escapes the inner quote, so the space after it is still
  // inside the quotes. In the third, the first @ belongs to the local part and does not start the
  // domain.
  const std::string rows[] = {
      "\"john doe\"@example.org",
      "\"a\\\" b\"@example.org",
      "\"a@b\"@example.org",
  };
  for (const auto& to : rows) {
    SCOPED_TRACE(to);
    auto before = server_->delivered().size();
    auto sent = send(options("tls", Security::Tls), envelope({"bob@example.org", to}));
    ASSERT_TRUE(sent) << sent.error().message;
    auto all = server_->delivered();
    ASSERT_EQ(all.size(), before + 1);
    // The address must arrive with its quotes and backslash untouched, next to the ordinary one.
    EXPECT_EQ(all.back().to, (std::vector<std::string>{"bob@example.org", to}));
  }
}

TEST_F(Smtp, RefusalsDeliverNothing) {
  struct Row {
    const char* name;
    Options options;
    Envelope envelope;
    Error::Kind kind;
    const char* says;
  };
  auto wrong_password = options("tls", Security::Tls);
  wrong_password.secret = "nope";
  auto wrong_token = options("tls", Security::Tls, {"XOAUTH2"});
  wrong_token.secret = "token-mallory";
  auto untrusted = options("tls", Security::Tls);
  // Without the extra root nothing vouches for the server's certificate, so the connection fails
  // before any sign-in.
  untrusted.extra_roots_pem.clear();
  // In the recipient row bob alone would be accepted, yet one refused address fails the whole send
  // and bob gets nothing either.
  const Row rows[] = {
      {"wrong password", wrong_password, envelope(), Error::Kind::Auth, "535"},
      {"wrong token", wrong_token, envelope(), Error::Kind::Auth, "535"},
      {"STARTTLS required but not offered", options("plain", Security::StartTls), envelope(), Error::Kind::Connect,
       "STARTTLS"},
      {"no allowed mechanism offered", options("cram_only", Security::Tls), envelope(), Error::Kind::Auth,
       "no sign-in method"},
      {"no AUTH offered at all", options("noauth", Security::Tls), envelope(), Error::Kind::Auth, "no sign-in method"},
      {"recipient refused", options("tls", Security::Tls), envelope({"bob@example.org", "reject@example.org"}),
       Error::Kind::Refused, "550"},
      {"message refused after its data", options("tls", Security::Tls),
       envelope({"bob@example.org", "refuse-data@example.org"}), Error::Kind::Refused, "554"},
      {"certificate from an unknown CA", untrusted, envelope(), Error::Kind::Connect, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto before = server_->delivered().size();
    auto sent = send(row.options, row.envelope);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, row.kind) << sent.error().message;
    // An empty text is found in every string, so the certificate row is judged by its kind alone.
    EXPECT_NE(sent.error().message.find(row.says), std::string::npos) << sent.error().message;
    EXPECT_EQ(sent.error().message.find("alice-secret"), std::string::npos);
    EXPECT_EQ(server_->delivered().size(), before);
  }
}

TEST_F(Smtp, UnusableInputIsRefusedBeforeConnecting) {
  struct Row {
    const char* name;
    std::string host, from, to, username, secret, mechanism;
  };
  using namespace std::string_literals;
  // The s suffix keeps the bytes after an embedded NUL; a plain literal would be cut there and the
  // row would test an ordinary value. The sender row shows why line breaks matter: its CRLF would
  // end the sender's command and begin a second RCPT.
  const Row rows[] = {
      {"host with a space", "smtp example.org", "a@x.org", "b@x.org", "a", "pw", "PLAIN"},
      {"host with NUL", "smtp.example.org\0evil"s, "a@x.org", "b@x.org", "a", "pw", "PLAIN"},
      {"host with a line break", "smtp.example.org\r\nX", "a@x.org", "b@x.org", "a", "pw", "PLAIN"},
      {"sender with CRLF", "127.0.0.1", "a@x.org>\r\nRCPT TO:<c@x.org", "b@x.org", "a", "pw", "PLAIN"},
      {"recipient with angle bracket", "127.0.0.1", "a@x.org", "b@x.org> SIZE=1", "a", "pw", "PLAIN"},
      {"empty recipient", "127.0.0.1", "a@x.org", "", "a", "pw", "PLAIN"},
      {"recipient with a space outside quotes", "127.0.0.1", "a@x.org", "b c@x.org", "a", "pw", "PLAIN"},
      {"recipient with a space after an unclosed quote", "127.0.0.1", "a@x.org", "\"b c@x.org", "a", "pw", "PLAIN"},
      {"recipient with a line break in quotes", "127.0.0.1", "a@x.org", "\"b\r\nc\"@x.org", "a", "pw", "PLAIN"},
      {"secret with NUL", "127.0.0.1", "a@x.org", "b@x.org", "a", "pw\0more"s, "PLAIN"},
      {"unknown mechanism", "127.0.0.1", "a@x.org", "b@x.org", "a", "pw", "CRAM-MD5"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Options o;
    o.host = row.host;
    o.port = 1;  // nothing listens there; a connection attempt would fail differently
    o.security = Security::Tls;
    o.username = row.username;
    o.secret = row.secret;
    o.mechanisms = {row.mechanism};
    auto sent = send(o, Envelope{row.from, {row.to}});
    ASSERT_FALSE(sent);
    // Setup is what tells these rows apart from a failed connection, which is reported as Connect.
    EXPECT_EQ(sent.error().kind, Error::Kind::Setup) << sent.error().message;
  }
  // Here the server is reachable and the settings are good, so the empty recipient list is the
  // sole reason for the refusal. It is a different case from a list holding one empty address.
  auto none = send(options("tls", Security::Tls), Envelope{"a@x.org", {}});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, Error::Kind::Setup);
}

TEST_F(Smtp, ARefusedConnectionIsAConnectError) {
  Options o = options("tls", Security::Tls);
  // Everything else is valid, so the call gets past the input checks and fails on the connection
  // itself.
  o.port = 1;
  auto sent = send(o);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Error::Kind::Connect) << sent.error().message;
}

// The check of an outgoing server goes as far as the sign-in and delivers nothing, whatever the
// outcome; each failure tells what it came from.
TEST_F(Smtp, CheckSignsInWithoutSending) {
  struct Row {
    const char* name;
    Options options;
    // When ok is true the loop never reads kind, cause or reply, so those rows carry Other and an
    // empty text as filler.
    bool ok;
    Error::Kind kind;
    Error::Cause cause;
    const char* reply;  // the start of the server's refusal line, when it sent one
  };
  auto wrong_password = options("tls", Security::Tls);
  wrong_password.secret = "nope";
  // The name and password are the ones other listeners accept, but this listener answers them with
  // 535.
  auto other_password = options("other_passwords", Security::Tls);
  auto closed = options("tls", Security::Tls);
  closed.port = 1;
  auto untrusted = options("tls", Security::Tls);
  untrusted.extra_roots_pem.clear();
  // Plain text spoken to a port that waits for a TLS handshake: neither side speaks first.
  auto silent = options("tls", Security::None);
  // The server waits for a handshake and the client for a greeting, so just the timeout ends this
  // row. Two seconds instead of ten keeps the test short.
  silent.timeout = std::chrono::seconds(2);
  // A TLS client on the STARTTLS port meets a server that starts in plain text, so the cause is
  // Tls. The opposite mismatch, STARTTLS asked of a server without it, has its own cause,
  // NoStartTls.
  const Row rows[] = {
      {"implicit TLS", options("tls", Security::Tls), true, Error::Kind::Other, Error::Cause::Other, ""},
      {"STARTTLS", options("starttls", Security::StartTls), true, Error::Kind::Other, Error::Cause::Other, ""},
      {"no TLS", options("plain", Security::None), true, Error::Kind::Other, Error::Cause::Other, ""},
      {"LOGIN only", options("login_only", Security::Tls), true, Error::Kind::Other, Error::Cause::Other, ""},
      {"wrong password", wrong_password, false, Error::Kind::Auth, Error::Cause::Other, "535"},
      {"the server's own passwords", other_password, false, Error::Kind::Auth, Error::Cause::Other, "535"},
      {"no AUTH offered", options("noauth", Security::Tls), false, Error::Kind::Auth, Error::Cause::Other, ""},
      {"no usable mechanism", options("cram_only", Security::Tls), false, Error::Kind::Auth, Error::Cause::Other, ""},
      {"closed port", closed, false, Error::Kind::Connect, Error::Cause::Unreachable, ""},
      {"TLS to a STARTTLS port", options("starttls", Security::Tls), false, Error::Kind::Connect, Error::Cause::Tls,
       ""},
      {"STARTTLS not offered", options("plain", Security::StartTls), false, Error::Kind::Connect,
       Error::Cause::NoStartTls, ""},
      {"certificate from an unknown CA", untrusted, false, Error::Kind::Connect, Error::Cause::Certificate, ""},
      {"no TLS to an implicit-TLS port", silent, false, Error::Kind::Timeout, Error::Cause::Other, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto before = server_->delivered().size();
    auto checked = check(row.options);
    // Placed before the branch on ok so that successful checks are also held to delivering
    // nothing.
    EXPECT_EQ(server_->delivered().size(), before);
    if (row.ok) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, row.kind) << checked.error().message;
    EXPECT_EQ(checked.error().cause, row.cause) << checked.error().message;
    EXPECT_TRUE(checked.error().reply.starts_with(row.reply)) << checked.error().reply;
    // starts_with accepts any reply when the expected text is empty, so rows without a server
    // refusal need this separate test that reply is empty.
    if (!*row.reply) {
      EXPECT_EQ(checked.error().reply, "") << checked.error().message;
    }
    // Uses the secret of the row itself, so for the wrong password it looks for "nope".
    EXPECT_EQ(checked.error().message.find(row.options.secret), std::string::npos);
  }
}

TEST_F(Smtp, CheckRefusesUnusableSettingsBeforeConnecting) {
  // Each variant spoils one field of otherwise working options, so Setup can only come from that
  // field.
  auto no_host = options("tls", Security::Tls);
  no_host.host = "";
  auto no_port = options("tls", Security::Tls);
  no_port.port = 0;
  auto nul = options("tls", Security::Tls);
  // The explicit length of 7 counts the NUL and the four letters after it; without it the string
  // would end at "pw".
  nul.secret = std::string("pw\0more", 7);
  for (const auto& o : {no_host, no_port, nul}) {
    auto checked = check(o);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, Error::Kind::Setup) << checked.error().message;
  }
}
