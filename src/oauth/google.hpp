#pragma once
// What the Google sign-in needs beyond its client settings: the mail scope it must be granted and
// the signed-in user's name and address from Google's OpenID Connect user information.
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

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

}  // namespace oauth
