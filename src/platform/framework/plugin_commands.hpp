#pragma once
// The framework's command tables. Each plug-in lists its commands ("plugin:<plugin>|<command>"),
// each row naming the command, the record of arguments it reads and the function that does it.
//
// Plug-in arguments are read leniently, as the pages have always sent them: a key that is absent,
// null or of another type reads as its member's empty value ("", false, null, or what the key's own
// reader says), and the function decides what that means.
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "platform/framework/framework.hpp"

namespace platform::framework {

struct PluginCommandRow {
  std::string_view name;
  void (*run)(App& app, Invoke& call);
};

// The framework's own table: events between windows, the calling window, message dialogs,
// notifications, opening links and files, relaunching. The application registers it when it is
// built.
std::span<const PluginCommandRow> builtin_plugin_commands();

// Registers a table's commands; call before the application is built.
void register_plugin_commands(std::span<const PluginCommandRow> table);

// The value of an argument; none when it is absent or null.
const Json* plugin_arg(const Invoke& call, std::string_view key);

template <typename T>
using LooseReader = T (*)(const Json* value);  // value: none when absent or null

std::string loose_text(const Json* value);  // a string's text, else ""
bool loose_bool(const Json* value);         // a boolean's value, else false
Json loose_value(const Json* value);        // the value, else null

template <typename Record, typename Member>
struct PluginKey {
  std::string_view key;
  Member Record::*member;
  LooseReader<Member> read;
};

template <typename Record>
constexpr PluginKey<Record, std::string> plugin_key(std::string_view key, std::string Record::*member) {
  return {key, member, loose_text};
}
template <typename Record>
constexpr PluginKey<Record, bool> plugin_key(std::string_view key, bool Record::*member) {
  return {key, member, loose_bool};
}
template <typename Record>
constexpr PluginKey<Record, Json> plugin_key(std::string_view key, Json Record::*member) {
  return {key, member, loose_value};
}
template <typename Record, typename Member>
constexpr PluginKey<Record, Member> plugin_key(std::string_view key, Member Record::*member, LooseReader<Member> read) {
  return {key, member, read};
}

// The record of a command that reads no argument.
struct NoPluginArgs {
  static constexpr auto keys() { return std::tuple{}; }
};

template <typename Record>
Record read_plugin_args(const Invoke& call) {
  Record record{};
  std::apply([&](const auto&... keys) { ((record.*(keys.member) = keys.read(plugin_arg(call, keys.key))), ...); },
             Record::keys());
  return record;
}

// A row's runner: reads the record, then calls the function, which answers through the call.
template <typename Record, void (*Body)(App&, Invoke&, Record)>
void plugin_command(App& app, Invoke& call) {
  Body(app, call, read_plugin_args<Record>(call));
}

}  // namespace platform::framework
