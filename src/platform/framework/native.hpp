#pragma once
// The native objects behind the framework's windows, for the program's own GTK code (menu bar,
// context menus, file-type icons), and the desktop's named sounds. Everything here runs on the
// main thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/framework/framework.hpp"

namespace platform::framework {

// The GTK application; null before App::build.
GtkApplication* gtk_application();
GtkWindow* native_window(const Window& window);
WebKitWebView* native_web_view(const Window& window);

// Whether the window has the keyboard focus of the desktop.
bool is_focused(const Window& window);
// The window the user works in: the one with the keyboard focus, else the one GTK last saw
// focused; null when the application has no window.
std::shared_ptr<Window> active_window();

// Called before any web view of the program shows its context menu, with the menu WebKit has
// prepared; it may add entries. One hook per process: a second call changes nothing and answers
// false.
using ContextMenuHook = std::function<void(WebKitWebView*, WebKitContextMenu*)>;
bool set_context_menu_hook(ContextMenuHook hook);

// Named sounds. The interface names sounds the way the macOS sound set does ("Bottle"); the
// desktop's sound theme names events ("message-new-email"). None for a name outside the set.
std::optional<std::string_view> sound_event_id(std::string_view name);
// Stops the sound this call last started, then plays the theme sound of that event id; libcanberra
// is opened with the first sound. Failures (no sound server, no such sound in the theme) are
// silent; a missing libcanberra is said on standard error. Main thread.
void play_sound_event(std::string_view event_id);

// Shows a desktop notification. Title and body are plain text: the body is escaped for a server
// that reads markup in it (its "body-markup" capability), so what a sender wrote shows as written.
// `sound_event` is a sound theme event id. The error is the server's message, or "Notifications
// are not available on this desktop." without libnotify, which is opened with the first
// notification. Blocks for the server's answers (D-Bus round trips); any thread, one at a time.
std::expected<void, std::string> show_notification(std::string_view title, std::string_view body,
                                                   std::optional<std::string_view> sound_event);

// The interface font. The family fontconfig gives for `system-ui` (scalable fonts only), or none.
// Any thread.
std::optional<std::string> system_ui_family();
// A family name as a quoted CSS string, or none for a name that is empty, too long, not UTF-8, or
// holds a character that could end the string or the rule.
std::optional<std::string> css_font_family(std::string_view name);
// The style sheet every page of the program gets: it sets `--system-ui-family` to that family
// followed by `system-ui`. Empty when there is no family or its name is refused.
std::string interface_font_sheet(const std::optional<std::string>& family);

}  // namespace platform::framework
