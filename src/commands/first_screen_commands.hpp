#pragma once
// save_first_screen: the page's copy of the main window's first screen, kept for the next start
// (first_screen/store.hpp).
#include <tuple>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "first_screen/store.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

struct SaveFirstScreenArgs {
  platform::json::Value copy;
  static constexpr auto keys() {
    return std::tuple{arg("copy", &SaveFirstScreenArgs::copy, first_screen::read_first_copy)};
  }
};
// Replaces the stored copy (written whole, then renamed over the old one). A copy made for other
// accounts than the list's now (sent before an account was added or removed) is not kept.
platform::runtime::Task<core::Result<platform::json::Value>> save_first_screen_command(SaveFirstScreenArgs args);

}  // namespace commands
