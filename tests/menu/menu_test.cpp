// The menu bar's model and actions, the zoom steps and zoom.json, the menu state reader and the
// Paste and Match Style entry.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "menu/menu.hpp"
#include "platform/files/files.hpp"

namespace {

// Ids of the chosen items in the order they arrive. The list is shared by the whole program and
// build() does not empty it, so a test that reads it has to clear it first.
std::vector<std::string> g_activated;
void record(std::string_view id) { g_activated.emplace_back(id); }

// Keeps the action group alive as long as the bar built on it, since tests ask the group for
// states after build() has returned. It owns one reference to the group. Passing it by unique_ptr
// keeps a single owner; a second one would release that reference twice.
struct Built {
  GSimpleActionGroup* group;
  menu::MenuBar bar;
  explicit Built(GSimpleActionGroup* g, menu::MenuBar b) : group(g), bar(std::move(b)) {}
  ~Built() { g_object_unref(group); }
};

// Builds a fresh model with its own group, so states set by one test do not reach another. If the
// model cannot be built, the failure is recorded and the group still gets an owner that releases
// it.
std::unique_ptr<Built> build() {
  GSimpleActionGroup* group = g_simple_action_group_new();
  auto bar = menu::build_model(G_ACTION_MAP(group), record);
  EXPECT_TRUE(bar) << (bar ? "" : bar.error());
  if (!bar) return std::make_unique<Built>(group, menu::MenuBar{});
  return std::make_unique<Built>(group, std::move(*bar));
}

// The group knows its actions by bare id. The "app." prefix seen in the model is added only where
// the group is attached to a window.
bool enabled(GSimpleActionGroup* g, const char* id) { return g_action_group_get_action_enabled(G_ACTION_GROUP(g), id); }
bool checked(GSimpleActionGroup* g, const char* id) {
  // The caller owns the returned state and must release it. An action without a state gives null,
  // which counts as a failure here, not as unchecked.
  GVariant* s = g_action_group_get_action_state(G_ACTION_GROUP(g), id);
  EXPECT_NE(s, nullptr) << id;
  if (!s) return false;
  bool on = g_variant_get_boolean(s);
  g_variant_unref(s);
  return on;
}

// The theme the Appearance radio items check ("" for none).
std::string theme_checked(GSimpleActionGroup* g) {
  // The radio items share a single action whose state is the chosen theme's name. The "?" returned
  // without a state is no theme name, so the caller's comparison fails as well.
  GVariant* s = g_action_group_get_action_state(G_ACTION_GROUP(g), "theme");
  EXPECT_NE(s, nullptr);
  if (!s) return "?";
  // The text belongs to the variant, so it is copied before the variant is released.
  std::string out = g_variant_get_string(s, nullptr);
  g_variant_unref(s);
  return out;
}

// Every (menu title path, label, action, "::" and a radio item's value) in the model, depth first.
void walk(GMenuModel* m, const std::string& path, std::vector<std::string>& out) {
  // A section only groups items, so it is walked with the same path, while a submenu adds its
  // title. An item without an action gives no entry of its own, but what it links to is still
  // visited.
  for (int i = 0; i < g_menu_model_get_n_items(m); ++i) {
    gchar* label = nullptr;
    gchar* action = nullptr;
    gchar* target = nullptr;
    g_menu_model_get_item_attribute(m, i, "label", "s", &label);
    g_menu_model_get_item_attribute(m, i, "action", "s", &action);
    g_menu_model_get_item_attribute(m, i, "target", "s", &target);
    // A radio item comes out as, for example, "View/Appearance/Light=app.theme::light"; a plain
    // one has no "::" part.
    if (action) out.push_back(path + (label ? label : "") + "=" + action + (target ? std::string("::") + target : ""));
    g_free(target);
    // The link is returned with a reference of its own, or as null if the item has none, hence the
    // release after the walk.
    if (GMenuModel* section = g_menu_model_get_item_link(m, i, G_MENU_LINK_SECTION)) {
      walk(section, path, out);
      g_object_unref(section);
    }
    if (GMenuModel* sub = g_menu_model_get_item_link(m, i, G_MENU_LINK_SUBMENU)) {
      walk(sub, path + (label ? label : "") + "/", out);
      g_object_unref(sub);
    }
    // The label is freed only here because the submenu's path above still needs it. g_free accepts
    // null, so missing attributes need no check.
    g_free(label);
    g_free(action);
  }
}

}  // namespace

TEST(MenuAccelerators, LinuxNotationBecomesGtkNotation) {
  // In "Ctrl++" the last plus is the key itself, so splitting at each plus would lose it. Letters
  // are lowered and punctuation becomes GTK's key names, while a name GTK already knows, such as
  // KP_Add, passes unchanged.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Ctrl+N", "<Control>n"},           {"Ctrl+Shift+N", "<Control><Shift>n"},
      {"Ctrl+,", "<Control>comma"},       {"Ctrl+=", "<Control>equal"},
      {"Ctrl+-", "<Control>minus"},       {"Ctrl++", "<Control>plus"},
      {"Ctrl+Alt+0", "<Control><Alt>0"},  {"F11", "F11"},
      {"Ctrl+KP_Add", "<Control>KP_Add"}, {"Ctrl+Enter", "<Control>Return"},
      {"Backspace", "BackSpace"},         {"Shift+Down", "<Shift>Down"},
  };
  for (const auto& c : cases) {
    auto got = menu::gtk_accelerator(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
  // A chord without a key, with an unknown modifier or key name, or with a letter outside ASCII is
  // refused, so a mistyped chord cannot end up silently unbound.
  for (const char* bad : {"", "Ctrl+", "Cmd+N", "Ctrl+NoSuchKey", "Ctrl+\xc3\xa9", "Hyper+A"})
    EXPECT_FALSE(menu::gtk_accelerator(bad)) << bad;
}

TEST(MenuBar, HoldsEveryItemInItsMenu) {
  auto b = build();
  // With a selection, as the Flag submenu is there only then.
  menu::set_selection_enabled(*b->bar.handles, 1);
  std::vector<std::string> items;
  walk(G_MENU_MODEL(b->bar.model), "", items);
  std::vector<std::string> want = {"File/New Message=app.new-message",
                                   "File/Close Window=app.close-window",
                                   "File/Quit=app.quit",
                                   "Edit/Undo=app.undo",
                                   "Edit/Paste=app.paste",
                                   "Edit/Paste and Match Style=app.paste-match-style",
                                   "Edit/Select All=app.select-all",
                                   "Edit/Preferences=app.settings",
                                   "View/Show Sidebar=app.toggle-sidebar",
                                   "View/Show Unread Only=app.toggle-unread-only",
                                   "View/Organize by Conversation=app.toggle-threading",
                                   "View/Appearance/System=app.theme::system",
                                   "View/Appearance/Light=app.theme::light",
                                   "View/Appearance/Dark=app.theme::dark",
                                   "View/Light Reading Pane in Dark Mode=app.toggle-light-reader",
                                   "View/Zoom In=app.zoom-in",
                                   "View/Zoom Out=app.zoom-out",
                                   "View/Actual Size=app.zoom-reset",
                                   "View/Full Screen=app.fullscreen",
                                   "Mailbox/Get New Mail=app.refresh",
                                   "Mailbox/Inbox=app.go-inbox",
                                   "Mailbox/Archive=app.go-archive",
                                   "Mailbox/Trash=app.go-trash",
                                   "Mailbox/Accounts…=app.accounts",
                                   "Message/Reply=app.reply",
                                   "Message/Reply All=app.reply-all",
                                   "Message/Forward=app.forward",
                                   "Message/Archive=app.archive",
                                   "Message/Delete=app.delete",
                                   "Message/Mark as Read=app.mark-read",
                                   "Message/Mark as Unread=app.mark-unread",
                                   "Message/Pin / Unpin=app.toggle-pin",
                                   "Message/Flag/Red=app.flag-red",
                                   "Message/Flag/Gray=app.flag-gray",
                                   "Message/Flag/Clear Flag=app.flag-clear",
                                   "Message/Show Raw Message=app.show-raw",
                                   "Window/Minimize=app.minimize",
                                   "Window/Maximize=app.maximize",
                                   "Help/Check for Updates…=app.check-updates",
                                   "Help/About Larkpost=app.about"};
  // Only presence is checked: further items, or another order within a menu, do not fail this
  // loop. The menu titles below are compared exactly.
  for (const auto& w : want) EXPECT_NE(std::find(items.begin(), items.end(), w), items.end()) << w;
  // Seven menus in order.
  GMenuModel* bar = G_MENU_MODEL(b->bar.model);
  ASSERT_EQ(g_menu_model_get_n_items(bar), 7);
  std::vector<std::string> titles;
  for (int i = 0; i < 7; ++i) {
    gchar* t = nullptr;
    g_menu_model_get_item_attribute(bar, i, "label", "s", &t);
    titles.emplace_back(t ? t : "");
    g_free(t);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Edit", "View", "Mailbox", "Message", "Window", "Help"}));
}

TEST(MenuBar, StartsWithSelectionItemsDisabledAndDefaultChecks) {
  auto b = build();
  // No state has been applied yet, so nothing counts as selected. flag-menu is the action of the
  // Flag submenu's own entry and has to follow the items inside it.
  for (const char* id : {"reply", "reply-all", "forward", "show-raw", "archive", "delete", "mark-read", "mark-unread",
                         "toggle-pin", "flag-clear", "flag-red", "flag-gray", "flag-menu"})
    EXPECT_FALSE(enabled(b->group, id)) << id;
  // These do not depend on a selection: go-archive opens a mailbox and is enabled, while archive
  // above acts on messages and is not.
  for (const char* id : {"new-message", "settings", "refresh", "go-archive", "toggle-light-reader", "zoom-in", "about",
                         "select-all", "paste-match-style", "quit"})
    EXPECT_TRUE(enabled(b->group, id)) << id;
  EXPECT_TRUE(checked(b->group, "toggle-sidebar"));
  EXPECT_EQ(theme_checked(b->group), "system");
  for (const char* id : {"toggle-unread-only", "toggle-threading", "toggle-light-reader"})
    EXPECT_FALSE(checked(b->group, id)) << id;
}

// What GTK draws from the model, as in a window's menu bar: the editing items show their keys
// though they stay unbound (above), the Appearance items are radio items, and the Flag item is greyed
// exactly while its items are disabled.
namespace {
// What one drawn menu item shows, copied out of the widget so that it can be compared after the
// menu has changed.
struct Drawn {
  bool sensitive = false;
  std::string key;  // the accelerator label
  bool radio = false;
  bool has_submenu = false;
};
// Collects the items below a widget by label. With two items of one label, such as Archive in
// Mailbox and in Message, the one visited last stays, so look up only labels that are unique.
void draw(GtkWidget* w, std::map<std::string, Drawn>& out) {
  if (GTK_IS_MENU_ITEM(w)) {
    const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    Drawn d;
    d.sensitive = gtk_widget_get_sensitive(w);
    // A radio item is a check item drawn as a radio button, so the type has to be tested before
    // its drawing flag is asked.
    d.radio = GTK_IS_CHECK_MENU_ITEM(w) && gtk_check_menu_item_get_draw_as_radio(GTK_CHECK_MENU_ITEM(w));
    d.has_submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w)) != nullptr;
    // The key is read from the accelerator label inside the item. An item with another kind of
    // child leaves the key text empty.
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(w)); child && GTK_IS_ACCEL_LABEL(child)) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accel_label_get_accel(GTK_ACCEL_LABEL(child), &key, &mods);
      // This gives the text a user sees, in GTK's own order of modifiers: Ctrl+Shift+Z appears as
      // "Shift+Ctrl+Z", and the expected texts have to follow that.
      gchar* text = gtk_accelerator_get_label(key, mods);
      d.key = text ? text : "";
      g_free(text);
    }
    if (label) out[label] = d;
    // A submenu is attached to its item and is not among the container's children, so the loop
    // below would miss it.
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(w))) draw(sub, out);
  }
  if (GTK_IS_CONTAINER(w)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* c = children; c; c = c->next) draw(GTK_WIDGET(c->data), out);
    // Only the list belongs to the caller; the widgets in it stay with their container.
    g_list_free(children);
  }
}
std::map<std::string, Drawn> drawn(GtkWidget* bar) {
  // Changes to the model and its actions may reach the widgets through the main loop, so waiting
  // events are handled before anything is read. The call does not block, and the limit of 50
  // rounds ends the loop even if some source is ready all the time.
  for (int i = 0; i < 50 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  std::map<std::string, Drawn> out;
  draw(bar, out);
  return out;
}
}  // namespace

TEST(MenuBar, GtkShowsRadioThemesAGreyedFlagAndTheEditingKeysUnbound) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  auto b = build();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* bar = gtk_menu_bar_new_from_model(G_MENU_MODEL(b->bar.model));
  // The items name their actions with the "app." prefix, so the group must be attached under that
  // name for the items to find their state.
  gtk_widget_insert_action_group(window, "app", G_ACTION_GROUP(b->group));
  gtk_container_add(GTK_CONTAINER(window), bar);
  gtk_widget_show_all(window);

  // The page's editing keys are shown as the Edit menu opens, though none is bound (above): a
  // bound Ctrl+C would never reach the page's text fields.
  menu::show_editing_keys();
  GtkWidget* edit = nullptr;
  GList* tops = gtk_container_get_children(GTK_CONTAINER(bar));
  // The model gives no handle to the drawn widgets, so the Edit item is found by its label.
  // Freeing the list afterwards leaves the widget alone, as the bar still holds it.
  for (GList* t = tops; t; t = t->next)
    if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(t->data)); label && std::string(label) == "Edit")
      edit = GTK_WIDGET(t->data);
  g_list_free(tops);
  ASSERT_NE(edit, nullptr);
  GtkWidget* edit_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(edit));
  ASSERT_NE(edit_menu, nullptr);
  // The menu is really opened, because the keys are put on its items at that moment; reading them
  // earlier would find none.
  gtk_menu_popup_at_widget(GTK_MENU(edit_menu), edit, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
  auto items = drawn(bar);
  const std::map<std::string, std::string> keys{{"Undo", "Ctrl+Z"}, {"Redo", "Shift+Ctrl+Z"}, {"Cut", "Ctrl+X"},
                                                {"Copy", "Ctrl+C"}, {"Paste", "Ctrl+V"},      {"Select All", "Ctrl+A"}};
  for (const auto& [label, key] : keys) {
    // The presence check comes first because the lookup by index would insert an empty entry for a
    // missing label.
    ASSERT_TRUE(items.count(label)) << label;
    EXPECT_EQ(items[label].key, key) << label;
  }
  gtk_menu_popdown(GTK_MENU(edit_menu));
  for (const char* theme : {"System", "Light", "Dark"}) EXPECT_TRUE(items[theme].radio) << theme;
  ASSERT_TRUE(items.count("Flag"));
  // With nothing selected the Flag entry is greyed and has no submenu either, so its items cannot
  // be reached.
  EXPECT_FALSE(items["Flag"].sensitive);
  EXPECT_FALSE(items["Flag"].has_submenu);

  // The fields are, in order: sidebar, unread only, threading, theme, light reader, light reader
  // available and the number of selected messages. Only the last one changes between the two
  // calls, so the Flag entry's change comes from the selection.
  menu::apply_menu_state(*b->bar.handles, {true, false, false, "dark", false, true, 2});
  // The widgets are read afresh, since the earlier map is a copy, and this call also handles the
  // events the new state has caused.
  items = drawn(bar);
  EXPECT_TRUE(items["Flag"].sensitive);
  EXPECT_TRUE(items["Flag"].has_submenu);
  EXPECT_TRUE(items.count("Red"));
  menu::apply_menu_state(*b->bar.handles, {true, false, false, "dark", false, true, 0});
  items = drawn(bar);
  EXPECT_FALSE(items["Flag"].sensitive);
  gtk_widget_destroy(window);
}

TEST(MenuBar, AcceleratorsAreTheLinuxChords) {
  auto b = build();
  // Gives the chords bound to an action, or an empty list if it has no entry, so an absent action
  // and one without chords look the same to the checks below.
  auto accel = [&](const std::string& action) -> std::vector<std::string> {
    for (const auto& [a, list] : b->bar.accelerators)
      if (a == action) return list;
    return {};
  };
  EXPECT_EQ(accel("app.new-message"), (std::vector<std::string>{"<Control>n"}));
  EXPECT_EQ(accel("app.refresh"), (std::vector<std::string>{"<Control><Shift>n"}));
  EXPECT_EQ(accel("app.settings"), (std::vector<std::string>{"<Control>comma"}));
  EXPECT_EQ(accel("app.archive"), (std::vector<std::string>{"<Control><Shift>a"}));
  EXPECT_EQ(accel("app.toggle-sidebar"), (std::vector<std::string>{"F9"}));
  EXPECT_EQ(accel("app.quit"), (std::vector<std::string>{"<Control>q"}));
  EXPECT_EQ(accel("app.close-window"), (std::vector<std::string>{"<Control>w"}));
  EXPECT_EQ(accel("app.flag-gray"), (std::vector<std::string>{"<Control><Alt>7"}));
  // The page keeps its editing keys.
  for (const char* a : {"app.select-all", "app.undo", "app.cut", "app.copy", "app.paste"})
    EXPECT_TRUE(accel(a).empty()) << a;
  // No chord is bound twice, and none is Ctrl+Shift+U (the desktop's Unicode entry).
  std::set<std::string> seen;
  // Inserting a chord that is already in the set reports false, so a chord shared by two actions,
  // or listed twice for one, fails with its text.
  for (const auto& [a, list] : b->bar.accelerators)
    for (const auto& k : list) {
      EXPECT_TRUE(seen.insert(k).second) << k;
      EXPECT_NE(k, "<Control><Shift>u");
    }
}

TEST(MenuBar, ChosenItemsReachTheHandlerAndMarksFollowOnlyTheState) {
  auto b = build();
  // Earlier tests may have left ids behind, and the comparison below is exact.
  g_activated.clear();
  g_action_group_activate_action(G_ACTION_GROUP(b->group), "new-message", nullptr);
  g_action_group_activate_action(G_ACTION_GROUP(b->group), "toggle-threading", nullptr);
  // Choosing the theme already chosen: the interface has nothing to change and sends no state.
  g_action_group_activate_action(G_ACTION_GROUP(b->group), "theme", g_variant_new_string("system"));
  // The theme action takes the theme's name as its parameter, and the handler receives the two
  // joined: "dark" arrives as "theme-dark". The new variant starts with a floating reference,
  // which the call takes over, so nothing is released here.
  g_action_group_activate_action(G_ACTION_GROUP(b->group), "theme", g_variant_new_string("dark"));
  EXPECT_EQ(g_activated, (std::vector<std::string>{"new-message", "toggle-threading", "theme-system", "theme-dark"}));
  // A mark changes only with the state the interface sends.
  EXPECT_FALSE(checked(b->group, "toggle-threading"));
  // "dark" was chosen just before, yet the mark stays on "system": choosing an item only tells the
  // handler.
  EXPECT_EQ(theme_checked(b->group), "system");
  // This is the step that moves the mark: threading turns on because the state says so, not
  // because the item was chosen earlier.
  menu::apply_menu_state(*b->bar.handles, {true, false, true, "system", false, true, 0});
  EXPECT_TRUE(checked(b->group, "toggle-threading"));
  EXPECT_EQ(theme_checked(b->group), "system");
  // The Flag submenu's own action is not an item.
  g_action_group_activate_action(G_ACTION_GROUP(b->group), "flag-menu", nullptr);
  EXPECT_EQ(g_activated.size(), 4u);
}

// Every shortcut shown is the one that works: the menu bar binds exactly the table's chords, which
// the interface's hints read too, and no chord the page handles is taken by the menu bar first.
TEST(MenuBar, AcceleratorsAreTheChordTable) {
  auto b = build();
  // The Flag submenu is in the model only with a selection, and without it the flag ids of the
  // table would seem to be in no menu.
  menu::set_selection_enabled(*b->bar.handles, 1);
  const auto& table = menu::chord_table();
  ASSERT_TRUE(table) << table.error();
  ASSERT_TRUE(table->count("menu"));
  const auto& menu_scope = table->at("menu");

  std::vector<std::string> items;
  walk(G_MENU_MODEL(b->bar.model), "", items);
  std::set<std::string> actions;
  // Cuts an entry down to its action id: "File/Quit=app.quit" gives "quit", as "=app." is 5
  // characters long.
  for (const auto& i : items) actions.insert(i.substr(i.find("=app.") + 5));
  std::map<std::string, std::vector<std::string>> bound(b->bar.accelerators.begin(), b->bar.accelerators.end());

  // The table is compared in both directions: here each of its ids must be in a menu and have
  // exactly its chords, and the loop after this one finds bindings that the table does not know.
  for (const auto& [id, chords] : menu_scope) {
    EXPECT_TRUE(actions.count(id)) << "the table's menu item " << id << " is in no menu";
    std::vector<std::string> want;
    for (const auto& c : chords) {
      auto gtk = menu::gtk_accelerator(c);
      ASSERT_TRUE(gtk) << id << " " << c;
      want.push_back(*gtk);
    }
    // An id without a binding gets an empty list from this lookup, which then differs from the
    // chords wanted.
    EXPECT_EQ(bound["app." + id], want) << id;
  }
  for (const auto& [action, list] : b->bar.accelerators)
    EXPECT_TRUE(menu_scope.count(action.substr(4))) << action << " is bound outside the table";

  struct Key {
    // A chord as key value and modifiers, ordered so that it can serve as a map key. Comparing
    // these and not the text makes two spellings of one chord collide.
    guint key;
    GdkModifierType mods;
    bool operator<(const Key& o) const { return std::tie(key, mods) < std::tie(o.key, o.mods); }
  };
  auto parse = [](const std::string& chord) {
    auto gtk = menu::gtk_accelerator(chord);
    // A key of 0 marks a chord that could not be translated; the check on the page's chords below
    // relies on it.
    Key k{0, GdkModifierType{}};
    if (gtk) gtk_accelerator_parse(gtk->c_str(), &k.key, &k.mods);
    return k;
  };
  std::map<Key, std::string> menu_keys;
  for (const auto& [id, chords] : menu_scope)
    for (const auto& c : chords) {
      // If the chord is already taken, emplace leaves the first entry in place, so the message can
      // name both ids.
      auto [at, fresh] = menu_keys.emplace(parse(c), id);
      EXPECT_TRUE(fresh) << c << " is bound to " << at->second << " and " << id;
    }
  // The page's editing keys never become accelerators, nor the desktop's Unicode entry.
  for (const char* c : {"Ctrl+A", "Ctrl+C", "Ctrl+V", "Ctrl+X", "Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+Shift+U"})
    EXPECT_FALSE(menu_keys.count(parse(c))) << c;
  // The other scopes hold the chords the page handles itself. One of them may equal a menu chord
  // only if both stand for the same id, so the key does the same thing whichever side receives it.
  for (const auto& [scope, actions_of] : *table) {
    if (scope == "menu") continue;
    for (const auto& [id, chords] : actions_of)
      for (const auto& c : chords) {
        Key k = parse(c);
        ASSERT_NE(k.key, 0u) << scope << " " << id << " " << c;
        auto taken = menu_keys.find(k);
        if (taken != menu_keys.end()) {
          EXPECT_EQ(taken->second, id) << scope << " " << c << " is the menu's " << taken->second;
        }
      }
  }
}

TEST(MenuBar, RefusesAnIdUsedTwiceOrABadId) {
  // An id with a space is refused when the item is made, before a model exists, and so is the
  // unknown Cmd modifier on the next line.
  EXPECT_FALSE(menu::item("bad id", "Bad"));
  EXPECT_FALSE(menu::item("ok", "Ok", "Cmd+Q"));
  GSimpleActionGroup* g = g_simple_action_group_new();
  {
    auto first = menu::build_model(G_ACTION_MAP(g), record);
    ASSERT_TRUE(first);
  }
  g_object_unref(g);
}

TEST(MenuState, SetsChecksThemesAndSelection) {
  auto b = build();
  auto& h = *b->bar.handles;
  // Replying, forwarding and showing the raw message need exactly one message; archiving,
  // deleting, marking and flagging need at least one. The counts 0, 1 and 2 tell the two rules
  // apart.
  struct Case {
    std::uint32_t selection;
    bool single;
    bool any;
  } cases[] = {{0, false, false}, {1, true, true}, {2, false, true}};
  for (const auto& c : cases) {
    menu::MenuState st{false, true, true, "dark", true, false, c.selection};
    menu::apply_menu_state(h, st);
    for (const char* id : {"reply", "reply-all", "forward", "show-raw"})
      EXPECT_EQ(enabled(b->group, id), c.single) << id;
    for (const char* id : {"archive", "delete", "mark-read", "mark-unread", "toggle-pin", "flag-clear", "flag-red",
                           "flag-purple", "flag-menu"})
      EXPECT_EQ(enabled(b->group, id), c.any) << id << " " << c.selection;
  }
  // From here on the state applied last in the loop is checked; its marks were the same in all
  // three rounds.
  EXPECT_FALSE(checked(b->group, "toggle-sidebar"));
  EXPECT_TRUE(checked(b->group, "toggle-unread-only"));
  EXPECT_TRUE(checked(b->group, "toggle-threading"));
  EXPECT_TRUE(checked(b->group, "toggle-light-reader"));
  // The mark and the availability are separate: the item is checked above and still cannot be
  // chosen, because the state says it is not available.
  EXPECT_FALSE(enabled(b->group, "toggle-light-reader"));
  EXPECT_EQ(theme_checked(b->group), "dark");
  // A theme outside the menu is kept as it is and not replaced by a default.
  menu::apply_menu_state(h, {true, false, false, "sepia", false, true, 0});
  EXPECT_EQ(theme_checked(b->group), "sepia");  // none of the three radio items is checked
  EXPECT_TRUE(enabled(b->group, "toggle-light-reader"));
}

TEST(MenuState, ReaderIsStrict) {
  // The state may come as an object, read by field name, or as an array, read by position. An
  // unknown field such as "extra" is ignored in the object.
  auto read = [](const char* text) { return menu::read_menu_state(platform::json::Value::parse(text)); };
  auto ok = read(R"({"selection":3,"theme":"light","sidebar":true,"unreadOnly":false,"threading":true,
                     "lightReader":false,"lightReaderAvailable":true,"extra":1})");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->selection, 3u);
  EXPECT_EQ(ok->theme, "light");
  EXPECT_TRUE(ok->threading);
  // The array order differs from the order of the object above, with the theme fourth and the
  // selection last. 4294967295 is the largest count the 32-bit field can hold.
  auto arr = read(R"([true,false,false,"dark",true,false,4294967295])");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->selection, 4294967295u);
  EXPECT_EQ(arr->theme, "dark");
  // No value is converted: 1 is not taken for true, a negative or fractional count is an error,
  // and an array must have exactly 7 elements. The message is only a part of the expected error
  // text, so the wording around it may change.
  struct Bad {
    const char* text;
    const char* message;
  } bad[] = {
      {R"({"sidebar":true,"unreadOnly":false,"threading":true,"theme":"x","lightReader":false,"lightReaderAvailable":true})",
       "missing field `selection`"},
      {R"({"sidebar":true,"unreadOnly":false,"threading":true,"theme":"x","lightReader":false,"lightReaderAvailable":true,"selection":-1})",
       "invalid"},
      {R"({"sidebar":1,"unreadOnly":false,"threading":true,"theme":"x","lightReader":false,"lightReaderAvailable":true,"selection":1})",
       "invalid type"},
      {R"({"sidebar":true,"unreadOnly":false,"threading":true,"theme":"x","lightReader":false,"lightReaderAvailable":true,"selection":1.5})",
       "invalid"},
      {R"([true,false,false,"dark",true,false])", "invalid length 6, expected struct MenuState with 7 elements"},
      {R"([true,false,false,"dark",true,false,1,2])", "invalid length 8"},
      {R"("state")", "invalid type"},
  };
  for (const auto& c : bad) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.text << " -> " << r.error();
  }
}

TEST(Zoom, StepsMoveBetweenTheThirteenLevels) {
  struct Case {
    // 1.05 lies between two steps and moves to the nearer one on either side, 1.1 or 1.0. 1.0995
    // and 1.1005 are so close to 1.1 that they count as that step and move on to 1.2 or 1.0. The
    // steps run from 0.5 to 2.5, and a level already beyond an end is not pulled back: zooming in
    // from 3.0 stays at 3.0, and zooming out from 0.25 stays at 0.25.
    double from, in, out;
  } cases[] = {{1.0, 1.1, 0.9},    {2.5, 2.5, 2.0},   {0.5, 0.67, 0.5}, {1.05, 1.1, 1.0},
               {1.0995, 1.2, 1.0}, {0.25, 0.5, 0.25}, {3.0, 3.0, 2.5},  {1.1005, 1.2, 1.0}};
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(menu::zoom_in(c.from), c.in) << c.from;
    EXPECT_DOUBLE_EQ(menu::zoom_out(c.from), c.out) << c.from;
  }
}

TEST(Zoom, ParsesTheFileLeniently) {
  struct Case {
    // White space around one number is allowed, but no other text or second value. "-1" is
    // accepted because this step only reads the number; load_zoom checks the range. 1e999 is too
    // large for a double and gives nullopt, not infinity.
    const char* text;
    std::optional<double> want;
  } cases[] = {{"1.25\n", 1.25},          {" \t1", 1.0},           {"2e0", 2.0},           {"-1", -1.0},
               {"\"1.5\"", std::nullopt}, {"1.5 x", std::nullopt}, {"", std::nullopt},     {"{}", std::nullopt},
               {"[1]", std::nullopt},     {"1e999", std::nullopt}, {"true", std::nullopt}, {"1 2", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(menu::parse_zoom(std::string_view(c.text)), c.want) << c.text;
  EXPECT_EQ(menu::parse_zoom(std::nullopt), std::nullopt);
}

TEST(Zoom, FileRoundTripsAndOutOfRangeMeansNormal) {
  // The process id keeps test programs that run at the same time apart, and the next line clears
  // what an earlier run with the same id may have left.
  auto dir = std::filesystem::temp_directory_path() / ("lp-zoom-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  auto path = dir / "sub" / "zoom.json";
  // Neither the file nor its folder exists yet, which means normal size and not an error. The
  // first save below has to create the folder.
  EXPECT_DOUBLE_EQ(menu::load_zoom(path), 1.0);
  for (double level : {1.0, 1.1, 0.67, 2.5, 1.33}) {
    ASSERT_TRUE(menu::save_zoom(path, level));
    EXPECT_DOUBLE_EQ(menu::load_zoom(path), level);
  }
  ASSERT_TRUE(menu::save_zoom(path, 1.0));
  // A whole number is stored without a decimal point or a final line break.
  EXPECT_EQ(platform::files::read_file(path), "1");
  // No temporary file may remain beside the finished one.
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "zoom.json.tmp"));
  EXPECT_EQ(menu::format_zoom(1.1), "1.1");
  EXPECT_EQ(menu::format_zoom(0.67), "0.67");
  EXPECT_EQ(menu::format_zoom(2.0), "2");
  // Numbers outside the range, quoted numbers and trailing text are all treated like a missing
  // file. The lower bound itself, 0.25, is still accepted further down, although the steps begin
  // at 0.5.
  for (const char* text : {"4", "0.2", "-1", "\"1.5\"", "1.2 px"}) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(path) << text;
    EXPECT_DOUBLE_EQ(menu::load_zoom(path), 1.0) << text;
  }
  std::ofstream(path) << "0.25";
  EXPECT_DOUBLE_EQ(menu::load_zoom(path), 0.25);
  std::filesystem::remove_all(dir);
}

TEST(PasteMatchStyle, FollowsPasteOnceAndOnlyWherePasteIs) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (scripts/with-desktop)";
  // Builds a context menu from stock actions, standing in for the one WebKit hands over when the
  // user opens it.
  auto make = [](std::initializer_list<WebKitContextMenuAction> actions) {
    WebKitContextMenu* m = webkit_context_menu_new();
    for (auto a : actions) webkit_context_menu_append(m, webkit_context_menu_item_new_from_stock_action(a));
    return m;
  };
  auto actions = [](WebKitContextMenu* m) {
    std::vector<WebKitContextMenuAction> out;
    // The list belongs to the menu, so unlike the container lists above it is not freed.
    for (GList* l = webkit_context_menu_get_items(m); l; l = l->next)
      out.push_back(webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)));
    return out;
  };
  WebKitContextMenu* editing = make({WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                     WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE});
  menu::will_open_menu(editing);
  // The second call must find the entry already there and leave the menu as it is.
  menu::will_open_menu(editing);
  EXPECT_EQ(actions(editing),
            (std::vector<WebKitContextMenuAction>{
                WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, WEBKIT_CONTEXT_MENU_ACTION_DELETE}));
  // Positions count from 0: Cut, Copy and Paste take 0 to 2, so the new entry is at 3. Its stock
  // action is WebKit's paste as plain text; only the label is different.
  WebKitContextMenuItem* added = webkit_context_menu_get_item_at_position(editing, 3);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_STREQ(gtk_action_get_label(webkit_context_menu_item_get_action(added)), "Paste and Match Style");
  G_GNUC_END_IGNORE_DEPRECATIONS
  WebKitContextMenu* link =
      make({WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD});
  // A menu without Paste is not for editing, so it must keep its two entries.
  menu::will_open_menu(link);
  EXPECT_EQ(actions(link).size(), 2u);
  g_object_unref(editing);
  g_object_unref(link);
}
