#include "app/command_types.hpp"

#include <string_view>

#include "app/router.hpp"
#include "platform/framework/plugin_commands.hpp"
#include "platform/updater/plugin.hpp"

namespace app {

namespace {

// Names and keys are plain identifiers and "plugin:x|y"; a string literal of them needs no escape
// beyond the quotes, which none holds.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::string interface_command_types() {
  std::string out =
      "// Generated at build time from the core's command tables (larkpost_command_types); do not edit.\n"
      "// The arguments of each command the core answers, by name.\n"
      "export type CommandArgs = {\n";
  for (const CommandShape& command : command_shapes()) {
    out += "  " + quoted(command.name) + ": ";
    if (command.keys.empty()) {  // a command without a record ignores what it is sent
      out += "Record<string, unknown>;\n";
      continue;
    }
    // Every key is written as one that may be left out: the interface leaves out some the core
    // requires (the drafts folder of save_draft and delete_draft, the base URL of list_ai_models,
    // the settings tab), which the core then answers as a missing key. Until those calls always
    // name them, the keys' names and types are checked, not their presence.
    out += "{";
    for (const CommandKey& key : command.keys)
      out += " " + quoted(key.key) + "?: " + std::string(key.type) + " | null;";
    out += " };\n";
  }
  // The plug-ins read their arguments loosely, each key on its own.
  for (const auto& row : platform::framework::builtin_plugin_commands())
    out += "  " + quoted(row.name) + ": Record<string, unknown>;\n";
  for (const auto& row : platform::updater::plugin_commands())
    out += "  " + quoted(row.name) + ": Record<string, unknown>;\n";
  out +=
      "};\n"
      "\n"
      "export type CommandName = keyof CommandArgs;\n"
      "\n"
      "// A call's name and arguments; the arguments may be left out where the command needs none.\n"
      "export type Invocation = {\n"
      "  [N in CommandName]: Record<string, never> extends CommandArgs[N]\n"
      "    ? [cmd: N, args?: CommandArgs[N]]\n"
      "    : [cmd: N, args: CommandArgs[N]];\n"
      "}[CommandName];\n";
  return out;
}

}  // namespace app
