// The framework's own commands ("plugin:<plugin>|<command>"): events between windows, window
// operations, message dialogs, notifications, opening links and relaunching.
#include <libnotify/notify.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/framework/internal.hpp"
#include "platform/framework/native.hpp"

namespace platform::framework::detail {

namespace {

const Json* arg(const Invoke& inv, const char* key) {
  auto it = inv.args.find(key);
  if (it == inv.args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text_arg(const Invoke& inv, const char* key) {
  const Json* v = arg(inv, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

// The window the application opens at start and shows again when it is activated.
constexpr std::string_view kMainWindow = "main";

GtkWebWindow* calling_window(const Invoke& inv) {
  auto& c = core();
  auto it = c.windows.find(inv.window);
  return it == c.windows.end() ? nullptr : it->second.get();
}

// A window command acts on the calling window.
void window_command(const char* name, std::function<Json(GtkWebWindow&, const Invoke&)> body) {
  App::register_plugin_command(std::string("plugin:window|") + name, [body](App&, Invoke& inv) {
    GtkWebWindow* w = calling_window(inv);
    if (!w) {
      inv.reply.err(Json("window not found"));
      return;
    }
    inv.reply.ok(body(*w, inv));
  });
}

bool dark_preferred() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  gboolean prefer_dark = FALSE;
  gchar* theme = nullptr;
  g_object_get(s, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer_dark || (theme && g_strrstr(theme, "-dark") != nullptr);
  g_free(theme);
  return dark;
}

struct DialogReply {
  Reply reply;
};

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<DialogReply*>(data);
  d->reply.ok(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT));
  delete d;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

std::mutex relaunch_mutex;
std::filesystem::path relaunch_override;

bool notifications_ready() {
  static bool ok = notify_init("Larkpost");
  return ok;
}

}  // namespace

void register_builtin_plugins(Core&) {
  App::register_plugin_command("plugin:event|emit", [](App& app, Invoke& inv) {
    std::string event = text_arg(inv, "event");
    if (event.empty()) {
      inv.reply.err(Json("an event needs a name"));
      return;
    }
    const Json* payload = arg(inv, "payload");
    app.emit_all(event, payload ? *payload : Json());
    inv.reply.ok(nullptr);
  });
  App::register_plugin_command("plugin:event|emit_to", [](App& app, Invoke& inv) {
    std::string event = text_arg(inv, "event");
    std::string target = text_arg(inv, "target");
    if (event.empty() || target.empty()) {
      inv.reply.err(Json("an event needs a name and a target"));
      return;
    }
    const Json* payload = arg(inv, "payload");
    app.emit_to(target, event, payload ? *payload : Json());
    inv.reply.ok(nullptr);
  });

  window_command("set_title", [](GtkWebWindow& w, const Invoke& inv) {
    w.set_title(text_arg(inv, "title"));
    return Json();
  });
  window_command("set_badge_count", [](GtkWebWindow& w, const Invoke& inv) {
    const Json* count = arg(inv, "count");
    std::optional<long long> shown;
    if (count && count->is_number_integer() && count->get<long long>() > 0) shown = count->get<long long>();
    w.set_badge(shown);
    update_launcher_count(core().config.identifier, shown);
    return Json();
  });
  window_command("set_theme", [](GtkWebWindow&, const Invoke& inv) {
    // What the application last forced (nothing: the system's choice). Every window sends its
    // theme when it opens; asking GTK again for the same restyles every window for nothing.
    static std::optional<bool> forced;
    std::string theme = text_arg(inv, "theme");
    std::optional<bool> wanted;
    if (theme == "dark") wanted = true;
    else if (theme == "light") wanted = false;
    if (wanted == forced) return Json();
    GtkSettings* s = gtk_settings_get_default();
    if (s) {
      if (wanted)
        g_object_set(s, "gtk-application-prefer-dark-theme", *wanted ? TRUE : FALSE, nullptr);
      else
        gtk_settings_reset_property(s, "gtk-application-prefer-dark-theme");
      forced = wanted;
    }
    return Json();
  });
  window_command("theme", [](GtkWebWindow&, const Invoke&) { return Json(dark_preferred() ? "dark" : "light"); });
  window_command("close", [](GtkWebWindow& w, const Invoke&) {
    gtk_window_close(w.gtk_window());
    return Json();
  });
  window_command("destroy", [](GtkWebWindow& w, const Invoke&) {
    // The main window lives as long as the process: reopening the application shows it again,
    // and nothing could rebuild it. A page may only hide it.
    if (w.label() == kMainWindow) {
      w.hide();
      return Json();
    }
    // After the answer has left: destroying the view first would drop the reply.
    std::string label = w.label();
    post_main([label] {
      auto& c = core();
      auto it = c.windows.find(label);
      if (it != c.windows.end()) it->second->destroy();
    });
    return Json();
  });
  window_command("show", [](GtkWebWindow& w, const Invoke&) {
    w.show();
    return Json();
  });
  window_command("hide", [](GtkWebWindow& w, const Invoke&) {
    w.hide();
    return Json();
  });
  window_command("set_focus", [](GtkWebWindow& w, const Invoke&) {
    w.focus();
    return Json();
  });
  window_command("start_dragging", [](GtkWebWindow& w, const Invoke&) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) {
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
    }
    return Json();
  });
  window_command("intercept_close", [](GtkWebWindow& w, const Invoke& inv) {
    const Json* on = arg(inv, "enabled");
    w.set_intercept_close(on && on->is_boolean() && on->get<bool>());
    return Json();
  });

  App::register_plugin_command("plugin:dialog|message", [](App&, Invoke& inv) {
    GtkWebWindow* w = calling_window(inv);
    std::string kind = text_arg(inv, "kind");
    GtkMessageType type = kind == "error" ? GTK_MESSAGE_ERROR : kind == "warning" ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO;
    std::string ok_label = text_arg(inv, "okLabel");
    std::string cancel_label = text_arg(inv, "cancelLabel");
    GtkWidget* dialog = gtk_message_dialog_new(w ? w->gtk_window() : nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", text_arg(inv, "title").c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text_arg(inv, "message").c_str());
    if (!cancel_label.empty()) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "OK" : ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogReply{inv.reply});
    gtk_widget_show(dialog);
  });

  App::register_plugin_command("plugin:notification|is_permission_granted",
                               [](App&, Invoke& inv) { inv.reply.ok(Json(notifications_ready())); });
  App::register_plugin_command("plugin:notification|request_permission", [](App&, Invoke& inv) {
    inv.reply.ok(Json(notifications_ready() ? "granted" : "denied"));
  });
  App::register_plugin_command("plugin:notification|notify", [](App&, Invoke& inv) {
    if (!notifications_ready()) {
      inv.reply.err(Json("Notifications are not available on this desktop."));
      return;
    }
    // The interface names its sounds as the macOS set does; the server wants a theme event id.
    auto sound = sound_event_id(text_arg(inv, "sound"));
    auto shown = show_notification(text_arg(inv, "title"), text_arg(inv, "body"), sound);
    if (!shown) {
      inv.reply.err(Json(shown.error()));
      return;
    }
    inv.reply.ok(nullptr);
  });

  App::register_plugin_command("plugin:opener|open_url", [](App&, Invoke& inv) {
    std::string url = text_arg(inv, "url");
    // Only links the interface may hand to other applications.
    if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
          url.starts_with("tel:"))) {
      inv.reply.err(Json("This link cannot be opened."));
      return;
    }
    opener::open_url(url);
    inv.reply.ok(nullptr);
  });
  App::register_plugin_command("plugin:opener|reveal_item_in_dir", [](App&, Invoke& inv) {
    std::string path = text_arg(inv, "path");
    if (path.empty() || path[0] != '/') {
      inv.reply.err(Json("This file cannot be shown."));
      return;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    bool done = false;
    if (bus) {
      const char* uris[] = {uri, nullptr};
      GVariant* res = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems",
                                                  g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
      if (res) {
        g_variant_unref(res);
        done = true;
      }
      g_object_unref(bus);
    }
    if (!done) {
      // No file manager answers on the bus: open the folder instead.
      if (error) g_clear_error(&error);
      GFile* f = g_file_new_for_path(path.c_str());
      GFile* parent = g_file_get_parent(f);
      char* parent_uri = parent ? g_file_get_uri(parent) : nullptr;
      if (parent_uri) done = g_app_info_launch_default_for_uri(parent_uri, nullptr, &error);
      g_free(parent_uri);
      if (parent) g_object_unref(parent);
      g_object_unref(f);
    }
    g_free(uri);
    if (!done) {
      std::string msg = error ? error->message : "the file manager could not be opened";
      if (error) g_error_free(error);
      inv.reply.err(Json(msg));
      return;
    }
    inv.reply.ok(nullptr);
  });

  App::register_plugin_command("plugin:process|relaunch", [](App& app, Invoke& inv) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      inv.reply.err(Json("Larkpost could not find its own program file to restart."));
      return;
    }
    self[n] = 0;
    std::string program = self;
    {
      std::lock_guard lock(relaunch_mutex);
      if (!relaunch_override.empty()) program = relaunch_override.string();
    }
    inv.reply.ok(nullptr);
    // The new process starts once this one has left its event loop and released the
    // single-instance name (see App::run).
    core().relaunch_program = program;
    post_main([&app] { app.quit(); });
  });
}

}  // namespace platform::framework::detail

namespace platform::framework::process {

void set_relaunch_program(std::filesystem::path program) {
  std::lock_guard lock(detail::relaunch_mutex);
  detail::relaunch_override = std::move(program);
}

}  // namespace platform::framework::process
