#pragma once
// Whether a sender's domain is confirmed by the receiving mail system (a DMARC pass reported in
// Authentication-Results by the topmost authentication service), so that its logo may be shown.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace logos {

// ASCII white space, vertical tab included, as the logo records and pages are read with; and a
// text without it at either end.
bool is_blank(char c);
std::string_view trim_blank(std::string_view s);

// The registrable part of a domain by the public suffix list ("mail.example.co.uk" ->
// "example.co.uk"); none for a public suffix itself or an empty text. Case does not matter.
std::optional<std::string> registrable_domain(std::string_view domain);

// The registrable domain of an Authentication-Results value's authentication service id.
std::optional<std::string> authserv_domain(std::string_view value);

bool same_authserv(std::string_view reference, std::string_view value);

// The lower-cased From domain when a DMARC pass for it (or for a parent with the same
// registrable domain) was reported by the topmost authentication service, else none.
// values: the Authentication-Results values, topmost first. allow_without_authserv lets a
// topmost value that names no authentication service be examined on its own.
std::optional<std::string> trusted_logo_domain(std::string_view from_address, const std::vector<std::string>& values,
                                               bool allow_without_authserv);

}  // namespace logos
