#pragma once
// play_sound: a named sound of the desktop's sound theme.
#include <string>
#include <string_view>
#include <tuple>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace commands {

// A sound name the interface may send: 1 to 32 ASCII letters and digits.
bool valid_sound_name(std::string_view name);
// Plays the theme sound the interface's name stands for; an unknown name plays nothing.
void play_named_sound(const std::string& name);

struct PlaySoundArgs {
  std::string name;
  static constexpr auto keys() { return std::tuple{arg("name", &PlaySoundArgs::name)}; }
};
// Any other name is ignored quietly: a missing sound is no error to the user.
Result<void> play_sound_command(PlaySoundArgs args);

}  // namespace commands
