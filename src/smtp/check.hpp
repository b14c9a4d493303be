#pragma once
// Proving an account's outgoing server before the account is stored or changed: one connection in
// the account's security mode and a sign-in with the password, no message sent. A failure is a
// sentence that names the SMTP server and the setting to look at.
//
//   auto checked = co_await smtp::check_login(account, password, smtp::CheckSettings{});
#include <chrono>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/accounts.hpp"
#include "core/error.hpp"

namespace platform::smtp {
struct Error;
}

namespace smtp {

struct CheckSettings {
  // Bounds connecting and each wait for the server, as the IMAP login test is bounded.
  std::chrono::seconds timeout{30};
};

// Signs in to the account's `smtp` server as the account's login name (username, else email)
// with `password` (PLAIN or LOGIN), then says QUIT.
boost::asio::awaitable<core::Result<void>> check_login(const core::AccountConfig& account, std::string password,
                                                       const CheckSettings& settings);

// The sentence for a failed check of `server`.
core::AppError check_error(const core::ServerConfig& server, const platform::smtp::Error& error);

// The sentence for a server that could not be reached or did not answer (which server, which port,
// which setting to look at), shared by the check and by sending; none for other failures.
std::optional<core::AppError> reach_error(const core::ServerConfig& server, const platform::smtp::Error& error);

}  // namespace smtp
