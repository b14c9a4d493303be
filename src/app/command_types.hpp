#pragma once
// The interface's command names and argument types, written as TypeScript from the command
// tables (the router's and the framework's plug-ins'). The build writes it to
// ui/src/bridge/commands.generated.ts, which the bridge's invoke takes its names from, so the
// interface's type check fails on a name the core does not route or a key a record does not read.
#include <string>

namespace app {

std::string interface_command_types();

}  // namespace app
