#pragma once
// Child processes run to completion with a deadline: the child starts in a process group of its
// own, its input is written while its output is read (so neither side can stall the other), and
// the run ends when the child itself exits, or gives up (deadline or a failed write); then the
// whole group is killed, grandchildren included (one left holding the output open, say), before
// the child is reaped.
//
// `run` blocks the calling thread for at most about the deadline; callers on the async run time
// hand it to the blocking pool.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::process {

// Settings this program hands to the helpers its libraries start (WebKit's web processes read
// some only from the environment): each is set unless the environment holds it already, as the
// user's own, and a variable set here is kept from every program started from here, whose
// environment stays as the user's was. Called at start, before any thread reads the environment.
void set_for_own_helpers(const char* name, const char* value);
// The same for a variable this program's helpers must see with its own value even where the user
// set one: the user's value is kept aside, and every program started from here gets it back.
void replace_for_own_helpers(const char* name, const char* value);
// The variables set_for_own_helpers and replace_for_own_helpers set, in the order they were set.
std::vector<std::string> own_helper_variables();
// The user's values of the variables replace_for_own_helpers replaced, as NAME and value.
std::vector<std::pair<std::string, std::string>> users_replaced_values();
// This process's environment as NAME=value texts, as the user had it: without the variables above,
// and with the user's values of those replaced.
std::vector<std::string> environment_for_children();

struct Command {
  // A path, or a bare name looked up on this process's own PATH.
  std::string program;
  std::vector<std::string> args;  // after the program's own name
  // The child's whole environment as NAME=value texts; none inherits environment_for_children().
  std::optional<std::vector<std::string>> env;
  std::filesystem::path cwd;  // empty: this process's current folder
  // Written to the child's standard input, which is then closed; none: the null device.
  std::optional<std::string> input;
  // Output beyond these sizes is read and dropped: standard output keeps its beginning,
  // standard error its end (where the last words of a failure are).
  std::size_t max_stdout = 16u << 20;
  std::size_t max_stderr = 1u << 20;
};

struct Finished {
  std::optional<int> exit_code;  // none when a signal ended the child
  std::string out;
  std::string err;
  bool success() const { return exit_code && *exit_code == 0; }
};

struct Error {
  enum class Kind {
    Spawn,     // the program could not be started
    Write,     // writing its input failed (a child that quit without reading it, say)
    Deadline,  // the limit passed; the group was killed
    Other,     // a pipe or wait failure of our own
  };
  Kind kind;
  std::string message;  // the system's message with its number: "No such file or directory (os error 2)"
};

std::expected<Finished, Error> run(const Command& command, std::chrono::steady_clock::duration deadline);

// For the program's exit: kills the group of every run under way (each run then ends at once) and
// refuses every later run with a Spawn error, so no child outlives the program. Any thread.
void end_all_runs();

}  // namespace platform::process
