/*
 * Signs in to an account's outgoing server once through the platform SMTP layer and turns a
 * failure into a sentence for the user. check_login fills the connection options and awaits the
 * result; an error goes to check_error, which lets reach_error word the cases where the server was
 * not reached and words the remaining ones itself. No state is kept between calls, so the password
 * lives only in the options handed on.
 */
#include "smtp/check.hpp"

#include <utility>

#include "platform/smtp/smtp.hpp"

namespace smtp {

using core::AppError;
using core::fail;
namespace ps = platform::smtp;

namespace {

ps::Security security_of(core::Security s) {
  switch (s) {
    case core::Security::Tls: return ps::Security::Tls;
    case core::Security::Starttls: return ps::Security::StartTls;
    case core::Security::None: break;
  }
  return ps::Security::None;
}

}  // namespace

std::optional<AppError> reach_error(const core::ServerConfig& server, const ps::Error& e) {
  const std::string where = "the SMTP server " + server.host + " on port " + std::to_string(server.port);
  // Decided on the kind alone; the cause is looked at for Connect failures only.
  if (e.kind == ps::Error::Kind::Timeout)
    return AppError::message("No answer from " + where + ". Check the port and the security setting.");
  // An empty result tells the caller to find its own words: check_error goes on to its switch,
  // send falls back to the error's message.
  if (e.kind != ps::Error::Kind::Connect) return std::nullopt;
  switch (e.cause) {
    case ps::Error::Cause::Unreachable:
      return AppError::message("Couldn't connect to " + where + ". Check the server name and the port.");
    case ps::Error::Cause::Tls:
      return AppError::message("Couldn't make a secure connection to " + where +
                               ". Check the security setting: port 465 usually takes SSL/TLS, port 587 STARTTLS.");
    case ps::Error::Cause::NoStartTls:
      return AppError::message("The SMTP server " + server.host + " doesn't offer STARTTLS on port " +
                               std::to_string(server.port) + ". Check the port and the security setting.");
    case ps::Error::Cause::Certificate:
      return AppError::message("The SMTP server " + server.host + " sent a certificate that can't be trusted (" +
                               e.message + ").");
    case ps::Error::Cause::Other: break;
  }
  // A connect failure with no setting to blame keeps the lower layer's own text after the server's
  // name and port.
  return AppError::message("Couldn't connect to " + where + ": " + e.message);
}

AppError check_error(const core::ServerConfig& server, const ps::Error& e) {
  // Timeout and Connect always get a sentence here, so their labels in the switch below are never
  // the ones taken.
  if (auto reach = reach_error(server, e)) return std::move(*reach);
  const std::string where = "the SMTP server " + server.host + " on port " + std::to_string(server.port);
  const std::string said = e.reply.empty() ? "" : " (the server said: " + e.reply + ")";
  switch (e.kind) {
    case ps::Error::Kind::Auth:
      // Auth without a server reply means nothing was rejected: client and server found no common
      // sign-in method.
      if (!e.reply.empty())
        return AppError::auth("The SMTP server " + server.host + " rejected the username or password" + said + ".");
      return AppError::auth("The SMTP server " + server.host + " offers no sign-in method Larkpost can use.");
    case ps::Error::Kind::Setup: return AppError::message("The SMTP server settings can't be used: " + e.message + ".");
    case ps::Error::Kind::Timeout:
    case ps::Error::Kind::Connect:
    case ps::Error::Kind::Refused:
    case ps::Error::Kind::Other: break;
  }
  return AppError::message("The check of " + where + " failed: " + e.message);
}

boost::asio::awaitable<core::Result<void>> check_login(const core::AccountConfig& account, std::string password,
                                                       const CheckSettings& settings) {
  // The uses of account.smtp below, the one on the error path included, rely on this test.
  if (!account.smtp) co_return fail(AppError::message("SMTP server not configured"));
  ps::Options options;
  options.host = account.smtp->host;
  options.port = account.smtp->port;
  options.security = security_of(account.smtp->security);
  options.username = account.username.value_or(account.email);
  options.secret = std::move(password);
  options.mechanisms = {"PLAIN", "LOGIN"};
  options.timeout = settings.timeout;
  auto checked = co_await ps::check(std::move(options));
  if (!checked) co_return fail(check_error(*account.smtp, checked.error()));
  co_return core::Result<void>{};
}

}  // namespace smtp
