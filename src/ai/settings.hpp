#pragma once
// The AI assistant's settings (ai.json in the data folder) and its API keys (one keychain entry per
// provider, "ai:<provider>"). Nothing is cached: every reader goes to the file and the keychain
// afresh, so a change in the settings takes effect with the next request.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace ai {

enum class AiProvider { Anthropic, OpenAi, Gemini, OpenAiCompatible, Ollama, ClaudeCode, Codex, GeminiCli };

inline constexpr std::array<std::string_view, 8> kProviderNames{
    "anthropic", "openai", "gemini", "openai-compatible", "ollama", "claude-code", "codex", "gemini-cli"};

std::string_view provider_name(AiProvider provider);
// A provider written as its name, or as an object whose one member is the name with a null value.
platform::json::Read<AiProvider> read_provider(const platform::json::Value& v);

struct AiSettings {
  std::optional<AiProvider> provider;  // none: AI is off
  std::string model;                   // empty: none chosen (a tool's own default)
  std::string base_url;                // empty: the provider's default server
  bool operator==(const AiSettings&) const = default;
};

// An object (members may be missing, unknown ones skipped) or an array of up to three values.
platform::json::Read<AiSettings> read_settings(const platform::json::Value& v);
// {"provider": <name or null>, "model": ..., "baseUrl": ...}
platform::json::Value settings_value(const AiSettings& settings);
// The file form: two-space indentation, members always written.
std::string settings_file_text(const AiSettings& settings);

std::filesystem::path settings_path(const std::filesystem::path& data_dir);
// A missing, unreadable or malformed ai.json gives the defaults (AI off).
AiSettings load_settings(const std::filesystem::path& data_dir);
// Writes ai.json.tmp beside ai.json and renames it over, so a reader sees the old or the new
// settings, never a half-written file. Failures are AppError::Io.
core::Result<void> save_settings(const std::filesystem::path& data_dir, const AiSettings& settings);

// "ai:<provider name>".
std::string key_name(AiProvider provider);
// The stored key, or none when there is none or the keychain cannot be read.
std::optional<std::string> stored_key(AiProvider provider);
// Whether a key is stored; any keychain failure answers false.
bool has_key(AiProvider provider);
// Trims Unicode white space at both ends; an empty key fails with "Enter an API key" and leaves
// any stored key alone; a keychain refusal is AppError::Keychain.
core::Result<void> set_key(AiProvider provider, std::string_view key);
// Removes the key; every failure (no key stored included) is ignored.
void delete_key(AiProvider provider);

// Removes Unicode White_Space from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace ai
