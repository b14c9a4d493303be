#include "imap/connect.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "credentials/credentials.hpp"
#include "platform/encoding/text.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace imap {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::AppError;
using core::fail;
namespace pi = platform::imap;

ImapStream::ImapStream(std::unique_ptr<pi::ByteStream> inner, std::optional<Duration> read_limit, BrokenFlag broken)
    : limited_(pi::with_read_limit(std::move(inner), read_limit, broken)),
      read_limit_(read_limit),
      broken_(std::move(broken)) {}

AppError to_app_error(const pi::Error& e) {
  core::ImapKind kind = core::ImapKind::Io;
  switch (e.kind) {
    case pi::ErrorKind::Io: kind = core::ImapKind::Io; break;
    case pi::ErrorKind::Bad: kind = core::ImapKind::Bad; break;
    case pi::ErrorKind::No: kind = core::ImapKind::No; break;
    case pi::ErrorKind::ConnectionLost: kind = core::ImapKind::ConnectionLost; break;
    case pi::ErrorKind::Parse: kind = core::ImapKind::Parse; break;
    case pi::ErrorKind::Validation: kind = core::ImapKind::Validation; break;
    case pi::ErrorKind::Append: kind = core::ImapKind::Append; break;
  }
  return AppError::imap(kind, e.to_string());
}

namespace {

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

using platform::encoding::ascii_lower;

// The addresses of host, looked up on the calling thread (getaddrinfo cannot be cancelled).
core::Result<std::vector<tcp::endpoint>> resolve_now(const std::string& host, std::uint16_t port) {
  asio::io_context lookup;
  tcp::resolver resolver(lookup);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, std::to_string(port), ec);
  if (ec) return fail(AppError::io(ec.message()));
  std::vector<tcp::endpoint> out;
  for (const auto& entry : results) out.push_back(entry.endpoint());
  if (out.empty()) return fail(AppError::io("could not resolve to any address"));
  return out;
}

// Resolution and TCP connect: the addresses in the resolver's order, the first that connects
// wins, otherwise the last attempt's error. The lookup runs on the blocking pool where the
// overall connect limit can abandon it.
asio::awaitable<core::Result<tcp::socket>> open_tcp(const std::string& host, std::uint16_t port) {
  auto ex = co_await asio::this_coro::executor;
  auto lookup = platform::runtime::Runtime::shared().abandonable([host, port] { return resolve_now(host, port); });
  auto resolved = co_await std::move(lookup);
  if (!resolved) co_return fail(AppError::io(resolved.error()));
  if (!*resolved) co_return fail(resolved->error());
  boost::system::error_code last;
  for (const auto& endpoint : **resolved) {
    tcp::socket sock(ex);
    auto [cec] = co_await sock.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
    if (!cec) {
      boost::system::error_code ignored;
      (void)sock.set_option(tcp::no_delay(true), ignored);
      co_return std::move(sock);
    }
    last = cec;
    if (cec == asio::error::operation_aborted) break;
  }
  co_return fail(AppError::io(last.message()));
}

// The greeting read: any status is accepted; a hang-up before it is "no IMAP greeting" (on the
// plain connection STARTTLS starts from; an ImapStream reports the hang-up as an I/O error).
core::Result<void> judge_greeting(const pi::Result<pi::StatusResponse>& g) {
  if (g) return {};
  const auto& e = g.error();
  if (e.kind == pi::ErrorKind::ConnectionLost) return fail(AppError::message("no IMAP greeting"));
  if (e.kind == pi::ErrorKind::Io) return fail(AppError::io(e.text));
  return fail(to_app_error(e));
}

// On the blocking pool where the overall connect limit can abandon it: a keychain that waits
// (locked, or its service busy) must not hold the slot past the limit.
asio::awaitable<core::Result<std::string>> stored_password(const std::string& id) {
  // The job owns its copy of the id (it may outlive this task). The wait is built in a named
  // local before it is awaited: g++ 12 destroys a by-value capture inside co_await twice.
  auto read = platform::runtime::Runtime::shared().abandonable([key = id] { return credentials::load(key); });
  auto r = co_await std::move(read);
  if (!r) co_return fail(AppError::keychain(r.error()));
  co_return std::move(*r);
}

// The stored password, read ahead on its own task: the keychain needs nothing of the server, so it
// answers while the server greets (and while TLS is set up) instead of after.
using PasswordAhead = platform::runtime::UnboundedQueue<core::Result<std::string>>;

std::shared_ptr<PasswordAhead> read_password_ahead(const std::string& id) {
  auto ahead = std::make_shared<PasswordAhead>();
  auto read = [](std::shared_ptr<PasswordAhead> out, std::string key) -> platform::runtime::Task<void> {
    // Built in a named local before it is awaited (see stored_password).
    auto stored = stored_password(key);
    auto r = co_await std::move(stored);
    out->push(std::move(r));
  };
  platform::runtime::Runtime::shared().spawn(read(ahead, id));
  return ahead;
}

}  // namespace

Task<std::unique_ptr<pi::ByteStream>> tls_connect(const std::string& host, tcp::socket tcp_stream) {
  if (!platform::tls::valid_server_name(host)) co_return fail(AppError::message("invalid dns name"));
  auto s = co_await platform::tls::handshake(std::move(tcp_stream), host);
  if (!s) {
    if (s.error().kind == platform::tls::Error::Kind::InvalidName)
      co_return fail(AppError::message("invalid dns name"));
    co_return fail(AppError::io(s.error().text));
  }
  co_return pi::make_stream(std::move(*s));
}

AppError auth_error_message(const providers::ImapProvider& provider, const pi::Error& error) {
  std::string text =
      (error.kind == pi::ErrorKind::No || error.kind == pi::ErrorKind::Bad) ? error.text : error.to_string();
  bool rejected = ascii_upper(text).find("AUTHENTICATIONFAILED") != std::string::npos ||
                  ascii_lower(text).find("invalid credentials") != std::string::npos;
  if (!rejected) return AppError::auth(std::move(text));
  switch (provider.account.kind) {
    case core::ProviderKind::Gmail:
      if (provider.token_source) {
        return AppError::auth(
            "Gmail rejected the Google sign-in. On Google's consent screen, make sure the box for \"Read, compose, "
            "send, and permanently delete all your email from Gmail\" is checked, then try again. If you're on "
            "Google Workspace, your admin may need to allow IMAP or this app.");
      }
      return AppError::auth("Gmail rejected the password. Use a 16-letter app password from " +
                            std::string(kGoogleAccountSite) +
                            "/apppasswords (requires 2-Step Verification), not your regular Google password.");
    case core::ProviderKind::Icloud:
      return AppError::auth("iCloud rejected the password. Use an app-specific password from " +
                            std::string(kAppleAccountSite) +
                            ", not your Apple ID password, and your full iCloud email address.");
    default: return AppError::auth("The server rejected the username or password.");
  }
}

Task<pi::Session> connect_and_login(const providers::ImapProvider& provider, std::optional<Duration> read_limit,
                                    std::optional<std::string> password, BrokenFlag broken) {
  const auto& account = provider.account;
  if (!account.imap) co_return fail(AppError::message("IMAP server not configured"));
  const core::ServerConfig& server = *account.imap;

  auto tcp_stream = co_await open_tcp(server.host, server.port);
  if (!tcp_stream) co_return fail(tcp_stream.error());
  // Once the server has answered, not before: an unreachable server asks nothing of the keychain.
  std::shared_ptr<PasswordAhead> stored_ahead;
  if (!password && !provider.token_source) stored_ahead = read_password_ahead(account.id);

  std::unique_ptr<pi::ByteStream> transport;
  switch (server.security) {
    case core::Security::Tls: {
      auto s = co_await tls_connect(server.host, std::move(*tcp_stream));
      if (!s) co_return fail(s.error());
      transport = std::move(*s);
      break;
    }
    case core::Security::Starttls: {
      // The exchange in the clear has no read limit of its own: the overall limit covers it.
      pi::Session plain(pi::make_stream(std::move(*tcp_stream)));
      if (auto g = judge_greeting(co_await plain.read_greeting()); !g) co_return fail(g.error());
      auto back = co_await plain.starttls();
      if (!back) co_return fail(to_app_error(back.error()));
      auto sock = pi::take_stream<tcp::socket>(*back);
      if (!sock) co_return fail(AppError::imap(core::ImapKind::Io, "io: the connection could not be taken back"));
      auto s = co_await tls_connect(server.host, std::move(*sock));
      if (!s) co_return fail(s.error());
      transport = std::move(*s);
      break;
    }
    case core::Security::None: transport = pi::make_stream(std::move(*tcp_stream)); break;
  }

  pi::Session session(std::make_unique<ImapStream>(std::move(transport), read_limit, std::move(broken)));
  // After STARTTLS the server sends no second greeting.
  if (server.security != core::Security::Starttls) {
    if (auto g = judge_greeting(co_await session.read_greeting()); !g) co_return fail(g.error());
  }

  const std::string& login_name = account.username ? *account.username : account.email;
  pi::Result<void> done;
  if (password) {
    done = co_await session.login(login_name, *password);
  } else if (provider.token_source) {
    auto token = co_await oauth::access_token(*provider.token_source);
    if (!token) co_return fail(token.error());
    std::string initial = "user=" + login_name + "\x01" + "auth=Bearer " + *token + "\x01\x01";
    bool first = true;
    // Later challenges carry the server's error details; an empty answer lets it finish with NO.
    done = co_await session.authenticate("XOAUTH2", [&](std::string_view) -> pi::Result<std::string> {
      if (!first) return std::string();
      first = false;
      return initial;
    });
  } else {
    auto taken = co_await stored_ahead->pop();
    if (!taken) co_return fail(AppError::keychain(std::string(platform::runtime::detail::background_failed)));
    if (!*taken) co_return fail(taken->error());
    done = co_await session.login(login_name, **taken);
  }
  if (!done) co_return fail(auth_error_message(provider, done.error()));
  co_return std::move(session);
}

Task<Connection> connect(const providers::ImapProvider& provider, std::optional<Duration> read_limit,
                         std::optional<std::string> password) {
  if (!provider.account.imap) co_return fail(AppError::message("IMAP server not configured"));
  auto broken = std::make_shared<std::atomic<bool>>(false);
  // The half-open connection is dropped with the abandoned attempt.
  auto r = co_await platform::runtime::with_timeout(
      provider.timings.connect_limit, connect_and_login(provider, read_limit, std::move(password), broken));
  if (!r) {
    co_return fail(AppError::message("Couldn't reach " + provider.account.imap->host + ": the server didn't respond"));
  }
  if (!*r) co_return fail(r->error());
  co_return Connection{std::move(**r), std::move(broken)};
}

Task<pi::Session> test_login(const providers::ImapProvider& provider, std::optional<std::string> password) {
  auto c = co_await connect(provider, provider.timings.read_limit, std::move(password));
  // The account form checks two servers: a connection that failed says which, as the outgoing
  // server's check does.
  if (!c && c.error().kind() == AppError::Kind::Io && provider.account.imap) {
    const core::ServerConfig& server = *provider.account.imap;
    AppError named = AppError::message("Couldn't connect to the IMAP server " + server.host + " on port " +
                                       std::to_string(server.port) + ": " + c.error().detail() + ".");
    co_return fail(std::move(named));
  }
  if (!c) co_return fail(c.error());
  co_return std::move(c->session);
}

}  // namespace imap
