#pragma once
// The menu bar (a GMenu model on the GTK application, its items as application actions), the
// menu events, the page zoom with zoom.json, the menu state the interface sends, and the
// "Paste and Match Style" entry of the web views' context menus. Main thread unless noted.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"

namespace menu {

// ---- key chords ----

// The application's key chords: one table with the interface (src/menu/chords.json, compiled into
// both), so that no hint of the page can name another chord than the one that works. By scope
// ("menu": the menu bar's accelerators; "main", "raw-source", "compose": keys the page handles
// itself) and action id, in "Ctrl+Shift+N" notation, the first chord the one shown.
using ChordTable = std::map<std::string, std::map<std::string, std::vector<std::string>, std::less<>>, std::less<>>;
// The table compiled in, or why it is not one.
const std::expected<ChordTable, std::string>& chord_table();
// The menu bar's chords of an item id; none for an item without, or with no table.
std::vector<std::string> menu_chords(std::string_view id);

// "Ctrl+Alt+1" to GTK's "<Control><Alt>1"; none for a text that names no key.
std::optional<std::string> gtk_accelerator(std::string_view accelerator);

// ---- items ----

// One row of the menu tables: id and label; its chords are the table's.
struct Row {
  std::string_view id;
  std::string_view label;
};

extern const std::array<Row, 6> GO_ITEMS;
extern const std::array<Row, 7> FLAG_ITEMS;

// A menu entry on its way into the model.
struct Item {
  enum class Kind { Normal, Check, Radio, Submenu, Separator, Standard };
  Kind kind = Kind::Normal;
  std::string id;  // the action's name: the item id, or the standard action's name
  // A radio item: its value in the group that `id` names; chosen, it reaches the handler as the id
  // "<id>-<value>" ("theme-dark").
  std::string value;
  std::string label;
  std::vector<std::string> accelerators;  // "Ctrl+N" notation
  bool checked = false;
  std::vector<Item> children;  // submenus
};

std::expected<Item, std::string> item(std::string_view id, std::string_view label, std::string_view accelerator = {});
std::expected<Item, std::string> item_from_row(const Row& row);
std::expected<Item, std::string> sidebar_item();
std::expected<Item, std::string> accounts_item();

// The items whose state follows the interface. The actions are shared with the action map.
struct MenuHandles {
  MenuHandles() = default;
  MenuHandles(const MenuHandles&) = delete;
  MenuHandles& operator=(const MenuHandles&) = delete;
  ~MenuHandles();
  // The Appearance items are one group of radio items on this action, its state the name of the
  // theme checked ("system", "light", "dark"; any other text checks none).
  GSimpleAction* theme = nullptr;
  std::vector<GSimpleAction*> single;     // reply, reply-all, forward, show-raw
  std::vector<GSimpleAction*> selection;  // archive ... flag-clear, then the seven colours
  GSimpleAction* sidebar = nullptr;
  GSimpleAction* unread_only = nullptr;
  GSimpleAction* threading = nullptr;
  GSimpleAction* light_reader = nullptr;
  GSimpleAction* flag_menu = nullptr;  // the Flag submenu's own action: enabled = submenu usable
  // GTK keeps a submenu's item enabled whatever its action says, so while the Flag action is
  // disabled the submenu's place holds a plain "Flag" item on that action, which GTK greys.
  struct Swap {
    GMenu* section = nullptr;  // the menu section holding the slot
    int index = 0;
    GMenuItem* open = nullptr;    // the submenu
    GMenuItem* closed = nullptr;  // the plain item
    bool showing_open = true;
  };
  mutable Swap flag_slot;
};

void set_selection_enabled(const MenuHandles& handles, std::uint32_t n);

// The built model: the menu bar, the accelerators by detailed action name, and the handles.
struct MenuBar {
  GMenu* model = nullptr;                                                      // owned
  std::vector<std::pair<std::string, std::vector<std::string>>> accelerators;  // GTK notation
  std::shared_ptr<MenuHandles> handles;
  MenuBar() = default;
  MenuBar(MenuBar&& o) noexcept;
  MenuBar& operator=(MenuBar&&) = delete;
  ~MenuBar();
};

// Builds the menus and adds their actions to `actions` (the application, or a plain group in
// tests); `activated` receives each chosen id. Fails on the first bad id or accelerator.
using Activated = void (*)(std::string_view id);
std::expected<MenuBar, std::string> build_model(GActionMap* actions, Activated activated);

// The editing items (Undo, Redo, Cut, Copy, Paste, Select All) show their keys, Ctrl+Z and the
// rest, without binding them: the keys stay the page's own, for its text fields. GTK binds every
// key the model gives an item, so each menu writes them into its items' labels as it maps. Set up
// once; takes effect for every menu mapped after.
void show_editing_keys();

// What the menu needs of the application above it: bringing the main window back (shown and
// focused) before an item's event goes to its page.
struct Hooks {
  void (*show_main_window)(platform::framework::App& app) = nullptr;
};

// Builds the menu bar, installs it on the application, registers MenuHandles, Zoom and the hooks.
std::expected<void, std::string> build(platform::framework::App& app, Hooks hooks);

// ---- events and zoom ----

struct Zoom {
  std::filesystem::path path;  // zoom.json
  std::mutex mutex;
  double level = 1.0;
};

inline constexpr std::array<double, 13> ZOOM_STEPS{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.2, 1.33, 1.5, 1.75, 2.0, 2.5};

std::optional<double> parse_zoom(std::optional<std::string_view> text);
// The level read from zoom.json: parse_zoom's number when 0.25 <= it <= 3, else 1.
double load_zoom(const std::filesystem::path& path);
// The shortest plain decimal that reads back as the level ("1", "1.1", "0.67").
std::string format_zoom(double level);
double zoom_in(double level);
double zoom_out(double level);
// Stores the level in zoom.json through a temporary file; the old file stays on failure.
std::expected<void, std::string> save_zoom(const std::filesystem::path& path, double level);

// Whether the item only changes how the windows look (sidebar, filter, conversations, theme, light
// reading pane): the main window takes it without being brought to the front.
bool view_choice(std::string_view id);
void on_menu_event(platform::framework::App& app, std::string_view id);
void apply_zoom(platform::framework::App& app, platform::framework::Window& window);
void apply_saved_zoom(platform::framework::App& app);

// ---- menu state ----

struct MenuState {
  bool sidebar = false;
  bool unread_only = false;
  bool threading = false;
  std::string theme;
  bool light_reader = false;
  bool light_reader_available = false;
  std::uint32_t selection = 0;
};
platform::json::Read<MenuState> read_menu_state(const platform::json::Value& v);
void apply_menu_state(const MenuHandles& handles, const MenuState& state);

// ---- Paste and Match Style ----

inline constexpr std::string_view PASTE_MATCH_STYLE_LABEL = "Paste and Match Style";
void install_paste_match_style(platform::framework::App& app);
void add_will_open_menu(WebKitWebView* view);
// Puts the entry right after the menu's Paste entry; a menu without Paste, or with the entry
// already, is left alone.
void will_open_menu(WebKitContextMenu* menu);

}  // namespace menu
