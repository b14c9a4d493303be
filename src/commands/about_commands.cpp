/*
 * Packs the build's version and id into a JSON object, which the command hands on unchanged as a
 * successful result.
 */
#include "commands/about_commands.hpp"

#include <string>

#include "build_info/build_info.hpp"

namespace commands {

platform::json::Value app_info() {
  platform::json::Value v = platform::json::Value::object();
  v["version"] = std::string(build_info::version());
  v["build"] = std::string(build_info::build_id());
  return v;
}

Result<platform::json::Value> app_info_command(NoArgs) { return app_info(); }

}  // namespace commands
