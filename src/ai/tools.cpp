/*
 * Finds the command-line AI tools on a search path, runs them in a private folder and turns what
 * they leave behind into an answer or an error message. complete_tool and detect_tools hand their
 * work to the blocking pool, because building the path and waiting for a program both block. A
 * completion goes through find_tool, work_folder, tool_args and the process run, then through
 * tool_reply, which alone decides whether a finished run succeeded. The built search path and the
 * temporary work folder outlive a call, each in a function's static behind its own mutex.
 */
#include "ai/tools.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/encoding/encoding.hpp"
#include "platform/files/files.hpp"
#include "platform/mime/text.hpp"
#include "platform/process/process.hpp"

namespace ai {

namespace fs = std::filesystem;
namespace json = platform::json;
namespace process = platform::process;
using core::AppError;
using core::fail;
using core::Result;
using json::Value;
using platform::files::errno_text;
using platform::runtime::Runtime;

namespace {

// 16 MiB (16 * 1,048,576 = 16,777,216 bytes); read_reply_file cuts a longer file off there instead
// of failing.
constexpr std::size_t kMaxReplyFile = 16u << 20;

std::string_view trim(std::string_view s) { return trim_unicode_space(s); }

// A variable set to nothing counts as unset, so callers fall through to their next choice.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// N separators give N + 1 pieces, empty ones included: "a::b" gives "a", "" and "b". Empty text
// gives one empty piece, so front() on the result is valid. The pieces are views into the text,
// which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// A folder as its parts, so "/usr/bin/", "/usr//bin" and "/usr/./bin" are one folder; a "." is
// kept only where it starts a relative folder.
std::string folder_key(std::string_view folder) {
  const bool absolute = folder.starts_with('/');
  std::string key;
  bool first = true;
  for (std::string_view part : split(folder, '/')) {
    if (part.empty()) continue;
    // "./bin" keeps its dot, while "a/./b" becomes "a/b". A ".." is kept like a name, since
    // dropping it with the part before it could change the folder when that part is a link.
    if (part == "." && !(first && !absolute)) continue;
    if (!first) key += '/';
    key += part;
    first = false;
  }
  return absolute ? "/" + key : key;
}

// The environment programs started from here inherit, with PATH set to the tools' search path.
std::vector<std::string> child_env(const std::string& search) {
  std::vector<std::string> out;
  bool placed = false;
  for (const std::string& inherited : platform::process::environment_for_children()) {
    std::string_view entry(inherited);
    if (entry.starts_with("PATH=")) {
      // The new PATH takes the place of the first inherited one and further PATH entries are
      // dropped, so the child sees exactly one.
      if (!placed) out.push_back("PATH=" + search);
      placed = true;
    } else {
      out.emplace_back(entry);
    }
  }
  if (!placed) out.push_back("PATH=" + search);
  return out;
}

// The file's text up to a size; empty when it is missing or unreadable.
std::string read_reply_file(const fs::path& path) {
  // With O_NOFOLLOW a symbolic link in the reply file's place fails to open and reads as no reply.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return {};
  std::string out;
  std::array<char, 65536> buf;
  while (out.size() < kMaxReplyFile) {
    ssize_t n = ::read(fd, buf.data(), std::min(buf.size(), kMaxReplyFile - out.size()));
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error: what was read so far is still returned.
    if (n <= 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// A folder of ours that nobody else can read or write; made when missing.
bool make_private(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  // Only a name already taken is worth looking at further; any other failure means there is no
  // folder to use.
  if (errno != EEXIST) return false;
  struct stat st {};
  // lstat looks at the name itself, so a link is refused even when it leads to a folder of ours.
  // The owner is checked before chmod is tried.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // 077 covers the group's and others' bits: 0755 & 077 is 055, so such a folder is narrowed to
  // 0700, while 0700 gives 0 and is left as it is.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// The same test as make_private, but it neither creates nor repairs anything.
bool is_private(const fs::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The last three non-blank lines of a tool's text, trimmed and joined by spaces.
std::string last_lines(std::string_view text) {
  std::vector<std::string_view> kept;
  for (std::string_view line : split(text, '\n')) {
    line = trim(line);
    if (!line.empty()) kept.push_back(line);
  }
  std::string out;
  std::size_t from = kept.size() > 3 ? kept.size() - 3 : 0;
  for (std::size_t i = from; i < kept.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += kept[i];
  }
  return out;
}

// Exit status 0 with non-blank text is the answer. Everything else is a failure, a blank reply
// from a successful run included, and its message comes from standard error, or from standard
// output when standard error is blank.
Result<std::string> general_reply(std::string_view text, const ToolOutput& output) {
  std::string_view answer = trim(text);
  if (output.success && !answer.empty()) return std::string(answer);
  std::string_view source = trim(output.err).empty() ? std::string_view(output.out) : std::string_view(output.err);
  std::string message = last_lines(source);
  if (message.empty()) return fail(AppError::message("The tool returned no reply"));
  return fail(AppError::message(std::move(message)));
}

// A path given in the tuning wins even when it is empty; find_tool then finds nothing.
std::string search_path_for(const Tuning& tuning) { return tuning.search_path ? *tuning.search_path : search_path(); }

// One run of a tool, on the blocking pool's thread.
Result<std::string> run_tool(AiProvider provider, const std::string& model, const std::string& input,
                             const Tuning& tuning) {
  const std::string program(tool_program(provider));
  // One path serves both the lookup and the child's PATH, so programs the tool starts by name are
  // looked for in the same folders.
  const std::string search = search_path_for(tuning);
  auto tool = find_tool(program, search);
  if (!tool) return fail(tool.error());
  auto folder = work_folder();
  if (!folder) return fail(folder.error());
  auto id = platform::encoding::uuid_v4();
  if (!id) return fail(AppError::message(std::move(id.error())));
  // Runs can share the work folder at the same time; the fresh id keeps each from reading or
  // removing another's reply.
  const fs::path reply_file = *folder / ("codex-" + *id + ".txt");

  process::Command command;
  command.program = *tool;
  command.args = tool_args(provider, model, reply_file.string());
  command.env = child_env(search);
  command.cwd = *folder;
  command.input = input;
  auto run = process::run(command, tuning.tool_limit);

  ToolOutput output;
  // The reply is read and its file removed before the run's result is looked at, so a run that
  // failed or timed out leaves no file behind either.
  output.reply = platform::mime::utf8_lossy(read_reply_file(reply_file));
  std::error_code ignored;
  fs::remove(reply_file, ignored);

  if (!run) {
    const auto& e = run.error();
    switch (e.kind) {
      case process::Error::Kind::Spawn:
        return fail(AppError::message("Couldn't start `" + program + "`: " + e.message));
      case process::Error::Kind::Deadline: {
        // The cast drops fractions: a limit of 1500 ms is reported as 1 second.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(tuning.tool_limit).count();
        return fail(
            AppError::message("`" + program + "` didn't answer within " + std::to_string(seconds) + " seconds"));
      }
      default: return fail(AppError::io(e.message));
    }
  }
  // A non-zero exit is not an error yet: the tool may have explained itself in its output, which
  // tool_reply examines.
  output.success = run->success();
  output.out = platform::mime::utf8_lossy(run->out);
  output.err = platform::mime::utf8_lossy(run->err);
  return tool_reply(provider, output);
}

// The exit status is not consulted: the first line of standard output counts as the version, and
// none is given when the run fails or that line is blank.
std::optional<std::string> tool_version(const std::string& tool, const std::string& search, const Tuning& tuning) {
  process::Command command;
  command.program = tool;
  command.args = {"--version"};
  command.env = child_env(search);
  command.max_stdout = 64u << 10;
  command.max_stderr = 64u << 10;
  auto run = process::run(command, tuning.version_limit);
  if (!run) return std::nullopt;
  std::string out = platform::mime::utf8_lossy(run->out);
  std::string_view first = trim(split(out, '\n').front());
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

}  // namespace

std::string_view tool_program(AiProvider provider) {
  switch (provider) {
    case AiProvider::ClaudeCode: return "claude";
    case AiProvider::Codex: return "codex";
    case AiProvider::GeminiCli: return "gemini";
    default: return "";
  }
}

std::string login_shell() {
  if (auto shell = env_value("SHELL")) return *shell;
  std::array<char, 4096> buf;
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null, hence both checks.
  // pw_shell points into buf and is copied into the returned string before buf goes away.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      *found->pw_shell)
    return found->pw_shell;
  return "/bin/sh";
}

std::string shell_search_path(const std::string& shell, std::chrono::milliseconds limit) {
  process::Command command;
  command.program = shell;
  // printenv prints the exported variable itself, so the result does not depend on how the user's
  // shell writes or expands its own variables.
  command.args = {"-l", "-c", "printenv PATH"};
  command.max_stdout = 1u << 20;
  command.max_stderr = 64u << 10;
  auto run = process::run(command, limit);
  if (!run) return {};
  return std::string(trim(platform::mime::utf8_lossy(run->out)));
}

std::string build_search_path(std::string_view shell_path, const std::optional<std::string>& home,
                              const std::optional<std::string>& own_path) {
  std::vector<std::string> folders;
  auto add_all = [&](std::string_view list) {
    // An empty entry would mean the current folder: never a place to pick a program from.
    for (std::string_view f : split(list, ':'))
      if (!f.empty()) folders.emplace_back(f);
  };
  add_all(shell_path);
  if (home && !home->empty()) {
    for (const char* sub :
         {".local/bin", ".claude/local", ".npm-global/bin", ".bun/bin", ".volta/bin", "AppData/Roaming/npm"})
      folders.push_back((fs::path(*home) / sub).string());
  }
  folders.emplace_back("/opt/homebrew/bin");
  folders.emplace_back("/usr/local/bin");
  if (own_path) add_all(*own_path);

  // Folders are compared by key but written as first spelled: "/usr/bin/:/usr/bin" gives
  // "/usr/bin/". Dropping later repeats leaves the lookup order unchanged.
  std::vector<std::string> keys;
  std::string out;
  for (const auto& f : folders) {
    // The two lists were split at ":", so only the home folder can bring one in. Joined,
    // "/home/a:b/.local/bin" would read as two folders, "/home/a" and "b/.local/bin".
    if (f.find(':') != std::string::npos) return {};
    std::string key = folder_key(f);
    if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
    keys.push_back(std::move(key));
    if (!out.empty()) out += ':';
    out += f;
  }
  return out;
}

std::string search_path() {
  static std::mutex mutex;
  static std::optional<std::string> stored;
  {
    std::lock_guard lock(mutex);
    if (stored) return *stored;
  }
  // Built outside the lock: the shell may take seconds. When two runs build it at once, the
  // first value stored is the one both keep.
  std::string built = build_search_path(shell_search_path(login_shell(), std::chrono::seconds(5)), env_value("HOME"),
                                        env_value("PATH"));
  std::lock_guard lock(mutex);
  // Checked again because another thread may have stored its value while this one was building.
  // The value then stays for the life of the process, and callers get copies, so nothing shared is
  // read outside the lock.
  if (!stored) stored = std::move(built);
  return *stored;
}

Result<std::string> find_tool(std::string_view program, std::string_view search) {
  for (std::string_view folder : split(search, ':')) {
    // Joined with an empty folder, the name would be looked up in the current folder.
    if (folder.empty()) continue;
    fs::path candidate = fs::path(folder) / program;
    struct stat st {};
    // stat follows links, so a linked launcher counts, and any one of the three execute bits is
    // enough. An empty program name is never found: the joined path then names the folder itself,
    // which is not a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
      return candidate.string();
  }
  return fail(AppError::message("Couldn't find `" + std::string(program) + "` on this computer"));
}

std::vector<std::string> tool_args(AiProvider provider, std::string_view model, const std::string& reply_file) {
  std::vector<std::string> args;
  switch (provider) {
    // The JSON form is what tool_reply parses for this provider.
    case AiProvider::ClaudeCode: args = {"-p", "--output-format", "json", "--tools", ""}; break;
    case AiProvider::Codex:
      args = {"exec", "--skip-git-repo-check", "--sandbox", "read-only", "--output-last-message", reply_file};
      break;
    default: break;
  }
  if (!model.empty()) {
    args.emplace_back("--model");
    args.emplace_back(model);
  }
  // The "-" makes codex read its prompt from standard input and comes after every option: with
  // model "m" the arguments end in "--model", "m", "-".
  if (provider == AiProvider::Codex) args.emplace_back("-");
  return args;
}

Result<std::string> tool_reply(AiProvider provider, const ToolOutput& output) {
  if (provider == AiProvider::Codex) return general_reply(output.reply, output);
  if (provider == AiProvider::ClaudeCode) {
    // Output that is not JSON, such as a plain message printed before the tool got going, falls
    // through to general_reply.
    auto parsed = json::parse(trim(output.out));
    if (parsed) {
      std::string result;
      bool is_error = false;
      if (parsed->is_object()) {
        auto r = parsed->find("result");
        if (r != parsed->end() && r->is_string()) result = std::string(trim(r->get<std::string>()));
        auto e = parsed->find("is_error");
        if (e != parsed->end() && e->is_boolean()) is_error = e->get<bool>();
      }
      // Both signs must agree: a run that exits with 0 but sets is_error is a failure, and its
      // result text becomes the message.
      if (output.success && !is_error) return result;
      if (!result.empty()) return fail(AppError::message(std::move(result)));
      return fail(AppError::message("Claude Code reported an error"));
    }
  }
  return general_reply(output.out, output);
}

Result<fs::path> work_folder() {
  // The user's runtime folder is private to the user already; the name inside it is ours.
  if (auto runtime = env_value("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
    struct stat st {};
    fs::path dir = fs::path(*runtime) / "larkpost-ai";
    // The runtime folder must be a real folder owned by this user before anything is made in it;
    // otherwise the temporary folder is used.
    if (::lstat(runtime->c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && make_private(dir))
      return dir;
  }
  static std::mutex mutex;
  static std::optional<fs::path> made;
  std::lock_guard lock(mutex);
  // The folder is checked at each use, since it may have been cleaned away while the program ran;
  // a new one is then made under another name.
  if (made && is_private(*made)) return *made;
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string pattern = (tmp / "larkpost-ai-XXXXXX").string();
  // mkdtemp creates the folder with mode 0700 and writes the chosen name over the X's in pattern,
  // which is why pattern is the path afterwards.
  if (!::mkdtemp(pattern.data())) return fail(AppError::io(errno_text(errno)));
  made = fs::path(pattern);
  return *made;
}

Task<Result<std::string>> complete_tool(AiSettings settings, std::string prompt, std::optional<std::string> system,
                                        Tuning tuning) {
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): the caller has checked it
  const AiProvider provider = *settings.provider;
  std::string model(trim(settings.model));
  // The tools get a single text on standard input, so the system text goes in front, parted by a
  // blank line: "A" and "B" become "A\n\nB".
  std::string input = system ? *system + "\n\n" + prompt : std::move(prompt);
  // The job owns copies of all it needs, as it runs on another thread.
  auto job = [provider, model = std::move(model), input = std::move(input), tuning = std::move(tuning)] {
    return run_tool(provider, model, input, tuning);
  };
  auto result = co_await Runtime::shared().blocking(std::move(job));
  // Two layers of failure: the outer one is the pool failing to run the job, the inner one is the
  // tool's own result, passed on unchanged.
  if (!result) co_return fail(AppError::io(result.error()));
  co_return std::move(*result);
}

Task<std::vector<DetectedTool>> detect_tools(Tuning tuning) {
  auto job = [tuning = std::move(tuning)] {
    std::vector<DetectedTool> found;
    const std::string search = search_path_for(tuning);
    // The tools are asked one after another, so their version limits add up: three silent tools at
    // the default 10 seconds can take about 30. A tool that gives no version is still listed.
    for (AiProvider p : {AiProvider::ClaudeCode, AiProvider::Codex, AiProvider::GeminiCli}) {
      auto tool = find_tool(tool_program(p), search);
      if (!tool) continue;
      auto version = tool_version(*tool, search, tuning);
      found.push_back({p, std::move(*tool), std::move(version)});
    }
    return found;
  };
  auto result = co_await Runtime::shared().blocking(std::move(job));
  if (!result) co_return std::vector<DetectedTool>{};
  co_return std::move(*result);
}

Value detected_value(const std::vector<DetectedTool>& tools) {
  Value out = Value::array();
  for (const auto& t : tools) {
    Value e = Value::object();
    e["provider"] = std::string(provider_name(t.provider));
    e["path"] = t.path;
    // The key is written even without a version, with null as its value.
    e["version"] = t.version ? Value(*t.version) : Value(nullptr);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ai
