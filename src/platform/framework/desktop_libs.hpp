#pragma once
// The desktop libraries the framework opens on first use rather than at start: libnotify for
// notifications and libcanberra for the theme's sounds. Each is loaded once, from any thread.
#include <canberra-gtk.h>
#include <libnotify/notify.h>

#include <expected>
#include <string>

namespace platform::framework::detail {

struct Libnotify {
  decltype(&notify_init) init;
  decltype(&notify_is_initted) is_initted;
  decltype(&notify_get_server_caps) get_server_caps;
  decltype(&notify_notification_new) notification_new;
  decltype(&notify_notification_set_hint) notification_set_hint;
  decltype(&notify_notification_show) notification_show;
};
// The error is "Notifications are not available on this desktop."
const std::expected<Libnotify, std::string>& libnotify();

struct Libcanberra {
  decltype(&ca_gtk_context_get) gtk_context_get;
  decltype(&ca_context_cancel) context_cancel;
  decltype(&ca_context_play) context_play;
  decltype(&ca_strerror) strerror;
};
// The error is "Sounds are not available on this desktop."
const std::expected<Libcanberra, std::string>& libcanberra();

}  // namespace platform::framework::detail
