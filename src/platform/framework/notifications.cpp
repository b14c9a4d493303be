// Desktop notifications through the notification server (org.freedesktop.Notifications), by
// libnotify, which is loaded with the first notification.
#include <memory>

#include "platform/framework/desktop_libs.hpp"
#include "platform/framework/native.hpp"

namespace platform::framework {

namespace {

// Whether the server reads markup in a notification's body. The summary is plain text to every
// server; the body only to those without this capability.
bool server_reads_body_markup(const detail::Libnotify& notify) {
  GList* caps = notify.get_server_caps();
  bool markup = false;
  for (GList* c = caps; c; c = c->next)
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

std::expected<void, std::string> show_notification(std::string_view title, std::string_view body,
                                                   std::optional<std::string_view> sound_event) {
  if (title.find('\0') != std::string_view::npos || body.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("the notification text holds a NUL character"));
  const auto& loaded = detail::libnotify();
  if (!loaded) return std::unexpected(loaded.error());
  const detail::Libnotify& notify = *loaded;
  if (!notify.is_initted() && !notify.init("Larkpost"))
    return std::unexpected(std::string("Notifications are not available on this desktop."));
  // A sender's name or a subject is text: "<b>" or "&amp;" in it must show as written, not as
  // markup the server renders.
  std::string shown(body);
  if (!shown.empty() && server_reads_body_markup(notify)) {
    std::unique_ptr<gchar, decltype(&g_free)> escaped(g_markup_escape_text(shown.c_str(), -1), g_free);
    shown = escaped.get();
  }
  const std::string summary(title);
  NotifyNotification* n = notify.notification_new(summary.c_str(), shown.empty() ? nullptr : shown.c_str(), nullptr);
  if (sound_event) {
    const std::string sound(*sound_event);
    notify.notification_set_hint(n, "sound-name", g_variant_new_string(sound.c_str()));
  }
  GError* error = nullptr;
  bool ok = notify.notification_show(n, &error);
  g_object_unref(n);
  if (!ok) {
    // No notification server on the session bus (none running, none the bus can start): the
    // desktop has no notifications, which the user can be told in the same words as without libnotify.
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
      g_error_free(error);
      return std::unexpected(std::string("Notifications are not available on this desktop."));
    }
    std::string message = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
  return {};
}

}  // namespace platform::framework
