#include "app/run.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <malloc.h>
#include <pthread.h>

#include "app/first_screen.hpp"
#include "app/router.hpp"
#include "app/screen_snapshot.hpp"
#include "app/windows.hpp"
#include "build_info/build_info.hpp"
#include "commands/listing.hpp"
#include "contacts/contacts.hpp"
#include "core/accounts.hpp"
#include "core/app_state.hpp"
#include "first_screen/copy.hpp"
#include "first_screen/store.hpp"
#include "icons/icons.hpp"
#include "logos/logos.hpp"
#include "menu/menu.hpp"
#include "platform/process/process.hpp"
#include "platform/updater/plugin.hpp"
#include "recent/recent.hpp"
#include "watch/watch.hpp"

namespace app {

using core::AppState;
using core::load_accounts_file;
using core::LoadedAccounts;
using platform::json::Value;

namespace fw = platform::framework;

namespace {
constexpr const char* kIdentifier = "com.larkpost.app";
}

fw::AppConfig app_config() {
  fw::AppConfig config;
  config.product_name = "Larkpost";
  config.version = std::string(build_info::version());
  config.identifier = kIdentifier;
  fw::WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Larkpost";
  main.width = 1440;
  main.height = 900;
  main.min_width = 900;
  main.min_height = 560;
  main.resizable = true;
  main.visible = true;
  config.windows.push_back(main);
  // Pages may load scripts only from the interface itself; mail may show remote images and style
  // sheets, but neither media nor fonts, whose decoders are the web process's largest surface. A
  // font inlined as a data: URL is mail's own bytes all the same: mail is shown in the system's fonts.
  config.content_security_policy =
      "default-src 'self'; img-src * data: blob:; media-src 'self' data:; style-src 'self' 'unsafe-inline' *; "
      "font-src 'self'; connect-src 'self'; frame-src 'self' about: blob: data:";
  // The main window's page comes with the copy of its last first screen, painted before any script.
  config.page_markup = [](std::string_view path, std::string_view query) {
    return first_screen::first_copy_markup(path, query);
  };
  // Without that copy the page's entry asks for the main chunk at once: the chunk is fetched while
  // the document comes in (ui/vite.config.ts names it).
  config.page_preloads = {"assets/main.js"};
  // The style sheet's default variables are the dark theme's: a page must name its theme before it
  // paints, and the window must not show another theme's background before the page has drawn.
  config.page_theme =
      fw::AppConfig::PageTheme{.attribute = "data-theme", .dark_background = "#1e1e1e", .light_background = "#ffffff"};
  return config;
}

namespace {

// The configuration is built on a thread of its own with an 8 MiB stack, which is joined before
// the application is built.
fw::AppConfig build_config_on_own_thread() {
  struct Job {
    fw::AppConfig config;
    bool ok = false;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        try {
          j->config = app_config();
          j->ok = true;
        } catch (...) {
          j->ok = false;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (!job.ok) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::exit(101);
  }
  return std::move(job.config);
}

// The update server is a setting (updater.json in the data folder) over the built-in default; the
// key that packages must be signed with comes from the build alone.
void register_updater(const fw::AppConfig& config) {
  platform::updater::PluginConfig updates;
  updates.updater.server = LARKPOST_UPDATE_SERVER;
  updates.updater.public_key = LARKPOST_UPDATE_PUBLIC_KEY;
  updates.updater.current_version = config.version;
  std::error_code ec;
  updates.updater.program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (auto dir = fw::app_data_dir()) updates.settings_file = *dir / "updater.json";
  platform::updater::register_plugin(std::move(updates));
}

// The main window's copy changes with the list, but is kept only a few seconds after the last change
// or when the window hides: quitting asks for it, so the next start shows the rows that were on
// screen when the program quit.
void keep_first_screen_then_quit(std::function<void()> done) {
  auto window = fw::App::get().window("main");
  if (!window) return done();
  first_screen::after_next_first_screen_save(std::move(done));
  window->emit("first-screen-save", platform::json::Value(nullptr));
}

}  // namespace

void limit_malloc_arenas() { mallopt(M_ARENA_MAX, kMallocArenas); }

int run(bool automation) {
  limit_malloc_arenas();
  fw::App::set_window_event_handler(on_window_event);
  fw::App::set_first_instance_hook(begin_first_screen);
  fw::App::set_setup_hook(setup);
  fw::App::set_before_quit(keep_first_screen_then_quit);
  fw::App::set_invoke_handler(invoke_handler);
  if (automation) fw::App::enable_automation();
  fw::AppConfig config = build_config_on_own_thread();
  auto built = fw::App::build(std::move(config));
  if (!built) {
    std::fprintf(stderr, "error while building Larkpost: %s\n", built.error().c_str());
    std::abort();
  }
  // After the build: the data folder is named by the built application's identifier.
  register_updater(fw::App::get().config());
  return fw::App::get().run(on_run_event);
}

namespace {

// One watcher per account of the list as it is now, in file order. An account added meanwhile
// has its watcher already; one removed meanwhile is no longer listed.
platform::runtime::Task<void> start_watchers(std::shared_ptr<AppState> state,
                                             std::shared_ptr<watch::Watchers> watchers) {
  std::vector<std::string> ids;
  {
    auto guard = co_await state->accounts_lock.read();
    for (const auto& account : state->accounts) ids.push_back(account.id);
  }
  for (const auto& id : ids)
    if (!watchers->watching(id)) watchers->start_account(id);
}

// The watchers' fallback: the first screen never listed anything (no account, or a view that
// lists nothing).
platform::runtime::Task<void> open_first_listing_later(std::shared_ptr<AppState> state) {
  const auto wait = std::chrono::seconds(10);
  co_await platform::runtime::sleep_for(wait);
  state->first_listing.open();
}

// The main window's first-screen data, read after its page has begun to load and handed to the
// page when it requests its document (main thread only).
struct StartRead {
  std::optional<Value> at_start;
  // Reads it again at that moment when at_start held no page (first_screen_when_loaded).
  std::function<std::optional<Value>()> again;

  std::optional<Value> when_requested() {
    if (again)
      if (auto fresh = again()) return fresh;
    return std::move(at_start);
  }
};

}  // namespace

void begin_first_screen(fw::App& app) {
  auto data_dir = fw::app_data_dir();
  auto cache_dir = fw::app_cache_dir();
  if (!data_dir || !cache_dir) return;
  auto state = std::make_shared<AppState>();
  state->accounts_path = *data_dir / "accounts.json";
  LoadedAccounts loaded = load_accounts_file(state->accounts_path);
  state->cache_root = *cache_dir / "mailboxes";
  state->accounts = std::move(loaded.accounts);
  state->accounts_damaged_at_load = loaded.damaged;
  auto recent_addresses = recent::RecentAddresses::make();
  app.manage<AppState>(state);
  app.manage<recent::RecentAddresses>(recent_addresses);
  // The first screen's folder list and first page are begun now, while GTK and WebKit start; the
  // page's first asks share them. The page starts on the account it last showed, which only it
  // knows: the first account is the guess, and a page that starts elsewhere asks anew.
  if (!state->accounts.empty()) commands::list_ahead(state, recent_addresses, state->accounts.front().id);
}

std::expected<void, std::string> setup(fw::App& app) {
  auto data_dir = fw::app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error());
  auto cache_dir = fw::app_cache_dir();
  if (!cache_dir) return std::unexpected(cache_dir.error());
  if (!app.state<AppState>() || !app.state<recent::RecentAddresses>()) begin_first_screen(app);
  auto state = app.state<AppState>();
  auto recent_addresses = app.state<recent::RecentAddresses>();
  if (!state || !recent_addresses) return std::unexpected(std::string("the accounts could not be read"));
  const std::filesystem::path& cache_root = state->cache_root;

  // The main window's page is asked for next: its load starts WebKit's sandbox and web process,
  // which the first screen waits on longest. What the page reads only once its document is
  // requested (its first-screen data, the copy served with it) is read while WebKit starts.
  auto main_config = app.window_config("main");
  if (!main_config) return std::unexpected(std::string("the configuration has no window `main`"));
  fw::WindowBuilder builder;
  builder.config = *main_config;
  // Stands for the first screen until the document is requested; replaced then, before the answer.
  builder.start_data = Value(nullptr);
  auto start = std::make_shared<StartRead>();
  builder.start_data_on_load = [start] { return start->when_requested(); };
  // The picture of the first screen as the window last showed it, for the same accounts as the copy.
  {
    std::vector<std::string> ids;
    for (const auto& account : state->accounts) ids.push_back(account.id);
    const auto picture = first_screen::snapshot_path(*cache_dir);
    builder.snapshot =
        fw::WindowBuilder::Snapshot{.file = picture,
                                    .key = snapshot_key(ids),
                                    // ui/src/main/firstScreenCopy.ts; null, no answer, until the
                                    // main window's interface is up
                                    .when = "window.larkpostStartLike ? window.larkpostStartLike() === true : null",
                                    .keep = [ids, picture](std::string bytes, std::function<void()> done) {
                                      keep_snapshot(ids, picture, std::move(bytes), std::move(done));
                                    }};
  }
  builder = attach_link_handlers(app, std::move(builder));
  // GTK gives a window the application's menu bar when it is realised: a model set later would
  // reach only the windows built after it.
  if (auto menu_bar = menu::build(app, menu::Hooks{.show_main_window = show_main_window}); !menu_bar)
    return std::unexpected(menu_bar.error());
  auto window = app.build_window(std::move(builder));
  if (!window) return std::unexpected(window.error());

  // The page draws its first screen from this without waiting for the bridge.
  const std::filesystem::path logos_dir = *cache_dir / "logos";
  Value at_start = first_screen(state->accounts, *data_dir, cache_root, logos_dir);
  start->again = first_screen_when_loaded(at_start, state->accounts, *data_dir, cache_root, logos_dir);
  start->at_start = std::move(at_start);
  auto copy_source = std::make_shared<first_screen::FirstCopySource>();
  copy_source->cache_dir = *cache_dir;
  for (const auto& account : state->accounts) copy_source->account_ids.push_back(account.id);
  app.manage<first_screen::FirstCopySource>(copy_source);
  menu::apply_saved_zoom(app);
  menu::install_paste_match_style(app);

  watch::Context watch_context;
  watch_context.state = state;
  watch_context.recent = recent_addresses;
  watch_context.emit = [&app](const std::string& event, const platform::json::Value& payload) {
    app.emit_all(event, payload);
  };
  auto watchers = std::make_shared<watch::Watchers>(std::move(watch_context));
  app.manage<watch::Watchers>(watchers);
  app.manage<icons::IconCache>(std::make_shared<icons::IconCache>());
  app.manage<contacts::ContactsState>(contacts::ContactsState::make());
  logos::Options logo_options;
  logo_options.cache_dir = logos_dir;
  app.manage<logos::Logos>(
      logos::Logos::create(platform::runtime::Runtime::shared().executor(), std::move(logo_options)));
  // The watchers' first refreshes would compete with the first screen's own requests: they start
  // once the page has drawn its first list, or 10 seconds after its first command when it never
  // says so (no account, or a view that lists nothing).
  state->first_listing.when_open(
      [state, watchers] { platform::runtime::Runtime::shared().spawn(start_watchers(state, watchers)); });
  app.after_first_paint([state] { platform::runtime::Runtime::shared().spawn(open_first_listing_later(state)); });
  return {};
}

void on_run_event(fw::App& app, const fw::RunEvent& event) {
  if (event.kind == fw::RunEvent::Kind::Reopen && !event.has_visible_windows) show_main_window(app);
  // An AI tool still answering would run on after the program, holding whatever it was given.
  if (event.kind == fw::RunEvent::Kind::Exit) platform::process::end_all_runs();
}

}  // namespace app
