// The interface and the core agree on the command names: every name the interface's code invokes
// is routed by the core, and every name the core routes is invoked by the interface.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/router.hpp"
#include "platform/framework/plugin_commands.hpp"
#include "platform/updater/plugin.hpp"

namespace {

namespace fs = std::filesystem;

// Commands the core answers that the interface never sends, each with its reason. None today.
const std::set<std::string> kCoreOnly = {};

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The string-literal command names in `text` passed first to invoke(…) or call(…), with or
// without a type argument: invoke("x"), invoke<T>("x", …), call<A | null>("x").
std::set<std::string> invoked_names(std::string_view text) {
  std::set<std::string> names;
  for (std::string_view callee : {std::string_view("invoke"), std::string_view("call")}) {
    for (std::size_t at = text.find(callee); at != std::string_view::npos; at = text.find(callee, at + 1)) {
      std::size_t i = at + callee.size();
      if ((at > 0 && word_char(text[at - 1])) || (i < text.size() && word_char(text[i])))
        continue;
      auto skip_space = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      };
      skip_space();
      if (i < text.size() && text[i] == '<') {
        int depth = 0;
        for (; i < text.size(); ++i) {
          if (text[i] == '<') ++depth;
          if (text[i] == '>' && --depth == 0) break;
        }
        ++i;
        skip_space();
      }
      if (i >= text.size() || text[i] != '(') continue;
      ++i;
      skip_space();
      if (i >= text.size() || text[i] != '"') continue;
      std::size_t end = text.find('"', i + 1);
      if (end == std::string_view::npos) continue;
      names.emplace(text.substr(i + 1, end - i - 1));
    }
  }
  return names;
}

std::set<std::string> interface_names() {
  std::set<std::string> names;
  const fs::path root = fs::path(LARKPOST_SOURCE_DIR) / "ui" / "src";
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string file = entry.path().filename().string();
    const bool source = file.ends_with(".ts") || file.ends_with(".tsx");
    const bool test = file.ends_with(".test.ts") || file.ends_with(".test.tsx");
    if (!source || test) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    names.merge(invoked_names(text.str()));
  }
  return names;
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

}  // namespace

TEST(InterfaceCommands, TheScanFindsEveryFormOfCall) {
  const auto found = invoked_names(
      "api.call<Folder[] | null>(\"a_b\", {x}); invoke(\"plugin:window|show\"); invoke<Map<string, T>>(\n  \"c\");\n"
      "call(cmd, args); provoke(\"no\"); recall(\"no3\"); invoke<T>(name)");
  EXPECT_EQ(found, (std::set<std::string>{"a_b", "c", "plugin:window|show"}));
}

TEST(InterfaceCommands, EveryCallIsRoutedAndEveryRouteIsCalled) {
  const auto page = interface_names();
  const auto core = core_names();
  std::set<std::string> unrouted, uncalled;
  for (const auto& n : page)
    if (!core.contains(n)) unrouted.insert(n);
  for (const auto& n : core)
    if (!page.contains(n) && !kCoreOnly.contains(n)) uncalled.insert(n);
  EXPECT_TRUE(unrouted.empty()) << "the interface invokes commands the core does not route:" << listed(unrouted);
  EXPECT_TRUE(uncalled.empty()) << "the core routes commands the interface never invokes:" << listed(uncalled);
  for (const auto& n : kCoreOnly) EXPECT_TRUE(core.contains(n)) << "listed as core-only but not routed: " << n;
}
