#pragma once
// One logged-in IMAP connection for an account: resolve and connect, TLS at once, STARTTLS or
// none, the greeting, then LOGIN with a password or AUTHENTICATE XOAUTH2 with a Google token.
//
//   auto c = co_await imap::connect(provider, std::chrono::seconds(60), std::nullopt);
//   if (!c) co_return core::fail(c.error());           // display text: c.error().to_string()
//   platform::imap::Session& s = c->session;          // c->broken turns true once it is dead
//
// Every connection runs over an ImapStream, which turns a silent server ("The mail server stopped
// responding") or a hang-up ("The mail server closed the connection") into an I/O error and marks
// the connection broken. A rejected login becomes a sentence that tells the user what to do.
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "core/error.hpp"
#include "platform/imap/error.hpp"
#include "platform/imap/session.hpp"
#include "platform/imap/stream.hpp"
#include "providers/provider.hpp"

namespace imap {

using platform::imap::BrokenFlag;
using platform::imap::Duration;

template <typename T>
using Task = boost::asio::awaitable<core::Result<T>>;

// The byte stream under every IMAP session of the program: the plain or TLS stream with the
// read-inactivity limit (none: reads wait for ever, as the watcher's IDLE needs) and the shared
// broken flag. Writes fall under the same inactivity limit; close passes straight through.
class ImapStream final : public platform::imap::ByteStream {
public:
  ImapStream(std::unique_ptr<platform::imap::ByteStream> inner, std::optional<Duration> read_limit, BrokenFlag broken);

  boost::asio::any_io_executor get_executor() override { return limited_->get_executor(); }
  boost::asio::awaitable<std::pair<boost::system::error_code, std::size_t>> read_some(std::span<char> buf) override {
    return limited_->read_some(buf);
  }
  boost::asio::awaitable<boost::system::error_code> write_all(std::string_view data) override {
    return limited_->write_all(data);
  }
  void close() override { limited_->close(); }
  void shut_down() override { limited_->shut_down(); }

  const BrokenFlag& broken() const { return broken_; }
  std::optional<Duration> read_limit() const { return read_limit_; }

private:
  std::unique_ptr<platform::imap::ByteStream> limited_;
  std::optional<Duration> read_limit_;
  BrokenFlag broken_;
};

// A logged-in session and the broken flag of its stream, kept beside it so the owner can see a
// dead connection without touching the session.
struct Connection {
  platform::imap::Session session;
  BrokenFlag broken;
};

// The IMAP client's error as an AppError::Imap ("IMAP error: io: ...").
core::AppError to_app_error(const platform::imap::Error& e);

// Connects and logs in under the provider's overall limit (30 s, resolution to login, token
// fetch included): "Couldn't reach {host}: the server didn't respond" when it passes. `password`
// is used for LOGIN in place of the stored one (an account being added or edited).
Task<Connection> connect(const providers::ImapProvider& provider, std::optional<Duration> read_limit,
                         std::optional<std::string> password);

// The steps of connect without the overall limit; the stream marks `broken`.
Task<platform::imap::Session> connect_and_login(const providers::ImapProvider& provider,
                                                std::optional<Duration> read_limit, std::optional<std::string> password,
                                                BrokenFlag broken);

// TLS over a connected socket, verified against the built-in roots for `host` (a DNS name or an
// IP address, else "invalid dns name"); handshake failures are AppError::Io.
Task<std::unique_ptr<platform::imap::ByteStream>> tls_connect(const std::string& host,
                                                              boost::asio::ip::tcp::socket tcp);

// A failed LOGIN or AUTHENTICATE as AppError::Auth: a rejected login (AUTHENTICATIONFAILED or
// "invalid credentials") becomes the sentence for the account's kind, anything else keeps the
// client's text.
core::AppError auth_error_message(const providers::ImapProvider& provider, const platform::imap::Error& error);

// The host names of the account sites the rejection sentences send users to.
inline constexpr std::string_view kGoogleAccountSite = "myaccount.google.com";
inline constexpr std::string_view kAppleAccountSite = "account.apple.com";

// connect with the pool's read limit and the given password; the caller ends the session with
// LOGOUT.
Task<platform::imap::Session> test_login(const providers::ImapProvider& provider, std::optional<std::string> password);

}  // namespace imap
