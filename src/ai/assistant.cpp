/*
 * Routes a completion to a command-line tool or an HTTP service by the chosen provider. The two
 * commands differ only in where settings and prompt come from, and both end in `complete`. Its
 * check for a missing provider must stay ahead of the dispatch, since `complete_http` dereferences
 * the provider unchecked.
 */
#include "ai/assistant.hpp"

#include "ai/services.hpp"
#include "ai/tools.hpp"

namespace ai {

using core::AppError;
using core::fail;
using core::Result;

Task<Result<std::string>> complete(AiSettings settings, std::string prompt, std::optional<std::string> system,
                                   Tuning tuning) {
  if (!settings.provider) co_return fail(AppError::message("AI is turned off in Settings → AI"));
  switch (*settings.provider) {
    case AiProvider::ClaudeCode:
    case AiProvider::Codex:
    case AiProvider::GeminiCli:
      co_return co_await complete_tool(std::move(settings), std::move(prompt), std::move(system), std::move(tuning));
    // Whatever is not listed above goes over HTTP, so a new command-line tool needs its own case
    // label.
    default:
      co_return co_await complete_http(std::move(settings), std::move(prompt), std::move(system), std::move(tuning));
  }
}

Task<Result<std::string>> ai_complete(std::filesystem::path data_dir, std::string prompt,
                                      std::optional<std::string> system, Tuning tuning) {
  AiSettings settings = load_settings(data_dir);
  co_return co_await complete(std::move(settings), std::move(prompt), std::move(system), std::move(tuning));
}

Task<Result<std::string>> test_ai(std::filesystem::path data_dir, std::optional<AiSettings> settings, Tuning tuning) {
  // Given settings replace the saved ones whole, with no merging of single members.
  AiSettings chosen = settings ? std::move(*settings) : load_settings(data_dir);
  std::string prompt(kTestPrompt);
  std::optional<std::string> none;
  co_return co_await complete(std::move(chosen), std::move(prompt), std::move(none), std::move(tuning));
}

}  // namespace ai
