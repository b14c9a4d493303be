#pragma once
// The sound and icon commands: play_sound plays one of the desktop's sound events by name, and
// file_icon answers the desktop's icon for a file extension.
#include <string>
#include <string_view>

#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

bool valid_sound_name(std::string_view name);
void play_named_sound(const std::string& name);

// play_sound: a name that is not a valid sound name plays nothing.
void play_sound(const std::string& name);

// file_icon: the icon from the application's icon cache; null when there is no cache.
platform::runtime::Task<platform::json::Value> file_icon(std::string extension);

}  // namespace commands
