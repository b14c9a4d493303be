// The application's badge in docks and panels: the launcher-entry count they read from the session
// bus, keyed by the application's desktop file.
#include "platform/framework/internal.hpp"

namespace platform::framework::detail {

namespace {
constexpr const char* kLauncherPath = "/com/larkpost/app/LauncherEntry";
}

std::string launcher_app_uri(const std::string& identifier) { return "application://" + identifier + ".desktop"; }

void update_launcher_count(const std::string& identifier, std::optional<long long> count) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    // No session bus: nothing shows a badge, and nothing is lost.
    if (error) g_error_free(error);
    return;
  }
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count.value_or(0)));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count.has_value() && *count > 0));
  std::string uri = launcher_app_uri(identifier);
  GVariant* params = g_variant_new("(sa{sv})", uri.c_str(), &props);
  if (!g_dbus_connection_emit_signal(bus, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update", params,
                                     &error)) {
    if (error) g_error_free(error);
  } else {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_object_unref(bus);
}

}  // namespace platform::framework::detail
