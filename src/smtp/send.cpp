/*
 * Submits one built message: it copies the account's server settings into connection options,
 * fetches the credential, and passes envelope and formatted bytes to the platform SMTP layer. The
 * credential comes first, so a failed token or keychain read ends the call before any connection
 * to the SMTP server is asked for.
 */
#include "smtp/send.hpp"

#include <optional>
#include <utility>

#include "credentials/credentials.hpp"
#include "oauth/oauth.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/smtp/smtp.hpp"
#include "smtp/check.hpp"

namespace smtp {

using core::AppError;
using core::fail;

namespace {

platform::smtp::Security security_of(core::Security s) {
  switch (s) {
    case core::Security::Tls: return platform::smtp::Security::Tls;
    case core::Security::Starttls: return platform::smtp::Security::StartTls;
    case core::Security::None: break;
  }
  return platform::smtp::Security::None;
}

// The keychain read is handed to the runtime's blocking call. The job borrows id by reference,
// which holds because this coroutine awaits the job before it ends and the caller awaits this
// coroutine.
Task<core::Result<std::string>> stored_password(const std::string& id) {
  auto job = [&id] { return credentials::load(id); };
  auto r = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!r) co_return fail(AppError::keychain(r.error()));
  co_return std::move(*r);
}

}  // namespace

Task<core::Result<void>> send(const providers::ImapProvider& provider, const outgoing::BuiltMessage& message) {
  const auto& account = provider.account;
  if (!account.smtp) co_return fail(AppError::message("SMTP server not configured"));

  platform::smtp::Options options;
  options.host = account.smtp->host;
  options.port = account.smtp->port;
  options.security = security_of(account.smtp->security);
  options.username = account.username.value_or(account.email);
  // A token source settles the sign-in method: with one, the stored password is neither read nor
  // offered.
  if (provider.token_source) {
    auto token = co_await oauth::access_token(*provider.token_source);
    if (!token) co_return fail(std::move(token.error()));
    options.secret = std::move(*token);
    options.mechanisms = {"XOAUTH2"};
  } else {
    auto password = co_await stored_password(account.id);
    if (!password) co_return fail(std::move(password.error()));
    options.secret = std::move(*password);
    options.mechanisms = {"PLAIN", "LOGIN"};
  }

  platform::smtp::Envelope envelope{message.envelope().from, message.envelope().to};
  std::string bytes = message.formatted();
  auto sent = co_await platform::smtp::send(std::move(options), std::move(envelope), std::move(bytes));
  // A server that is down or unreachable is named as the account form names it, with the setting
  // to look at, rather than in the transfer library's words.
  if (!sent) {
    // A refused recipient, for example, is no reach failure, so reach is empty and the error's own
    // message follows the prefix.
    auto reach = reach_error(*account.smtp, sent.error());
    co_return fail(AppError::message("SMTP: " + (reach ? reach->detail() : sent.error().message)));
  }
  co_return core::Result<void>{};
}

}  // namespace smtp
