#pragma once
// The AI commands: one completion with the saved settings (`ai_complete`), a fixed test prompt
// with settings the AI tab supplies (`test_ai`), both through `complete`, which hands the request
// to the HTTP model services or to the command-line tools.
#include <filesystem>
#include <optional>
#include <string>

#include "ai/settings.hpp"
#include "ai/tuning.hpp"
#include "core/error.hpp"
#include "platform/runtime/runtime.hpp"

namespace ai {

using platform::runtime::Task;

// The answer text of one completion, or why there is none ("AI is turned off in Settings → AI"
// when no provider is chosen).
Task<core::Result<std::string>> complete(AiSettings settings, std::string prompt, std::optional<std::string> system,
                                         Tuning tuning = {});

// `ai_complete`: a completion with the settings saved in the data folder.
Task<core::Result<std::string>> ai_complete(std::filesystem::path data_dir, std::string prompt,
                                            std::optional<std::string> system, Tuning tuning = {});

inline constexpr std::string_view kTestPrompt = "Reply with exactly the word: ready";

// `test_ai`: the test prompt with the given settings, or the saved ones when none are given.
Task<core::Result<std::string>> test_ai(std::filesystem::path data_dir, std::optional<AiSettings> settings,
                                        Tuning tuning = {});

}  // namespace ai
