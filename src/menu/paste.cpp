// "Paste and Match Style" in the context menus of every web view of the program.
#include "menu/menu.hpp"
#include "platform/framework/native.hpp"

namespace menu {

namespace fw = platform::framework;

void will_open_menu(WebKitContextMenu* menu) {
  if (!menu || !fw::on_main_thread()) return;
  GList* items = webkit_context_menu_get_items(menu);
  for (GList* l = items; l; l = l->next)
    if (webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)) ==
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT)
      return;
  int index = 0;
  for (GList* l = items; l; l = l->next, ++index) {
    if (webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(l->data)) !=
        WEBKIT_CONTEXT_MENU_ACTION_PASTE)
      continue;
    std::string label(PASTE_MATCH_STYLE_LABEL);
    WebKitContextMenuItem* entry = webkit_context_menu_item_new_from_stock_action_with_label(
        WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT, label.c_str());
    webkit_context_menu_insert(menu, entry, index + 1);
    return;
  }
}

void add_will_open_menu(WebKitWebView* view) {
  if (!view) return;
  // Installed once per process, for the web views of every window.
  fw::set_context_menu_hook([](WebKitWebView*, WebKitContextMenu* menu) { will_open_menu(menu); });
}

void install_paste_match_style(fw::App& app) {
  auto main = app.window("main");
  if (!main) return;
  add_will_open_menu(fw::native_web_view(*main));
}

}  // namespace menu
