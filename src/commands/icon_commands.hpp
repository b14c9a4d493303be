#pragma once
// The pictures the interface shows beside names: a file type's icon and a sender's logo.
#include <string>
#include <tuple>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

struct FileIconArgs {
  std::string extension;
  static constexpr auto keys() { return std::tuple{arg("extension", &FileIconArgs::extension)}; }
};
// A data: URL, or null when the theme has no icon.
platform::runtime::Task<Result<platform::json::Value>> file_icon_command(FileIconArgs args);

struct SenderLogoArgs {
  std::string domain;
  static constexpr auto keys() { return std::tuple{arg("domain", &SenderLogoArgs::domain)}; }
};
// A data: URL, or null for no logo. The interface treats every error as no logo; network failures
// are answered as null.
platform::runtime::Task<Result<platform::json::Value>> sender_logo_command(SenderLogoArgs args);

}  // namespace commands
