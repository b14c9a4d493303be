// The key chord table, compiled in from the same JSON file the interface imports.
#include "menu/chords_json.hpp"
#include "menu/menu.hpp"

namespace menu {

namespace json = platform::json;

namespace {

// Any malformed scope or chord list fails the whole table, with the scope and action named in the
// error, so a caller sees either the complete table or none.
std::expected<ChordTable, std::string> read_table() {
  auto v = json::parse(CHORDS_JSON);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_object()) return std::unexpected(json::invalid_type(*v, "a map of scopes"));
  ChordTable table;
  for (const auto& [scope, actions] : v->items()) {
    if (!actions.is_object())
      return std::unexpected("scope `" + scope + "`: " + json::invalid_type(actions, "a map of actions"));
    // Creates the scope even when it has no actions.
    auto& into = table[scope];
    for (const auto& [id, list] : actions.items()) {
      auto chords = json::read_string_array(list);
      if (!chords) {
        std::string where = scope;
        where += " `";
        where += id;
        where += "`: ";
        where += chords.error();
        return std::unexpected(std::move(where));
      }
      into.emplace(id, std::move(*chords));
    }
  }
  return table;
}

}  // namespace

// Parsed on the first call; a failure is kept as well and handed to later callers.
const std::expected<ChordTable, std::string>& chord_table() {
  static const std::expected<ChordTable, std::string> table = read_table();
  return table;
}

// A failed table, a missing "menu" scope and an unknown id all give an empty list here, which is
// why build_model checks chord_table itself first.
std::vector<std::string> menu_chords(std::string_view id) {
  const auto& table = chord_table();
  if (!table) return {};
  auto scope = table->find("menu");
  if (scope == table->end()) return {};
  auto found = scope->second.find(id);
  return found == scope->second.end() ? std::vector<std::string>{} : found->second;
}

}  // namespace menu
