#pragma once
// The command router: the single entry point of every named command of the interface. Its table
// names each command, the record of arguments it reads and the function that does it; one reader
// fills the record from the call's arguments, and the call is answered at once on the main thread
// or by a task on the async run time, as the function's type says.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/framework/framework.hpp"

namespace app {

using core::AppError;
using core::Result;

// True when the name is one of the program's commands; its answer is then sent (now) or will be
// sent by the task. False for any other name: the call is left unanswered for the framework,
// which fails it with "Command {} not found".
bool invoke_handler(platform::framework::Invoke& call);

// Whether a name is a command name (exact, case-sensitive), without running anything.
bool is_command(std::string_view name);

// Every command name the router answers, in the table's order.
std::vector<std::string_view> command_names();

// One key of a command's argument record as the interface writes it: its name, its type in
// TypeScript's terms ("string", "number", "boolean", "string[]", or "unknown" for a value read by
// a reader of its own), and whether it may be left out (absent or null).
struct CommandKey {
  std::string_view key;
  std::string_view type;
  bool optional = false;
};
struct CommandShape {
  std::string_view name;
  std::vector<CommandKey> keys;
};
// Every command with the keys of its record, in the table's order; the interface's command types
// are generated from it (command_types.hpp).
std::vector<CommandShape> command_shapes();

// Single arguments, read as a record's keys are. Failures are the text
// "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> arg_text(const platform::framework::Invoke& call, std::string_view key);
Result<std::optional<std::string>> arg_opt_text(const platform::framework::Invoke& call, std::string_view key);
Result<std::uint32_t> arg_u32(const platform::framework::Invoke& call, std::string_view key);
Result<std::optional<std::uint64_t>> arg_opt_uint(const platform::framework::Invoke& call, std::string_view key);
Result<bool> arg_bool(const platform::framework::Invoke& call, std::string_view key);
Result<std::vector<std::string>> arg_text_list(const platform::framework::Invoke& call, std::string_view key);
// The raw value of a required argument (records are read by their own readers).
Result<platform::json::Value> arg_value(const platform::framework::Invoke& call, std::string_view key);
// The raw value of an optional argument; none when absent or null.
Result<std::optional<platform::json::Value>> arg_opt_value(const platform::framework::Invoke& call,
                                                           std::string_view key);
// An argument error with the reader's message.
AppError arg_error(const platform::framework::Invoke& call, std::string_view key, std::string_view reason);

}  // namespace app
