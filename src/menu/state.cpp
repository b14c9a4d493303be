// The menu state the main window's interface sends whenever its view or selection changes.
#include "menu/menu.hpp"

namespace menu {

namespace json = platform::json;

// Slots are matched to fields by position, so the order of kMembers and the indexes below have to
// change together. A failure of read_record becomes the error of this result.
json::Read<MenuState> read_menu_state(const json::Value& v) {
  static constexpr std::array<std::string_view, 7> kMembers{"sidebar",     "unreadOnly",           "threading", "theme",
                                                            "lightReader", "lightReaderAvailable", "selection"};
  auto slots = json::read_record(v, "struct MenuState", kMembers);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  MenuState out;
  LP_TAKE(out.sidebar, json::required_field(s[0], kMembers[0], json::read_bool));
  LP_TAKE(out.unread_only, json::required_field(s[1], kMembers[1], json::read_bool));
  LP_TAKE(out.threading, json::required_field(s[2], kMembers[2], json::read_bool));
  LP_TAKE(out.theme, json::required_field(s[3], kMembers[3], json::read_string));
  LP_TAKE(out.light_reader, json::required_field(s[4], kMembers[4], json::read_bool));
  LP_TAKE(out.light_reader_available, json::required_field(s[5], kMembers[5], json::read_bool));
  LP_TAKE(out.selection, json::required_field(s[6], kMembers[6], json::read_u32));
  return out;
}

// Any of the handles tested here may be null; its action is then skipped and the rest are still
// updated.
void apply_menu_state(const MenuHandles& h, const MenuState& st) {
  // The new variant has a floating reference, which the action takes over, so nothing is released
  // here.
  auto mark = [](GSimpleAction* a, bool on) {
    if (a) g_simple_action_set_state(a, g_variant_new_boolean(on));
  };
  mark(h.sidebar, st.sidebar);
  mark(h.unread_only, st.unread_only);
  mark(h.threading, st.threading);
  mark(h.light_reader, st.light_reader);
  // The mark and the enabled flag are separate: the light reader can stay checked while its entry
  // is greyed out.
  if (h.light_reader) g_simple_action_set_enabled(h.light_reader, st.light_reader_available);
  // The theme is one action with a string state, not a boolean per theme.
  if (h.theme) g_simple_action_set_state(h.theme, g_variant_new_string(st.theme.c_str()));
  set_selection_enabled(h, st.selection);
}

}  // namespace menu
