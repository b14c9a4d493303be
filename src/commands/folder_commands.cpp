#include "commands/folder_commands.hpp"

#include <algorithm>
#include <array>

#include "core/app_state.hpp"
#include "providers/provider.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::Result;
using core::fail;
using services::provider_for_account;

namespace {

// The characters Unicode counts as white space, in UTF-8.
constexpr std::array<std::string_view, 25> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};

std::size_t leading_space(std::string_view text) {
  for (auto w : kWhiteSpace)
    if (text.starts_with(w)) return w.size();
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (auto w : kWhiteSpace)
    if (text.ends_with(w)) return w.size();
  return 0;
}

}  // namespace

std::string_view trim_folder_name(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

boost::asio::awaitable<Result<cache::MessagePage>> search_messages(AppState& state, recent::RecentAddresses& recent,
                                                                   std::string account_id, std::string folder_id,
                                                                   std::string query) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto page = co_await (*provider)->search_messages(folder_id, std::move(query));
  if (!page) co_return fail(std::move(page.error()));
  co_await recent::record_for_account(state, recent, account_id, page->messages);
  co_return page;
}

boost::asio::awaitable<Result<void>> empty_folder(AppState& state, std::string account_id, std::string folder_id) {
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto done = co_await (*provider)->empty_folder(std::move(folder_id));
  co_return done;
}

boost::asio::awaitable<Result<cache::Folder>> create_folder(AppState& state, std::string account_id,
                                                            std::string name, std::optional<std::string> parent_id) {
  std::string trimmed(trim_folder_name(name));
  if (trimmed.empty()) co_return fail(AppError::message(std::string(kEnterFolderName)));
  // Modified UTF-7 carries any character, but servers echo the decoded name in their answers:
  // a line break there would end the answer midway and leave the session reading garbage.
  if (std::any_of(trimmed.begin(), trimmed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    co_return fail(AppError::message(std::string(kControlInFolderName)));
  auto provider = co_await provider_for_account(state, account_id);
  if (!provider) co_return fail(std::move(provider.error()));
  auto made = co_await (*provider)->create_folder(std::move(trimmed), std::move(parent_id));
  co_return made;
}

platform::runtime::Task<Result<std::string>> search_messages_command(SearchMessagesArgs args) {
  auto app = shared_state<AppState>();
  auto recent = shared_state<recent::RecentAddresses>();
  auto page = co_await search_messages(*app, *recent, std::move(args.account_id), std::move(args.folder_id),
                                       std::move(args.query));
  if (!page) co_return fail(std::move(page.error()));
  co_return platform::json::to_compact(*page);
}

platform::runtime::Task<Result<void>> empty_folder_command(EmptyFolderArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await empty_folder(*app, std::move(args.account_id), std::move(args.folder_id));
}

platform::runtime::Task<Result<std::string>> create_folder_command(CreateFolderArgs args) {
  auto app = shared_state<AppState>();
  auto folder = co_await create_folder(*app, std::move(args.account_id), std::move(args.name),
                                       std::move(args.parent_id));
  if (!folder) co_return fail(std::move(folder.error()));
  co_return platform::json::to_compact(*folder);
}

}  // namespace commands
