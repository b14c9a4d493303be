#pragma once
// What this build of the program calls itself. Both are generated at build time: the version
// from project(VERSION) in CMakeLists.txt, the build id from the git commit the sources are at
// ("unknown" when built outside a git checkout).
#include <string_view>

namespace build_info {

std::string_view version();
std::string_view build_id();

}  // namespace build_info
