// The interface and the core agree on the command names. The names and argument keys the
// interface may send are generated from the core's command tables (ui/src/bridge/
// commands.generated.ts), so the interface's type check fails on a name the core does not route;
// here: the generated file is the tables' current one, and every name the core routes is called
// by the interface's code, as TypeScript's own parser reads it (ui/tests/command-calls.mjs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_types.hpp"
#include "app/router.hpp"
#include "platform/framework/plugin_commands.hpp"
#include "platform/updater/plugin.hpp"

namespace {

namespace fs = std::filesystem;

// Commands the core answers that the interface never sends, each with its reason. None today.
const std::set<std::string> kCoreOnly = {};

const fs::path kUi = fs::path(LARKPOST_SOURCE_DIR) / "ui";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Scan {
  std::set<std::string> names;
  std::vector<std::string> unnamed;
};

// Runs the interface's call scanner over files or folders (paths without quotes or spaces).
Scan scan(const std::vector<fs::path>& paths) {
  std::string command = "cd '" + kUi.string() + "' && node tests/command-calls.mjs";
  for (const auto& p : paths) command += " '" + p.string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return {};
  std::string out;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0;) out.append(buffer.data(), n);
  const auto json = nlohmann::json::parse(out, nullptr, false);
  if (!json.is_object()) {
    ADD_FAILURE() << "the scanner's output is no JSON object: " << out;
    return {};
  }
  Scan found;
  for (const auto& n : json["names"]) found.names.insert(n.get<std::string>());
  for (const auto& u : json["unnamed"]) found.unnamed.push_back(u.get<std::string>());
  return found;
}

std::set<std::string> core_names() {
  std::set<std::string> names;
  for (std::string_view name : app::command_names()) names.emplace(name);
  for (const auto& row : platform::framework::builtin_plugin_commands()) names.emplace(row.name);
  for (const auto& row : platform::updater::plugin_commands()) names.emplace(row.name);
  return names;
}

std::string listed(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += " " + n;
  return out;
}

class TempDir {
public:
  TempDir() : path_(fs::temp_directory_path() / ("lp-calls-" + std::to_string(::getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

}  // namespace

TEST(InterfaceCommands, TheScanFindsEveryFormOfCall) {
  struct Case {
    std::string_view name;
    std::string_view code;
    std::set<std::string> names;
    std::size_t unnamed;
  };
  const std::vector<Case> cases = {
      {"double quotes, with and without type arguments",
       "api.call<Folder[] | null>(\"a_b\", {x}); invoke(\"plugin:window|show\"); invoke<Map<string, T>>(\n  \"c\");",
       {"a_b", "c", "plugin:window|show"},
       0},
      {"single quotes", "invoke('single'); call<null>('quoted', { id });", {"quoted", "single"}, 0},
      {"a template without substitutions", "invoke(`templated`);", {"templated"}, 0},
      {"calls only in comments and strings are none",
       "// invoke(\"line\")\n/* call(\"block\") */\nconst s = 'invoke(\"string\")';\nconst t = `call(\"tpl\")`;",
       {},
       0},
      {"other functions are none",
       "provoke(\"no\"); recall(\"no2\"); f.call(this, x); f.apply(null, [\"no3\"]);",
       {},
       0},
      {"names built at run time", "invoke(`list_${kind}`); invoke(\"list_\" + kind); call(name, {}); invoke();", {}, 4},
      {"a wrapper passing on its rest parameter",
       "const call = <T>(...invocation: Invocation) => invoke<T>(...invocation);",
       {},
       0},
      {"a spread that is no rest parameter", "const a = [\"x\"] as const; invoke(...a);", {}, 1},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    const fs::path file = dir.path() / "case.tsx";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.code;
    const Scan found = scan({file});
    EXPECT_EQ(found.names, c.names);
    EXPECT_EQ(found.unnamed.size(), c.unnamed);
  }
}

TEST(InterfaceCommands, TheGeneratedTypesAreTheTablesOfThisBuild) {
  // The build writes the file; a stale one would let the type check pass against old names.
  EXPECT_EQ(read_file(kUi / "src" / "bridge" / "commands.generated.ts"), app::interface_command_types());
  const std::string types = app::interface_command_types();
  for (const auto& n : core_names()) EXPECT_NE(types.find("  \"" + n + "\": "), std::string::npos) << n;
}

TEST(InterfaceCommands, AKeyReadByARecordsOwnReaderIsUnknownToTheTypeCheck) {
  // set_flag's colour is a member of number type read from a colour name: the page sends the
  // name, so the interface may not be told "number". A key read by the plain reader of its type
  // keeps that type.
  const std::string types = app::interface_command_types();
  struct Case {
    std::string text;
  };
  for (const Case& c : std::vector<Case>{
           {"\"color\"?: unknown | null;"}, {"\"accountId\"?: string | null;"}, {"\"messageIds\"?: string[] | null;"}})
    EXPECT_NE(types.find(c.text), std::string::npos) << c.text;
  EXPECT_EQ(types.find("\"color\"?: number"), std::string::npos);
}

TEST(InterfaceCommands, EveryCallIsNamedAndEveryRouteIsCalled) {
  const Scan page = scan({kUi / "src"});
  const auto core = core_names();
  std::set<std::string> unrouted, uncalled;
  for (const auto& n : page.names)
    if (!core.contains(n)) unrouted.insert(n);
  for (const auto& n : core)
    if (!page.names.contains(n) && !kCoreOnly.contains(n)) uncalled.insert(n);
  EXPECT_FALSE(page.names.empty());
  for (const auto& u : page.unnamed) ADD_FAILURE() << "a call whose command name is not written out: " << u;
  EXPECT_TRUE(unrouted.empty()) << "the interface invokes commands the core does not route:" << listed(unrouted);
  EXPECT_TRUE(uncalled.empty()) << "the core routes commands the interface never invokes:" << listed(uncalled);
  for (const auto& n : kCoreOnly) EXPECT_TRUE(core.contains(n)) << "listed as core-only but not routed: " << n;
}
