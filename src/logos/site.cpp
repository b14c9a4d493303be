// The pure pieces of the logo look-ups: domain rules, image sniffing and the icon links of a
// home page. Page scanning is one pass over the text: tags are cut so that they never overlap.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

#include "logos/logos.hpp"
#include "logos/trust.hpp"
#include "platform/encoding/text.hpp"

namespace logos {
namespace {

// The vertical tab is not among these, so it does not separate tokens or attributes.
bool html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

using platform::encoding::ascii_lower;

// The pieces are views into the argument, so the string behind it must outlive them. Runs of
// blanks give no empty pieces.
std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && html_space(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !html_space(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// Large consumer mail services, with their alternative domains.
constexpr std::array<std::string_view, 44> kConsumerDomains = {
    "gmail.com",      "googlemail.com", "yahoo.com",      "yahoo.co.uk",   "yahoo.fr",   "yahoo.co.jp",
    "ymail.com",      "rocketmail.com", "hotmail.com",    "hotmail.co.uk", "hotmail.fr", "outlook.com",
    "live.com",       "msn.com",        "icloud.com",     "me.com",        "mac.com",    "aol.com",
    "aim.com",        "proton.me",      "protonmail.com", "pm.me",         "gmx.com",    "gmx.de",
    "gmx.net",        "web.de",         "mail.com",       "yandex.com",    "yandex.ru",  "mail.ru",
    "qq.com",         "163.com",        "126.com",        "naver.com",     "daum.net",   "comcast.net",
    "verizon.net",    "att.net",        "sbcglobal.net",  "orange.fr",     "free.fr",    "t-online.de",
    "btinternet.com", "libero.it",
};
// Compared with the first label of the registrable domain, these catch national variants that the
// list above lacks, such as a yahoo domain under another country's ending.
constexpr std::array<std::string_view, 8> kConsumerLabels = {"gmail", "googlemail", "hotmail", "outlook",
                                                             "live",  "yahoo",      "icloud",  "gmx"};

// Owns one curl URL handle, which is null when curl could not allocate it, so users check h first.
// Do not copy it: both copies would free the same handle.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() {
    if (h) curl_url_cleanup(h);
  }
};

// Curl allocates the text, so it is copied and released with curl_free before returning.
std::optional<std::string> url_part(CURLU* h, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

}  // namespace

// The result goes into DNS names, URLs and cache file names, so the accepted characters are kept
// narrow. " Mail.Example.COM. " gives "mail.example.com"; an underscore or a non-ASCII letter
// gives none, so international names must arrive in their ASCII form.
std::optional<std::string> normalize_domain(std::string_view domain) {
  std::string_view t = trim_blank(domain);
  while (!t.empty() && t.back() == '.') t.remove_suffix(1);
  std::string d = ascii_lower(t);
  if (d.empty() || d.size() > 253 || d.find('.') == std::string::npos || d.find("..") != std::string::npos ||
      d.front() == '.' || d.front() == '-')
    return std::nullopt;
  for (char c : d)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return std::nullopt;
  return d;
}

bool is_consumer_domain(std::string_view domain) {
  // When there is no registrable domain, the lower-cased input itself is compared.
  std::string base = registrable_domain(domain).value_or(ascii_lower(domain));
  if (std::find(kConsumerDomains.begin(), kConsumerDomains.end(), base) != kConsumerDomains.end()) return true;
  std::string_view first = std::string_view(base).substr(0, base.find('.'));
  return std::find(kConsumerLabels.begin(), kConsumerLabels.end(), first) != kConsumerLabels.end();
}

std::string data_url(std::string_view type, std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "data:" + std::string(type) + ";base64,";
  // Each started group of 3 bytes takes 4 characters: 5 bytes give (5 + 2) / 3 * 4 = 8.
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Going through unsigned char keeps bytes from 0x80 up from turning negative and spoiling the
  // shifts.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  if (bytes.size() - i == 1) {
    // One byte left fills two characters, the rest being padding: "A" is 0x41, its top six bits
    // are 16 and the next six are 16 too, so it becomes "QQ==".
    unsigned v = b(i) << 16;
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += alphabet[v >> 18];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// ASCII bytes decode to themselves whatever surrounds them, so "<svg" is looked for in the raw
// bytes: the same answer as in their UTF-8 decoding with replacements.
bool looks_like_svg(std::string_view bytes) {
  return ascii_lower(bytes.substr(0, 2048)).find("<svg") != std::string::npos;
}

// The binary signatures come first, and the text search for SVG is the fallback.
std::optional<std::string> sniff_image_type(std::string_view b) {
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
  if (b.size() >= 4 && b.substr(0, 4) == "GIF8") return "image/gif";
  // The explicit length is needed because the signature holds NUL bytes; built from the bare
  // literal, the view would be empty.
  if (b.size() >= 4 && b.substr(0, 4) == std::string_view("\0\0\1\0", 4)) return "image/x-icon";
  // Bytes 4 to 7 hold the RIFF length, which differs from file to file, so they are skipped.
  if (b.size() > 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  if (looks_like_svg(b)) return "image/svg+xml";
  return std::nullopt;
}

std::optional<std::string> html_attr(std::string_view tag, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Lower-casing keeps the length, so offsets found in the copy are valid in the original tag,
  // from which the value is cut with its case intact.
  std::string low = ascii_lower(tag);
  std::string lname = ascii_lower(name);
  for (std::size_t at = low.find(lname); at != std::string::npos; at = low.find(lname, at + 1)) {
    // The name must start the text or follow a blank, so "data-href" does not answer for "href".
    if (at != 0 && !html_space(low[at - 1])) continue;
    std::size_t i = at + lname.size();
    while (i < low.size() && html_space(low[i])) ++i;
    // Anything but an equals sign here means a longer name or an attribute without a value:
    // "hreflang" is passed over when "href" is wanted, and the search goes on.
    if (i >= low.size() || low[i] != '=') continue;
    ++i;
    while (i < low.size() && html_space(low[i])) ++i;
    if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
      // Just the same kind of quote closes the value, so the other kind may appear inside it. An
      // unclosed quote gives none.
      std::size_t end = low.find(low[i], i + 1);
      if (end == std::string::npos) return std::nullopt;
      return std::string(tag.substr(i + 1, end - i - 1));
    }
    std::size_t end = i;
    while (end < low.size() && !html_space(low[end]) && low[end] != '>') ++end;
    return std::string(tag.substr(i, end - i));
  }
  return std::nullopt;
}

// What follows the first "x" is ignored and "x" itself is optional, so "32x48" and "32" both give
// 32. A leading plus is accepted. A number beyond 32 bits, such as 4294967296, gives none rather
// than a wrapped value.
std::optional<std::uint32_t> parse_icon_size(std::string_view token) {
  std::string_view width = token.substr(0, token.find('x'));
  if (width.starts_with('+')) width.remove_prefix(1);
  if (width.empty()) return std::nullopt;
  for (char c : width)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(width.data(), width.data() + width.size(), value);
  if (ec != std::errc() || end != width.data() + width.size()) return std::nullopt;
  return value;
}

std::optional<std::string> resolve_url(std::string_view base, std::string_view reference) {
  // The strings go to curl as C strings, so a NUL would silently cut them short.
  if (base.find('\0') != std::string_view::npos || reference.find('\0') != std::string_view::npos) return std::nullopt;
  CurlUrl u;
  if (!u.h) return std::nullopt;
  std::string b(base), r(reference);
  if (curl_url_set(u.h, CURLUPART_URL, b.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // Setting a URL on a handle that already holds one resolves the new text against it: with a base
  // path of /a/b.html, "c.png" becomes /a/c.png. An absolute reference replaces the base.
  if (curl_url_set(u.h, CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) return std::nullopt;
  return url_part(u.h, CURLUPART_URL);
}

std::vector<std::string> icon_candidates(std::string_view page, std::string_view page_url) {
  std::string low = ascii_lower(page);
  std::vector<std::size_t> starts;
  for (std::size_t at = low.find("<link"); at != std::string::npos; at = low.find("<link", at + 5))
    starts.push_back(at);

  struct Candidate {
    std::uint64_t score;
    std::size_t order;  // place on the page: equal scores keep it
    std::string url;
  };
  std::vector<Candidate> found;
  std::size_t gt = 0;  // the first '>' at or after the current tag's start (moves forward only)
  bool gt_known = false;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t at = starts[k];
    // The last '>' is reused until a tag starts behind it, and once none is left the search is not
    // repeated. This keeps the scan linear even on a page full of unclosed tags.
    if (!gt_known || (gt != std::string::npos && gt < at)) {
      gt = low.find('>', at);
      gt_known = true;
    }
    // A tag ends at its '>' or at the next "<link", whichever is nearer, so an unclosed tag cannot
    // take attributes from its successor.
    std::size_t end =
        std::min(gt == std::string::npos ? low.size() : gt, k + 1 < starts.size() ? starts[k + 1] : low.size());
    std::string_view tag_low = std::string_view(low).substr(at, end - at);
    std::string_view tag = page.substr(at, end - at);

    // The lower-cased tag serves for rel, sizes and type, which are compared without regard to
    // case; href is cut from the original because URL paths can depend on case.
    auto rel = html_attr(tag_low, "rel");
    if (!rel) continue;
    auto tokens = split_space(*rel);
    bool icon = false, mask = false, touch = false;
    for (auto t : tokens) {
      if (t.size() > 3 && t.ends_with("icon")) icon = true;
      if (t == "mask-icon") mask = true;
      if (t.starts_with("apple-touch-icon")) touch = true;
    }
    // "mask-icon" also ends in "icon", so it has to be ruled out separately.
    if (!icon || mask) continue;

    auto href = html_attr(tag, "href");
    if (!href) continue;
    auto url = resolve_url(page_url, trim_blank(*href));
    if (!url) continue;

    std::uint64_t width = 0;
    bool has_width = false;
    if (auto sizes = html_attr(tag_low, "sizes")) {
      for (auto t : split_space(*sizes)) {
        if (auto w = parse_icon_size(t)) {
          // The widest of several sizes counts: "16x16 48x48" gives 48. With no readable size, as
          // for "any", the width falls back to 16.
          width = has_width ? std::max<std::uint64_t>(width, *w) : *w;
          has_width = true;
        }
      }
    }
    if (!has_width) width = 16;

    std::uint64_t score = width;
    auto type = html_attr(tag_low, "type");
    std::string path;
    {
      CurlUrl u;
      // Taking the path alone leaves the query out, so "/logo.svg?v=2" is still recognised by its
      // ending.
      if (u.h && curl_url_set(u.h, CURLUPART_URL, url->c_str(), 0) == CURLUE_OK)
        path = ascii_lower(url_part(u.h, CURLUPART_PATH).value_or(""));
    }
    // The order of these two steps matters, as touch icons override SVG. A 180 wide touch icon
    // scores 10180, an SVG 5000, a 32 wide bitmap 32.
    if ((type && type->find("svg") != std::string::npos) || path.ends_with(".svg")) score = 5000;
    if (touch) score = width + 10000;
    found.push_back({score, found.size(), std::move(*url)});
  }
  // std::sort does not keep equal elements in place, so the page order is compared explicitly to
  // make the result predictable.
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.order < b.order;
  });
  std::vector<std::string> urls;
  urls.reserve(found.size());
  for (auto& c : found) urls.push_back(std::move(c.url));
  return urls;
}

}  // namespace logos
