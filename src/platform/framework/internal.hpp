#pragma once
// Shared between the framework's own sources; not for the rest of the program.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <span>

#include "platform/framework/framework.hpp"

namespace platform::framework::detail {

class GtkWebWindow;
struct SnapshotShow;

struct Core {
  AppConfig config;
  // The user's cache folder, the one this program's own cache is in (see keep_cache_from_web_content).
  std::filesystem::path users_cache;
  GtkApplication* gtk_app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string invoke_key;
  bool automation = false;
  bool software_rendering = false;
  bool ready = false;
  std::string relaunch_program;  // set by plugin:process|relaunch
  WindowEventHandler on_window_event;
  SetupHook setup;
  std::function<void(App&)> first_instance;
  std::function<void(std::function<void()> done)> before_quit;
  bool quitting = false;  // the before-quit hook has been called
  InvokeHandler on_invoke;
  RunEventHandler on_run_event;
  std::function<void(const std::string&)> observe_commands;
  std::map<std::string, PluginCommand, std::less<>> plugins;
  std::map<std::string, std::shared_ptr<GtkWebWindow>, std::less<>> windows;  // main thread only
  std::vector<std::function<void()>> after_first_paint;                       // main thread only
  // The style sheet naming the interface font, looked up off the main thread from App::build on;
  // read when the first window is made.
  std::shared_future<std::string> font_sheet;
  // Why WebKit's sandbox cannot be used here (nothing when it can), found off the main thread from
  // App::build on; read once, before the first web process starts.
  std::future<std::optional<std::string>> sandbox_refusal;
  // The theme the pages last asked for (none: the system's), kept across runs. Main thread.
  std::optional<bool> forced_dark;
  // The windows' background under their web views (theme.cpp), once made. Main thread.
  GtkCssProvider* window_background = nullptr;
};

// The windows' theme (theme.cpp). Main thread.
bool dark_preferred();
// Applies the theme the pages asked for in an earlier run; before the first window.
void restore_theme(Core& core);
// The pages' choice: true for dark, false for light, none for the system's.
void choose_theme(Core& core, std::optional<bool> dark);
// The page theme's background for the current theme, under what the view has not drawn yet.
void paint_background(Core& core, WebKitWebView* view);
// The style class of the windows that show pages: their own background is the page theme's.
inline constexpr const char* kPageWindowClass = "larkpost-page";
// Paints the page windows' own background in the page theme's colour for the current theme: GTK's
// theme shows its own colour there until the web view has drawn.
void paint_windows(Core& core);
// The page with the theme's attribute on its <html> element; empty when there is nothing to add.
std::string with_theme_attribute(Core& core, std::string_view page);
// The page with a module preload for each of `paths` at the end of its <head>; empty when it has no
// head or none of the paths is plain (letters, digits and "/._-", not starting with "/" or ".").
std::string with_preloads(std::string_view page, std::span<const std::string> paths);

// Runs the work waiting for the first paint, once. Main thread.
void run_after_first_paint(Core& core);

Core& core();

class GtkWebWindow final : public Window {
public:
  GtkWebWindow(Core& core, WindowBuilder builder);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  void show() override;
  void hide() override;
  void unminimize() override;
  void focus() override;
  bool is_visible() const override;
  bool is_fullscreen() const override;
  void unfullscreen() override;
  void set_title(const std::string& title) override;
  std::pair<int, int> outer_position() const override;
  std::pair<int, int> outer_size() const override;
  double scale_factor() const override;
  void set_position(int x, int y) override;
  void set_zoom(double level) override;
  void destroy() override;
  void emit(const std::string& event, const Json& payload) override;
  std::string uri() const override;

  void load();
  void set_badge(std::optional<long long> count);
  // Called with each command from the page: the first one drops the first document's data.
  void command_arrived();
  // Called when a document of the window is requested: the first one may get fresher data.
  // Answers whether it is the window's first (its first page; a page fetches only once loaded).
  bool document_requested();
  void set_intercept_close(bool on) { intercept_close_ = on; }
  bool intercept_close() const { return intercept_close_; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const WindowBuilder& builder() const { return builder_; }
  // Makes a snapshot of what the view shows and hands it to the builder's keep; calls `done` (any
  // thread) however that ends, at once for a window without one.
  void take_snapshot(std::function<void()> done);
  // Tells the view the pointer has left it, as the window goes (snapshot_window.cpp).
  void leave_view();
  // The page has drawn its first screen: the view takes the picture's place (snapshot_window.cpp).
  void page_painted();
  // Whether the window shows its kept picture now (snapshot_window.cpp).
  bool shows_picture() const;
  bool fullscreen_ = false;
  bool minimized_ = false;

private:
  void refresh_title();
  void add_font_sheet();
  // Puts the view under an overlay that shows the kept picture until the page has drawn.
  GtkWidget* view_under_snapshot();
  Core& core_;
  std::string label_;
  WindowBuilder builder_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  std::string title_;
  std::optional<long long> badge_;
  bool intercept_close_ = false;
  bool destroyed_ = false;
  bool start_pending_ = false;
  bool document_requested_ = false;
  WebKitUserScript* key_script_ = nullptr;
  std::shared_ptr<SnapshotShow> snapshot_;  // main thread only
};

// The IPC bridge: installs the script message handler and the key script on a content manager;
// answers the key script (a reference the caller owns).
WebKitUserScript* install_bridge(Core& core, GtkWebWindow& window, WebKitUserContentManager* content,
                                 const Json* start_data);
// The key script with other data for the first document (none: without first-document data), in
// place of `old` (released here); answers it. The new one goes in first: a document made between
// the two keeps the old data rather than getting no key at all.
WebKitUserScript* replace_key_script(Core& core, GtkWebWindow& window, WebKitUserContentManager* content,
                                     WebKitUserScript* old, const Json* start_data);
// Serves app:// from the embedded interface files.
void register_app_scheme(Core& core, WebKitWebContext* context);
// Tries bubblewrap once: why the web process sandbox cannot be built here, or nothing when it can.
std::optional<std::string> sandbox_refusal();
// Turns the web process sandbox on, or says on standard error why the web content runs without it.
// Before the context's first web process.
void set_up_sandbox(Core& core, WebKitWebContext* context);
// Registers the framework's own commands (plugin:...).
void register_builtin_plugins(Core& core);
// Before the first page: the program's data and cache folders and WebKit's, where they exist,
// become private (0700, files 0600, those of an older install included), and WebKit's network
// process is started with a private umask, so what it writes is private too.
void make_app_files_private(WebKitWebContext* context);
// Sets (a count above 0) or removes the application's badge in docks and panels.
void update_launcher_count(const std::string& identifier, std::optional<long long> count);
std::string launcher_app_uri(const std::string& identifier);
// Answers one command call arriving from a page.
void dispatch(Core& core, Invoke invoke);

}  // namespace platform::framework::detail
