#pragma once
// What an IMAP server would answer for a message source: the FETCH attributes the listing asks
// for (header block, BODYSTRUCTURE computed with GMime) and the beginning of the preview part,
// so fixtures, the fuzzer and the benchmark drive the same path as a real listing.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/imap/response.hpp"
#include "preview/text.hpp"

namespace preview_testing {

struct Listing {
  platform::imap::MessageData fetch;
  std::map<std::uint32_t, preview::PreviewPart> parts;
  std::map<std::uint32_t, std::string> bodies;
};

Listing listing_from_source(std::string_view source, std::uint32_t uid, std::vector<std::string> flags,
                            std::string internal_date);

}  // namespace preview_testing
