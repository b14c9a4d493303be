#pragma once
// Small text helpers shared by the reader's translation units.
#include <string>
#include <string_view>

namespace invite::text {

// Removes Unicode White_Space (UTF-8 encoded) from both ends. Bytes that are not valid UTF-8 are
// never white space, so hostile bytes are kept, not cut into.
std::string_view trim(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals(std::string_view a, std::string_view b);

}  // namespace invite::text
