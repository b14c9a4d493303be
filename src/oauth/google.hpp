#pragma once
// Google's REST requests, each a bearer GET: the signed-in user's name and address from Google's
// OpenID Connect user information (with the mail scope the sign-in must be granted), and a Gmail
// account's send-as settings.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cache/records.hpp"
#include "core/error.hpp"
#include "oauth/oauth.hpp"
#include "platform/json/json.hpp"

namespace oauth {

// The scope Google documents for IMAP and SMTP access to Gmail.
inline constexpr std::string_view kGoogleMailScope = "https://mail.google.com/";
inline constexpr std::string_view kGoogleUserinfoUrl = "https://openidconnect.googleapis.com/v1/userinfo";

struct UserInfo {
  std::string name;
  std::string email;
  bool operator==(const UserInfo&) const = default;
};

// email = the member "email" when it is a text, else empty; name = "name" when it is a text, else
// the email.
UserInfo userinfo_names(const platform::json::Value& answer);

// GET of the user information with the access token as bearer, within the time limit of the
// sign-in's token requests, so a hung endpoint cannot hold the sign-in for good. A failed request,
// a status from 400 to 599 or a body that is not JSON is AppError::Http. `url` and the settings'
// extra roots are for tests.
boost::asio::awaitable<core::Result<UserInfo>> google_userinfo(std::string access_token,
                                                               std::string url = std::string(kGoogleUserinfoUrl),
                                                               const RequestSettings& settings = {});

inline constexpr std::string_view kGmailApiBase = "https://gmail.googleapis.com";

// Where Gmail look-ups go and what their client runs with; tests point it at a loopback fake.
struct GmailSettings {
  std::string gmail_base = std::string(kGmailApiBase);
  // Further trusted roots (a test's CA).
  std::string extra_roots_pem;
  // The request fails when nothing moves either way for this long.
  std::chrono::seconds stall_limit{60};
};

// A Gmail account's further send-as addresses, read with a bearer token from `token`. A refused
// request is "Gmail didn't list your addresses (<status>). Add them yourself."
boost::asio::awaitable<core::Result<std::vector<cache::EmailAddress>>> gmail_send_addresses(
    std::function<boost::asio::awaitable<core::Result<std::string>>()> token, const GmailSettings& settings);

// The rules over Gmail's answers: the accepted addresses other than the primary one.
std::optional<cache::EmailAddress> gmail_send_as_entry(const platform::json::Value& entry);
std::vector<cache::EmailAddress> gmail_send_as(const platform::json::Value& settings);

}  // namespace oauth
