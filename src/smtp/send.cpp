#include "smtp/send.hpp"

// GCC 12 takes Asio's coroutine frame allocator for a mismatched new/delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <optional>
#include <utility>

#include "credentials/credentials.hpp"
#include "oauth/oauth.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/smtp/smtp.hpp"

namespace smtp {

using lib::AppError;
using lib::fail;

namespace {

platform::smtp::Security security_of(lib::Security s) {
  switch (s) {
    case lib::Security::Tls:
      return platform::smtp::Security::Tls;
    case lib::Security::Starttls:
      return platform::smtp::Security::StartTls;
    case lib::Security::None:
      break;
  }
  return platform::smtp::Security::None;
}

Task<lib::Result<std::string>> stored_password(const std::string& id) {
  auto job = [&id] { return credentials::load(id); };
  auto r = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!r) co_return fail(AppError::keychain(r.error()));
  co_return std::move(*r);
}

}  // namespace

Task<lib::Result<void>> send(const providers::ImapProvider& provider, const imap::BuiltMessage& message) {
  const auto& account = provider.account;
  if (!account.smtp) co_return fail(AppError::message("SMTP server not configured"));

  platform::smtp::Options options;
  options.host = account.smtp->host;
  options.port = account.smtp->port;
  options.security = security_of(account.smtp->security);
  options.username = account.username.value_or(account.email);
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
  if (!sent) co_return fail(AppError::message("SMTP: " + sent.error().message));
  co_return lib::Result<void>{};
}

}  // namespace smtp
