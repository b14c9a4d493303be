#pragma once
// The two IMAP-account steps of sending: submitting the built message to the account's SMTP
// server, and filing the same bytes in the sent folder over the pooled IMAP session of slot A.
//
//   auto sent = co_await smtp::send(provider, built);          // "SMTP: ..." on failure
//   if (sent && folder) co_await smtp::file_sent_copy(provider, *folder, built);   // never fails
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

// APPENDs the message with \Seen to `folder`, retrying once on a fresh connection after a lost
// one. The retry first looks the message up by its Message-ID, so a copy the server stored before
// the connection dropped is not filed twice. A failure is written to standard error as one
// "[send]" line and is otherwise ignored: the message has been sent.
Task<void> file_sent_copy(providers::ImapProvider& provider, const std::string& folder,
                          const outgoing::BuiltMessage& message);

}  // namespace smtp
