#include <glob.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/desktop/desktop.hpp"
#include "platform/encoding/text.hpp"
#include "platform/framework/internal.hpp"
#include "platform/framework/native.hpp"
#include "platform/process/process.hpp"

namespace platform::framework {

namespace detail {

Core& core() {
  static Core instance;
  return instance;
}

namespace {
std::thread::id g_main_thread = std::this_thread::get_id();

// Straight from the kernel: starting the crypto library's generator here would cost the start-up
// a few MiB and milliseconds that nothing else needs before the first screen.
std::string random_key() {
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      std::fprintf(stderr, "[framework] no random source for the invoke key\n");
      std::abort();
    }
    filled += static_cast<size_t>(got);
  }
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(platform::encoding::kHexLower[b >> 4]);
    out.push_back(platform::encoding::kHexLower[b & 15]);
  }
  return out;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  auto& c = core();
  if (w->intercept_close()) {
    // The page decides; it closes the window itself through plugin:window|destroy.
    w->emit("window-close-requested", nullptr);
    return TRUE;
  }
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  if (c.on_window_event) c.on_window_event(*w, ev);
  return ev.close_prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  auto& c = core();
  auto it = c.windows.find(w->label());
  std::shared_ptr<GtkWebWindow> keep;
  if (it != c.windows.end() && it->second.get() == w) {
    keep = it->second;
    c.windows.erase(it);
  }
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Destroyed;
  if (c.on_window_event) c.on_window_event(*w, ev);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* ev, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  w->fullscreen_ = (ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  w->minimized_ = (ev->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  return FALSE;
}

// A link the user clicked, as opposed to a navigation a page started by itself (a script, a form,
// a refresh): only the former may leave the application.
bool user_clicked(WebKitNavigationAction* action) {
  return action && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         webkit_navigation_action_is_user_gesture(action);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string url = uri ? uri : "";
  bool clicked = user_clicked(action);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (w->builder().new_window_handler) w->builder().new_window_handler(url, clicked);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  bool allow = w->builder().navigation_guard ? w->builder().navigation_guard(url, clicked) : false;
  if (allow)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Under WebDriver a closed browsing context ends the session's browser: the whole application.
void on_automation_close(WebKitWebView*, gpointer) { App::get().quit(); }

// Pages never open windows of their own.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* w = static_cast<GtkWebWindow*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  std::string url = uri ? uri : "";
  if (w->builder().new_window_handler) w->builder().new_window_handler(url, user_clicked(action));
  return nullptr;
}

// A view shown before its first document has committed makes WebKit paint the empty document
// across the whole view as soon as the web process is up: the core's main thread then spends tens
// of milliseconds taking that frame in and drawing it (more the larger the window), just when the
// page asks it for its document and files, so the page's own first frame comes that much later.
// Once a load has committed, WebKit paints nothing of the new page until it has something to show.
// So the view stays hidden until then, and the window shows its own background (the page theme's
// colour); a load that fails, or a web process that ends first, shows it too.
void show_view(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  if (gtk_widget_get_visible(widget)) return;
  gtk_widget_show(widget);
  // Shown with its window, the view would have taken the window's focus then: keys reach it as
  // they would have, without a click first.
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(top) && !gtk_window_get_focus(GTK_WINDOW(top))) gtk_widget_grab_focus(widget);
}

void reveal_view(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) show_view(view);
}

void reveal_view_anyway(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) { show_view(view); }

}  // namespace

GtkWebWindow::GtkWebWindow(Core& core, WindowBuilder builder)
    : core_(core), label_(builder.config.label), builder_(std::move(builder)) {
  const WindowConfig& cfg = builder_.config;
  window_ = GTK_WINDOW(gtk_application_window_new(core_.gtk_app));
  g_object_ref_sink(window_);
  title_ = cfg.title;
  gtk_window_set_title(window_, title_.c_str());
  gtk_window_set_default_size(window_, cfg.width, cfg.height);
  gtk_window_set_resizable(window_, cfg.resizable);
  if (cfg.min_width > 0 || cfg.min_height > 0) {
    GdkGeometry geo{};
    geo.min_width = cfg.min_width;
    geo.min_height = cfg.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  if (cfg.position)
    gtk_window_move(window_, cfg.position->first, cfg.position->second);
  else if (cfg.center)
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  content_ = webkit_user_content_manager_new();
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  WebKitWebView* related = nullptr;
  if (!builder_.share_process_with.empty())
    if (auto it = core_.windows.find(builder_.share_process_with); it != core_.windows.end())
      related = it->second->web_view();
  // A related view takes its web context (ours too) from that view; WebKit refuses to be told both.
  const gboolean automated = core_.automation ? TRUE : FALSE;
  if (related)
    view_ =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content_,
                                     "settings", settings, "is-controlled-by-automation", automated, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core_.web_context, "user-content-manager",
                                         content_, "settings", settings, "is-controlled-by-automation", automated,
                                         nullptr));
  g_object_unref(settings);
  g_object_ref_sink(view_);  // ours until the destructor, also after the window has gone
  paint_background(core_, view_);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window_)), kPageWindowClass);
  add_font_sheet();
  start_pending_ = builder_.start_data.has_value();
  key_script_ = install_bridge(core_, *this, content_, builder_.start_data ? &*builder_.start_data : nullptr);
  builder_.start_data.reset();
  gtk_container_add(GTK_CONTAINER(window_), view_under_snapshot());

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  if (core_.automation) g_signal_connect(view_, "close", G_CALLBACK(on_automation_close), this);
  // The view joins the window once its first document has committed (reveal_view).
  g_signal_connect(view_, "load-changed", G_CALLBACK(reveal_view), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(reveal_view_anyway), this);
}

// Pages of the program (not the mail they show in frames) name the interface font's family.
void GtkWebWindow::add_font_sheet() {
  if (!core_.font_sheet.valid()) return;
  const std::string& sheet = core_.font_sheet.get();
  if (sheet.empty()) return;
  const char* allow[] = {"app://*/*", nullptr};
  WebKitUserStyleSheet* style = webkit_user_style_sheet_new(sheet.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_STYLE_LEVEL_AUTHOR, allow, nullptr);
  webkit_user_content_manager_add_style_sheet(content_, style);
  webkit_user_style_sheet_unref(style);
}

GtkWebWindow::~GtkWebWindow() {
  // No handler may see this object once its destruction has begun.
  if (window_) g_signal_handlers_disconnect_by_data(window_, this);
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  if (content_) g_signal_handlers_disconnect_by_data(content_, this);
  if (!destroyed_ && window_) {
    destroyed_ = true;
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  if (window_) g_object_unref(window_);
  if (view_) g_object_unref(view_);
  if (content_) g_object_unref(content_);
  if (key_script_) webkit_user_script_unref(key_script_);
}

void GtkWebWindow::load() {
  std::string url = builder_.config.url;
  if (url.find("://") == std::string::npos) url = "app://localhost/" + url;
  webkit_web_view_load_uri(view_, url.c_str());
  if (builder_.config.visible) gtk_widget_show(GTK_WIDGET(window_));
}

// A command comes from a page whose scripts have run, so its document has read the first-document
// data; a reload must not see it again. The first command also means the page has drawn its first
// screen, which lets the work waiting for that start.
void GtkWebWindow::command_arrived() {
  if (start_pending_) {
    start_pending_ = false;
    key_script_ = replace_key_script(core_, *this, content_, key_script_, nullptr);
  }
  if (!core_.after_first_paint.empty()) post_main([] { run_after_first_paint(core()); });
}

bool GtkWebWindow::document_requested() {
  const bool first = !document_requested_;
  document_requested_ = true;
  if (!builder_.start_data_on_load) return first;
  auto ask = std::move(builder_.start_data_on_load);
  builder_.start_data_on_load = nullptr;
  if (!start_pending_) return first;
  std::optional<Json> fresh;
  // Runs inside WebKit's callback: nothing may unwind into it.
  try {
    fresh = ask();
  } catch (...) {
    return first;
  }
  if (fresh) key_script_ = replace_key_script(core_, *this, content_, key_script_, &*fresh);
  return first;
}

void run_after_first_paint(Core& c) {
  auto jobs = std::move(c.after_first_paint);
  c.after_first_paint.clear();
  for (auto& job : jobs) {
    // Runs inside a GLib callback: nothing may unwind into it.
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[framework] deferred start-up work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[framework] deferred start-up work failed\n");
    }
  }
}

void GtkWebWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }
// What the page showed as the window closes is what the next start shows first.
void GtkWebWindow::hide() {
  if (is_visible()) take_snapshot([] {});
  gtk_widget_hide(GTK_WIDGET(window_));
}
void GtkWebWindow::unminimize() { gtk_window_deiconify(window_); }
void GtkWebWindow::focus() { gtk_window_present(window_); }
bool GtkWebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkWebWindow::is_fullscreen() const { return fullscreen_; }
void GtkWebWindow::unfullscreen() { gtk_window_unfullscreen(window_); }

void GtkWebWindow::refresh_title() {
  std::string t = title_;
  if (badge_ && *badge_ > 0) t = "(" + std::to_string(*badge_) + ") " + t;
  gtk_window_set_title(window_, t.c_str());
}
void GtkWebWindow::set_title(const std::string& title) {
  title_ = title;
  refresh_title();
}
void GtkWebWindow::set_badge(std::optional<long long> count) {
  badge_ = count;
  refresh_title();
}

std::pair<int, int> GtkWebWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  double s = scale_factor();
  return {static_cast<int>(x * s), static_cast<int>(y * s)};
}
std::pair<int, int> GtkWebWindow::outer_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  double s = scale_factor();
  return {static_cast<int>(w * s), static_cast<int>(h * s)};
}
double GtkWebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
void GtkWebWindow::set_position(int x, int y) { gtk_window_move(window_, x, y); }
void GtkWebWindow::set_zoom(double level) { webkit_web_view_set_zoom_level(view_, level); }

void GtkWebWindow::destroy() {
  if (destroyed_) return;
  destroyed_ = true;
  gtk_widget_destroy(GTK_WIDGET(window_));
}

std::string GtkWebWindow::uri() const {
  const char* u = webkit_web_view_get_uri(view_);
  return u ? u : "";
}

void GtkWebWindow::emit(const std::string& event, const Json& payload) {
  std::string script =
      "window.dispatchEvent(new CustomEvent(\"larkpost-event\", {detail: {event: " + Json(event).dump() +
      ", payload: " + payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "}}));";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void dispatch(Core& c, Invoke invoke) {
  if (invoke.name.starts_with("plugin:")) {
    auto it = c.plugins.find(invoke.name);
    if (it != c.plugins.end()) {
      it->second(App::get(), invoke);
      return;
    }
  } else if (c.on_invoke && c.on_invoke(invoke)) {
    return;
  }
  invoke.reply.err(Json("Command " + invoke.name + " not found"));
}

}  // namespace detail

using detail::core;

// ---- Reply ----

struct Reply::Shared {
  std::mutex mutex;
  bool done = false;
  Sender send;
  ~Shared() {
    if (!done && send) send(false, Json("the command ended without an answer").dump());
  }
};

Reply::Reply(Sender send) : shared_(std::make_shared<Shared>()) { shared_->send = std::move(send); }

// The first answer wins; the sender runs outside the lock.
void Reply::answer(bool ok, std::string json_text) const {
  if (!shared_) return;
  Sender s;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->done) return;
    shared_->done = true;
    s = shared_->send;
  }
  if (s) s(ok, std::move(json_text));
}

void Reply::ok_text(std::string json_text) const { answer(true, std::move(json_text)); }
void Reply::ok(const Json& value) const { ok_text(value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
void Reply::err(const Json& value) const { answer(false, value.dump(-1, ' ', false, Json::error_handler_t::replace)); }
bool Reply::answered() const {
  if (!shared_) return true;
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

// ---- main thread ----

namespace {
gboolean run_posted(gpointer data) {
  auto* f = static_cast<std::function<void()>*>(data);
  (*f)();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void post_main(std::function<void()> f) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(f)),
                             free_posted);
}

bool on_main_thread() { return std::this_thread::get_id() == detail::g_main_thread; }

// ---- paths ----

namespace {
std::expected<std::filesystem::path, std::string> joined(const char* base, const char* what) {
  if (!base || !*base) return std::unexpected(std::string("could not find the user's ") + what + " folder");
  const std::string& id = core().config.identifier;
  if (id.empty()) return std::unexpected(std::string("the application identifier is not set"));
  return std::filesystem::path(base) / id;
}
}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() { return joined(g_get_user_data_dir(), "data"); }
std::expected<std::filesystem::path, std::string> app_cache_dir() {
  const auto& users = core().users_cache;
  return joined(users.empty() ? g_get_user_cache_dir() : users.c_str(), "cache");
}

// ---- App ----

App& App::get() {
  static App app;
  return app;
}

void App::set_window_event_handler(WindowEventHandler h) { core().on_window_event = std::move(h); }
void App::set_setup_hook(SetupHook h) { core().setup = std::move(h); }
void App::set_first_instance_hook(std::function<void(App&)> h) { core().first_instance = std::move(h); }
void App::set_before_quit(std::function<void(std::function<void()>)> h) { core().before_quit = std::move(h); }
void App::set_invoke_handler(InvokeHandler h) { core().on_invoke = std::move(h); }
void App::register_plugin_command(std::string name, PluginCommand c) { core().plugins[std::move(name)] = std::move(c); }
void App::enable_automation() { core().automation = true; }
void App::observe_commands(std::function<void(const std::string&)> observer) {
  core().observe_commands = std::move(observer);
}

const AppConfig& App::config() const { return core().config; }
const std::string& App::invoke_key() const { return core().invoke_key; }

namespace {

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer);

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  auto& c = core();
  auto it = c.windows.find("main");
  if (it == c.windows.end()) return nullptr;
  it->second->show();
  return it->second->web_view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  auto& c = core();
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, c.config.product_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(c.config.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Without a GPU render node WebKit's DMABuf renderer falls back to software after costly GL set-up
// in the core and web processes (about 100 ms and 60 MiB at start); the shared-memory path is
// faster there. Where a GPU exists WebKit's default stays. A value the user set is left alone.
//
// On that path nothing in this process draws with GL: the web process hands its pages over as
// images. Yet GDK opens GLX during GTK's start to choose a visual, and WebKit asks EGL for the
// render node before it starts its first web process; each loads the software GL driver, Mesa
// with LLVM, about 130 ms on the way to the first frame. GDK is told not to use GL, and WebKit is
// named a render node, so it does not ask: one that does not exist, as none does here. It never
// opens it, since only the DMABuf renderer would.
//
// These variables, like the one below, are this program's own: the programs it opens (a link's
// browser, say) get the environment as the user had it.
// Answers whether pages are drawn in software.
bool choose_renderer() {
  glob_t found{};
  bool gpu = glob("/dev/dri/renderD*", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
  globfree(&found);
  if (!gpu) {
    platform::process::set_for_own_helpers("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // As WebKit reads it: set and not "0".
    const char* dmabuf_off = g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    if (dmabuf_off && std::strcmp(dmabuf_off, "0") != 0) {
      platform::process::set_for_own_helpers("GDK_GL", "disable");
      platform::process::set_for_own_helpers("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/dri/no-render-node");
    }
  }
  return !gpu;
}

// WebKit's sandbox lets the web process read and write the user's whole cache folder, for its own
// caches (fonts, shaders, media). This program's cache is there too: every account's mail and the
// first screen, which the core reads at start. So the folder this process and WebKit's processes
// know as the user's cache folder is one for WebKit alone, beside this program's; the program's
// own cache is found from the user's folder, which the programs started from here get back.
// GLib reads the variable once, on first use: this runs before anything asks it.
void keep_cache_from_web_content(detail::Core& c) {
  const char* set = std::getenv("XDG_CACHE_HOME");
  std::filesystem::path users;
  if (set && *set) {
    users = set;
  } else if (const char* home = g_get_home_dir(); home && *home) {
    users = std::filesystem::path(home) / ".cache";
  } else {
    return;
  }
  std::filesystem::path web = users / (c.config.identifier + ".web-content");
  std::error_code error;
  std::filesystem::create_directories(web, error);
  if (error || ::chmod(web.c_str(), 0700) != 0) {
    // WebKit then keeps its caches where the user's are, as it would on its own.
    std::fprintf(stderr, "[framework] could not make the web content's cache folder %s: %s\n", web.c_str(),
                 error ? error.message().c_str() : std::strerror(errno));
    return;
  }
  c.users_cache = users;
  platform::process::replace_for_own_helpers("XDG_CACHE_HOME", web.c_str());
}

// The pages' scripts are the interface's own, short and light: JavaScriptCore's interpreter and
// its first compiler serve them. Its optimizing compilers (DFG, and FTL above it) took each web
// process about 10 MiB at start for no time a launch shows; they are off. The engine reads its
// options from the environment when a web process starts.
void tune_script_engine() { platform::process::set_for_own_helpers("JSC_useDFGJIT", "false"); }

// Drawn in software, every frame of a running animation repaints the whole window on the web
// process's main thread: the reader's idle illustration alone kept it at about 70 % of a core.
// As GNOME's shell does on software rendering, the application then asks for reduced motion
// (GTK's animation setting, which WebKit hands its pages as prefers-reduced-motion).
void reduce_motion_when_drawn_in_software() {
  if (!core().software_rendering) return;
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-enable-animations", FALSE, nullptr);
}

void on_startup(GApplication* app, gpointer) {
  auto& c = core();
  // The application stays alive while its main window is hidden.
  g_application_hold(app);
  reduce_motion_when_drawn_in_software();
  restore_theme(c);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(nullptr);
  c.web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  detail::set_up_sandbox(c, c.web_context);
  register_app_scheme(c, c.web_context);
  if (c.automation) {
    webkit_web_context_set_automation_allowed(c.web_context, TRUE);
    g_signal_connect(c.web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  // Last, once the context is set up: this starts WebKit's network process.
  detail::make_app_files_private(c.web_context);
}

// The application's GTK object. Its startup runs only in the instance that goes on to start (a second
// launch hands its activation to the first over D-Bus and ends), after that is known and before
// GTK's own startup: the first-instance hook runs there.
struct LarkpostApplication {
  GtkApplication parent_instance;
};
struct LarkpostApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(LarkpostApplication, larkpost_application, GTK_TYPE_APPLICATION)

void larkpost_application_startup(GApplication* app) {
  if (auto& hook = core().first_instance) {
    try {
      hook(App::get());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Larkpost: the start's first work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "Larkpost: the start's first work failed\n");
    }
  }
  G_APPLICATION_CLASS(larkpost_application_parent_class)->startup(app);
}

void larkpost_application_class_init(LarkpostApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->startup = larkpost_application_startup;
}

void larkpost_application_init(LarkpostApplication*) {}

void on_activate(GApplication*, gpointer) {
  auto& c = core();
  if (!c.ready) {
    c.ready = true;
    if (c.setup) {
      auto r = c.setup(App::get());
      if (!r) {
        std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
        std::abort();
      }
    }
    if (c.on_run_event) c.on_run_event(App::get(), RunEvent{RunEvent::Kind::Ready, false});
    return;
  }
  RunEvent ev{RunEvent::Kind::Reopen, false};
  for (auto& [label, w] : c.windows)
    if (w->is_visible()) ev.has_visible_windows = true;
  if (c.on_run_event) c.on_run_event(App::get(), ev);
}

}  // namespace

std::expected<void, std::string> App::build(AppConfig config) {
  auto& c = core();
  if (config.identifier.empty()) return std::unexpected(std::string("the application identifier is empty"));
  c.config = std::move(config);
  // Before any thread of WebKit's or ours reads the environment, and before the web context.
  keep_cache_from_web_content(c);
  c.software_rendering = choose_renderer();
  tune_script_engine();
  c.invoke_key = detail::random_key();
  // Only a quicker first layout hangs on it: without a thread, or on any failure, pages keep system-ui.
  try {
    c.font_sheet = std::async(std::launch::async, []() -> std::string {
                     try {
                       return interface_font_sheet(system_ui_family());
                     } catch (...) {
                       return {};
                     }
                   }).share();
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): no thread; the pages keep system-ui
  }
  // Starting bubblewrap takes a few milliseconds: it runs while GTK starts.
  try {
    c.sandbox_refusal = std::async(std::launch::async, [] { return detail::sandbox_refusal(); });
  } catch (const std::system_error&) {  // NOLINT(bugprone-empty-catch): no thread; the sandbox is asked later
  }
  detail::register_builtin_plugins(c);
  if (!g_application_id_is_valid(c.config.identifier.c_str()))
    return std::unexpected(std::string("the application identifier is not a valid D-Bus application id"));
  c.gtk_app = GTK_APPLICATION(g_object_new(larkpost_application_get_type(), "application-id",
                                           c.config.identifier.c_str(), "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
  if (!c.gtk_app) return std::unexpected(std::string("the application object could not be created"));
  g_set_application_name(c.config.product_name.c_str());
  g_signal_connect(c.gtk_app, "startup", G_CALLBACK(on_startup), nullptr);
  g_signal_connect(c.gtk_app, "activate", G_CALLBACK(on_activate), nullptr);
  return {};
}

int App::run(RunEventHandler on_event) {
  auto& c = core();
  c.on_run_event = std::move(on_event);
  char prog[] = "larkpost";
  char* argv[] = {prog, nullptr};
  int status = g_application_run(G_APPLICATION(c.gtk_app), 1, argv);
  // Close the windows while everything they call into is still there.
  auto windows = std::move(c.windows);
  c.windows.clear();
  for (auto& [label, w] : windows) w->destroy();
  windows.clear();
  if (c.on_run_event) c.on_run_event(*this, RunEvent{RunEvent::Kind::Exit, false});
  if (!c.relaunch_program.empty()) {
    g_object_unref(c.gtk_app);
    c.gtk_app = nullptr;
    // As the user started this program: what was set here for its own helpers is set again.
    std::vector<std::string> env = platform::process::environment_for_children();
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {c.relaunch_program.data(), nullptr};
    execve(c.relaunch_program.c_str(), argv, envp.data());
    std::fprintf(stderr, "[framework] relaunch failed\n");
  }
  return status;
}

void App::quit() {
  auto& c = core();
  if (!c.gtk_app) return;
  if (c.quitting) {
    g_application_quit(G_APPLICATION(c.gtk_app));
    return;
  }
  c.quitting = true;
  // What the program keeps of its windows is kept first: the hook's work and each window's
  // snapshot, each reporting once, for kQuitWaitMs at most.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto quit_now = [finished] {
    if (finished->exchange(true)) return;
    post_main([] {
      if (core().gtk_app) g_application_quit(G_APPLICATION(core().gtk_app));
    });
  };
  auto left = std::make_shared<std::atomic<int>>(1);
  auto one_part = [left, quit_now] {
    auto reported = std::make_shared<std::atomic<bool>>(false);
    return [left, quit_now, reported] {
      if (reported->exchange(true)) return;
      if (left->fetch_sub(1) == 1) quit_now();
    };
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kQuitWaitMs,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(quit_now), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  for (auto& [label, w] : c.windows) {
    // A hidden window's was made as it hid.
    if (!w->is_visible()) continue;
    left->fetch_add(1);
    w->take_snapshot(one_part());
  }
  if (c.before_quit) {
    left->fetch_add(1);
    auto done = one_part();
    // Runs inside a GLib callback: nothing may unwind into it.
    try {
      c.before_quit(done);
    } catch (...) {
      done();
    }
  }
  one_part()();
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  auto& c = core();
  auto it = c.windows.find(label);
  if (it == c.windows.end()) return nullptr;
  return it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [label, w] : core().windows) out.push_back(w);
  return out;
}

std::optional<WindowConfig> App::window_config(std::string_view label) const {
  for (const auto& w : core().config.windows)
    if (w.label == label) return w;
  return std::nullopt;
}

std::expected<std::shared_ptr<Window>, std::string> App::build_window(WindowBuilder builder) {
  auto& c = core();
  if (!c.gtk_app || !c.web_context) return std::unexpected(std::string("the application is not running"));
  const std::string label = builder.config.label;
  if (label.empty()) return std::unexpected(std::string("a window needs a label"));
  if (c.windows.contains(label)) return std::unexpected("a window with the label `" + label + "` already exists");
  auto w = std::make_shared<detail::GtkWebWindow>(c, std::move(builder));
  c.windows.emplace(label, w);
  w->load();
  return w;
}

void App::after_first_paint(std::function<void()> job) {
  auto& c = core();
  bool first = c.after_first_paint.empty();
  c.after_first_paint.push_back(std::move(job));
  if (first)
    g_timeout_add_seconds(
        3,
        [](gpointer) -> gboolean {
          run_after_first_paint(core());
          return G_SOURCE_REMOVE;
        },
        nullptr);
}

void App::emit_all(const std::string& event, const Json& payload) {
  if (!on_main_thread()) {
    post_main([this, event, payload] { emit_all(event, payload); });
    return;
  }
  for (auto& [label, w] : core().windows) w->emit(event, payload);
}

void App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (!on_main_thread()) {
    post_main([this, label, event, payload] { emit_to(label, event, payload); });
    return;
  }
  auto& c = core();
  auto it = c.windows.find(label);
  if (it != c.windows.end()) it->second->emit(event, payload);
}

namespace opener {
void open_url(const std::string& url) {
  auto run = [url] {
    if (auto opened = platform::desktop::open_uri(url, "unknown error"); !opened)
      std::fprintf(stderr, "[opener] could not open a link: %s\n", opened.error().c_str());
  };
  if (on_main_thread())
    run();
  else
    post_main(run);
}

std::expected<void, std::string> launch_default(const std::string& url) {
  return platform::desktop::open_uri(url, "no application opens this address");
}
}  // namespace opener

}  // namespace platform::framework
