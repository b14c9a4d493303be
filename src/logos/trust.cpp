/*
 * Decides whether a DMARC pass among a message's Authentication-Results values covers the sender's
 * domain. trusted_logo_domain lower-cases its input, takes the service id of the topmost value as
 * the reference and keeps the values that carry the same registrable domain. Each of those is cut
 * at semicolons, header_from reads the domain a passing part names, and aligned compares it with
 * the sender's. Registrable domains come from libpsl, through one suffix list shared by the calls.
 * Failure at any step gives none, without a reason.
 */
#include "logos/trust.hpp"

#include <libpsl.h>

#include "platform/encoding/text.hpp"

namespace logos {
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

namespace {

using platform::encoding::ascii_lower;

std::string_view first_word(std::string_view s) {
  s = trim_blank(s);
  size_t end = 0;
  while (end < s.size() && !is_blank(s[end])) ++end;
  return s.substr(0, end);
}

// Loaded on first use and kept for the life of the process. psl_builtin is null when libpsl was
// built without its data, hence the second source; if both give null, that result stays and
// registrable_domain answers none from then on.
const psl_ctx_t* suffix_list() {
  static const psl_ctx_t* ctx = [] {
    const psl_ctx_t* builtin = psl_builtin();
    return builtin != nullptr ? builtin : psl_latest(nullptr);
  }();
  return ctx;
}

bool domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

// The header.from domain of one ";"-separated part that reports dmarc=pass, if it names one.
std::optional<std::string_view> header_from(std::string_view part) {
  part = trim_blank(part);
  // Both literals are matched exactly, so the text has to be lower-cased before it gets here.
  if (!part.starts_with("dmarc=pass")) return std::nullopt;
  size_t i = 0;
  while (i < part.size()) {
    while (i < part.size() && is_blank(part[i])) ++i;
    size_t start = i;
    while (i < part.size() && !is_blank(part[i])) ++i;
    std::string_view word = part.substr(start, i - start);
    if (word.starts_with("header.from=")) {
      // 12 is the length of "header.from=". The trimming below drops quotes and the like at the
      // ends: "\"example.com\"" becomes example.com.
      std::string_view domain = word.substr(12);
      while (!domain.empty() && !domain_char(domain.front())) domain.remove_prefix(1);
      while (!domain.empty() && !domain_char(domain.back())) domain.remove_suffix(1);
      return domain;
    }
  }
  return std::nullopt;
}

bool aligned(std::string_view from_domain, std::string_view header_from_domain) {
  if (from_domain == header_from_domain) return true;
  // Leaves at least one character before the dot, and keeps the index below from wrapping around.
  if (header_from_domain.empty() || from_domain.size() <= header_from_domain.size() + 1) return false;
  if (!from_domain.ends_with(header_from_domain) ||
      from_domain[from_domain.size() - header_from_domain.size() - 1] != '.')
    return false;
  // Stops a public suffix from passing as a parent: for example.co.uk against co.uk, the second
  // lookup gives none.
  auto a = registrable_domain(from_domain);
  auto b = registrable_domain(header_from_domain);
  return a && b && *a == *b;
}

}  // namespace

std::optional<std::string> registrable_domain(std::string_view domain) {
  std::string name = ascii_lower(domain);
  if (name.empty() || name.find('.') == std::string::npos) return std::nullopt;
  const psl_ctx_t* ctx = suffix_list();
  if (ctx == nullptr) return std::nullopt;
  const char* registrable = psl_registrable_domain(ctx, name.c_str());
  if (registrable == nullptr) return std::nullopt;
  // libpsl's result points into name, so it is copied before name goes.
  return std::string(registrable);
}

std::optional<std::string> authserv_domain(std::string_view value) {
  std::string_view head = trim_blank(value.substr(0, value.find(';')));
  // An "=" before the first semicolon means a result stands where the service id belongs.
  if (head.find('=') != std::string_view::npos) return std::nullopt;
  std::string_view id = first_word(head);
  if (id.empty()) return std::nullopt;
  return registrable_domain(id);
}

bool same_authserv(std::string_view reference, std::string_view value) {
  auto domain = authserv_domain(value);
  return domain && *domain == reference;
}

std::optional<std::string> trusted_logo_domain(std::string_view from_address, const std::vector<std::string>& values,
                                               bool allow_without_authserv) {
  size_t at = from_address.rfind('@');
  if (at == std::string_view::npos || values.empty()) return std::nullopt;
  std::string from_domain = ascii_lower(from_address.substr(at + 1));
  // An empty domain names no sender, whatever an empty header.from= might claim.
  if (from_domain.empty()) return std::nullopt;

  // header_from's views and the examined pointers refer to these strings, so the vector must not
  // change once examined is being filled.
  std::vector<std::string> lowered;
  lowered.reserve(values.size());
  for (const auto& v : values) lowered.push_back(ascii_lower(v));

  std::vector<const std::string*> examined;
  std::optional<std::string> reference = authserv_domain(lowered.front());
  if (!reference) {
    if (!allow_without_authserv) return std::nullopt;
    examined.push_back(&lowered.front());
  } else {
    // Fields that other services added further down can be forged by the sender.
    for (const auto& v : lowered)
      if (same_authserv(*reference, v)) examined.push_back(&v);
  }

  for (const std::string* value : examined) {
    std::string_view rest = *value;
    while (true) {
      size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      if (auto domain = header_from(part); domain && aligned(from_domain, *domain)) return from_domain;
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

}  // namespace logos
