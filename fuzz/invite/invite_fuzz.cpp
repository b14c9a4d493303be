// Feeds arbitrary bytes to the invitation reader, in a local zone with yearly clock changes so
// floating times meet gaps and overlaps too. Besides crashes and sanitizer reports it traps when
// an answer breaks what the interface relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "invite/invite.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  ::tzset();
  return 0;
}

namespace {

// Every time the reader answers is an RFC 3339 UTC text of fixed width.
void check_time(const std::optional<invite::ResolvedTime>& t) {
  if (t && invite::write_time_field(*t).size() != 20) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto result = invite::parse(text);
  if (result) {
    check_time(result->start);
    check_time(result->end);
    if (result->allDay != (result->start && result->start->allDay)) __builtin_trap();
    if (result->title && result->title->empty()) __builtin_trap();
    if (result->location && result->location->empty()) __builtin_trap();
  }
  (void)invite::to_json(result).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
