#include "platform/smtp/smtp.hpp"

#include <array>
#include <cstring>
#include <utility>

#include <curl/curl.h>

#include "platform/curl/curl.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/tls/tls.hpp"

namespace platform::smtp {

namespace {

bool has_byte(std::string_view s, std::string_view bytes) { return s.find_first_of(bytes) != std::string_view::npos; }

// A path (address) as it goes between angle brackets in MAIL FROM / RCPT TO. A space may stand
// only inside a quoted local part ("john doe"@example.org, RFC 5321 Quoted-string).
bool usable_path(std::string_view a) {
  if (a.empty() || a.size() > 998) return false;
  bool quoted = false, quoted_space = false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto c = static_cast<unsigned char>(a[i]);
    if (c == ' ' && quoted) {
      quoted_space = true;
      continue;
    }
    if (c < 0x21 || c == 0x7f || c == '<' || c == '>') return false;
    if (c == '"') quoted = !quoted;
    // A quoted pair: the next byte is taken as it is, so an escaped quote does not end the string.
    if (c == '\\' && quoted && i + 1 < a.size()) {
      auto next = static_cast<unsigned char>(a[i + 1]);
      if (next < 0x20 || next == 0x7f || next == '<' || next == '>') return false;
      quoted_space = quoted_space || next == ' ';
      ++i;
    }
  }
  return !(quoted && quoted_space);
}

// A reply line as it may appear in a message to the user: no control bytes, bounded.
std::string printable_reply(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  constexpr std::size_t max = 200;
  std::string out;
  for (unsigned char c : line.substr(0, max)) out += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (line.size() > max) out += "…";
  return out;
}

// State of one transfer, read and written only by curl's callbacks on the transfer's thread.
struct Transfer {
  std::string_view message;
  std::size_t sent = 0;
  bool wants_auth = false;
  bool authenticated = false;
  bool refused_unauthenticated = false;
  std::string last_refusal;  // the last 4xx/5xx line the server sent (later lines may be QUIT's)
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  static size_t on_read(char* buf, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // Message data goes out only after a sign-in that was asked for has succeeded.
    if (t->wants_auth && !t->authenticated) {
      t->refused_unauthenticated = true;
      return CURL_READFUNC_ABORT;
    }
    std::size_t take = std::min(size * n, t->message.size() - t->sent);
    std::memcpy(buf, t->message.data() + t->sent, take);
    t->sent += take;
    return take;
  }

  static int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (type != CURLINFO_HEADER_IN) return 0;  // what we send may hold the secret: never kept
    std::string_view text(data, size);
    // One call may carry several lines of a multi-line reply.
    while (!text.empty()) {
      auto end = text.find('\n');
      auto line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
      text.remove_prefix(line.size());
      if (line.starts_with("235")) t->authenticated = true;
      if (line.starts_with('4') || line.starts_with('5')) t->last_refusal = printable_reply(line);
    }
    return 0;
  }

  std::string reply_note() const { return last_refusal.empty() ? "" : " (server said: " + last_refusal + ")"; }
};

Error::Kind kind_of(CURLcode code, const Transfer& t) {
  // curl reports a refusal of the message after its data (a filter's 554, a full mailbox's 552)
  // as an odd reply, as it does an odd greeting; once the data has gone, the connection was made.
  if (code == CURLE_WEIRD_SERVER_REPLY && t.sent > 0)
    return t.reply_note().empty() ? Error::Kind::Other : Error::Kind::Refused;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_OUT_OF_MEMORY: return Error::Kind::Setup;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_WEIRD_SERVER_REPLY: return Error::Kind::Connect;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR: return Error::Kind::Auth;
    case CURLE_OPERATION_TIMEDOUT: return Error::Kind::Timeout;
    case CURLE_ABORTED_BY_CALLBACK: return t.refused_unauthenticated ? Error::Kind::Auth : Error::Kind::Other;
    default:
      if (!t.reply_note().empty()) return Error::Kind::Refused;
      return Error::Kind::Other;
  }
}

Error::Cause cause_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Error::Cause::Unreachable;
    case CURLE_SSL_CONNECT_ERROR: return Error::Cause::Tls;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return Error::Cause::Certificate;
    case CURLE_USE_SSL_FAILED: return Error::Cause::NoStartTls;
    default: return Error::Cause::Other;
  }
}

std::string describe(CURLcode code, const Transfer& t) {
  if (code == CURLE_ABORTED_BY_CALLBACK && t.refused_unauthenticated)
    return "the server offers no sign-in method this account can use";
  // curl also reports a server that offers none of the allowed mechanisms (or no AUTH) as a
  // denied login, but then the server has refused nothing.
  if (code == CURLE_LOGIN_DENIED && t.last_refusal.empty())
    return "the server offers no sign-in method this account can use";
  if (code == CURLE_USE_SSL_FAILED) return "the server does not offer STARTTLS, which this account requires";
  std::string detail = t.errbuf[0] ? std::string(t.errbuf.data()) : std::string(curl_easy_strerror(code));
  if (auto pos = detail.find_last_not_of("\r\n "); pos != std::string::npos) detail.resize(pos + 1);
  return detail + t.reply_note();
}

Error setup_error(std::string why) { return Error{Error::Kind::Setup, Error::Cause::Other, std::move(why)}; }

struct Easy {
  CURL* easy = curl_easy_init();
  curl_slist* recipients = nullptr;
  ~Easy() {
    if (easy) curl_easy_cleanup(easy);
    if (recipients) curl_slist_free_all(recipients);
  }
};

// Checks the connection settings; nothing goes on the wire when this fails.
std::expected<void, Error> check_options(const Options& o) {
  if (!platform::tls::valid_server_name(o.host))
    return std::unexpected(setup_error("unusable server name \"" + printable_reply(o.host) + "\""));
  if (o.port == 0) return std::unexpected(setup_error("no server port"));
  if (!o.username.empty()) {
    if (o.mechanisms.empty()) return std::unexpected(setup_error("no sign-in method allowed"));
    for (const auto& m : o.mechanisms)
      if (m != "PLAIN" && m != "LOGIN" && m != "XOAUTH2")
        return std::unexpected(setup_error("unknown sign-in method \"" + printable_reply(m) + "\""));
    // curl reads these as C strings: a NUL would cut them short.
    if (has_byte(o.username, std::string_view("\0\r\n", 3)) || o.secret.find('\0') != std::string::npos)
      return std::unexpected(setup_error("the user name or secret holds a byte that cannot be sent"));
  }
  if (has_byte(o.client_name, std::string_view("\0\r\n /", 5)) || o.client_name.empty())
    return std::unexpected(setup_error("unusable client name"));
  return {};
}

// Checks everything that is ours to check; nothing goes on the wire when this fails.
std::expected<void, Error> check(const Options& o, const Envelope& env, std::string_view message) {
  if (message.empty()) return std::unexpected(setup_error("empty message"));
  if (auto ok = check_options(o); !ok) return ok;
  if (!usable_path(env.from)) return std::unexpected(setup_error("unusable sender address"));
  if (env.recipients.empty()) return std::unexpected(setup_error("no recipients"));
  for (const auto& r : env.recipients)
    if (!usable_path(r))
      return std::unexpected(setup_error("unusable recipient address \"" + printable_reply(r) + "\""));
  return {};
}

// Delivers `message` to the envelope's recipients; without an envelope, only connects and signs in.
std::expected<void, Error> perform(const Options& o, const Envelope* env, const std::string& message,
                                   const std::string& roots) {
  Easy h;
  if (!h.easy) return std::unexpected(setup_error("could not create a transport"));
  CURL* e = h.easy;
  Transfer t;
  t.message = message;
  t.wants_auth = !o.username.empty();

  bool ipv6 = o.host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + o.host + "]" : o.host;
  std::string url = std::string(o.security == Security::Tls ? "smtps://" : "smtp://") + host + ":" +
                    std::to_string(o.port) + "/" + o.client_name;

  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf.data());
  if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK)
    return std::unexpected(setup_error("unusable server address"));
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(
      e, CURLOPT_USE_SSL,
      o.security == Security::None ? static_cast<long>(CURLUSESSL_NONE) : static_cast<long>(CURLUSESSL_ALL));
  {
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));

  long limit = static_cast<long>(o.timeout.count());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, limit);
  curl_easy_setopt(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, limit);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, limit);

  std::string login_options;
  if (t.wants_auth) {
    for (const auto& m : o.mechanisms) login_options += (login_options.empty() ? "AUTH=" : ";AUTH=") + m;
    curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, login_options.c_str());
    curl_easy_setopt(e, CURLOPT_USERNAME, o.username.c_str());
    bool bearer = o.mechanisms.size() == 1 && o.mechanisms[0] == "XOAUTH2";
    curl_easy_setopt(e, bearer ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD, o.secret.c_str());
  }

  if (env) {
    std::string from = "<" + env->from + ">";
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.c_str());
    for (const auto& r : env->recipients) {
      auto* next = curl_slist_append(h.recipients, ("<" + r + ">").c_str());
      if (!next) return std::unexpected(setup_error("out of memory"));
      h.recipients = next;
    }
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, h.recipients);

    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::on_read);
    curl_easy_setopt(e, CURLOPT_READDATA, &t);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
  } else {
    // curl signs in while it connects; stopping there sends nothing else, and the clean-up says QUIT.
    curl_easy_setopt(e, CURLOPT_CONNECT_ONLY, 1L);
  }
  // The debug stream is the only place curl shows the server's replies; with a function set,
  // curl prints nothing itself.
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Transfer::on_debug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, &t);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);

  CURLcode code = curl_easy_perform(e);
  // A server that offers no AUTH lets curl skip the sign-in and go on to the envelope; the read
  // callback then stops before the message.
  if (code != CURLE_OK)
    return std::unexpected(Error{kind_of(code, t), cause_of(code), describe(code, t), t.last_refusal});
  // Without AUTH on offer curl connects without signing in.
  if (!env && t.wants_auth && !t.authenticated)
    return std::unexpected(
        Error{Error::Kind::Auth, Error::Cause::Other, "the server offers no sign-in method this account can use"});
  return {};
}

std::string roots_for(const Options& options) {
  std::string roots = platform::tls::trusted_roots_pem();
  if (!options.extra_roots_pem.empty()) {
    if (!roots.empty() && roots.back() != '\n') roots += '\n';
    roots += options.extra_roots_pem;
  }
  return roots;
}

}  // namespace

Task<std::expected<void, Error>> send(Options options, Envelope envelope, std::string message) {
  curl::global_init();
  if (auto ok = check(options, envelope, message); !ok) co_return std::unexpected(ok.error());
  std::string roots = roots_for(options);
  auto job = [&options, &envelope, &message, &roots] { return perform(options, &envelope, message, roots); };
  auto done = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!done) co_return std::unexpected(Error{Error::Kind::Other, Error::Cause::Other, done.error()});
  co_return std::move(*done);
}

Task<std::expected<void, Error>> check(Options options) {
  curl::global_init();
  if (auto ok = check_options(options); !ok) co_return std::unexpected(ok.error());
  std::string roots = roots_for(options);
  const std::string no_message;
  auto job = [&options, &no_message, &roots] { return perform(options, nullptr, no_message, roots); };
  auto done = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  if (!done) co_return std::unexpected(Error{Error::Kind::Other, Error::Cause::Other, done.error()});
  co_return std::move(*done);
}

}  // namespace platform::smtp
