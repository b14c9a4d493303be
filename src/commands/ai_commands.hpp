/*
 * Pairs the commands that take input with a struct that describes it. The struct's keys() ties a
 * JSON member name to a field, adding a reader function where the field has one of the ai types,
 * and the command receives the filled struct by value. Callers depend on the quoted names, not on
 * the field names.
 */
#pragma once
// The assistant's commands: its settings and keys (answered at once; the keychain calls are
// short), and completions, model lists and tool detection (tasks: they wait on servers and
// programs).
#include <optional>
#include <string>
#include <tuple>

#include "ai/settings.hpp"
#include "commands/command_args.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"
#include "platform/runtime/runtime.hpp"

namespace commands {

Result<platform::json::Value> get_ai_settings_command(NoArgs);

struct SaveAiSettingsArgs {
  ai::AiSettings settings;
  static constexpr auto keys() { return std::tuple{arg("settings", &SaveAiSettingsArgs::settings, ai::read_settings)}; }
};
Result<void> save_ai_settings_command(SaveAiSettingsArgs args);

// ai_has_key and delete_ai_key.
struct AiProviderArgs {
  // The braces give the field a definite value before the reader has set it; without them an enum
  // or number here would start out indeterminate.
  ai::AiProvider provider{};
  static constexpr auto keys() { return std::tuple{arg("provider", &AiProviderArgs::provider, ai::read_provider)}; }
};
Result<platform::json::Value> ai_has_key_command(AiProviderArgs args);
Result<void> delete_ai_key_command(AiProviderArgs args);

struct SetAiKeyArgs {
  ai::AiProvider provider{};
  std::string key;
  static constexpr auto keys() {
    return std::tuple{arg("provider", &SetAiKeyArgs::provider, ai::read_provider), arg("key", &SetAiKeyArgs::key)};
  }
};
Result<void> set_ai_key_command(SetAiKeyArgs args);

struct AiCompleteArgs {
  std::string prompt;
  // Stays optional all the way into ai::ai_complete, so a call without a system text can be told
  // apart from one with an empty text.
  std::optional<std::string> system;
  static constexpr auto keys() {
    return std::tuple{arg("prompt", &AiCompleteArgs::prompt), arg("system", &AiCompleteArgs::system)};
  }
};
platform::runtime::Task<Result<platform::json::Value>> ai_complete_command(AiCompleteArgs args);

// No settings: the saved ones.
struct TestAiArgs {
  std::optional<ai::AiSettings> settings;
  // The same reader serves the required settings of SaveAiSettingsArgs and the optional ones here,
  // so both commands accept one JSON shape.
  static constexpr auto keys() { return std::tuple{arg("settings", &TestAiArgs::settings, ai::read_settings)}; }
};
platform::runtime::Task<Result<platform::json::Value>> test_ai_command(TestAiArgs args);

struct ListAiModelsArgs {
  ai::AiProvider provider{};
  std::string base_url;
  std::optional<std::string> api_key;
  static constexpr auto keys() {
    // The JSON names are camel case while the fields are not: "baseUrl" fills base_url and
    // "apiKey" fills api_key.
    return std::tuple{arg("provider", &ListAiModelsArgs::provider, ai::read_provider),
                      arg("baseUrl", &ListAiModelsArgs::base_url), arg("apiKey", &ListAiModelsArgs::api_key)};
  }
};
platform::runtime::Task<Result<platform::json::Value>> list_ai_models_command(ListAiModelsArgs args);

platform::runtime::Task<Result<platform::json::Value>> detect_ai_tools_command(NoArgs);

}  // namespace commands
