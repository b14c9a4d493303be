/*
 * Lets code that holds a GraphProvider call the request layer, which works on Links. Each provider
 * overload turns its provider and tuning into a Link with link_for, awaits the Link overload of
 * the same name and passes its result on. The Link borrows the provider's client, permits and
 * token source but owns a copy of the tuning. Folder listing also shares the provider's cell of
 * folder roles between calls.
 */
#include "graph/provider.hpp"

namespace graph {

// Every wrapper builds its Link in a named local before it awaits: g++ 12 mishandles a
// temporary (and the std::function inside it) built within a co_await expression.

const Tuning& default_tuning() {
  // One static object, so the reference used as a default argument still holds while a coroutine
  // is suspended; a temporary could be gone by then.
  static const Tuning tuning;
  return tuning;
}

Link link_for(providers::GraphProvider& provider, Tuning tuning) {
  const oauth::TokenSource& source = provider.token_source;
  // Holds the source by reference and runs at each attempt of send_with_retry, so the Link must
  // not outlive the provider.
  std::function<Task<core::Result<std::string>>()> token = [&source] { return oauth::access_token(source); };
  return Link{&provider.client, &provider.request_permits, std::move(token), std::move(tuning)};
}

Task<core::Result<platform::http::Response>> send_with_retry(providers::GraphProvider& provider,
                                                             platform::http::Request request, const Tuning& tuning) {
  const Link link = link_for(provider, tuning);
  auto response = co_await send_with_retry(link, std::move(request));
  co_return response;
}

Task<core::Result<platform::json::Value>> get_json(providers::GraphProvider& provider, std::string url,
                                                   const Tuning& tuning) {
  const Link link = link_for(provider, tuning);
  auto value = co_await get_json(link, std::move(url));
  co_return value;
}

Task<core::Result<void>> delete_messages(providers::GraphProvider& provider, const std::vector<std::string>& ids,
                                         const Tuning& tuning) {
  const Link link = link_for(provider, tuning);
  auto deleted = co_await delete_messages(link, ids);
  co_return deleted;
}

Task<core::Result<cache::MessagePage>> list_messages(providers::GraphProvider& provider, std::string folder_id,
                                                     std::uint32_t offset, std::uint32_t limit, const Tuning& tuning) {
  const Link link = link_for(provider, tuning);
  auto page = co_await list_messages(link, std::move(folder_id), offset, limit);
  co_return page;
}

Task<std::optional<std::pair<std::string, cache::FolderRole>>> well_known_folder_id(
    providers::GraphProvider& provider, std::string_view name, cache::FolderRole role, const Tuning& tuning) {
  const Link link = link_for(provider, tuning);
  auto found = co_await well_known_folder_id(link, name, role);
  co_return found;
}

Task<RoleMap> folder_roles(const Link& link, providers::WellKnownFolders& cell) {
  if (auto kept = cell.get()) co_return *kept;
  auto permit = co_await cell.lookup_permit();
  // A caller that waited for the permit finds here the map the previous holder kept; without this
  // second look it would repeat the whole round of look-ups.
  if (auto kept = cell.get()) co_return *kept;
  RoleMap map = co_await lookup_roles(link);
  if (!map.empty()) cell.set(map);
  co_return map;
}

Task<RoleMap> folder_roles(providers::GraphProvider& provider, const Tuning& tuning) {
  const Link link = link_for(provider, tuning);
  auto map = co_await folder_roles(link, provider.well_known_folders);
  co_return map;
}

Task<core::Result<std::vector<cache::Folder>>> list_folders(const Link& link, providers::WellKnownFolders& cell) {
  // With no well-known folder found this time, the folders are listed without roles.
  RoleMap roles = co_await folder_roles(link, cell);
  co_return co_await list_folders(link, roles);
}

// Takes the tuning by value, unlike its neighbours: the default is built at the call, and the
// coroutine's own copy lasts until the listing ends.
Task<core::Result<std::vector<cache::Folder>>> list_folders(providers::GraphProvider& provider, Tuning tuning) {
  const Link link = link_for(provider, std::move(tuning));
  co_return co_await list_folders(link, provider.well_known_folders);
}

}  // namespace graph
