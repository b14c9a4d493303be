/*
 * Turns each assistant command into a call on the ai functions and wraps the outcome as a command
 * result. Commands that work with saved settings first resolve the application data folder, and a
 * failed lookup ends them with that error's text before any ai function runs. The key commands and
 * the model list work from their arguments alone. The coroutines take their arguments by value and
 * move them into the awaited call; an error from there is passed on unchanged.
 */
#include "commands/ai_commands.hpp"

#include <filesystem>
#include <utility>

#include "ai/assistant.hpp"
#include "ai/services.hpp"
#include "ai/tools.hpp"

namespace commands {

using platform::json::Value;
using platform::runtime::Task;

Result<Value> get_ai_settings_command(NoArgs) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  // Loading has no error branch here: the folder lookup is the one failure this command reports.
  return ai::settings_value(ai::load_settings(*dir));
}

Result<void> save_ai_settings_command(SaveAiSettingsArgs args) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) return fail(AppError::message(dir.error()));
  auto saved = ai::save_settings(*dir, args.settings);
  if (!saved) return fail(saved.error());
  return {};
}

Result<Value> ai_has_key_command(AiProviderArgs args) { return Value(ai::has_key(args.provider)); }

Result<void> set_ai_key_command(SetAiKeyArgs args) {
  auto stored = ai::set_key(args.provider, args.key);
  if (!stored) return fail(stored.error());
  return {};
}

Result<void> delete_ai_key_command(AiProviderArgs args) {
  ai::delete_key(args.provider);
  return {};
}

Task<Result<Value>> ai_complete_command(AiCompleteArgs args) {
  auto dir = platform::framework::app_data_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  std::filesystem::path data_dir = std::move(*dir);
  ai::Tuning tuning;
  auto answer =
      co_await ai::ai_complete(std::move(data_dir), std::move(args.prompt), std::move(args.system), std::move(tuning));
  if (!answer) co_return fail(answer.error());
  co_return Value(std::move(*answer));
}

Task<Result<Value>> test_ai_command(TestAiArgs args) {
  // The folder is resolved even when the call brings its own settings, so a failed lookup ends the
  // test either way.
  auto dir = platform::framework::app_data_dir();
  if (!dir) co_return fail(AppError::message(dir.error()));
  std::filesystem::path data_dir = std::move(*dir);
  ai::Tuning tuning;
  auto answer = co_await ai::test_ai(std::move(data_dir), std::move(args.settings), std::move(tuning));
  if (!answer) co_return fail(answer.error());
  co_return Value(std::move(*answer));
}

Task<Result<Value>> list_ai_models_command(ListAiModelsArgs args) {
  ai::Tuning tuning;
  auto names =
      co_await ai::list_models(args.provider, std::move(args.base_url), std::move(args.api_key), std::move(tuning));
  if (!names) co_return fail(names.error());
  // Made an array up front, so an empty list of names answers [] and not null. The names are moved
  // out one by one, and the source list is not used again.
  Value out = Value::array();
  for (auto& n : *names) out.push_back(std::move(n));
  co_return out;
}

Task<Result<Value>> detect_ai_tools_command(NoArgs) {
  ai::Tuning tuning;
  auto tools = co_await ai::detect_tools(std::move(tuning));
  co_return ai::detected_value(tools);
}

}  // namespace commands
