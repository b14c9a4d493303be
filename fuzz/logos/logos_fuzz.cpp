// Sender-controlled bytes of the logo look-ups: SVG logos through the sanitiser, home pages
// through the icon-link scan, DNS answers through the TXT reader, and BIMI-like texts as tags.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "logos/logos.hpp"
#include "platform/dns/dns.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto clean = logos::sanitize_svg(bytes, 262144)) {
    // What the sanitiser writes must be a document it keeps; one more round changes nothing
    // (the first may still turn an element whose content was dropped into an empty one).
    auto again = logos::sanitize_svg(*clean, 1 << 22);
    if (!again) __builtin_trap();
    auto third = logos::sanitize_svg(*again, 1 << 22);
    if (!third || *third != *again) __builtin_trap();
  }
  (void)logos::sniff_image_type(bytes);
  for (const auto& url : logos::icon_candidates(bytes, "https://example.test/dir/page"))
    if (url.empty()) __builtin_trap();
  (void)logos::html_attr(bytes, "href");
  (void)logos::normalize_domain(bytes);
  (void)platform::dns::parse_txt_answer(std::span<const unsigned char>(data, size));
  return 0;
}
