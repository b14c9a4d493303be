#pragma once
// app_info: the version and build the About window shows.
#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace commands {

// {"version": …, "build": …}
platform::json::Value app_info();

Result<platform::json::Value> app_info_command(NoArgs);

}  // namespace commands
