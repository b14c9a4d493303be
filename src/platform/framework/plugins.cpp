// The framework's own commands ("plugin:<plugin>|<command>"): events between windows, window
// operations, message dialogs, notifications, opening links and relaunching.
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/desktop/desktop.hpp"
#include "platform/framework/desktop_libs.hpp"
#include "platform/framework/internal.hpp"
#include "platform/framework/native.hpp"
#include "platform/framework/plugin_commands.hpp"

namespace platform::framework {

// An absent key and an explicit null both come back as nullptr, so readers need not tell them
// apart. The pointer leads into call.args and holds only while those arguments stay unchanged.
const Json* plugin_arg(const Invoke& call, std::string_view key) {
  auto it = call.args.find(key);
  if (it == call.args.end() || it->is_null()) return nullptr;
  return &*it;
}

// A value of the wrong type counts as empty text, not as an error: 5 gives "" just as a missing
// value does. A command that needs the text has to test for empty itself.
std::string loose_text(const Json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 and "true" both give false.
bool loose_bool(const Json* value) { return value && value->is_boolean() && value->get<bool>(); }

Json loose_value(const Json* value) { return value ? *value : Json(); }

void register_plugin_commands(std::span<const PluginCommandRow> table) {
  for (const PluginCommandRow& row : table) App::register_plugin_command(std::string(row.name), row.run);
}

}  // namespace platform::framework

namespace platform::framework::detail {

namespace {

// The window the application opens at start and shows again when it is activated.
constexpr std::string_view kMainWindow = "main";

// The window is borrowed from core's map, which owns it. It may be gone by the time a call
// arrives, hence the null; work that runs later should look it up again by label, as
// destroy_window does.
GtkWebWindow* calling_window(const Invoke& inv) {
  auto& c = core();
  auto it = c.windows.find(inv.window);
  return it == c.windows.end() ? nullptr : it->second.get();
}

// A window command acts on the calling window and answers what its function returns.
template <typename Record, Json (*Body)(GtkWebWindow&, const Record&)>
void window_command(App&, Invoke& inv) {
  auto args = read_plugin_args<Record>(inv);
  GtkWebWindow* w = calling_window(inv);
  if (!w) {
    inv.reply.err(Json("window not found"));
    return;
  }
  // The body runs to its end before the answer is sent, because its result is the answer. Work
  // that must wait until the answer has left has to be posted from the body. A body with nothing
  // to tell returns Json(), which the page gets as null.
  inv.reply.ok(Body(*w, args));
}

// Keeps the reply on the heap while the dialog is open, since message_dialog returns long before
// the user chooses. on_dialog_response owns it and frees it.
struct DialogReply {
  Reply reply;
};

// Closing the dialog without a button sends GTK_RESPONSE_DELETE_EVENT, which answers false just
// like Cancel. The data is freed here, so the handler may run only once for a dialog; destroying
// the dialog straight after ensures that.
void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* d = static_cast<DialogReply*>(data);
  d->reply.ok(Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES || response == GTK_RESPONSE_ACCEPT));
  delete d;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Guards relaunch_override, which set_relaunch_program writes and relaunch reads. While the
// override is empty, the running program's own file is started again.
std::mutex relaunch_mutex;
std::filesystem::path relaunch_override;

// The library is loaded and initialised at the first question, and the outcome is kept for the
// life of the process. A failure is kept too: later calls answer false without trying again.
bool notifications_ready() {
  static bool ok = [] {
    const auto& notify = libnotify();
    return notify && notify->init("Larkpost");
  }();
  return ok;
}

// ---- events between windows ----

struct EmitArgs {
  std::string event;
  Json payload;
  // Ties each argument name the page sends to the member it fills, so the two may differ, as
  // okLabel and ok_label do further down.
  static constexpr auto keys() {
    return std::tuple{plugin_key("event", &EmitArgs::event), plugin_key("payload", &EmitArgs::payload)};
  }
};

// Only the name is checked; the payload goes on as it came, null included.
void emit(App& app, Invoke& inv, EmitArgs args) {
  if (args.event.empty()) {
    inv.reply.err(Json("an event needs a name"));
    return;
  }
  app.emit_all(args.event, args.payload);
  inv.reply.ok(nullptr);
}

struct EmitToArgs {
  std::string event;
  std::string target;
  Json payload;
  static constexpr auto keys() {
    return std::tuple{plugin_key("event", &EmitToArgs::event), plugin_key("target", &EmitToArgs::target),
                      plugin_key("payload", &EmitToArgs::payload)};
  }
};

void emit_to(App& app, Invoke& inv, EmitToArgs args) {
  if (args.event.empty() || args.target.empty()) {
    inv.reply.err(Json("an event needs a name and a target"));
    return;
  }
  // An ok answer means the event was passed on. The page is not told whether a window of that name
  // was there to get it.
  app.emit_to(args.target, args.event, args.payload);
  inv.reply.ok(nullptr);
}

// ---- the calling window ----

struct TitleArgs {
  std::string title;
  static constexpr auto keys() { return std::tuple{plugin_key("title", &TitleArgs::title)}; }
};

Json set_title(GtkWebWindow& w, const TitleArgs& args) {
  w.set_title(args.title);
  return Json();
}

// A count above zero; anything else clears the badge.
std::optional<long long> badge_count(const Json* count) {
  // 3 gives 3, while 0, -1, 2.5 and "3" give none. An unsigned number too large for long long
  // turns negative in the conversion, so it gives none as well.
  if (count && count->is_number_integer() && count->get<long long>() > 0) return count->get<long long>();
  return std::nullopt;
}

struct BadgeArgs {
  std::optional<long long> count;
  static constexpr auto keys() { return std::tuple{plugin_key("count", &BadgeArgs::count, badge_count)}; }
};

// The count goes to two places: the calling window, and the launcher entry, which is found by the
// application's identifier. The launcher therefore shows what was set last, whichever window set
// it. Both calls are made for an empty count too, since that is what clears them.
Json set_badge_count(GtkWebWindow& w, const BadgeArgs& args) {
  w.set_badge(args.count);
  update_launcher_count(core().config.identifier, args.count);
  return Json();
}

struct ThemeArgs {
  std::string theme;  // "dark", "light", or anything else for the system's choice
  static constexpr auto keys() { return std::tuple{plugin_key("theme", &ThemeArgs::theme)}; }
};

// The choice goes to the core, not to the calling window. Any text but the two names leaves
// `wanted` empty, which hands the choice back to the system.
Json set_theme(GtkWebWindow&, const ThemeArgs& args) {
  std::optional<bool> wanted;
  if (args.theme == "dark")
    wanted = true;
  else if (args.theme == "light")
    wanted = false;
  choose_theme(core(), wanted);
  return Json();
}

// Answers the theme in effect, so a page cannot learn from it whether that theme was chosen or
// follows the system.
Json current_theme(GtkWebWindow&, const NoPluginArgs&) { return Json(dark_preferred() ? "dark" : "light"); }

// Asks for the close as the title bar's button does, so the window's delete-event handling still
// has its say. destroy_window goes round that.
Json close_window(GtkWebWindow& w, const NoPluginArgs&) {
  gtk_window_close(w.gtk_window());
  return Json();
}

Json destroy_window(GtkWebWindow& w, const NoPluginArgs&) {
  // The main window lives as long as the process: reopening the application shows it again,
  // and nothing could rebuild it. A page may only hide it.
  if (w.label() == kMainWindow) {
    w.hide();
    return Json();
  }
  // After the answer has left: destroying the view first would drop the reply.
  std::string label = w.label();
  // The lambda takes the label, not the window: by the time the main loop runs it, the window may
  // have gone. The lookup then finds nothing, and a second request to destroy it does nothing.
  post_main([label] {
    auto& c = core();
    auto it = c.windows.find(label);
    if (it != c.windows.end()) it->second->destroy();
  });
  return Json();
}

Json show_window(GtkWebWindow& w, const NoPluginArgs&) {
  w.show();
  return Json();
}

Json hide_window(GtkWebWindow& w, const NoPluginArgs&) {
  w.hide();
  return Json();
}

// Sent once the page has drawn its first screen. The window then lets go of the picture kept from
// the last run: at once if none was loaded, otherwise two frames later, after dealing with the
// clicks held on it. Repeated calls change nothing.
Json page_painted(GtkWebWindow& w, const NoPluginArgs&) {
  w.page_painted();
  return Json();
}

Json set_focus(GtkWebWindow& w, const NoPluginArgs&) {
  w.focus();
  return Json();
}

// The command arrives as a message and not as a GDK event, so the pointer's place on the screen is
// asked for here and the primary button is assumed. With no display, seat or pointer no drag
// begins, and the page still gets null.
Json start_dragging(GtkWebWindow& w, const NoPluginArgs&) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.gtk_window()));
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer) {
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w.gtk_window(), 1, x, y, GDK_CURRENT_TIME);
  }
  return Json();
}

struct InterceptCloseArgs {
  bool enabled = false;
  static constexpr auto keys() { return std::tuple{plugin_key("enabled", &InterceptCloseArgs::enabled)}; }
};

Json intercept_close(GtkWebWindow& w, const InterceptCloseArgs& args) {
  w.set_intercept_close(args.enabled);
  return Json();
}

// ---- message dialogs ----

struct MessageDialogArgs {
  std::string kind;  // "error", "warning", or anything else for information
  std::string ok_label;
  std::string cancel_label;  // none: no cancel button
  std::string title;
  std::string message;
  static constexpr auto keys() {
    return std::tuple{plugin_key("kind", &MessageDialogArgs::kind), plugin_key("okLabel", &MessageDialogArgs::ok_label),
                      plugin_key("cancelLabel", &MessageDialogArgs::cancel_label),
                      plugin_key("title", &MessageDialogArgs::title),
                      plugin_key("message", &MessageDialogArgs::message)};
  }
};

// Answers whether the user chose the OK button, once the dialog closes.
void message_dialog(App&, Invoke& inv, MessageDialogArgs args) {
  // A window that has gone is no error here, unlike in window_command: the dialog then opens
  // without a parent.
  GtkWebWindow* w = calling_window(inv);
  GtkMessageType type = args.kind == "error"     ? GTK_MESSAGE_ERROR
                        : args.kind == "warning" ? GTK_MESSAGE_WARNING
                                                 : GTK_MESSAGE_INFO;
  // The texts come from the page, so they are passed as arguments to "%s" and never as the format.
  // A title such as "50% done" would otherwise be read as a format directive.
  GtkWidget* dialog = gtk_message_dialog_new(w ? w->gtk_window() : nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                             "%s", args.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", args.message.c_str());
  if (!args.cancel_label.empty())
    gtk_dialog_add_button(GTK_DIALOG(dialog), args.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), args.ok_label.empty() ? "OK" : args.ok_label.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // From here the dialog's handler holds the reply. This function returns with the call unanswered
  // and does not block the main loop; the page hears back when the user responds.
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new DialogReply{inv.reply});
  gtk_widget_show(dialog);
}

// ---- notifications ----

void notifications_granted(App&, Invoke& inv, NoPluginArgs) { inv.reply.ok(Json(notifications_ready())); }

// The user is not prompted. This is the same test as notifications_granted, put into words, so
// asking again after "denied" gives "denied" until the program restarts.
void request_notifications(App&, Invoke& inv, NoPluginArgs) {
  inv.reply.ok(Json(notifications_ready() ? "granted" : "denied"));
}

struct NotifyArgs {
  std::string title;
  std::string body;
  std::string sound;
  static constexpr auto keys() {
    return std::tuple{plugin_key("title", &NotifyArgs::title), plugin_key("body", &NotifyArgs::body),
                      plugin_key("sound", &NotifyArgs::sound)};
  }
};

void notify(App&, Invoke& inv, NotifyArgs args) {
  // Tested again here, so a page that skipped the permission commands gets an error it can show.
  if (!notifications_ready()) {
    inv.reply.err(Json("Notifications are not available on this desktop."));
    return;
  }
  // The interface names its sounds as the macOS set does; the server wants a theme event id.
  auto sound = sound_event_id(args.sound);
  auto shown = show_notification(args.title, args.body, sound);
  if (!shown) {
    inv.reply.err(Json(shown.error()));
    return;
  }
  inv.reply.ok(nullptr);
}

// ---- handing links and files to other applications ----

struct OpenUrlArgs {
  std::string url;
  static constexpr auto keys() { return std::tuple{plugin_key("url", &OpenUrlArgs::url)}; }
};

void open_url(App&, Invoke& inv, OpenUrlArgs args) {
  const std::string& url = args.url;
  // Only links the interface may hand to other applications.
  if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:") ||
        url.starts_with("tel:"))) {
    inv.reply.err(Json("This link cannot be opened."));
    return;
  }
  opener::open_url(url);
  inv.reply.ok(nullptr);
}

struct RevealArgs {
  std::string path;
  static constexpr auto keys() { return std::tuple{plugin_key("path", &RevealArgs::path)}; }
};

void reveal_item_in_dir(App&, Invoke& inv, RevealArgs args) {
  const std::string& path = args.path;
  // A relative path would be resolved against the process's working directory, which the page
  // knows nothing about, so only absolute ones are taken.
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
    // The ^as in the format string below reads a C array that ends in a null pointer, hence the
    // second element.
    const char* uris[] = {uri, nullptr};
    // Asks the file manager to show the item itself. The call is synchronous: this thread waits
    // for the answer, up to 5000 milliseconds.
    GVariant* res = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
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
    // "/home/a/x.pdf" leads to the folder "/home/a". The root "/" has no parent, so nothing is
    // opened, `error` stays null and the general message below is used.
    if (parent_uri) {
      auto opened = platform::desktop::open_uri(parent_uri, "the file manager could not be opened");
      done = opened.has_value();
      if (!opened) error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, opened.error().c_str());
    }
    g_free(parent_uri);
    if (parent) g_object_unref(parent);
    g_object_unref(f);
  }
  g_free(uri);
  if (!done) {
    // The message is copied into a string first, because it belongs to the GError freed on the
    // next line.
    std::string msg = error ? error->message : "the file manager could not be opened";
    if (error) g_error_free(error);
    inv.reply.err(Json(msg));
    return;
  }
  inv.reply.ok(nullptr);
}

// ---- the process ----

void relaunch(App& app, Invoke& inv, NoPluginArgs) {
  char self[PATH_MAX];
  // readlink writes no terminating zero, so one byte of the buffer is held back for the one added
  // below.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    inv.reply.err(Json("Larkpost could not find its own program file to restart."));
    return;
  }
  self[n] = 0;
  std::string program = self;
  {
    // The block ends the lock as soon as the path is copied, so it is not held while the reply is
    // sent.
    std::lock_guard lock(relaunch_mutex);
    if (!relaunch_override.empty()) program = relaunch_override.string();
  }
  inv.reply.ok(nullptr);
  // The new process starts once this one has left its event loop and released the
  // single-instance name (see App::run).
  core().relaunch_program = program;
  // Quitting is posted so that this handler can return first, and comes after relaunch_program is
  // set so that the path is in place when the loop ends. The lambda holds `app` by reference, so
  // the App has to outlive the event loop.
  post_main([&app] { app.quit(); });
}

// The names are what a page calls. Rows with window_command need a living calling window and
// answer with the function's result; rows with plugin_command run without that check, and their
// function must answer the call itself on every path. A new command needs its row here to be
// registered.
constexpr PluginCommandRow kBuiltinPlugins[] = {
    {"plugin:event|emit", plugin_command<EmitArgs, emit>},
    {"plugin:event|emit_to", plugin_command<EmitToArgs, emit_to>},
    {"plugin:window|set_title", window_command<TitleArgs, set_title>},
    {"plugin:window|set_badge_count", window_command<BadgeArgs, set_badge_count>},
    {"plugin:window|set_theme", window_command<ThemeArgs, set_theme>},
    {"plugin:window|theme", window_command<NoPluginArgs, current_theme>},
    {"plugin:window|close", window_command<NoPluginArgs, close_window>},
    {"plugin:window|destroy", window_command<NoPluginArgs, destroy_window>},
    {"plugin:window|show", window_command<NoPluginArgs, show_window>},
    {"plugin:window|hide", window_command<NoPluginArgs, hide_window>},
    {"plugin:window|set_focus", window_command<NoPluginArgs, set_focus>},
    {"plugin:window|painted", window_command<NoPluginArgs, page_painted>},
    {"plugin:window|start_dragging", window_command<NoPluginArgs, start_dragging>},
    {"plugin:window|intercept_close", window_command<InterceptCloseArgs, intercept_close>},
    {"plugin:dialog|message", plugin_command<MessageDialogArgs, message_dialog>},
    {"plugin:notification|is_permission_granted", plugin_command<NoPluginArgs, notifications_granted>},
    {"plugin:notification|request_permission", plugin_command<NoPluginArgs, request_notifications>},
    {"plugin:notification|notify", plugin_command<NotifyArgs, notify>},
    {"plugin:opener|open_url", plugin_command<OpenUrlArgs, open_url>},
    {"plugin:opener|reveal_item_in_dir", plugin_command<RevealArgs, reveal_item_in_dir>},
    {"plugin:process|relaunch", plugin_command<NoPluginArgs, relaunch>},
};

}  // namespace

void register_builtin_plugins(Core&) { register_plugin_commands(kBuiltinPlugins); }

}  // namespace platform::framework::detail

namespace platform::framework {

// The same table that is registered, so the list cannot drift from what runs. It has static
// storage, so the span stays valid.
std::span<const PluginCommandRow> builtin_plugin_commands() { return detail::kBuiltinPlugins; }

// Takes effect at the next relaunch command. An empty path brings back the program's own file.
void set_relaunch_program(std::filesystem::path program) {
  std::lock_guard lock(detail::relaunch_mutex);
  detail::relaunch_override = std::move(program);
}

}  // namespace platform::framework
