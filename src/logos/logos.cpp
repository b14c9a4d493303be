/*
 * Answers a domain's logo by trying the memory map, then the cache files on disk, then the
 * network, where a BIMI record is asked for first and the web site's icon second. Consumer domains
 * take a shorter path: memory map and BIMI, with no disk and no site icon. Whatever comes out, a
 * miss included, goes into the map, so a later call in the same process ends there. File and DNS
 * work runs as blocking jobs away from the coroutine. Failures on the network side become "no
 * logo"; an invalid domain is the one error built here.
 */
#include "logos/logos.hpp"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

#include "build_info/build_info.hpp"
#include "logos/trust.hpp"
#include "platform/dns/dns.hpp"
#include "platform/encoding/text.hpp"
#include "platform/files/files.hpp"
#include "platform/mime/text.hpp"

namespace logos {
namespace {

using platform::runtime::Runtime;

constexpr std::size_t kMaxSvgLogo = 32'768;
constexpr std::size_t kMaxIcon = 262'144;
constexpr std::size_t kMaxPage = 524'288;
// A page may list any number of icon links, each a request to where the page says; the best few
// are enough to find an icon.
constexpr std::size_t kMaxIconTries = 16;
// Ages are whole seconds, so both limits mean "less than": 2,591,999 inclusive is just under 30
// days of 86,400 seconds, and 604,800 exclusive is just under 7 days.
constexpr long long kLogoMaxAge = 2'591'999;  // seconds, inclusive
constexpr long long kMissMaxAge = 604'800;    // seconds, exclusive

platform::http::ClientOptions client_options(const Options& o) {
  platform::http::ClientOptions c;
  c.timeout = o.timeout;
  c.user_agent = "Larkpost/" + std::string(build_info::version());
  c.extra_roots_pem = o.extra_roots_pem;
  c.https_only = true;
  bool loopback = o.allow_loopback;
  // The flag is captured by value, so the guard does not depend on how long the Options object
  // lives.
  c.allow_address = [loopback](const sockaddr* address, socklen_t length) {
    return public_address(address, length, loopback);
  };
  c.connect_to = o.connect_to;
  return c;
}

using platform::encoding::ascii_lower;

// A URL handed to curl: no NUL (curl reads a C string), no blanks or control bytes.
bool plain_url(std::string_view url) {
  // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and be
  // rejected as control bytes.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

// The logo URL of a BIMI record: the first "l" tag with an https value.
std::optional<std::string> bimi_location(std::string_view record) {
  std::string_view rest = record;
  while (true) {
    std::size_t semi = rest.find(';');
    // Without a semicolon the count is npos and the tag is the whole rest, so the last tag needs
    // no terminator.
    std::string_view tag = rest.substr(0, semi);
    std::size_t eq = tag.find('=');
    if (eq != std::string_view::npos) {
      // Blanks around key and value are dropped: in "v=BIMI1; l=..." the second tag begins with a
      // blank and still gives the key "l". An "l" with an empty or non-https value is passed over
      // and the search goes on.
      std::string_view key = trim_blank(tag.substr(0, eq));
      std::string_view value = trim_blank(tag.substr(eq + 1));
      // The scheme is written in lower case for the client; the rest stays as written.
      if ((key == "l" || key == "L") && ascii_lower(value.substr(0, 8)) == "https://")
        return "https://" + std::string(value.substr(8));
    }
    if (semi == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(semi + 1);
  }
}

// Whole seconds since the file changed; none when unknown or in the future.
std::optional<long long> age_of(const std::filesystem::path& p) {
  // The error_code overload turns a missing file into "unknown" instead of an exception.
  std::error_code ec;
  auto mtime = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  auto now = std::filesystem::file_time_type::clock::now();
  if (mtime > now) return std::nullopt;
  // The cast drops the fraction, so an age of 2,591,999.9 seconds counts as 2,591,999 and is still
  // fresh.
  return std::chrono::duration_cast<std::chrono::seconds>(now - mtime).count();
}

// Outer none: nothing usable on disk (a logo longer than `max_bytes` is not read). Inner: the
// cached answer (a logo or a remembered miss).
std::optional<std::optional<std::string>> read_disk(const std::filesystem::path& dir, const std::string& domain,
                                                    std::optional<std::size_t> max_bytes = std::nullopt) {
  // The domain becomes a file name, so it must have passed normalize_domain, which lets no slash
  // and no leading dot through.
  auto url_file = dir / (domain + ".url");
  if (auto age = age_of(url_file); age && *age <= kLogoMaxAge) {
    auto text = platform::files::read_file(url_file, {.max_bytes = max_bytes});
    if (text && platform::mime::is_valid_utf8(*text)) return text;
    // A fresh logo file that cannot be used ends the search here: the .miss file is not consulted,
    // and sender_logo looks the domain up anew.
    return std::nullopt;
  }
  // The typed empty optional fills the outer level with an empty inner one, meaning "known to have
  // no logo". A plain nullopt would empty the outer level and mean "nothing on disk".
  if (auto age = age_of(dir / (domain + ".miss")); age && *age < kMissMaxAge) return std::optional<std::string>();
  return std::nullopt;
}

// Storing is best effort: a failure is dropped, and the answer still reaches the caller. A miss is
// an empty file whose modification time is all that read_disk uses. An old .miss may stay beside a
// new .url, since read_disk looks at the logo first.
void write_disk(const std::filesystem::path& dir, const std::string& domain, const std::optional<std::string>& logo) {
  if (!platform::files::create_private_dirs(dir)) return;
  static std::atomic<unsigned long> serial{0};
  std::string name = domain + (logo ? ".url" : ".miss");
  // The process id separates processes and the serial separates writers within one, so two writers
  // of the same domain do not share a temporary file.
  auto tmp = dir / (name + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::string_view bytes = logo ? std::string_view(*logo) : std::string_view();
  (void)platform::files::replace(dir / name, tmp, bytes);
}

}  // namespace

std::optional<std::string> cached_logo(const std::filesystem::path& cache_dir, std::string_view raw,
                                       std::size_t max_bytes) {
  auto domain = normalize_domain(raw);
  if (!domain || is_consumer_domain(*domain)) return std::nullopt;
  auto cached = read_disk(cache_dir, *domain, max_bytes);
  if (!cached) return std::nullopt;
  return std::move(*cached);  // a remembered miss is none as well
}

std::shared_ptr<Logos> Logos::create(boost::asio::any_io_executor executor, Options options) {
  return std::make_shared<Logos>(std::move(executor), std::move(options));
}

// The client is built from options_, not from the parameter, which has been moved from by then.
// This relies on options_ being declared before client_ in the class.
Logos::Logos(boost::asio::any_io_executor executor, Options options)
    : options_(std::move(options)), client_(std::move(executor), client_options(options_)) {}

Task<core::Result<std::optional<std::string>>> Logos::sender_logo(std::string raw) {
  auto normalized = normalize_domain(raw);
  if (!normalized) co_return core::fail(core::AppError::message("invalid domain"));
  std::string domain = std::move(*normalized);
  {
    // The lock covers just the map access, not the slow work below, so look-ups of different
    // domains do not wait for each other. Two calls for one new domain may both do the work; the
    // later one to finish sets the entry.
    auto guard = co_await map_lock_.lock();
    auto it = map_.find(domain);
    if (it != map_.end()) co_return it->second;
  }

  std::optional<std::string> found;
  if (is_consumer_domain(domain)) {
    // Only the memory map: the answer of a consumer domain is about the service, not a sender.
    found = co_await lookup_bimi(domain);
  } else {
    std::filesystem::path dir = options_.cache_dir;
    auto read_job = [dir, domain] { return read_disk(dir, domain); };
    auto cached = co_await Runtime::shared().blocking(std::move(read_job));
    // The blocking call adds a layer of its own around the job's value, so **cached is the inner
    // optional of read_disk: a logo or a remembered miss. Either one ends the look-up without
    // network access.
    if (cached && *cached) {
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
      found = std::move(**cached);
    } else {
      found = co_await lookup_bimi(domain);
      if (!found) {
        std::string site = registrable_domain(domain).value_or(domain);
        found = co_await site_icon(site);
      }
      // The job gets a copy of the answer, because the map and the caller still need it
      // afterwards.
      auto write_job = [dir, domain, found] { write_disk(dir, domain, found); };
      (void)co_await Runtime::shared().blocking(std::move(write_job));
    }
  }
  {
    auto guard = co_await map_lock_.lock();
    map_[domain] = found;
  }
  co_return found;
}

Task<std::shared_ptr<platform::dns::Resolver>> Logos::resolver() {
  // The lock is held while the resolver is built, so callers arriving together wait and share one
  // instance. A null result means that building failed, and callers must check for it.
  auto guard = co_await resolver_lock_.lock();
  if (resolver_) co_return resolver_;
  auto server = options_.dns_server;
  auto build = [server]() -> std::expected<std::shared_ptr<platform::dns::Resolver>, std::string> {
    if (server) return platform::dns::Resolver::with_server(server->first, server->second);
    return platform::dns::Resolver::system();
  };
  auto built = co_await Runtime::shared().blocking(std::move(build));
  // Not kept on failure: the next look-up tries again.
  if (built && *built) resolver_ = std::move(**built);
  co_return resolver_;
}

Task<std::optional<std::string>> Logos::lookup_bimi(std::string domain) {
  std::vector<std::string> names{domain};
  // The exact domain is asked first, then its registrable domain; when both are the same, the name
  // is asked once.
  if (auto reg = registrable_domain(domain); reg && *reg != domain) names.push_back(*reg);
  for (const auto& name : names) {
    std::string n = name;
    auto found = co_await bimi_for_name(std::move(n));
    if (found) co_return found;
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> Logos::bimi_for_name(std::string name) {
  // The final dot makes the name absolute, so no search suffix is added to it.
  std::string qname = "default._bimi." + name + ".";
  if (!platform::dns::valid_query_name(qname)) co_return std::nullopt;
  auto dns = co_await resolver();
  if (!dns) co_return std::nullopt;
  // The job holds its own shared pointer, which keeps the resolver alive until the query ends.
  auto ask = [dns, qname] { return dns->txt(qname); };
  auto records = co_await Runtime::shared().blocking(std::move(ask));
  if (!records || !*records) co_return std::nullopt;

  std::optional<std::string> record;
  for (const auto& raw : **records) {
    std::string text = platform::mime::utf8_lossy(raw);
    // The first record with this prefix is final: if its location turns out unusable, later
    // records are not tried.
    if (ascii_lower(trim_blank(text).substr(0, 7)) == "v=bimi1" && trim_blank(text).size() >= 7) {
      record = std::move(text);
      break;
    }
  }
  if (!record) co_return std::nullopt;
  auto location = bimi_location(*record);
  if (!location || !plain_url(*location)) co_return std::nullopt;

  platform::http::Request request;
  request.url = std::move(*location);
  request.max_body = kMaxSvgLogo;
  auto response = co_await client_.send(std::move(request));
  if (!response || !response->success() || response->body.size() > kMaxSvgLogo) co_return std::nullopt;
  if (!looks_like_svg(response->body)) co_return std::nullopt;
  auto clean = sanitize_svg(response->body, kMaxSvgLogo);
  if (!clean) co_return std::nullopt;
  co_return data_url("image/svg+xml", *clean);
}

Task<std::optional<std::string>> Logos::site_icon(std::string domain) {
  std::vector<std::string> pages{"https://" + domain + "/", "https://www." + domain + "/"};
  for (const auto& page : pages) {
    platform::http::Request request;
    request.url = page;
    request.max_body = kMaxPage;
    // A page over the limit is cut rather than refused, as the icon links in the part received can
    // still be used.
    request.truncate_body = true;
    auto response = co_await client_.send(std::move(request));
    if (!response || !response->success()) continue;
    // Relative icon links must be resolved against the address that answered after redirects, not
    // the one asked for.
    std::string final_url = response->url.empty() ? page : response->url;
    std::string text = platform::mime::utf8_lossy(response->body);
    auto candidates = icon_candidates(text, final_url);
    // The list is sorted best first, so cutting it drops the weakest entries.
    if (candidates.size() > kMaxIconTries) candidates.resize(kMaxIconTries);
    for (auto& candidate : candidates) {
      auto icon = co_await fetch_icon(std::move(candidate));
      if (icon) co_return icon;
    }
    auto favicon = resolve_url(final_url, "/favicon.ico");
    // Once a page has answered, its host decides the result: the www form is tried only when the
    // bare one fails, not when it has no icon.
    if (!favicon) co_return std::nullopt;
    co_return co_await fetch_icon(std::move(*favicon));
  }
  co_return std::nullopt;
}

Task<std::optional<std::string>> Logos::fetch_icon(std::string url) {
  if (!url.starts_with("https://") || !plain_url(url)) co_return std::nullopt;
  platform::http::Request request;
  request.url = std::move(url);
  request.max_body = kMaxIcon;
  auto response = co_await client_.send(std::move(request));
  if (!response || !response->success() || response->body.size() > kMaxIcon) co_return std::nullopt;
  // The type is judged from the bytes alone, and it selects the path: SVG is rebuilt by
  // sanitize_svg, other known types are passed on unchanged, and the rest is dropped.
  auto type = sniff_image_type(response->body);
  if (!type) co_return std::nullopt;
  if (*type == "image/svg+xml") {
    auto clean = sanitize_svg(response->body, kMaxIcon);
    if (!clean) co_return std::nullopt;
    co_return data_url(*type, *clean);
  }
  co_return data_url(*type, response->body);
}

}  // namespace logos
