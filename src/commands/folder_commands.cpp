#include "commands/folder_commands.hpp"

#include <array>
#include <utility>

#include "core/app_state.hpp"
#include "providers/provider.hpp"
#include "recent/recent.hpp"
#include "services/cache.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::fail;
using core::Result;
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

// The code point that starts `text` and its length in bytes. A byte that starts no valid sequence
// reads as U+FFFD, which is none of the characters looked for.
std::pair<char32_t, std::size_t> next_code_point(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = lead < 0x80             ? 1
                       : (lead & 0xE0) == 0xC0 ? 2
                       : (lead & 0xF0) == 0xE0 ? 3
                       : (lead & 0xF8) == 0xF0 ? 4
                                               : 0;
  if (length == 1) return {lead, 1};
  if (length == 0 || length > text.size()) return {0xFFFD, 1};
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  return {cp, length};
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// Characters that show nothing yet change how a name reads or compares: the bidirectional marks,
// embeddings, overrides and isolates, and the zero-width spaces and joiners. Two folders whose
// names differ only by them look the same in every list.
bool is_invisible(char32_t cp) {
  return cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || cp == 0x2060 ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

}  // namespace

std::optional<std::string_view> folder_name_refusal(std::string_view name) {
  while (!name.empty()) {
    auto [cp, length] = next_code_point(name);
    if (is_control(cp)) return kControlInFolderName;
    if (is_invisible(cp)) return kInvisibleInFolderName;
    name.remove_prefix(length);
  }
  return std::nullopt;
}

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

boost::asio::awaitable<Result<cache::Folder>> create_folder(AppState& state, std::string account_id, std::string name,
                                                            std::optional<std::string> parent_id) {
  std::string trimmed(trim_folder_name(name));
  if (trimmed.empty()) co_return fail(AppError::message(std::string(kEnterFolderName)));
  // Modified UTF-7 carries any character, but servers echo the decoded name in their answers:
  // a line break there would end the answer midway and leave the session reading garbage.
  if (auto refused = folder_name_refusal(trimmed)) co_return fail(AppError::message(std::string(*refused)));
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
  auto folder =
      co_await create_folder(*app, std::move(args.account_id), std::move(args.name), std::move(args.parent_id));
  if (!folder) co_return fail(std::move(folder.error()));
  co_return platform::json::to_compact(*folder);
}

}  // namespace commands
