#pragma once
// The AI command-line tools (claude, codex, gemini): the search path they are looked for on, how
// one is found, started, fed and read, and their detection for the settings.
//
// Every run starts the tool in a process group of its own and, when the run gives up on it, kills
// the whole group; the prompt is written while the output is read, all inside the deadline.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/settings.hpp"
#include "ai/tuning.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace ai {

using platform::runtime::Task;

// "claude", "codex" or "gemini"; empty for the HTTP providers.
std::string_view tool_program(AiProvider provider);

// ---- the search path ----

// The shell whose login setup gives the search path: SHELL when set and not empty, else the
// user's shell from the password database, else /bin/sh.
std::string login_shell();
// The login shell's PATH ("-l -c 'printenv PATH'"), trimmed; empty when it cannot start, prints
// nothing or runs past `limit` (its process group is then killed). Blocks.
std::string shell_search_path(const std::string& shell, std::chrono::milliseconds limit);
// The folders of the shell's path, then those under `home`, then the usual package folders, then
// `own_path`; repeats dropped (compared part by part), joined with ":". Empty when a folder holds
// a ":" itself.
std::string build_search_path(std::string_view shell_path, const std::optional<std::string>& home,
                              const std::optional<std::string>& own_path);
// The search path of this process, built at the first call and kept. Blocks at the first call.
std::string search_path();

// The first folder of the path holding an executable regular file of that name (links
// followed), joined with the name; else "Couldn't find `{program}` on this computer".
core::Result<std::string> find_tool(std::string_view program, std::string_view search_path);

// ---- one completion ----

// The tool's arguments after its name.
std::vector<std::string> tool_args(AiProvider provider, std::string_view model, const std::string& reply_file);

struct ToolOutput {
  bool success = false;  // exit status 0
  std::string out;       // standard output, decoded
  std::string err;       // standard error, decoded
  std::string reply;     // the reply file's text (codex); empty when missing
};

// The answer of a finished run, or the error it reports.
core::Result<std::string> tool_reply(AiProvider provider, const ToolOutput& output);

// The folder the tools run in: "larkpost-ai" made private (0700, ours) in the user's runtime
// folder, or else a fresh private folder made once in the temporary folder. Never a name that
// another user could have made first.
core::Result<std::filesystem::path> work_folder();

// One completion with a command-line tool (the provider is one of the three).
Task<core::Result<std::string>> complete_tool(AiSettings settings, std::string prompt,
                                              std::optional<std::string> system, Tuning tuning);

// ---- detection ----

struct DetectedTool {
  AiProvider provider;
  std::string path;
  std::optional<std::string> version;
};

// `detect_ai_tools`: the tools found, in the order claude-code, codex, gemini-cli, each with the
// first line it printed for "--version". Never fails.
Task<std::vector<DetectedTool>> detect_tools(Tuning tuning);
platform::json::Value detected_value(const std::vector<DetectedTool>& tools);

}  // namespace ai
