#pragma once
// app_info: the version and build the About window shows.
#include "lib/command_args.hpp"
#include "lib/error.hpp"
#include "platform/json/json.hpp"

namespace lib {

// {"version": …, "build": …}
platform::json::Value app_info();

Result<platform::json::Value> app_info_command(NoArgs);

}  // namespace lib
