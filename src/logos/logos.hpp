#pragma once
// Sender logos: `sender_logo` answers a domain's brand logo as a data: URL (a BIMI record's SVG,
// else for non-consumer domains the web site's icon), cached in memory for the process and on
// disk for 30 days (logo) or 7 days (none).
//
// Everything fetched here is named by the sender (DNS records, pages, redirects), so the HTTP
// client speaks https only and connects only to public addresses, judged on the address actually
// connected to; SVG logos are reduced to a plain static image before they are kept or shown.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "core/error.hpp"
#include "logos/trust.hpp"
#include "platform/http/http.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::dns {
class Resolver;
}

namespace logos {

using platform::runtime::Task;

struct Options {
  std::filesystem::path cache_dir;  // `logos` under the application cache folder
  std::chrono::milliseconds timeout{8000};
  // Test seams, all off in the application: the loopback range admitted by the address guard,
  // a DNS server of the test's own, a test CA, and curl connect-to entries for a loopback fake.
  bool allow_loopback = false;
  std::optional<std::pair<std::string, std::uint16_t>> dns_server;
  std::string extra_roots_pem;
  std::vector<std::string> connect_to;
};

class Logos {
public:
  // `logos::Logos::new`.
  static std::shared_ptr<Logos> create(boost::asio::any_io_executor executor, Options options);

  // `sender_logo`: the data: URL, none for no logo, or the error "invalid domain".
  Task<core::Result<std::optional<std::string>>> sender_logo(std::string domain);

  // The steps below are what sender_logo is made of; open for tests.
  Task<std::optional<std::string>> lookup_bimi(std::string domain);
  Task<std::optional<std::string>> site_icon(std::string domain);
  Task<std::optional<std::string>> fetch_icon(std::string url);

  const std::filesystem::path& cache_dir() const { return options_.cache_dir; }

  explicit Logos(boost::asio::any_io_executor executor, Options options);

private:
  Task<std::shared_ptr<platform::dns::Resolver>> resolver();
  Task<std::optional<std::string>> bimi_for_name(std::string name);

  Options options_;
  platform::http::Client client_;
  platform::runtime::AsyncMutex map_lock_;
  std::map<std::string, std::optional<std::string>> map_;
  platform::runtime::AsyncMutex resolver_lock_;
  std::shared_ptr<platform::dns::Resolver> resolver_;
};

// The logo that sender_logo keeps on disk for `domain` (its data: URL), while it is fresh; none
// for a remembered miss, nothing fresh, a logo longer than `max_bytes` (not read), an invalid
// domain or a consumer domain (whose answer is never kept on disk). Reads files only, no network;
// any thread.
std::optional<std::string> cached_logo(const std::filesystem::path& cache_dir, std::string_view domain,
                                       std::size_t max_bytes);

// Trimmed, trailing dots removed, ASCII lower case; none when the result is not a plain
// host name of 1 to 253 bytes with a dot.
std::optional<std::string> normalize_domain(std::string_view domain);

// Whether a domain belongs to a large consumer mail service (its site icon would be the
// service's, not the sender's).
bool is_consumer_domain(std::string_view domain);

// "data:<type>;base64,<base64 of bytes>".
std::string data_url(std::string_view type, std::string_view bytes);

// The image type told by the leading bytes, or none.
std::optional<std::string> sniff_image_type(std::string_view bytes);

// Whether the first 2,048 bytes, ASCII-lower-cased, hold "<svg".
bool looks_like_svg(std::string_view bytes);

// The value of an attribute in a tag's text, as written; none when absent.
std::optional<std::string> html_attr(std::string_view tag, std::string_view name);

// The width a `sizes` token gives ("32x32" -> 32), or none ("any").
std::optional<std::uint32_t> parse_icon_size(std::string_view token);

// The icon links of a page, resolved against the page's URL, best first.
std::vector<std::string> icon_candidates(std::string_view page, std::string_view page_url);

// A relative reference resolved against a base URL; none when it does not resolve.
std::optional<std::string> resolve_url(std::string_view base, std::string_view reference);

// The address guard: true only for public unicast addresses (IPv4, IPv6, and IPv6 forms that
// carry an IPv4 address, judged by that address). allow_loopback admits 127.0.0.0/8 and ::1.
bool public_address(const void* sockaddr, std::size_t length, bool allow_loopback = false);
// The same check on an address text ("10.0.0.1", "::ffff:127.0.0.1"); false for a non-address.
bool public_address_text(std::string_view text, bool allow_loopback = false);

// The SVG reduced to a static image: only drawing elements of the SVG namespace, no scripts,
// event attributes, styles or references that reach outside the document. None when the bytes
// are not a well-formed SVG document of at most max_bytes.
std::optional<std::string> sanitize_svg(std::string_view bytes, std::size_t max_bytes);

}  // namespace logos
