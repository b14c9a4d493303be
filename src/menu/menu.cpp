/*
 * Builds the application's menu bar as a GMenu model, with a GAction behind each item that can be
 * chosen, and keeps handles for changing those actions later. build calls build_model, which makes
 * checked Item values with chords from the table, then has one Builder turn them into sections and
 * actions. A chosen item runs through on_activate or on_activate_radio, either to a standard
 * window or editing operation or to the Activated callback. set_selection_enabled later dims what
 * the current selection does not allow. GObject references are counted by hand, so each error path
 * has to release what it still holds.
 */
#include "menu/menu.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <map>
#include <set>

#include "platform/framework/native.hpp"

namespace menu {

namespace fw = platform::framework;

const std::array<Row, 6> GO_ITEMS{{
    {"go-inbox", "Inbox"},
    {"go-vip", "VIP"},
    {"go-drafts", "Drafts"},
    {"go-sent", "Sent"},
    {"go-archive", "Archive"},
    {"go-trash", "Trash"},
}};

// The order is that of the Flag submenu. build_model also walks these rows to collect the
// selection handles, so a row added here is dimmed with the others without further work.
const std::array<Row, 7> FLAG_ITEMS{{
    {"flag-red", "Red"},
    {"flag-orange", "Orange"},
    {"flag-yellow", "Yellow"},
    {"flag-green", "Green"},
    {"flag-blue", "Blue"},
    {"flag-purple", "Purple"},
    {"flag-gray", "Gray"},
}};

// Turns a chord of the table into GTK's spelling, or gives none if a modifier or key is not
// understood. "CmdOrCtrl+Shift+Z" loses its two modifiers in the loop, leaving "Z", and becomes
// "<Control><Shift>z".
std::optional<std::string> gtk_accelerator(std::string_view accelerator) {
  std::string out;
  std::string_view rest = accelerator;
  while (true) {
    auto plus = rest.find('+');
    // A plus at the very end is the key, not a separator. In "Ctrl++" the first plus is at 4 of 6
    // characters and splits off Ctrl; the "+" that remains ends the loop and is written as "plus".
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    std::string_view mod = rest.substr(0, plus);
    if (mod == "Ctrl" || mod == "CmdOrCtrl")
      out += "<Control>";
    else if (mod == "Alt")
      out += "<Alt>";
    else if (mod == "Shift")
      out += "<Shift>";
    else
      return std::nullopt;
    rest.remove_prefix(plus + 1);
  }
  if (rest.empty()) return std::nullopt;
  // The table writes keys as the page names them; GTK has its own names for these.
  if (rest == "Enter")
    out += "Return";
  else if (rest == "Backspace")
    out += "BackSpace";
  else if (rest == ",")
    out += "comma";
  else if (rest == "=")
    out += "equal";
  else if (rest == "-")
    out += "minus";
  else if (rest == "+")
    out += "plus";
  else if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'Z')
    out += static_cast<char>(rest[0] - 'A' + 'a');
  else {
    // Other key names, such as F5, go through unchanged. Restricting the characters keeps "<" out,
    // which GTK's parser would read as the start of a modifier.
    for (char c : rest)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
        return std::nullopt;
    out += rest;
  }
  // Spelling alone does not prove that the key exists; GTK reports a name it cannot parse as key
  // 0.
  guint key = 0;
  GdkModifierType mods{};
  gtk_accelerator_parse(out.c_str(), &key, &mods);
  if (key == 0) return std::nullopt;
  return out;
}

namespace {

// The shared check for ids and accelerators, so a bad chord in the table fails the menu with a
// message. The accelerators stay in the table's spelling; Builder::action translates them when the
// action is made.
std::expected<Item, std::string> make(Item::Kind kind, std::string_view id, std::string_view label,
                                      std::vector<std::string> accelerators = {}) {
  // The id becomes a GAction name and is also put after "app." in detailed names, so it must be
  // valid for GIO. An empty id is let through.
  if (!id.empty() && !g_action_name_is_valid(std::string(id).c_str()))
    return std::unexpected("invalid menu item id `" + std::string(id) + "`");
  for (const auto& a : accelerators)
    if (!gtk_accelerator(a)) return std::unexpected("invalid accelerator `" + a + "`");
  Item it;
  it.kind = kind;
  it.id = id;
  it.label = label;
  it.accelerators = std::move(accelerators);
  return it;
}

// A check item with the table's chords for its id.
std::expected<Item, std::string> check(std::string_view id, std::string_view label, bool checked) {
  auto it = make(Item::Kind::Check, id, label, menu_chords(id));
  if (it) it->checked = checked;
  return it;
}

// A radio item of the group `group`, standing for `value`.
std::expected<Item, std::string> radio(std::string_view group, std::string_view value, std::string_view label) {
  // The group's name serves as the id, so items of one group share an action and differ only in
  // value. Radio items carry no chords.
  auto it = make(Item::Kind::Radio, group, label);
  if (it) it->value = value;
  return it;
}

Item separator() {
  Item it;
  it.kind = Item::Kind::Separator;
  return it;
}

// A standard item: an action of the platform, not an item id of ours; its chords are the table's.
std::expected<Item, std::string> standard(std::string_view action, std::string_view label) {
  return make(Item::Kind::Standard, action, label, menu_chords(action));
}

// An item of ours with the table's chords for its id.
std::expected<Item, std::string> keyed(std::string_view id, std::string_view label) {
  return make(Item::Kind::Normal, id, label, menu_chords(id));
}

// With an empty own_action the submenu gets no action and stays openable; with one, Builder::fill
// also prepares a Slot for it. The name does not pass through make, so its validity is up to the
// caller.
Item submenu(std::string_view label, std::vector<Item> children, std::string_view own_action = {}) {
  Item it;
  it.kind = Item::Kind::Submenu;
  it.id = own_action;
  it.label = label;
  it.children = std::move(children);
  return it;
}

// ---- the standard actions, acting on the window the user works in ----

void editing_command(const char* command) {
  // The window is looked up when the item is chosen, not when the menu is built. Without an active
  // window or a web view in it, the command does nothing.
  auto w = fw::active_window();
  if (!w) return;
  if (WebKitWebView* view = fw::native_web_view(*w)) webkit_web_view_execute_editing_command(view, command);
}

void window_op(void (*op)(GtkWindow*)) {
  auto w = fw::active_window();
  if (!w) return;
  if (GtkWindow* gw = fw::native_window(*w)) op(gw);
}

// The GdkWindow is null until the widget is realized, which counts as not fullscreen.
bool is_fullscreen(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
}

// The names must match those given to standard() in build_model; one that is not listed here does
// nothing. Maximize and fullscreen are toggles that ask the window for its present state, so a
// change made by the window manager is taken into account.
void run_standard(std::string_view action) {
  if (action == "undo")
    editing_command(WEBKIT_EDITING_COMMAND_UNDO);
  else if (action == "redo")
    editing_command(WEBKIT_EDITING_COMMAND_REDO);
  else if (action == "cut")
    editing_command(WEBKIT_EDITING_COMMAND_CUT);
  else if (action == "copy")
    editing_command(WEBKIT_EDITING_COMMAND_COPY);
  else if (action == "paste")
    editing_command(WEBKIT_EDITING_COMMAND_PASTE);
  else if (action == "close-window")
    window_op(gtk_window_close);
  else if (action == "quit")
    fw::App::get().quit();
  else if (action == "minimize")
    window_op(gtk_window_iconify);
  else if (action == "maximize")
    window_op([](GtkWindow* w) { gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w); });
  else if (action == "fullscreen")
    window_op([](GtkWindow* w) { is_fullscreen(w) ? gtk_window_unfullscreen(w) : gtk_window_fullscreen(w); });
}

// ---- actions ----

struct ActionData {
  Activated activated;
  std::string id;
  // Selects run_standard over the callback.
  bool standard;
};

void on_activate(GSimpleAction*, GVariant*, gpointer data) {
  auto* d = static_cast<ActionData*>(data);
  // GLib calls this handler from C, and an exception must not unwind through its frames, so it
  // ends here with a line on stderr.
  try {
    // A check item's mark is left alone here: the interface decides what the choice means (the
    // theme already chosen stays chosen) and sets every mark through update_menu_state.
    if (d->standard)
      run_standard(d->id);
    else if (d->activated)
      d->activated(d->id);
  } catch (...) {
    std::fprintf(stderr, "[menu] the menu item %s failed\n", d->id.c_str());
  }
}

// A radio item chosen: the group's mark is left alone too, for the same reason.
void on_activate_radio(GSimpleAction*, GVariant* value, gpointer data) {
  auto* d = static_cast<ActionData*>(data);
  try {
    // The callback gets group and value joined by a dash: "theme" with the target "dark" arrives
    // as "theme-dark". The type is tested first because g_variant_get_string needs a string.
    if (d->activated && value && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
      d->activated(d->id + "-" + g_variant_get_string(value, nullptr));
  } catch (...) {
    std::fprintf(stderr, "[menu] the menu item %s failed\n", d->id.c_str());
  }
}

// GLib runs this when the signal's closure is destroyed, so the data lives as long as the handler
// that uses it.
void free_data(gpointer data, GClosure*) { delete static_cast<ActionData*>(data); }

// Where a submenu sits in its section, with the two items that can take that place: open leads to
// the submenu, closed is a plain item with the same label. The three pointers are owned
// references, but copying a Slot takes no new ones; exactly one copy may release them.
struct Slot {
  GMenu* section = nullptr;
  int index = 0;
  GMenuItem* open = nullptr;
  GMenuItem* closed = nullptr;
};

// Holds the state shared by all menus of one bar. The same Builder has to fill them all, since
// names and radios can only find an id used twice among the items they have seen.
struct Builder {
  GActionMap* map;
  Activated activated;
  std::set<std::string> names;
  std::vector<std::pair<std::string, std::vector<std::string>>> accelerators;
  std::map<std::string, GSimpleAction*> actions;        // borrowed from the map
  std::map<std::string, Slot> slots;                    // submenus with an action of their own, owned
  std::map<std::string, std::set<std::string>> radios;  // radio groups and their values

  ~Builder() {
    for (auto& [id, slot] : slots) {
      // These are null for a slot that build_model has taken over, so nothing is released twice.
      if (slot.section) g_object_unref(slot.section);
      if (slot.open) g_object_unref(slot.open);
      if (slot.closed) g_object_unref(slot.closed);
    }
  }

  // The radio group's one action, made with its first item, which gives the state at start.
  std::expected<GSimpleAction*, std::string> radio_action(const Item& it) {
    if (auto found = actions.find(it.id); found != actions.end()) {
      // The id exists but not as a radio group, so an ordinary item took it first.
      if (!radios.contains(it.id)) return std::unexpected("the menu item id `" + it.id + "` is used twice");
      if (!radios[it.id].insert(it.value).second)
        return std::unexpected("the radio item `" + it.id + "::" + it.value + "` is used twice");
      return found->second;
    }
    // Recorded here too, so that a later ordinary item with the group's id is refused by action().
    names.insert(it.id);
    radios[it.id].insert(it.value);
    // The state is the value of the marked item. Only the first item's checked flag is read, so
    // the item marked at start has to come first in its group.
    GSimpleAction* a = g_simple_action_new_stateful(it.id.c_str(), G_VARIANT_TYPE_STRING,
                                                    g_variant_new_string(it.checked ? it.value.c_str() : ""));
    g_signal_connect_data(a, "activate", G_CALLBACK(on_activate_radio), new ActionData{activated, it.id, false},
                          free_data, GConnectFlags{});
    g_action_map_add_action(map, G_ACTION(a));
    g_object_unref(a);  // the map keeps it
    actions[it.id] = a;
    return a;
  }

  // Registers the action for any item but a radio one. The check on names matters because a
  // GActionMap would silently replace an action of the same name.
  std::expected<GSimpleAction*, std::string> action(const Item& it) {
    if (!names.insert(it.id).second) return std::unexpected("the menu item id `" + it.id + "` is used twice");
    // A boolean state makes GTK draw the item with a check mark; the other kinds have no state.
    GSimpleAction* a = it.kind == Item::Kind::Check
                           ? g_simple_action_new_stateful(it.id.c_str(), nullptr, g_variant_new_boolean(it.checked))
                           : g_simple_action_new(it.id.c_str(), nullptr);
    // A submenu's own action only records whether it is open; choosing it means nothing.
    if (it.kind != Item::Kind::Submenu && it.children.empty())
      g_signal_connect_data(a, "activate", G_CALLBACK(on_activate),
                            new ActionData{activated, it.id, it.kind == Item::Kind::Standard}, free_data,
                            GConnectFlags{});
    g_action_map_add_action(map, G_ACTION(a));
    g_object_unref(a);  // the map keeps it
    actions[it.id] = a;
    std::vector<std::string> gtk;
    gtk.reserve(it.accelerators.size());
    for (const auto& acc : it.accelerators)
      if (auto accel = gtk_accelerator(acc)) gtk.push_back(std::move(*accel));
    // The application's actions are addressed with the "app." prefix, which
    // gtk_application_set_accels_for_action expects as part of the name.
    if (!gtk.empty()) accelerators.emplace_back("app." + it.id, std::move(gtk));
    return a;
  }

  // Writes the items into a menu, one section for each run between separators; GTK draws the
  // dividing lines between sections. The Edit list, with its two separators, becomes three
  // sections. Submenus are filled by recursion before their own item is made.
  std::expected<void, std::string> fill(GMenu* into, const std::vector<Item>& items) {
    GMenu* section = g_menu_new();
    // An empty run is not appended, so a leading, trailing or doubled separator leaves no empty
    // section. The parent menu takes its own reference, so ours is dropped either way and a new
    // section begun.
    auto flush = [&] {
      if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
        g_menu_append_section(into, nullptr, G_MENU_MODEL(section));
      g_object_unref(section);
      section = g_menu_new();
    };
    for (const Item& it : items) {
      switch (it.kind) {
        case Item::Kind::Separator: flush(); break;
        case Item::Kind::Submenu: {
          GMenu* sub = g_menu_new();
          auto r = fill(sub, it.children);
          if (!r) {
            // The unfinished section and submenu belong to no menu yet, so each early return has
            // to release them itself.
            g_object_unref(sub);
            g_object_unref(section);
            return r;
          }
          GMenuItem* mi = g_menu_item_new_submenu(it.label.c_str(), G_MENU_MODEL(sub));
          if (!it.id.empty()) {
            // The submenu follows this action: disabled, a plain item on it stands in its place
            // (MenuHandles::flag_slot), which cannot be opened.
            auto a = action(it);
            if (!a) {
              g_object_unref(mi);
              g_object_unref(sub);
              g_object_unref(section);
              return std::unexpected(a.error());
            }
            Slot slot;
            // An extra reference, because the section must stay reachable for the later swap after
            // flush has given it up.
            slot.section = G_MENU(g_object_ref(section));
            // Read before the item is appended, so it is the position the item is about to get.
            // Flag follows three items in its section and gets index 3.
            slot.index = g_menu_model_get_n_items(G_MENU_MODEL(section));
            // The reference from creation is dropped below, once the item is in the section, so
            // the slot takes another.
            slot.open = G_MENU_ITEM(g_object_ref(mi));
            slot.closed = g_menu_item_new(it.label.c_str(), ("app." + it.id).c_str());
            slots[it.id] = slot;
          }
          g_menu_append_item(section, mi);
          g_object_unref(mi);
          g_object_unref(sub);
          break;
        }
        case Item::Kind::Radio: {
          auto a = radio_action(it);
          if (!a) {
            g_object_unref(section);
            return std::unexpected(a.error());
          }
          GMenuItem* mi = g_menu_item_new(it.label.c_str(), nullptr);
          // GTK marks the item whose target equals the action's state, and choosing it passes the
          // target to on_activate_radio. The new variant is floating and the menu item takes it
          // over.
          g_menu_item_set_action_and_target_value(mi, ("app." + it.id).c_str(), g_variant_new_string(it.value.c_str()));
          g_menu_append_item(section, mi);
          g_object_unref(mi);
          break;
        }
        default: {
          auto a = action(it);
          if (!a) {
            g_object_unref(section);
            return std::unexpected(a.error());
          }
          std::string detailed = "app." + it.id;
          GMenuItem* mi = g_menu_item_new(it.label.c_str(), detailed.c_str());
          g_menu_append_item(section, mi);
          g_object_unref(mi);
          break;
        }
      }
    }
    // The last run has no separator after it. flush leaves a fresh empty section behind, which the
    // next line releases.
    flush();
    g_object_unref(section);
    return {};
  }
};

// Takes a reference for MenuHandles, since the Builder's pointers are only borrowed; null stays
// null.
GSimpleAction* ref(GSimpleAction* a) { return a ? G_SIMPLE_ACTION(g_object_ref(a)) : nullptr; }

// `name` is the variable the macro declares, which cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define LP_TRY(name, expr) \
  auto name = (expr);      \
  if (!(name)) return std::unexpected(std::move((name).error()))
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace

// The chord comes from the caller here, not from the table; an empty one means none.
std::expected<Item, std::string> item(std::string_view id, std::string_view label, std::string_view accelerator) {
  std::vector<std::string> accels;
  if (!accelerator.empty()) accels.emplace_back(accelerator);
  return make(Item::Kind::Normal, id, label, std::move(accels));
}

std::expected<Item, std::string> item_from_row(const Row& row) { return keyed(row.id, row.label); }

std::expected<Item, std::string> sidebar_item() { return check("toggle-sidebar", "Show Sidebar", true); }

std::expected<Item, std::string> accounts_item() { return item("accounts", "Accounts…"); }

// Releases the references build_model took through ref() and those it moved out of the Builder's
// slot. Pointers are null for ids that were not found.
MenuHandles::~MenuHandles() {
  auto un = [](GSimpleAction* a) {
    if (a) g_object_unref(a);
  };
  un(theme);
  for (auto* a : single) un(a);
  for (auto* a : selection) un(a);
  un(sidebar);
  un(unread_only);
  un(threading);
  un(light_reader);
  un(flag_menu);
  if (flag_slot.section) g_object_unref(flag_slot.section);
  if (flag_slot.open) g_object_unref(flag_slot.open);
  if (flag_slot.closed) g_object_unref(flag_slot.closed);
}

// The source's model is set to null, so only the new owner releases it.
MenuBar::MenuBar(MenuBar&& o) noexcept
    : model(std::exchange(o.model, nullptr)), accelerators(std::move(o.accelerators)), handles(std::move(o.handles)) {}

MenuBar::~MenuBar() {
  if (model) g_object_unref(model);
}

// Sets what can be used with n messages selected. With 0 both groups are off, with 1 both are on,
// and with 3 the single group (Reply, Show Raw Message) is off while Archive, Delete and the flags
// stay on.
void set_selection_enabled(const MenuHandles& handles, std::uint32_t n) {
  for (auto* a : handles.single)
    if (a) g_simple_action_set_enabled(a, n == 1);
  for (auto* a : handles.selection)
    if (a) g_simple_action_set_enabled(a, n != 0);
  if (handles.flag_menu) g_simple_action_set_enabled(handles.flag_menu, n != 0);
  auto& slot = handles.flag_slot;
  // The model is touched only when the answer changes between none and some, since an edit makes
  // GTK rebuild the item. showing_open must agree with the item now in the section.
  if (slot.section && slot.showing_open != (n != 0)) {
    slot.showing_open = n != 0;
    // Removing first and inserting at the same index keeps the item's place; the slot's own
    // references keep both items alive while they are out of the menu.
    g_menu_remove(slot.section, slot.index);
    g_menu_insert_item(slot.section, slot.index, slot.showing_open ? slot.open : slot.closed);
  }
}

namespace {

// By label: the items GTK builds from the model carry no action name.
struct ShownKey {
  const char* label;
  guint key;
  GdkModifierType mods;
};
// For display only: no shortcut is installed from this table. The texts have to equal the labels
// in build_model; a label changed there alone loses its key.
const ShownKey kEditingKeys[] = {
    {"Undo", GDK_KEY_z, GDK_CONTROL_MASK},  {"Redo", GDK_KEY_z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
    {"Cut", GDK_KEY_x, GDK_CONTROL_MASK},   {"Copy", GDK_KEY_c, GDK_CONTROL_MASK},
    {"Paste", GDK_KEY_v, GDK_CONTROL_MASK}, {"Select All", GDK_KEY_a, GDK_CONTROL_MASK},
};

// Searches depth first, since the label may sit inside a box within the item. Gives null if there
// is none.
GtkAccelLabel* accel_label_in(GtkWidget* w) {
  if (GTK_IS_ACCEL_LABEL(w)) return GTK_ACCEL_LABEL(w);
  GtkAccelLabel* found = nullptr;
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c && !found; c = c->next) found = accel_label_in(GTK_WIDGET(c->data));
    g_list_free(children);
  }
  return found;
}

// Only a menu bar's own menus: a text field's or a page's context menu has items of the same
// names, with keys of their own.
bool in_menu_bar(GtkWidget* menu) {
  // A menu of the bar is attached to an item whose parent is the bar itself. A nested submenu such
  // as Appearance hangs on an item inside another menu and does not count.
  GtkWidget* attached = gtk_menu_get_attach_widget(GTK_MENU(menu));
  return attached && GTK_IS_MENU_BAR(gtk_widget_get_parent(attached));
}

// Runs each time such a menu is mapped, so items GTK has rebuilt from the model get their keys
// again. Setting the same key twice changes nothing.
void label_editing_items(GtkWidget* menu) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i; i = i->next) {
    GtkWidget* item = GTK_WIDGET(i->data);
    if (!GTK_IS_MENU_ITEM(item)) continue;
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (!text) continue;
    for (const auto& shown : kEditingKeys) {
      if (std::string_view(text) != shown.label) continue;
      if (GtkAccelLabel* label = accel_label_in(item)) gtk_accel_label_set_accel(label, shown.key, shown.mods);
    }
  }
  // The list is ours to free, the widgets in it belong to the menu.
  g_list_free(items);
}

// The hook sees the map signal of any widget in the process, so it must turn away the rest
// quickly. The first parameter of an emission is the widget that sent it.
gboolean on_widget_mapped(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n > 0 && G_VALUE_HOLDS_OBJECT(&params[0])) {
    auto* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (GTK_IS_MENU(widget) && in_menu_bar(GTK_WIDGET(widget))) label_editing_items(GTK_WIDGET(widget));
  }
  return TRUE;  // stays for every later map
}

}  // namespace

void show_editing_keys() {
  // The static's initializer runs once, so calling this again adds no second hook.
  static const bool installed = [] {
    guint map = g_signal_lookup("map", GTK_TYPE_WIDGET);
    if (map != 0) g_signal_add_emission_hook(map, 0, on_widget_mapped, nullptr, nullptr);
    return true;
  }();
  (void)installed;
}

std::expected<MenuBar, std::string> build_model(GActionMap* actions, Activated activated) {
  // menu_chords hides a failed table behind empty lists; without this check the menu would come up
  // with no keys and no error.
  if (!chord_table()) return std::unexpected("the key chords: " + chord_table().error());
  // The items that stand alone. Every accelerator is the chord table's; the table gives none to
  // Select All and the other editing keys, which stay the page's own (an accelerator would keep
  // them from text fields).
  LP_TRY(settings, keyed("settings", "Preferences"));
  // A failed LP_TRY leaves build_model with the item's error. Up to the Builder below only plain
  // values exist, so these returns have nothing to release.
  LP_TRY(new_message, keyed("new-message", "New Message"));
  LP_TRY(about, keyed("about", "About Larkpost"));
  LP_TRY(check_updates, keyed("check-updates", "Check for Updates…"));
  LP_TRY(select_all, keyed("select-all", "Select All"));
  LP_TRY(paste_match, keyed("paste-match-style", "Paste and Match Style"));

  LP_TRY(undo, standard("undo", "Undo"));
  LP_TRY(redo, standard("redo", "Redo"));
  LP_TRY(cut, standard("cut", "Cut"));
  LP_TRY(copy, standard("copy", "Copy"));
  LP_TRY(paste, standard("paste", "Paste"));
  std::vector<Item> edit{*undo,  *redo,        separator(), *cut,        *copy,
                         *paste, *paste_match, *select_all, separator(), *settings};

  LP_TRY(sidebar, sidebar_item());
  LP_TRY(unread, check("toggle-unread-only", "Show Unread Only", false));
  LP_TRY(threading, check("toggle-threading", "Organize by Conversation", false));
  LP_TRY(theme_system, radio("theme", "system", "System"));
  // Has to be set before the item is copied into the Appearance submenu, and on the group's first
  // item, the only one radio_action reads it from.
  theme_system->checked = true;
  LP_TRY(theme_light, radio("theme", "light", "Light"));
  LP_TRY(theme_dark, radio("theme", "dark", "Dark"));
  LP_TRY(light_reader, check("toggle-light-reader", "Light Reading Pane in Dark Mode", false));
  LP_TRY(zoom_in_item, keyed("zoom-in", "Zoom In"));
  LP_TRY(zoom_out_item, keyed("zoom-out", "Zoom Out"));
  LP_TRY(zoom_reset, keyed("zoom-reset", "Actual Size"));
  LP_TRY(fullscreen, standard("fullscreen", "Full Screen"));
  std::vector<Item> view{*sidebar,
                         *unread,
                         *threading,
                         separator(),
                         submenu("Appearance", {*theme_system, *theme_light, *theme_dark}),
                         *light_reader,
                         separator(),
                         *zoom_in_item,
                         *zoom_out_item,
                         *zoom_reset,
                         separator(),
                         *fullscreen};

  LP_TRY(refresh, keyed("refresh", "Get New Mail"));
  std::vector<Item> mailbox{*refresh, separator()};
  for (const Row& r : GO_ITEMS) {
    LP_TRY(it, item_from_row(r));
    mailbox.push_back(*it);
  }
  LP_TRY(accounts, accounts_item());
  mailbox.push_back(separator());
  mailbox.push_back(*accounts);

  LP_TRY(reply, keyed("reply", "Reply"));
  LP_TRY(reply_all, keyed("reply-all", "Reply All"));
  LP_TRY(forward, keyed("forward", "Forward"));
  LP_TRY(archive, keyed("archive", "Archive"));
  LP_TRY(del, keyed("delete", "Delete"));
  LP_TRY(mark_read, keyed("mark-read", "Mark as Read"));
  LP_TRY(mark_unread, keyed("mark-unread", "Mark as Unread"));
  LP_TRY(pin, keyed("toggle-pin", "Pin / Unpin"));
  // Becomes the Flag submenu, whose own action "flag-menu" is what gives it a slot; the same name
  // is looked up further down.
  std::vector<Item> flags;
  for (const Row& r : FLAG_ITEMS) {
    LP_TRY(it, item_from_row(r));
    flags.push_back(*it);
  }
  LP_TRY(flag_clear, keyed("flag-clear", "Clear Flag"));
  flags.push_back(separator());
  flags.push_back(*flag_clear);
  LP_TRY(show_raw, keyed("show-raw", "Show Raw Message"));
  std::vector<Item> message{*reply,
                            *reply_all,
                            *forward,
                            separator(),
                            *archive,
                            *del,
                            separator(),
                            *mark_read,
                            *mark_unread,
                            *pin,
                            submenu("Flag", flags, "flag-menu"),
                            separator(),
                            *show_raw};

  LP_TRY(close_window, standard("close-window", "Close Window"));
  LP_TRY(quit, standard("quit", "Quit"));
  LP_TRY(minimize, standard("minimize", "Minimize"));
  LP_TRY(maximize, standard("maximize", "Maximize"));
  std::vector<Item> file{*new_message, separator(), *close_window, *quit};
  std::vector<Item> window{*minimize, *maximize};
  std::vector<Item> help{*check_updates, separator(), *about};

  std::vector<std::pair<std::string, std::vector<Item>>> menus{
      {"File", file},       {"Edit", edit},     {"View", view}, {"Mailbox", mailbox},
      {"Message", message}, {"Window", window}, {"Help", help}};

  Builder b{actions, activated, {}, {}, {}};
  MenuBar bar;
  // From here an early return lets bar release the model and the Builder its slots; only the menu
  // being filled needs releasing by hand.
  bar.model = g_menu_new();
  for (auto& [title, items] : menus) {
    GMenu* m = g_menu_new();
    auto r = b.fill(m, items);
    if (!r) {
      g_object_unref(m);
      return std::unexpected(r.error());
    }
    g_menu_append_submenu(bar.model, title.c_str(), G_MENU_MODEL(m));
    g_object_unref(m);
  }
  bar.accelerators = std::move(b.accelerators);

  auto h = std::make_shared<MenuHandles>();
  // An id without an action gives a null handle, which set_selection_enabled skips without a word.
  // The ids below must therefore be spelled as they were for the items above.
  auto get = [&](const char* id) { return ref(b.actions.count(id) ? b.actions[id] : nullptr); };
  h->theme = get("theme");
  for (const char* id : {"reply", "reply-all", "forward", "show-raw"}) h->single.push_back(get(id));
  for (const char* id : {"archive", "delete", "mark-read", "mark-unread", "toggle-pin", "flag-clear"})
    h->selection.push_back(get(id));
  for (const Row& r : FLAG_ITEMS) h->selection.push_back(get(std::string(r.id).c_str()));
  h->sidebar = get("toggle-sidebar");
  h->unread_only = get("toggle-unread-only");
  h->threading = get("toggle-threading");
  h->light_reader = get("toggle-light-reader");
  h->flag_menu = get("flag-menu");
  if (auto found = b.slots.find("flag-menu"); found != b.slots.end()) {
    // Hands the three references to the handles and leaves null behind, so the Builder's
    // destructor passes over them.
    h->flag_slot.section = std::exchange(found->second.section, nullptr);
    h->flag_slot.index = found->second.index;
    h->flag_slot.open = std::exchange(found->second.open, nullptr);
    h->flag_slot.closed = std::exchange(found->second.closed, nullptr);
  }
  // Starts as with nothing selected: the message actions are disabled and the plain Flag item
  // takes the submenu's place.
  set_selection_enabled(*h, 0);
  bar.handles = std::move(h);
  return bar;
}

namespace {
// A plain function with no captured state; the application is fetched when an item is chosen.
void dispatch_event(std::string_view id) { on_menu_event(fw::App::get(), id); }
}  // namespace

// Needs a running application, whose action map receives the actions. The model is installed
// before the accelerators, and the handles, hooks and zoom level are then given to the app to
// manage.
std::expected<void, std::string> build(fw::App& app, Hooks hooks) {
  GtkApplication* gtk = fw::gtk_application();
  if (!gtk) return std::unexpected(std::string("the application is not running"));
  auto bar = build_model(G_ACTION_MAP(gtk), dispatch_event);
  if (!bar) return std::unexpected(bar.error());
  show_editing_keys();
  // The application keeps its own reference to the model, so bar may release its one on return.
  gtk_application_set_menubar(gtk, G_MENU_MODEL(bar->model));
  for (const auto& [action, accels] : bar->accelerators) {
    std::vector<const char*> list;
    for (const auto& a : accels) list.push_back(a.c_str());
    // GTK reads the list up to this null. The strings belong to bar, which outlives the call.
    list.push_back(nullptr);
    gtk_application_set_accels_for_action(gtk, action.c_str(), list.data());
  }
  // Shared ownership keeps the handles alive after bar is gone.
  app.manage<MenuHandles>(bar->handles);
  app.manage<Hooks>(std::make_shared<Hooks>(hooks));

  auto dir = fw::app_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto zoom = std::make_shared<Zoom>();
  zoom->path = *dir / "zoom.json";
  zoom->level = load_zoom(zoom->path);
  app.manage<Zoom>(zoom);
  // The menu-event handler is each action's activate handler, connected above.
  return {};
}

}  // namespace menu
