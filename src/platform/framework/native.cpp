/*
 * Reaches the GTK and WebKit objects beneath the framework's abstract windows, and adds one
 * process-wide context menu hook and named desktop sounds. The window lookups share one downcast,
 * which gives null for a Window of another class, and is_focused builds on them. The menu hook is
 * stored first, then called from a GLib emission hook. A sound takes two steps: its name is looked
 * up in a fixed table, and the resulting event id is played through libcanberra.
 */
#include "platform/framework/native.hpp"

#include <array>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/framework/desktop_libs.hpp"
#include "platform/framework/internal.hpp"

namespace platform::framework {

namespace {

detail::GtkWebWindow* gtk_web_window(const Window& window) {
  return dynamic_cast<detail::GtkWebWindow*>(const_cast<Window*>(&window));
}

// Made on first use. An empty function means no hook has been set, which set_context_menu_hook
// relies on to accept only one.
ContextMenuHook& context_menu_hook() {
  static ContextMenuHook hook;
  return hook;
}

// An emission hook sees the signal of every web view, those made later included, before WebKit
// shows the menu it has filled.
gboolean on_context_menu(GSignalInvocationHint*, guint n_params, const GValue* params, gpointer) {
  if (n_params < 2) return TRUE;
  auto* view = static_cast<GObject*>(g_value_get_object(&params[0]));
  auto* menu = static_cast<GObject*>(g_value_get_object(&params[1]));
  // The first value is the view that emitted the signal, the second its menu argument. Even an
  // emission passed over here answers TRUE, since FALSE would remove the hook for good.
  if (!WEBKIT_IS_WEB_VIEW(view) || !WEBKIT_IS_CONTEXT_MENU(menu)) return TRUE;
  // An exception must not unwind into GLib's C code, which called this function.
  try {
    if (context_menu_hook()) context_menu_hook()(WEBKIT_WEB_VIEW(view), WEBKIT_CONTEXT_MENU(menu));
  } catch (...) {
    std::fprintf(stderr, "[framework] the context menu hook failed\n");
  }
  return TRUE;  // stays installed
}

// The interface's sound names and the freedesktop sound-theme events that stand for them. An
// event id missing from the installed theme falls back along its dashes ("message-new-email" to
// "message"), so each name still sounds.
constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kSounds{{
    {"Basso", "dialog-error"},
    {"Blow", "window-attention"},
    {"Bottle", "message-new-email"},
    {"Frog", "bell"},
    {"Funk", "dialog-warning"},
    {"Glass", "complete"},
    {"Hero", "service-login"},
    {"Morse", "message-new-instant"},
    {"Ping", "dialog-information"},
    {"Pop", "device-added"},
    {"Purr", "window-question"},
    {"Sosumi", "suspend-error"},
    {"Submarine", "network-connectivity-established"},
    {"Tink", "audio-volume-change"},
}};

constexpr uint32_t kSoundPlayId = 1;

}  // namespace

GtkApplication* gtk_application() { return detail::core().gtk_app; }

GtkWindow* native_window(const Window& window) {
  auto* w = gtk_web_window(window);
  return w ? w->gtk_window() : nullptr;
}

WebKitWebView* native_web_view(const Window& window) {
  auto* w = gtk_web_window(window);
  return w ? w->web_view() : nullptr;
}

bool is_focused(const Window& window) {
  GtkWindow* w = native_window(window);
  return w && gtk_window_is_active(w);
}

std::shared_ptr<Window> active_window() {
  auto& c = detail::core();
  for (auto& [label, w] : c.windows)
    if (gtk_window_is_active(w->gtk_window())) return w;
  if (!c.gtk_app) return nullptr;
  GtkWindow* last = gtk_application_get_active_window(c.gtk_app);
  // GTK's last active window may be one the framework did not make, such as a dialog; it then
  // matches no entry and the answer is null.
  for (auto& [label, w] : c.windows)
    if (w->gtk_window() == last) return w;
  return nullptr;
}

bool set_context_menu_hook(ContextMenuHook hook) {
  // An empty hook is refused without taking the single place.
  if (context_menu_hook() || !hook) return false;
  context_menu_hook() = std::move(hook);
  // The class must exist before its signal can be looked up.
  gpointer klass = g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
  guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
  if (signal != 0) g_signal_add_emission_hook(signal, 0, on_context_menu, nullptr, nullptr);
  g_type_class_unref(klass);
  return signal != 0;
}

std::optional<std::string_view> sound_event_id(std::string_view name) {
  // The match is exact: "Bottle" gives "message-new-email", "bottle" gives none. The view answered
  // points into a literal, so it stays valid.
  for (const auto& [mac, event] : kSounds)
    if (mac == name) return event;
  return std::nullopt;
}

void play_sound_event(std::string_view event_id) {
  // libcanberra reads the id as a C string, so one with a NUL inside would be cut short: "bell",
  // NUL, "x" would play "bell".
  if (event_id.empty() || event_id.find('\0') != std::string_view::npos) return;
  const auto& loaded = detail::libcanberra();
  if (!loaded) {
    std::fprintf(stderr, "[sound] %s\n", loaded.error().c_str());
    return;
  }
  const detail::Libcanberra& ca = *loaded;
  ca_context* ctx = ca.gtk_context_get();
  if (!ctx) return;
  const std::string id(event_id);
  // Cancelling and playing under the same id makes a new sound replace the previous one rather
  // than overlap it.
  ca.context_cancel(ctx, kSoundPlayId);
  int rc = ca.context_play(ctx, kSoundPlayId, CA_PROP_EVENT_ID, id.c_str(), nullptr);
  if (rc != CA_SUCCESS && rc != CA_ERROR_NOTAVAILABLE && rc != CA_ERROR_NOTFOUND)
    std::fprintf(stderr, "[sound] %s\n", ca.strerror(rc));
}

}  // namespace platform::framework
