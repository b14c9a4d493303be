/*
 * Looks up pictures through shared state and answers null where there is none, keeping that apart
 * from a failed logo lookup, which is passed on as an error.
 */
#include "commands/icon_commands.hpp"

#include <utility>

#include "icons/icons.hpp"
#include "logos/logos.hpp"

namespace commands {

using platform::json::Value;
using platform::runtime::Task;

Task<Result<Value>> file_icon_command(FileIconArgs args) {
  auto cache = shared_state<icons::IconCache>();
  if (!cache) co_return Value(nullptr);
  std::string ext = std::move(args.extension);
  Value answer = co_await icons::file_icon(std::move(cache), std::move(ext));
  co_return answer;
}

Task<Result<Value>> sender_logo_command(SenderLogoArgs args) {
  auto logos = shared_state<logos::Logos>();
  auto found = co_await logos->sender_logo(std::move(args.domain));
  if (!found) co_return fail(found.error());
  // Two layers: the lookup succeeded, yet the optional inside may still be empty.
  std::optional<std::string>& logo = *found;
  if (!logo) co_return Value(nullptr);
  co_return Value(std::move(*logo));
}

}  // namespace commands
