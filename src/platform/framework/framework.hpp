#pragma once
// The application framework layer: one GTK application whose windows each host a WebKit web view
// showing the embedded interface (served under app://), a command bridge between the pages and
// the core, events to the pages, a registry of shared states by type, the data and cache folders,
// main-thread posting and a few platform services (opening links, dialogs, notifications).
//
// Threads: everything that touches GTK or WebKit runs on the main thread. Replies and events may
// be sent from any thread; they are carried to the main thread here.
#include <any>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"

namespace platform::framework {

using Json = platform::json::Value;

// The answer channel of one command call. Copies share one answer: the first ok/err wins, later
// ones are dropped, and a call whose last copy goes away unanswered is failed, so every call is
// answered exactly once. Safe to use from any thread.
class Reply {
public:
  using Sender = std::function<void(bool ok, std::string json_text)>;
  Reply() = default;
  explicit Reply(Sender send);
  void ok(const Json& value) const;
  void err(const Json& value) const;
  // Sends an answer already written as JSON text.
  void ok_text(std::string json_text) const;
  bool answered() const;

private:
  struct Shared;
  void answer(bool ok, std::string json_text) const;
  std::shared_ptr<Shared> shared_;
};

// One command call from a page, as the router receives it.
struct Invoke {
  std::string name;
  Json args = Json::object();
  std::string window;  // label of the calling window
  Reply reply;
};

struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // page of the embedded interface, with its query
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool visible = true;
  bool center = false;
  std::optional<std::pair<int, int>> position;  // outer position in logical points
};

// Decides whether a page may navigate to a URL (true) or not; called on the main thread.
// `user_clicked` is true only for a link the user clicked (not a script, a form or a refresh).
using NavigationGuard = std::function<bool(const std::string& url, bool user_clicked)>;
// Called when a page asks for a new window; no window is ever created for it.
using NewWindowHandler = std::function<void(const std::string& url, bool user_clicked)>;

struct WindowBuilder {
  WindowConfig config;
  NavigationGuard navigation_guard;
  NewWindowHandler new_window_handler;
  // Data for the window's first document, readable by its scripts before they run (as
  // `__LARKPOST__.start`), so the page can draw its first screen without a command. Later
  // documents of the window (reloads) do not get it: it would be stale by then.
  std::optional<Json> start_data;
  // Asked once more when the window's first document is requested, before it is served: an answer
  // replaces start_data, so what the core learnt while WebKit was starting reaches that document.
  // Called on the main thread, so it must be quick; no answer keeps start_data.
  std::function<std::optional<Json>()> start_data_on_load;
  // The label of an open window whose web process this window's pages share, instead of a process
  // of their own started for them; empty (or a window that is not open) for a process of its own.
  std::string share_process_with;
  // A picture of what the view last showed (snapshot.hpp), made when the window hides and when the
  // program quits and handed to `keep` to store. At the next start the picture in `file` is shown
  // over the view at once, if it was made for `key` and for the view's size, scale and theme, until
  // the page says it has drawn its first screen (plugin:window|painted) or kSnapshotLongestMs have
  // passed. Pointer input on the picture reaches nothing at once: it is not the page. A button
  // pressed or released on it is held, and reaches the view once the page has drawn exactly the
  // picture's pixels (it then lands on what the user clicked); otherwise it is dropped.
  // A picture is made only when the page, asked with `when` (a script expression) just before,
  // answers true: what it shows then is what the next start draws. When it answers false, `keep`
  // is handed no bytes and drops the picture it kept before; any other answer (a page whose
  // interface is not up yet) leaves that picture as it is.
  struct Snapshot {
    std::filesystem::path file;
    std::string key;
    std::string when;
    // Stores a new picture's file bytes (snapshot_file), or removes the stored one when `bytes` is
    // empty, on any thread; calls `done` (any thread) however that ends.
    std::function<void(std::string bytes, std::function<void()> done)> keep;
  };
  std::optional<Snapshot> snapshot;
};
inline constexpr unsigned kSnapshotLongestMs = 4000;

class App;

// A window with its web view. Methods must be called on the main thread.
class Window : public std::enable_shared_from_this<Window> {
public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual void unfullscreen() = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual std::pair<int, int> outer_position() const = 0;  // device pixels
  virtual std::pair<int, int> outer_size() const = 0;      // device pixels
  virtual double scale_factor() const = 0;
  virtual void set_position(int x, int y) = 0;  // logical points
  virtual void set_zoom(double level) = 0;
  virtual void destroy() = 0;
  // Calls the page's event listeners for `event` with `payload`.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // The page's own URL right now (empty before the first load).
  virtual std::string uri() const = 0;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Destroyed, Other };
  Kind kind = Kind::Other;
  // For CloseRequested: keeps the window open.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

struct RunEvent {
  enum class Kind { Ready, Reopen, Exit };
  Kind kind = Kind::Ready;
  bool has_visible_windows = false;  // for Reopen
};

using SetupHook = std::function<std::expected<void, std::string>(App&)>;
using InvokeHandler = std::function<bool(Invoke&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, const RunEvent&)>;
// A framework command ("plugin:<plugin>|<command>"), answered through the call's reply.
using PluginCommand = std::function<void(App&, Invoke&)>;

struct AppConfig {
  std::string product_name = "Larkpost";
  std::string version;
  std::string identifier;  // names the data and cache folders and the D-Bus application id
  std::vector<WindowConfig> windows;
  std::string content_security_policy;
  // Markup the app:// scheme puts inside `<div id="root">` of an HTML page it serves, given the
  // page's path and query (without the "?"), so that the page's first frame can show it before any
  // script runs; empty leaves the page as it is. Not asked for a window's first page while the window
  // shows its kept picture (WindowBuilder::snapshot), which covers that frame. Main thread.
  std::function<std::string(std::string_view path, std::string_view query)> page_markup;
  // The interface's module scripts (paths as "assets/main.js") an HTML page served without markup
  // names for preloading in its head. A page's entry asks for its code only once the document has
  // been read; named in the head, that code is fetched while the rest of the document comes in. A
  // page with markup gets none: it reads its code once it has painted the markup. Paths the
  // interface does not have are left out.
  std::vector<std::string> page_preloads;
  // The pages' theme before their scripts run: `attribute` ("dark" or "light") is set on the <html>
  // element of every page served, and a web view shows the theme's background until its page has
  // drawn. The theme is the one the pages last asked for with the window plug-in, kept across runs.
  struct PageTheme {
    std::string attribute;
    std::string dark_background;   // a CSS colour
    std::string light_background;  // a CSS colour
  };
  std::optional<PageTheme> page_theme;
};

class App {
public:
  // The process's application; valid once build() succeeded.
  static App& get();

  // Builder steps, before build().
  static void set_window_event_handler(WindowEventHandler h);
  static void set_setup_hook(SetupHook h);
  // Called on the main thread once this process is known to be the application's one instance
  // (a second launch hands its activation to the first and never gets here), before GTK starts
  // and before the setup hook: work the first window will wait on can begin here while GTK and
  // WebKit start. It must not touch GTK.
  static void set_first_instance_hook(std::function<void(App&)> h);
  // Called on the main thread when the application is asked to quit, before it does: it quits when
  // the hook calls `done` (from any thread) and the windows' snapshots are kept, or after kQuitWaitMs
  // whatever the hook does.
  static void set_before_quit(std::function<void(std::function<void()> done)> h);
  static constexpr unsigned kQuitWaitMs = 600;
  static void set_invoke_handler(InvokeHandler h);
  static void register_plugin_command(std::string name, PluginCommand c);
  // Turns on the WebDriver automation mode (end-to-end tests only).
  static void enable_automation();
  // Called on the main thread with the name of every command a page of ours sends, as it arrives
  // and before it runs, the window's own commands included (measuring tools only).
  static void observe_commands(std::function<void(const std::string& name)> observer);
  // Builds the application from its configuration; fails with a text.
  static std::expected<void, std::string> build(AppConfig config);
  // Runs the event loop until the process quits; returns the exit status.
  int run(RunEventHandler on_event);
  void quit();

  const AppConfig& config() const;
  // The per-process key every command call must carry.
  const std::string& invoke_key() const;

  // Windows (main thread).
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;
  std::optional<WindowConfig> window_config(std::string_view label) const;
  std::expected<std::shared_ptr<Window>, std::string> build_window(WindowBuilder builder);
  // Runs work the first screen does not need once a page has drawn it (its first command has
  // arrived), or 3 seconds after this call at the latest. Main thread.
  void after_first_paint(std::function<void()> job);

  // Events (any thread): to every window, or to the windows with one label.
  void emit_all(const std::string& event, const Json& payload);
  void emit_to(const std::string& label, const std::string& event, const Json& payload);

  // Shared state by type (any thread).
  template <typename T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state)));
  }
  template <typename T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

private:
  App() = default;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// Runs f on the main thread (soon, from the main loop). Safe from any thread.
void post_main(std::function<void()> f);
bool on_main_thread();

// The per-user data and cache folders joined with the application identifier.
std::expected<std::filesystem::path, std::string> app_data_dir();
std::expected<std::filesystem::path, std::string> app_cache_dir();
// "dark" or "light": the theme the windows show now (the pages' last choice, or the system's).
// Main thread.
std::string window_theme();

// Platform services.
namespace opener {
// Opens a URL with the system's default handler; the outcome is only logged.
void open_url(const std::string& url);
// Opens a URL with the system's default handler from the calling thread (any thread; it may
// block briefly) and says whether a handler was started.
std::expected<void, std::string> launch_default(const std::string& url);
}  // namespace opener

// What the process plug-in's relaunch starts; by default this process's own program file. An
// update that switched the installed tree names the newly installed program here.
void set_relaunch_program(std::filesystem::path program);

// The bytes of one embedded interface file, by its path below the interface root ("index.html",
// "assets/app.js"); none when there is no such file.
struct Asset {
  std::string_view bytes;
  std::string_view mime_type;
};
std::optional<Asset> find_asset(std::string_view path);

}  // namespace platform::framework
