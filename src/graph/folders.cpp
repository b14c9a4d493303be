/*
 * Finds the roles of well-known folders and flattens the account's folder tree into a list of
 * cache records. lookup_roles runs first and yields a map from folder id to role; the caller
 * passes it to list_folders, which matches each folder against it by id. The listing is driven by
 * a stack of page URLs: a fetched page adds its folders to the result and pushes its next page and
 * its folders' child collections. A failed role look-up merely leaves a role out, whereas a failed
 * listing page discards the whole list.
 */
#include "graph/folders.hpp"

#include <set>

#include "graph/join.hpp"

namespace graph {

namespace json = platform::json;
using cache::FolderRole;

// The slots in `s` follow the order of `members`. Id and name must be readable texts; the three
// counts fall back to 0.
json::Read<GraphFolder> GraphFolder::deserialize(const json::Value& v) {
  static constexpr std::array<std::string_view, 5> members{"id", "displayName", "unreadItemCount", "totalItemCount",
                                                           "childFolderCount"};
  if (!v.is_object() && !v.is_array()) return std::unexpected(json::invalid_type(v, "struct GraphFolder"));
  auto slots = json::read_record(v, "struct GraphFolder", members, 2);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  GraphFolder f;
  auto id = json::required_field(s[0], "id", json::read_string);
  if (!id) return std::unexpected(id.error());
  f.id = std::move(*id);
  auto name = json::required_field(s[1], "displayName", json::read_string);
  if (!name) return std::unexpected(name.error());
  f.display_name = std::move(*name);
  // Must stay in the order of members 2 to 4, because slot 2 + i is written through counts[i]: i =
  // 1 takes totalItemCount into total_item_count.
  std::uint32_t* counts[] = {&f.unread_item_count, &f.total_item_count, &f.child_folder_count};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = json::defaulted_field(s[2 + i], json::read_u32, std::uint32_t{0});
    if (!n) return std::unexpected(n.error());
    *counts[i] = *n;
  }
  return f;
}

json::Read<std::vector<GraphFolder>> read_folders(const Page& page) {
  std::vector<GraphFolder> out;
  out.reserve(page.value.size());
  for (const auto& e : page.value) {
    auto f = GraphFolder::deserialize(e);
    if (!f) return std::unexpected(f.error());
    out.push_back(std::move(*f));
  }
  return out;
}

// The task starts running after this call has returned, so the text behind `name` must live until
// then; the rows of WELL_KNOWN_FOLDERS do, being static.
Task<std::optional<std::pair<std::string, FolderRole>>> well_known_folder_id(const Link& link, std::string_view name,
                                                                             FolderRole role) {
  // The six names need no escaping; they are inserted as they are.
  auto answer = co_await get_json(link, url(link, "/me/mailFolders/" + std::string(name) + "?$select=id"));
  if (!answer || !answer->is_object()) co_return std::nullopt;
  auto id = answer->find("id");
  if (id == answer->end() || !id->is_string()) co_return std::nullopt;
  co_return std::pair{id->get<std::string>(), role};
}

Task<RoleMap> lookup_roles(const Link& link) {
  std::vector<Task<std::optional<std::pair<std::string, FolderRole>>>> lookups;
  lookups.reserve(std::size(WELL_KNOWN_FOLDERS));
  // This creates the tasks without starting them; join_all starts them together and keeps their
  // order.
  for (const auto& w : WELL_KNOWN_FOLDERS) lookups.push_back(well_known_folder_id(link, w.name, w.role));
  // The empty optional is the fallback for a look-up that throws, so it counts as not found.
  auto found = co_await detail::join_all(std::move(lookups), std::optional<std::pair<std::string, FolderRole>>{});
  RoleMap map;
  // In table order, so a later row's role wins when two names share an id.
  for (auto& f : found)
    if (f) map[f->first] = f->second;
  co_return map;
}

Task<core::Result<std::vector<cache::Folder>>> list_folders(const Link& link, const RoleMap& roles) {
  struct Walk {
    std::string url;
    std::uint32_t depth;
  };
  std::vector<Walk> stack{{url(link, "/me/mailFolders?$top=250"), 0}};
  std::vector<cache::Folder> out;
  // A next link that leads back to a page already read would walk in a circle for ever.
  std::set<std::string> seen;
  while (!stack.empty()) {
    Walk item = std::move(stack.back());
    stack.pop_back();
    // The URL is copied into `seen` here, before get_json takes it by move.
    if (!seen.insert(item.url).second) continue;
    auto answer = co_await get_json(link, std::move(item.url));
    if (!answer) co_return core::fail(std::move(answer.error()));
    auto page = Page::deserialize(*answer);
    if (!page) co_return core::fail(core::AppError::json(page.error()));
    auto folders = read_folders(*page);
    if (!folders) co_return core::fail(core::AppError::json(folders.error()));
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): checked in the same line
    if (page->next_link) stack.push_back({*page->next_link, item.depth});
    for (auto& f : *folders) {
      // With a limit of 3, a folder at depth 2 still pushes its children, at depth 3, and those
      // push none. The next link was pushed before these, so it is popped after all the subtrees
      // of this page.
      if (f.child_folder_count != 0 && item.depth < MAX_FOLDER_DEPTH)
        stack.push_back(
            {url(link, "/me/mailFolders/" + encode_segment(f.id) + "/childFolders?$top=250"), item.depth + 1});
      cache::Folder folder;
      auto role = roles.find(f.id);
      if (role != roles.end()) folder.role = role->second;
      // The id is moved out last, as the child URL and the role look-up above both read it.
      folder.id = std::move(f.id);
      folder.name = std::move(f.display_name);
      folder.unread = f.unread_item_count;
      folder.total = f.total_item_count;
      folder.depth = item.depth;
      folder.selectable = true;
      out.push_back(std::move(folder));
    }
  }
  co_return out;
}

}  // namespace graph
