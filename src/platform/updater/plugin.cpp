/*
 * Answers the page's commands to check for an update, install it and forget it. A check stores the
 * update it finds under a number and replies with that number, which the other two commands hand
 * back. Checking and installing run as coroutines on the shared runtime, so the command returns
 * early and the reply follows through the Invoke. One mutex guards the stored updates, the counter
 * and the installing flag; it is held for short blocks and never across a co_await.
 */
#include "platform/updater/plugin.hpp"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/files/files.hpp"
#include "platform/framework/framework.hpp"
#include "platform/framework/plugin_commands.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace platform::updater {

namespace fw = platform::framework;
using Json = platform::json::Value;

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30'000};
constexpr std::chrono::milliseconds kMaxTimeout{300'000};
constexpr std::size_t kMaxSettings = std::size_t{64} * 1024;

// Found updates by handle, and whether an install is running; shared by the command calls.
struct Plugin {
  PluginConfig config;
  std::mutex mutex;
  // An entry stays after an install attempt, so a failed one can be tried again with the same
  // handle; close_update removes it.
  std::map<std::uint32_t, Update> updates;
  // Starts at 1 because rid_value refuses 0.
  std::uint32_t next_rid = 1;
  bool installing = false;
};

Plugin& plugin() {
  static Plugin p;
  return p;
}

// A found update's handle: a whole number from 1 up; anything else names none.
std::optional<std::uint32_t> rid_value(const Json* value) {
  // Negative numbers, fractions and texts are refused here.
  if (!value || !value->is_number_unsigned()) return std::nullopt;
  auto v = value->get<std::uint64_t>();
  // Checked before narrowing: 4294967297 would otherwise turn into handle 1.
  if (v == 0 || v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// How long a check may take, in milliseconds: at least one second, at most kMaxTimeout.
std::chrono::milliseconds timeout_value(const Json* value) {
  if (!value || !value->is_number()) return kDefaultTimeout;
  double ms = value->get<double>();
  // Written as a negation so that NaN, for which every comparison is false, also ends at one
  // second.
  if (!(ms >= 1'000)) return std::chrono::milliseconds(1'000);
  // The upper bound comes before the cast, since converting a double too large for the integer is
  // undefined. Within range the fraction is cut: 2500.7 gives 2500.
  if (ms > static_cast<double>(kMaxTimeout.count())) return kMaxTimeout;
  return std::chrono::milliseconds(static_cast<long long>(ms));
}

// Returns a copy, so the caller can change it or move it away without holding the lock.
Config current_config() {
  std::lock_guard lock(plugin().mutex);
  return plugin().config.updater;
}

runtime::Task<void> run_check(fw::Invoke inv, std::chrono::milliseconds timeout) {
  Config config = current_config();
  std::filesystem::path settings = plugin().config.settings_file;
  std::string fallback = config.server;
  // Captures copies, so the read does not depend on this coroutine's variables.
  auto read_server = [settings, fallback] { return server_setting(settings, fallback); };
  auto server = co_await runtime::Runtime::shared().blocking(std::move(read_server));
  // If the read fails, the configured server stays in place.
  if (server) config.server = *server;
  Updater updater(runtime::Runtime::shared().executor(), std::move(config));
  auto found = co_await updater.check(timeout);
  if (!found) {
    inv.reply.err(Json(found.error()));
    co_return;
  }
  // Having no newer update is a success answered with null; only a failed check is an error.
  if (!*found) {
    inv.reply.ok(Json());
    co_return;
  }
  // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked just above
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
    // Moved last, because the answer above still reads the update's fields.
    plugin().updates.emplace(rid, std::move(update));
  }
  inv.reply.ok(answer);
}

// Owns its copy of the update, so close_update may erase the stored entry while the install runs.
runtime::Task<void> run_install(fw::Invoke inv, std::uint32_t rid, Update update) {
  // However this ends, the next install may start.
  struct Done {
    // A destructor, so the flag is also cleared on the error return and when an exception leaves
    // the coroutine.
    ~Done() {
      std::lock_guard lock(plugin().mutex);
      plugin().installing = false;
    }
  } done_at_end;
  Config config = current_config();
  Updater updater(runtime::Runtime::shared().executor(), std::move(config));
  std::string window = inv.window;
  // Keeps the window name and handle by value for the callbacks below, and puts the handle in
  // every event so the page can tell which update it concerns.
  auto send = [window, rid](Json payload) {
    payload["rid"] = rid;
    fw::App::get().emit_to(window, "updater-download", payload);
  };
  DownloadEvents events;
  events.started = [send](std::optional<std::uint64_t> length) {
    Json p = Json::object();
    p["event"] = "Started";
    // Null when the download's length is not known.
    p["contentLength"] = length ? Json(*length) : Json();
    send(std::move(p));
  };
  events.progress = [send](std::size_t chunk) {
    Json p = Json::object();
    p["event"] = "Progress";
    // The size of this piece, not a running total; the receiver adds them up.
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
  // Set only after a successful install and before the reply, so a page that restarts on the reply
  // gets the new program.
  if (auto program = updater.installed_program()) fw::set_relaunch_program(*program);
  inv.reply.ok(Json());
}

}  // namespace

// Every failure, from a missing file to an empty `server`, gives the fallback without an error.
// The file is read anew on each call, so a changed setting applies to the next check.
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

namespace {

struct CheckArgs {
  std::chrono::milliseconds timeout = kDefaultTimeout;
  static constexpr auto keys() { return std::tuple{fw::plugin_key("timeout", &CheckArgs::timeout, timeout_value)}; }
};

void check(fw::App&, fw::Invoke& inv, CheckArgs args) {
  try {
    runtime::Runtime::shared().spawn(run_check(inv, args.timeout));
  } catch (...) {
    // Covers only a failure to start; once running, run_check replies itself.
    inv.reply.err(Json("The update check could not start."));
  }
}

// download_and_install and close: the handle of a found update.
struct RidArgs {
  std::optional<std::uint32_t> rid;
  static constexpr auto keys() { return std::tuple{fw::plugin_key("rid", &RidArgs::rid, rid_value)}; }
};

void download_and_install(fw::App&, fw::Invoke& inv, RidArgs args) {
  try {
    const auto& rid = args.rid;
    std::optional<Update> update;
    {
      // Lookup and flag share one lock, so two calls at the same time cannot both start an
      // install.
      std::lock_guard lock(plugin().mutex);
      if (rid) {
        auto it = plugin().updates.find(*rid);
        if (it != plugin().updates.end()) update = it->second;
      }
      // An unknown handle skips this and gets the message below, even while an install is running.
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
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked above
    runtime::Runtime::shared().spawn(run_install(inv, *rid, std::move(*update)));
  } catch (...) {
    // If the coroutine never started, its Done object does not exist, so the flag has to be
    // cleared here.
    std::lock_guard lock(plugin().mutex);
    plugin().installing = false;
    inv.reply.err(Json("The update could not start."));
  }
}

void close_update(fw::App&, fw::Invoke& inv, RidArgs args) {
  // A missing or unknown handle is still answered with success, so closing twice does no harm.
  if (args.rid) {
    std::lock_guard lock(plugin().mutex);
    plugin().updates.erase(*args.rid);
  }
  inv.reply.ok(Json());
}

constexpr fw::PluginCommandRow kCommands[] = {
    {"plugin:updater|check", fw::plugin_command<CheckArgs, check>},
    {"plugin:updater|download_and_install", fw::plugin_command<RidArgs, download_and_install>},
    {"plugin:updater|close", fw::plugin_command<RidArgs, close_update>},
};

}  // namespace

// The table is a constant with static lifetime, so the span stays valid.
std::span<const fw::PluginCommandRow> plugin_commands() { return kCommands; }

void register_plugin(PluginConfig config) {
  // Stored before the commands are registered, so none of them can run with an empty
  // configuration.
  plugin().config = std::move(config);
  fw::register_plugin_commands(kCommands);
}

}  // namespace platform::updater
