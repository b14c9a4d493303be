#pragma once
// The framework's updater plug-in: the commands the interface calls to look for an update and to
// install it.
//   plugin:updater|check {timeout?: ms}  -> null, or {rid, currentVersion, version, date, body}
//   plugin:updater|download_and_install {rid} -> null once installed; meanwhile the calling window
//       gets "updater-download" events {rid, event: "Started", contentLength: n|null},
//       {rid, event: "Progress", chunkLength: n}, {rid, event: "Finished"}
//   plugin:updater|close {rid} -> null; forgets a found update
// After an install the process plug-in's relaunch starts the newly installed program.
#include <filesystem>
#include <span>

#include "platform/framework/plugin_commands.hpp"

#include "platform/updater/updater.hpp"

namespace platform::updater {

struct PluginConfig {
  Config updater;  // `server` is the built-in default
  // A JSON object whose "server" member, when present, replaces the built-in server address.
  std::filesystem::path settings_file;
};

// The plug-in's command table.
std::span<const platform::framework::PluginCommandRow> plugin_commands();

// Registers the commands; call before the application is built.
void register_plugin(PluginConfig config);

// The server address to use: the settings file's "server", or the default.
std::string server_setting(const std::filesystem::path& settings_file, const std::string& fallback);

}  // namespace platform::updater
