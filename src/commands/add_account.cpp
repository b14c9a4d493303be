/*
 * Adds an account that signs in with a password, saving it only after its servers have accepted
 * that password. The command passes its input to add_password_account, which cleans the password,
 * picks preset or typed servers and builds the record under a fresh id. An IMAP login and then an
 * SMTP check run against that record before anything is saved. The password goes to the keychain
 * first and the record to the account list second; if the list step fails, the password is taken
 * back out.
 */
#include "commands/add_account.hpp"

#include <array>
#include <cstdio>

#include "core/account_list.hpp"
#include "credentials/credentials.hpp"
#include "imap/connect.hpp"
#include "platform/encoding/encoding.hpp"
#include "platform/runtime/runtime.hpp"
#include "providers/provider.hpp"
#include "smtp/check.hpp"
#include "watch/watch.hpp"

namespace commands {

using core::account_value;
using core::AccountConfig;
using core::append_account;
using core::AppError;
using core::AppState;
using core::fail;
using core::ProviderKind;
using core::read_provider_kind;
using core::read_server_config;
using core::Result;
using core::Security;
using core::ServerConfig;

namespace json = platform::json;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

// Unicode White_Space, as UTF-8 sequences.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

// The length of the white-space character at the start of `s`, or 0.
std::size_t space_at(std::string_view s) {
  for (auto w : kWhiteSpace)
    if (s.starts_with(w)) return w.size();
  return 0;
}
// Matching raw bytes at the end is enough for valid UTF-8: each sequence in the table is a whole
// character, so it can't match the tail of a longer one.
std::size_t space_before(std::string_view s) {
  for (auto w : kWhiteSpace)
    if (s.ends_with(w)) return w.size();
  return 0;
}

// Each pass drops one whole character, which may be several bytes, until the helper returns 0.
// Text that is all white space is used up by the first loop and comes out empty.
std::string trim(std::string_view s) {
  while (std::size_t n = space_at(s)) s.remove_prefix(n);
  while (std::size_t n = space_before(s)) s.remove_suffix(n);
  return std::string(s);
}

bool blank(std::string_view s) { return trim(s).empty(); }

}  // namespace

std::string trim_white_space(std::string_view text) { return trim(text); }

Result<std::string> new_account_id() {
  auto id = platform::encoding::uuid_v4();
  if (!id) return fail(AppError::message(std::move(id.error())));
  return *id;
}

json::Read<NewPasswordAccount> read_new_password_account(const json::Value& v) {
  // The slots come back in this order, and the s[n] indexes below depend on it: moving a name here
  // means renumbering them.
  static constexpr std::array<std::string_view, 8> members = {"kind",     "name",     "email", "displayName",
                                                              "username", "password", "imap",  "smtp"};
  auto slots = json::read_record(v, "struct NewPasswordAccount", members);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  NewPasswordAccount a;
  // Required members are checked in this order: kind, email, displayName, password.
  LP_TAKE(a.kind, json::required_field(s[0], "kind", read_provider_kind));
  LP_TAKE(a.email, json::required_field(s[2], "email", json::read_string));
  LP_TAKE(a.display_name, json::required_field(s[3], "displayName", json::read_string));
  LP_TAKE(a.password, json::required_field(s[5], "password", json::read_string));
  LP_TAKE(a.name, json::optional_field(s[1], json::read_string));
  LP_TAKE(a.username, json::optional_field(s[4], json::read_string));
  LP_TAKE(a.imap, json::optional_field(s[6], read_server_config));
  LP_TAKE(a.smtp, json::optional_field(s[7], read_server_config));
  return a;
}

// Port and security belong together: 587 starts in plain text and upgrades with STARTTLS, while
// 993 speaks TLS from the first byte.
std::pair<ServerConfig, ServerConfig> icloud_servers() {
  return {ServerConfig{"imap.mail.me.com", 993, Security::Tls},
          ServerConfig{"smtp.mail.me.com", 587, Security::Starttls}};
}

std::pair<ServerConfig, ServerConfig> gmail_servers() {
  return {ServerConfig{"imap.gmail.com", 993, Security::Tls}, ServerConfig{"smtp.gmail.com", 465, Security::Tls}};
}

std::string default_account_name(ProviderKind kind, const std::string& email) {
  if (kind == ProviderKind::Icloud) return "iCloud";
  if (kind == ProviderKind::Gmail) return "Gmail";
  auto at = email.find('@');
  if (at == std::string::npos) return "Mail";
  auto next = email.find('@', at + 1);
  return email.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
}

// Gmail shows app passwords in spaced groups, so white space goes everywhere: "abcd efgh" becomes
// "abcdefgh". For other kinds inner spaces may be part of the password, and only the ends are
// trimmed.
std::string clean_password(ProviderKind kind, const std::string& password) {
  if (kind != ProviderKind::Gmail) return trim(password);
  std::string out;
  std::string_view rest = password;
  while (!rest.empty()) {
    if (std::size_t n = space_at(rest)) {
      rest.remove_prefix(n);
      continue;
    }
    out += rest.front();
    rest.remove_prefix(1);
  }
  return out;
}

Task<Result<json::Value>> add_password_account(AppState& state, NewPasswordAccount in,
                                               std::function<void(const std::string&)> start_watcher) {
  // Cleaned once, so both login checks and the keychain use exactly the same text.
  std::string password = clean_password(in.kind, in.password);

  AccountConfig a;
  a.kind = in.kind;
  switch (in.kind) {
    case ProviderKind::Icloud: std::tie(a.imap, a.smtp) = icloud_servers(); break;
    case ProviderKind::Gmail: std::tie(a.imap, a.smtp) = gmail_servers(); break;
    case ProviderKind::Microsoft: co_return fail(AppError::message("Use Microsoft sign-in for this account type"));
    case ProviderKind::Imap:
      // The user's own servers have no preset to fall back on, so one without the other is refused
      // before any connection is made.
      if (!in.imap || !in.smtp) co_return fail(AppError::message("IMAP and SMTP servers are required"));
      a.imap = in.imap;
      a.smtp = in.smtp;
      break;
  }
  auto id = new_account_id();
  if (!id) co_return fail(std::move(id.error()));
  a.id = std::move(*id);
  a.name = in.name && !blank(*in.name) ? *in.name : default_account_name(in.kind, in.email);
  a.email = trim(in.email);
  a.display_name = trim(in.display_name);
  if (in.username && !blank(*in.username)) a.username = in.username;

  {
    // The probe gets its own clone because the record is still needed below. A failure here or in
    // the SMTP check can simply return, as nothing has been stored yet.
    providers::ImapProvider probe(a.clone());
    auto session = co_await imap::test_login(probe, password);
    if (!session) co_return fail(std::move(session.error()));
    auto bye = co_await session->logout();
    (void)bye;  // the login has been proven; a failed LOGOUT changes nothing
  }
  {
    // Mail must go out as well as come in: an outgoing server that takes no sign-in would only
    // show itself at the first send, after the account is stored.
    const smtp::CheckSettings settings;
    std::string secret = password;  // named: g++ 12 mishandles values built inside co_await
    auto sent_ok = co_await smtp::check_login(a, std::move(secret), settings);
    if (!sent_ok) co_return fail(std::move(sent_ok.error()));
  }

  auto job = [&a, &password] { return credentials::store(a.id, password); };
  auto stored = co_await platform::runtime::Runtime::shared().blocking(std::move(job));
  // Two layers can fail: the outer result is the blocking call itself, the inner one is what the
  // credential store reported.
  if (!stored) co_return fail(AppError::keychain(stored.error()));
  if (!*stored) co_return fail(std::move(stored->error()));

  // Named before the await: g++ 12 can destroy a temporary built inside co_await twice.
  AccountConfig record = a.clone();
  // The password is already stored at this point, so a listed account never lacks one. A clone is
  // handed over because the id and record are used again afterwards.
  auto appended = co_await append_account(state, std::move(record));
  if (!appended) {
    // The list was not written: take the secret back out so no orphan keyring entry is left.
    auto forget = [&a] { credentials::delete_entry(a.id); };
    auto forgotten = co_await platform::runtime::Runtime::shared().blocking(std::move(forget));
    (void)forgotten;
    co_return fail(std::move(appended.error()));
  }
  // Started last, once both the password and the record are in place. The test matters because
  // calling an empty std::function throws.
  if (start_watcher) start_watcher(a.id);
  co_return account_value(a);
}

boost::asio::awaitable<Result<platform::json::Value>> add_password_account_command(AddPasswordAccountArgs args) {
  auto app = shared_state<AppState>();
  auto watchers = shared_state<watch::Watchers>();
  // Without registered watchers the account is still added, just not watched from here.
  auto start = [watchers](const std::string& id) {
    if (watchers) watchers->start_account(id);
  };
  co_return co_await add_password_account(*app, std::move(args.input), std::move(start));
}

}  // namespace commands
