#include "commands/server_changes.hpp"

#include "graph/changes.hpp"
#include "graph/provider.hpp"
#include "imap/flags.hpp"
#include "imap/move.hpp"

namespace commands {

using core::AppState;
using core::Result;
using core::fail;
using providers::provider_for_account;

using Task = boost::asio::awaitable<Result<void>>;

namespace {

// Moves messages between two folders of the provider's account (also the trash step of
// delete_messages). Over IMAP on slot A under the retry-once rule, over Graph one request each.
Task move_on_server(providers::Provider& provider, const std::string& folder_id, const std::vector<std::string>& ids,
                    const std::string& dest_folder_id, graph::Tuning tuning) {
  if (ids.empty()) co_return Result<void>{};
  if (auto* imap = provider.imap()) {
    auto op = [&folder_id, &ids, &dest_folder_id](platform::imap::Session& s) {
      return imap::move_messages(s, folder_id, ids, dest_folder_id);
    };
    auto moved = co_await imap::with_session(*imap, imap->slot_a, op);
    co_return moved;
  }
  auto link = graph::link_for(*provider.graph(), std::move(tuning));
  auto moved = co_await graph::move_messages(link, ids, dest_folder_id);
  co_return moved;
}

}  // namespace

Task set_read(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
              bool read, graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) {
    const std::string operation = read ? "+FLAGS.SILENT (\\Seen)" : "-FLAGS.SILENT (\\Seen)";
    auto stored = co_await imap::set_flags(*imap, folder_id, ids, operation);
    co_return stored;
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  auto changed = co_await graph::set_read(link, ids, read);
  co_return changed;
}

Task set_flag(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
              std::optional<std::uint8_t> color, graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (auto* imap = (*provider)->imap()) {
    std::optional<int> index;
    if (color) index = *color;
    auto stored = co_await imap::set_flag_color(*imap, folder_id, ids, index);
    co_return stored;
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  auto changed = co_await graph::set_flags(link, ids, color);
  co_return changed;
}

Task move_messages(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
                   std::string dest_folder_id, graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto moved = co_await move_on_server(**provider, folder_id, ids, dest_folder_id, std::move(tuning));
  co_return moved;
}

Task delete_messages(AppState& state, std::string account_id, std::string folder_id, std::vector<std::string> ids,
                     std::optional<std::string> trash_folder_id, graph::Tuning tuning) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  if (trash_folder_id && *trash_folder_id != folder_id) {
    auto moved = co_await move_on_server(**provider, folder_id, ids, *trash_folder_id, std::move(tuning));
    co_return moved;
  }
  if (ids.empty()) co_return Result<void>{};
  if (auto* imap = (*provider)->imap()) {
    auto deleted = co_await imap::delete_messages(*imap, folder_id, ids);
    co_return deleted;
  }
  auto link = graph::link_for(*(*provider)->graph(), std::move(tuning));
  auto deleted = co_await graph::delete_messages(link, ids);
  co_return deleted;
}

platform::json::Read<std::uint8_t> read_flag_color(const platform::json::Value& v) {
  auto color = cache::FlagColor::deserialize_variant(v);
  if (!color) return std::unexpected(std::move(color.error()));
  return color->index();
}

// The tuning is a named local in each: g++ 12 frees a defaulted argument built inside the
// co_await twice.

platform::runtime::Task<Result<void>> set_read_command(SetReadArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await set_read(*app, std::move(args.account_id), std::move(args.folder_id),
                              std::move(args.message_ids), args.read, std::move(tuning));
}

platform::runtime::Task<Result<void>> set_flag_command(SetFlagArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await set_flag(*app, std::move(args.account_id), std::move(args.folder_id),
                              std::move(args.message_ids), args.color, std::move(tuning));
}

platform::runtime::Task<Result<void>> move_messages_command(MoveMessagesArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await move_messages(*app, std::move(args.account_id), std::move(args.folder_id),
                                   std::move(args.message_ids), std::move(args.dest_folder_id), std::move(tuning));
}

platform::runtime::Task<Result<void>> delete_messages_command(DeleteMessagesArgs args) {
  auto app = shared_state<AppState>();
  graph::Tuning tuning;
  co_return co_await delete_messages(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_ids), std::move(args.trash_folder_id), std::move(tuning));
}

}  // namespace commands
