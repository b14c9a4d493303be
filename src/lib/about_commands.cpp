/*
 * Builds a JSON object from two compiled-in constants; the command ignores its arguments and wraps
 * that object in a successful Result.
 */
#include "lib/about_commands.hpp"

#include <string_view>

namespace lib {

namespace {

constexpr std::string_view kVersion = "0.1.83";
constexpr std::string_view kBuild = "94e7dbd";

}  // namespace

platform::json::Value app_info() {
  platform::json::Value v = platform::json::Value::object();
  v["version"] = kVersion;
  v["build"] = kBuild;
  return v;
}

Result<platform::json::Value> app_info_command(NoArgs) { return app_info(); }

}  // namespace lib
