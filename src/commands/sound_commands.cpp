/*
 * Checks a requested name, looks up the desktop's sound event for it and plays that event if there
 * is one; the command answers success whether or not anything sounded.
 */
#include "commands/sound_commands.hpp"

#include <algorithm>

#include "platform/framework/native.hpp"

namespace commands {

namespace fw = platform::framework;

bool valid_sound_name(std::string_view name) {
  auto ascii_alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  return !name.empty() && name.size() <= 32 && std::all_of(name.begin(), name.end(), ascii_alnum);
}

void play_named_sound(const std::string& name) {
  if (auto event = fw::sound_event_id(name)) fw::play_sound_event(*event);
}

Result<void> play_sound_command(PlaySoundArgs args) {
  if (valid_sound_name(args.name)) play_named_sound(args.name);
  return {};
}

}  // namespace commands
