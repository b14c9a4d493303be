/*
 * Takes a snapshot of the inbox that can be compared with an earlier one by ==. The folder's
 * counts are fetched first, then the id of its newest message, and either request failing gives
 * its error instead of a partial snapshot. Missing or mistyped members are no error; they leave
 * their defaults.
 */
#include "graph/inbox.hpp"

namespace graph {

// 7 gives 7, while -1, 2.5, the text "7" and an absent member give 0. The cast keeps the low 32
// bits, so 4294967297 gives 1.
std::uint32_t count_member(const platform::json::Value& object, std::string_view name) {
  if (!object.is_object()) return 0;
  auto it = object.find(name);
  if (it == object.end()) return 0;
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  return 0;
}

Task<core::Result<InboxState>> inbox_state(const Link& link) {
  std::string folder_url = url(link, "/me/mailFolders/inbox?$select=id,totalItemCount,unreadItemCount");
  auto folder = co_await get_json(link, std::move(folder_url));
  if (!folder) co_return core::fail(std::move(folder.error()));
  std::string newest_url =
      url(link, "/me/mailFolders/inbox/messages?$top=1&$select=id&$orderby=receivedDateTime%20desc");
  auto newest = co_await get_json(link, std::move(newest_url));
  if (!newest) co_return core::fail(std::move(newest.error()));

  InboxState s;
  if (folder->is_object()) {
    auto id = folder->find("id");
    if (id != folder->end() && id->is_string()) s.id = id->get<std::string>();
  }
  s.total = count_member(*folder, "totalItemCount");
  s.unread = count_member(*folder, "unreadItemCount");
  if (newest->is_object()) {
    auto value = newest->find("value");
    // An empty inbox answers with an empty array; `newest` then stays unset.
    if (value != newest->end() && value->is_array() && !value->empty()) {
      const auto& first = (*value)[0];
      if (first.is_object()) {
        auto id = first.find("id");
        if (id != first.end() && id->is_string()) s.newest = id->get<std::string>();
      }
    }
  }
  co_return s;
}

}  // namespace graph
