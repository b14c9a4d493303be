#include "smtp/send.hpp"

#include <iostream>
#include <optional>
#include <utility>

#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "imap/pool.hpp"
#include "oauth/oauth.hpp"
#include "platform/imap/encoding.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/smtp/smtp.hpp"

namespace smtp {

using core::AppError;
using core::fail;
namespace pi = platform::imap;

namespace {

platform::smtp::Security security_of(core::Security s) {
  switch (s) {
    case core::Security::Tls:
      return platform::smtp::Security::Tls;
    case core::Security::Starttls:
      return platform::smtp::Security::StartTls;
    case core::Security::None:
      break;
  }
  return platform::smtp::Security::None;
}

Task<core::Result<std::string>> stored_password(const std::string& id) {
  auto job = [&id] { return credentials::load(id); };
  auto r = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!r) co_return fail(AppError::keychain(r.error()));
  co_return std::move(*r);
}

bool retryable(const pi::Error& e) { return e.is_connection_level(); }

// Whether the folder already holds a message with this Message-ID (the first APPEND may have
// been stored before its answer was lost).
Task<bool> already_filed(pi::Session& session, const std::string& folder, const std::string& message_id) {
  auto quoted = pi::quote(message_id);
  if (!quoted) co_return false;
  auto box = co_await session.examine(folder);
  if (!box) co_return false;
  std::string criteria = "HEADER Message-ID " + *quoted;
  auto found = co_await session.uid_search(criteria);
  co_return found && !found->empty();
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
  co_return core::Result<void>{};
}

Task<void> file_sent_copy(providers::ImapProvider& provider, const std::string& folder,
                          const outgoing::BuiltMessage& message) {
  const std::string bytes = message.formatted();
  const std::vector<std::string> flags = {"\\Seen"};
  const std::optional<std::string> message_id = message.header("Message-ID");
  const std::optional<std::string_view> no_date;  // the server gives the copy its arrival time
  std::optional<AppError> failure;

  auto held = co_await imap::session(provider, provider.slot_a);
  if (!held) {
    failure = std::move(held.error());
  } else {
    auto first = co_await imap::touch_slot(provider, *held).append(folder, flags, no_date, bytes);
    if (!first && retryable(first.error())) {
      auto again = co_await imap::reconnect(provider, *held);
      if (!again) {
        failure = std::move(again.error());
      } else {
        auto& session = imap::touch_slot(provider, *held);
        bool stored = false;
        if (message_id) stored = co_await already_filed(session, folder, *message_id);
        if (!stored) {
          auto second = co_await session.append(folder, flags, no_date, bytes);
          if (!second) {
            if (retryable(second.error())) (*held)->broken->store(true);
            failure = imap::to_app_error(second.error());
          }
        }
      }
    } else if (!first) {
      failure = imap::to_app_error(first.error());
    }
  }
  if (failure)
    std::cerr << "[send] " << provider.account.email << ": couldn't file a copy in " << folder << ": "
              << failure->to_string() << "\n";
}

}  // namespace smtp
