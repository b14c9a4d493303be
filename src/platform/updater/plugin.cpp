#include "platform/updater/plugin.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/files/files.hpp"
#include "platform/framework/framework.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::updater {

namespace fw = platform::framework;
using Json = platform::json::Value;

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
constexpr std::chrono::milliseconds kMaxTimeout{300'000};
constexpr std::size_t kMaxSettings = 64 * 1024;

// Found updates by handle, and whether an install is running; shared by the command calls.
struct Plugin {
  PluginConfig config;
  std::mutex mutex;
  std::map<std::uint32_t, Update> updates;
  std::uint32_t next_rid = 1;
  bool installing = false;
};

Plugin& plugin() {
  static Plugin p;
  return p;
}

std::optional<std::uint32_t> rid_arg(const fw::Invoke& inv) {
  auto it = inv.args.find("rid");
  if (it == inv.args.end() || !it->is_number_unsigned()) return std::nullopt;
  auto v = it->get<std::uint64_t>();
  if (v == 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::chrono::milliseconds timeout_arg(const fw::Invoke& inv) {
  auto it = inv.args.find("timeout");
  if (it == inv.args.end() || !it->is_number()) return kDefaultTimeout;
  double ms = it->get<double>();
  if (!(ms >= 1'000)) return std::chrono::milliseconds(1'000);
  if (ms > static_cast<double>(kMaxTimeout.count())) return kMaxTimeout;
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

Config current_config() {
  std::lock_guard lock(plugin().mutex);
  return plugin().config.updater;
}

runtime::Task<void> run_check(fw::Invoke inv, std::chrono::milliseconds timeout) {
  Config config = current_config();
  std::filesystem::path settings = plugin().config.settings_file;
  std::string fallback = config.server;
  auto read_server = [settings, fallback] { return server_setting(settings, fallback); };
  auto server = co_await runtime::Runtime::shared().blocking(std::move(read_server));
  if (server) config.server = *server;
  Updater updater(runtime::Runtime::shared().executor(), std::move(config));
  auto found = co_await updater.check(timeout);
  if (!found) {
    inv.reply.err(Json(found.error()));
    co_return;
  }
  if (!*found) {
    inv.reply.ok(Json());
    co_return;
  }
  Update update = std::move(**found);
  Json answer = Json::object();
  {
    std::lock_guard lock(plugin().mutex);
    std::uint32_t rid = plugin().next_rid++;
    answer["rid"] = rid;
    answer["currentVersion"] = update.current_version;
    answer["version"] = update.version;
    answer["date"] = update.date ? Json(*update.date) : Json();
    answer["body"] = update.notes;
    plugin().updates.emplace(rid, std::move(update));
  }
  inv.reply.ok(answer);
}

runtime::Task<void> run_install(fw::Invoke inv, std::uint32_t rid, Update update) {
  // However this ends, the next install may start.
  struct Done {
    ~Done() {
      std::lock_guard lock(plugin().mutex);
      plugin().installing = false;
    }
  } done_at_end;
  Config config = current_config();
  Updater updater(runtime::Runtime::shared().executor(), std::move(config));
  std::string window = inv.window;
  auto send = [window, rid](Json payload) {
    payload["rid"] = rid;
    fw::App::get().emit_to(window, "updater-download", payload);
  };
  DownloadEvents events;
  events.started = [send](std::optional<std::uint64_t> length) {
    Json p = Json::object();
    p["event"] = "Started";
    p["contentLength"] = length ? Json(*length) : Json();
    send(std::move(p));
  };
  events.progress = [send](std::size_t chunk) {
    Json p = Json::object();
    p["event"] = "Progress";
    p["chunkLength"] = chunk;
    send(std::move(p));
  };
  events.finished = [send] {
    Json p = Json::object();
    p["event"] = "Finished";
    send(std::move(p));
  };
  auto done = co_await updater.download_and_install(std::move(update), std::move(events));
  if (!done) {
    inv.reply.err(Json(done.error()));
    co_return;
  }
  if (auto program = updater.installed_program()) fw::process::set_relaunch_program(*program);
  inv.reply.ok(Json());
}

}  // namespace

std::string server_setting(const std::filesystem::path& settings_file, const std::string& fallback) {
  if (settings_file.empty()) return fallback;
  auto text = files::read_file(settings_file);
  if (!text || text->size() > kMaxSettings) return fallback;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return fallback;
  auto it = parsed->find("server");
  if (it == parsed->end() || !it->is_string() || it->get<std::string>().empty()) return fallback;
  return it->get<std::string>();
}

void register_plugin(PluginConfig config) {
  plugin().config = std::move(config);

  fw::App::register_plugin_command("plugin:updater|check", [](fw::App&, fw::Invoke& inv) {
    try {
      runtime::Runtime::shared().spawn(run_check(inv, timeout_arg(inv)));
    } catch (...) {
      inv.reply.err(Json("The update check could not start."));
    }
  });

  fw::App::register_plugin_command("plugin:updater|download_and_install", [](fw::App&, fw::Invoke& inv) {
    try {
      auto rid = rid_arg(inv);
      std::optional<Update> update;
      {
        std::lock_guard lock(plugin().mutex);
        if (rid) {
          auto it = plugin().updates.find(*rid);
          if (it != plugin().updates.end()) update = it->second;
        }
        if (update && plugin().installing) {
          inv.reply.err(Json("An update is already being installed."));
          return;
        }
        if (update) plugin().installing = true;
      }
      if (!update) {
        inv.reply.err(Json("This update is no longer available; check for updates again."));
        return;
      }
      runtime::Runtime::shared().spawn(run_install(inv, *rid, std::move(*update)));
    } catch (...) {
      std::lock_guard lock(plugin().mutex);
      plugin().installing = false;
      inv.reply.err(Json("The update could not start."));
    }
  });

  fw::App::register_plugin_command("plugin:updater|close", [](fw::App&, fw::Invoke& inv) {
    if (auto rid = rid_arg(inv)) {
      std::lock_guard lock(plugin().mutex);
      plugin().updates.erase(*rid);
    }
    inv.reply.ok(Json());
  });
}

}  // namespace platform::updater
