#pragma once
// The user's signatures and their settings, kept whole in signatures.json in the application data
// folder. The interface edits them; the core only stores them. Reading always yields usable
// settings (the defaults when the file is missing or damaged); saving replaces the file through a
// temporary file and a rename, so a failed save never damages the old file.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace commands {

using core::Result;

struct Signature {
  std::string id;
  std::string name;
  std::string html;

  void serialize(platform::json::Writer& w) const;
  static platform::json::Read<Signature> deserialize(const platform::json::Value& v);
  bool operator==(const Signature&) const = default;
};

struct SignatureSettings {
  std::vector<Signature> signatures;                    // the user's order
  std::map<std::string, std::string> account_defaults;  // accountDefaults: account id -> signature id
  bool place_above_quote = true;                        // placeAboveQuote
  bool match_font = false;                              // matchFont

  // Compact or pretty, as the writer is set up.
  void serialize(platform::json::Writer& w) const;
  // Object or array form; absent members take the defaults above.
  static platform::json::Read<SignatureSettings> deserialize(const platform::json::Value& v);
  bool operator==(const SignatureSettings&) const = default;
};

namespace signatures {
// signatures.json in the data folder.
std::filesystem::path path(const std::filesystem::path& data_dir);
// The file's bytes for `settings`: pretty JSON, two spaces per level, no final line break.
std::string pretty(const SignatureSettings& settings);
}  // namespace signatures

// The stored settings, or the defaults when the file is missing, unreadable or damaged (the damaged
// file is left in place). Never fails for file reasons.
SignatureSettings load_signatures(const std::filesystem::path& data_dir);

// `get_signatures`: the stored settings as JSON.
Result<platform::json::Value> get_signatures(const std::filesystem::path& data_dir);

// `save_signatures`: replaces signatures.json whole; answers null. Fails with AppError::Io when the
// folder cannot be made, the temporary file cannot be written or the rename fails.
Result<platform::json::Value> save_signatures(const std::filesystem::path& data_dir, const SignatureSettings& settings);

// The commands: the settings of the application's data folder.
Result<platform::json::Value> get_signatures_command(NoArgs);

struct SaveSignaturesArgs {
  SignatureSettings settings;
  static constexpr auto keys() {
    return std::tuple{arg("settings", &SaveSignaturesArgs::settings, SignatureSettings::deserialize)};
  }
};
Result<platform::json::Value> save_signatures_command(SaveSignaturesArgs args);

}  // namespace commands
