#pragma once
// SMTP submission of one built message over libcurl's SMTP support (OpenSSL, the program's own
// trust anchors only).
//
//   platform::smtp::Options o{.host = "smtp.example.org", .port = 587, .security = Security::StartTls,
//                             .username = "me", .secret = password, .mechanisms = {"PLAIN", "LOGIN"}};
//   auto sent = co_await platform::smtp::send(o, {.from = "me@example.org", .recipients = {...}}, bytes);
//
// Every call opens its own connection and closes it after the one message: nothing is pooled.
// The transfer runs on the blocking pool (sends are rare and one thread each is cheap); its own
// time limits bound it.
//
// Rules that are easy to get wrong elsewhere and are kept here:
//  - StartTls means the upgrade is required: a server that does not offer STARTTLS is refused
//    before anything but EHLO is sent.
//  - When credentials are given, the message is only sent after a successful sign-in with one of
//    the allowed mechanisms; a server that offers none of them (or no AUTH at all) is refused and
//    no message data leaves the program.
//  - Of the allowed mechanisms the first one in the order XOAUTH2, PLAIN, LOGIN that the server
//    announces is used.
//
// `check` goes through the same steps up to the sign-in and sends no message, so an account's
// outgoing server can be proven before it is stored:
//
//   auto signed_in = co_await platform::smtp::check(o);     // connect, TLS, EHLO, AUTH, QUIT
#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

namespace platform::smtp {

enum class Security { Tls, StartTls, None };

struct Options {
  std::string host;
  unsigned short port = 0;
  Security security = Security::Tls;
  std::string username;  // empty: no sign-in
  std::string secret;    // password, or the OAuth access token for XOAUTH2
  // Any of "PLAIN", "LOGIN", "XOAUTH2".
  std::vector<std::string> mechanisms;
  // Bounds connecting (TLS included) and each wait for a server reply; a transfer that moves no
  // byte for this long fails too.
  std::chrono::seconds timeout{60};
  // Further roots trusted besides the shared ones (tests).
  std::string extra_roots_pem;
  // The name given in EHLO.
  std::string client_name = "localhost";
};

struct Envelope {
  std::string from;                     // reverse path, without angle brackets
  std::vector<std::string> recipients;  // forward paths, without angle brackets
};

struct Error {
  enum class Kind {
    Setup,    // the transport could not be made (unusable host, address or option)
    Connect,  // connecting, the greeting or TLS failed
    Auth,     // sign-in refused, or no allowed mechanism on offer
    Refused,  // the server refused the sender, a recipient or the message
    Timeout,
    Other,
  };
  // What a failure to connect came from, so a caller can say which setting to change.
  enum class Cause {
    Other,
    Unreachable,  // the name did not resolve, or no TCP connection could be made
    Tls,          // the secure connection could not be set up (often the wrong security mode)
    Certificate,  // the server's certificate is not trusted for its name
    NoStartTls,   // STARTTLS is required but the server does not offer it
  };
  Kind kind;
  Cause cause = Cause::Other;
  // One line for the user, never holding a secret; ends with the server's last reply when it
  // sent one ("... (server said: 535 5.7.8 Authentication failed)").
  std::string message;
  // That last refusal line alone ("535 5.7.8 Authentication failed"), empty when there was none.
  std::string reply;
};

template <class T>
using Task = boost::asio::awaitable<T>;

// Submits `message` (RFC 5322 bytes, CRLF line ends) to the server.
Task<std::expected<void, Error>> send(Options options, Envelope envelope, std::string message);

// Connects, secures the connection as `options.security` asks, and signs in with one of the allowed
// mechanisms, then says QUIT; no envelope and no message data are sent. A server that offers no
// allowed mechanism, or no AUTH at all, fails with Kind::Auth.
Task<std::expected<void, Error>> check(Options options);

}  // namespace platform::smtp
