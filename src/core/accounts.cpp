/*
 * Turns account records into JSON and back, and keeps the account list in a file. Loading reads
 * the file's text, parses it strictly into records and reports whether the file looked damaged.
 * Saving goes the other way: records become JSON values, then text, then a temporary file that is
 * renamed over the real one. The saving step uses the same parser to judge the file it is about to
 * replace, so a stricter reader also changes which files are set aside. No state is kept between
 * calls.
 */
#include "core/accounts.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/files/files.hpp"

namespace core {

namespace files = platform::files;
namespace json = platform::json;
using json::Read;
using json::Value;

namespace {

// The order is part of the code: an enum value is cast to an index here and an index is cast back.
// Entries must stay in the order of the enumerators.
constexpr std::array<std::string_view, 4> kKindTexts{"icloud", "microsoft", "gmail", "imap"};
constexpr std::array<std::string_view, 3> kSecurityTexts{"tls", "starttls", "none"};

std::unexpected<std::string> err(std::string msg) { return std::unexpected(std::move(msg)); }

// An absent member is no error and gives none, while a present one of the wrong type still fails
// the record.
Read<std::optional<std::string>> optional_text(const Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::optional<std::string>{};
  return json::read_optional_string(*it);
}

Read<std::string> required_text(const Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return err(json::missing_field(key));
  return json::read_string(*it);
}

// Absent and null both mean no server. A present but malformed server is an error, so a broken
// entry is not mistaken for a missing one.
Read<std::optional<ServerConfig>> optional_server(const Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<ServerConfig>{};
  auto s = read_server_config(*it);
  if (!s) return std::unexpected(s.error());
  return std::optional<ServerConfig>(std::move(*s));
}

// A missing name is written as null, unlike the optional account members, which account_value
// leaves out.
Value alias_value(const EmailAddress& a) {
  Value v = Value::object();
  v["name"] = a.name ? Value(*a.name) : Value(nullptr);
  v["email"] = a.email;
  return v;
}

// Also true for empty text, where nothing is found either; the damage checks below rely on that.
bool only_white_space(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

// The index is not checked, so the value must be one of the declared enumerators.
std::string_view to_text(ProviderKind kind) { return kKindTexts[static_cast<std::size_t>(kind)]; }
std::string_view to_text(Security security) { return kSecurityTexts[static_cast<std::size_t>(security)]; }

Read<ProviderKind> read_provider_kind(const Value& v) {
  auto index = json::read_variant(v, kKindTexts, "ProviderKind");
  if (!index) return std::unexpected(index.error());
  return static_cast<ProviderKind>(*index);
}

Read<Security> read_security(const Value& v) {
  auto index = json::read_variant(v, kSecurityTexts, "Security");
  if (!index) return std::unexpected(index.error());
  return static_cast<Security>(*index);
}

Read<ServerConfig> read_server_config(const Value& v) {
  if (!v.is_object()) return err(json::invalid_type(v, "struct ServerConfig"));
  ServerConfig out;
  auto host = required_text(v, "host");
  if (!host) return std::unexpected(host.error());
  out.host = std::move(*host);
  auto port_it = v.find("port");
  if (port_it == v.end()) return err(json::missing_field("port"));
  auto port = json::read_u32(*port_it);
  // The port is read through the wider u32 reader, so its type error is reworded to name u16. The
  // last occurrence is replaced, which leaves the same words alone if they appear earlier in the
  // message.
  if (!port) {
    std::string msg = port.error();
    if (auto p = msg.rfind("expected u32"); p != std::string::npos) msg.replace(p, 12, "expected u16");
    return err(msg);
  }
  // Checked before the narrowing cast, which would otherwise wrap: 70000 would become 4464. Both 0
  // and 65535 pass.
  if (*port > 65535) return err("invalid value: integer `" + port_it->dump() + "`, expected u16");
  out.port = static_cast<std::uint16_t>(*port);
  auto sec_it = v.find("security");
  if (sec_it == v.end()) return err(json::missing_field("security"));
  auto sec = read_security(*sec_it);
  if (!sec) return std::unexpected(sec.error());
  out.security = *sec;
  return out;
}

// Stops at the first error and returns no partial record. Members not looked up here are ignored,
// so they are not carried over when the record is written again.
Read<AccountConfig> read_account(const Value& v) {
  if (!v.is_object()) return err(json::invalid_type(v, "struct AccountConfig"));
  AccountConfig a;
  // Required members, in declaration order so the first missing one is the one named.
  auto id = required_text(v, "id");
  if (!id) return std::unexpected(id.error());
  a.id = std::move(*id);
  auto kind_it = v.find("kind");
  if (kind_it == v.end()) return err(json::missing_field("kind"));
  auto kind = read_provider_kind(*kind_it);
  if (!kind) return std::unexpected(kind.error());
  a.kind = *kind;
  for (auto [key, dest] : {std::pair{"name", &a.name}, {"email", &a.email}, {"displayName", &a.display_name}}) {
    auto t = required_text(v, key);
    if (!t) return std::unexpected(t.error());
    *dest = std::move(*t);
  }
  for (auto [key, dest] : {std::pair{"username", &a.username},
                           {"msClientId", &a.ms_client_id},
                           {"msTenant", &a.ms_tenant},
                           {"googleClientId", &a.google_client_id},
                           {"googleClientSecret", &a.google_client_secret},
                           {"defaultFrom", &a.default_from}}) {
    auto t = optional_text(v, key);
    if (!t) return std::unexpected(t.error());
    *dest = std::move(*t);
  }
  auto imap = optional_server(v, "imap");
  if (!imap) return std::unexpected(imap.error());
  a.imap = std::move(*imap);
  auto smtp = optional_server(v, "smtp");
  if (!smtp) return std::unexpected(smtp.error());
  a.smtp = std::move(*smtp);
  // Absent aliases leave the list empty, but null is refused because it is not an array. One bad
  // alias fails the whole account.
  if (auto it = v.find("aliases"); it != v.end()) {
    if (!it->is_array()) return err(json::invalid_type(*it, "a sequence"));
    for (const auto& e : *it) {
      auto alias = EmailAddress::deserialize(e);
      if (!alias) return std::unexpected(alias.error());
      a.aliases.push_back(std::move(*alias));
    }
  }
  return a;
}

// All or nothing: one bad record fails the whole list, so a caller never takes a shortened list
// for the complete one.
Read<std::vector<AccountConfig>> parse_accounts(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(v.error());
  if (!v->is_array()) return err(json::invalid_type(*v, "a sequence"));
  std::vector<AccountConfig> out;
  out.reserve(v->size());
  for (const auto& e : *v) {
    auto a = read_account(e);
    if (!a) return std::unexpected(a.error());
    out.push_back(std::move(*a));
  }
  return out;
}

Value server_config_value(const ServerConfig& server) {
  Value v = Value::object();
  v["host"] = server.host;
  v["port"] = server.port;
  v["security"] = std::string(to_text(server.security));
  return v;
}

// Unset optional members and an empty alias list are left out; read_account turns their absence
// back into the same unset values.
Value account_value(const AccountConfig& a) {
  Value v = Value::object();
  v["id"] = a.id;
  v["kind"] = std::string(to_text(a.kind));
  v["name"] = a.name;
  v["email"] = a.email;
  v["displayName"] = a.display_name;
  if (a.username) v["username"] = *a.username;
  if (a.imap) v["imap"] = server_config_value(*a.imap);
  if (a.smtp) v["smtp"] = server_config_value(*a.smtp);
  if (a.ms_client_id) v["msClientId"] = *a.ms_client_id;
  if (a.ms_tenant) v["msTenant"] = *a.ms_tenant;
  if (a.google_client_id) v["googleClientId"] = *a.google_client_id;
  if (a.google_client_secret) v["googleClientSecret"] = *a.google_client_secret;
  if (!a.aliases.empty()) {
    Value list = Value::array();
    for (const auto& alias : a.aliases) list.push_back(alias_value(alias));
    v["aliases"] = std::move(list);
  }
  if (a.default_from) v["defaultFrom"] = *a.default_from;
  return v;
}

// Texts reach the records only through JSON readers and command arguments, so they are valid
// UTF-8; replacing is the safe answer should one ever not be.
std::string account_json(const AccountConfig& account) {
  return account_value(account).dump(-1, ' ', false, Value::error_handler_t::replace);
}

// Joins the compact records by hand; an empty list gives "[]".
std::string accounts_json(const std::vector<AccountConfig>& accounts) {
  std::string out = "[";
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    if (i) out += ',';
    out += account_json(accounts[i]);
  }
  out += ']';
  return out;
}

Result<std::string> accounts_file_text(const std::vector<AccountConfig>& accounts) {
  try {
    Value list = Value::array();
    for (const auto& a : accounts) list.push_back(account_value(a));
    // Strict handling throws on invalid UTF-8 instead of replacing it as account_json does, so
    // altered text is not stored. The catch turns the exception into an error result.
    return list.dump(2, ' ', false, Value::error_handler_t::strict);
  } catch (const Value::exception& e) {
    return fail(AppError::json(e.what()));
  }
}

// Finds a free name, because renaming onto an existing file would replace an earlier kept copy.
// For accounts.json it tries accounts.json.damaged, then accounts.json.damaged-2, then -3.
// Symbolic links are not followed, so a dangling one counts as taken.
std::filesystem::path damaged_copy_path(const std::filesystem::path& path) {
  std::filesystem::path first = path;
  first += ".damaged";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(first, ec))) return first;
  for (int n = 2;; ++n) {
    std::filesystem::path p = path;
    p += ".damaged-" + std::to_string(n);
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) return p;
  }
}

Result<void> write_accounts(const std::filesystem::path& path, const std::vector<AccountConfig>& accounts,
                            bool damaged_at_load) {
  if (auto made = files::create_parent(path); !made) return fail(AppError::io(made.error()));
  // The text is built before the temporary file is written, so a list that cannot be serialised
  // leaves the existing file as it was.
  auto text = accounts_file_text(accounts);
  if (!text) return fail(text.error());

  // The temporary file sits beside the target, so the final rename stays within one directory and
  // readers see either the old or the new file.
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  if (auto written = files::write_tmp(tmp, *text, {.sync = true}); !written) return fail(AppError::io(written.error()));

  // Keep a file we could not read beside, instead of replacing it: it may hold accounts the
  // user can still recover by hand.
  std::error_code ec;
  bool keep_existing = false;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    if (damaged_at_load) {
      keep_existing = true;
    } else {
      // The file may have changed since it was loaded, so it is judged again. It is set aside if
      // it cannot be read, or if it has content that does not parse; a blank or valid file is
      // simply replaced.
      auto existing = files::read_file(path);
      keep_existing = !existing || (!only_white_space(*existing) && !parse_accounts(*existing));
    }
  }
  if (keep_existing) {
    auto keep = damaged_copy_path(path);
    // This must come before the final rename, which would overwrite the file being kept.
    if (::rename(path.c_str(), keep.c_str()) != 0) {
      // errno is saved first because unlink can change it.
      int e = errno;
      ::unlink(tmp.c_str());
      return fail(AppError::io(files::errno_text(e)));
    }
  }

  // If this fails, the old list is still at the path, unless it was just moved aside; then it
  // remains under its damaged name.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return fail(AppError::io(files::errno_text(e)));
  }
  return {};
}

// Drops the damaged flag, so an empty result may mean a missing, blank or damaged file.
std::vector<AccountConfig> load_accounts(const std::filesystem::path& path) {
  return load_accounts_file(path).accounts;
}

LoadedAccounts load_accounts_file(const std::filesystem::path& path) {
  LoadedAccounts out;
  std::error_code ec;
  // Tells a file that was never created from one that exists but cannot be read: only the second
  // counts as damaged. A dangling link counts as present.
  bool present = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
  auto text = files::read_file(path);
  if (!text) {
    out.damaged = present;
    return out;
  }
  auto accounts = parse_accounts(*text);
  if (!accounts) {
    // Blank text does not parse but holds nothing to recover, so it loads as an undamaged empty
    // list.
    out.damaged = !only_white_space(*text);
    return out;
  }
  out.accounts = std::move(*accounts);
  return out;
}

}  // namespace core
