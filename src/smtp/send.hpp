#pragma once
// Submitting an IMAP account's built message to the account's SMTP server. (imap::Service files
// the sent copy itself, over its pooled session.)
//
//   auto sent = co_await smtp::send(provider, built);          // "SMTP: ..." on failure
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/error.hpp"
#include "outgoing/build.hpp"
#include "providers/provider.hpp"

namespace smtp {

template <class T>
using Task = boost::asio::awaitable<T>;

// One connection for this one message, in the mode of the account's `smtp` security, signed in
// with the account's OAuth access token (XOAUTH2) or its stored password (PLAIN, then LOGIN).
// Credential errors are answered as they are; every SMTP failure as "SMTP: <description>".
Task<core::Result<void>> send(const providers::ImapProvider& provider, const outgoing::BuiltMessage& message);

}  // namespace smtp
