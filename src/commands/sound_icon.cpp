/*
 * Gates sound playback behind a name check, and answers icon requests in a coroutine that takes
 * the application's shared icon cache and awaits the lookup.
 */
#include "commands/sound_icon.hpp"

#include <algorithm>
#include <utility>

#include "icons/icons.hpp"
#include "platform/framework/framework.hpp"
#include "platform/framework/native.hpp"

namespace commands {

namespace fw = platform::framework;
using platform::json::Value;

namespace {
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
}  // namespace

bool valid_sound_name(std::string_view name) {
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), ascii_alnum);
}

void play_named_sound(const std::string& name) {
  if (auto event = fw::sound_event_id(name)) fw::play_sound_event(*event);
}

void play_sound(const std::string& name) {
  if (valid_sound_name(name)) play_named_sound(name);
}

platform::runtime::Task<Value> file_icon(std::string extension) {
  auto cache = fw::App::get().state<icons::IconCache>();
  if (!cache) co_return Value(nullptr);
  // Both arguments are moved because nothing here uses them again. The extension is taken by
  // value, so it does not depend on the caller's string.
  Value answer = co_await icons::file_icon(std::move(cache), std::move(extension));
  co_return answer;
}

}  // namespace commands
