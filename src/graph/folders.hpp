#pragma once
// Microsoft Graph mail folders: the folder record of a collection answer, and the well-known
// folders by which six of an account's folders get their role.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache/records.hpp"
#include "graph/listing.hpp"

namespace graph {

// One element of a mail-folder collection.
struct GraphFolder {
  std::string id;
  std::string display_name;              // displayName
  std::uint32_t unread_item_count = 0;   // unreadItemCount, 0 when absent
  std::uint32_t total_item_count = 0;    // totalItemCount
  std::uint32_t child_folder_count = 0;  // childFolderCount

  static platform::json::Read<GraphFolder> deserialize(const platform::json::Value& v);
  bool operator==(const GraphFolder&) const = default;
};

// Every element of a page as a GraphFolder; one bad element fails the page.
platform::json::Read<std::vector<GraphFolder>> read_folders(const Page& page);

struct WellKnownFolder {
  std::string_view name;
  cache::FolderRole role;
};
inline constexpr std::array<WellKnownFolder, 6> WELL_KNOWN_FOLDERS{{
    {"inbox", cache::FolderRole::Inbox},
    {"sentitems", cache::FolderRole::Sent},
    {"drafts", cache::FolderRole::Drafts},
    {"deleteditems", cache::FolderRole::Trash},
    {"junkemail", cache::FolderRole::Junk},
    {"archive", cache::FolderRole::Archive},
}};

// Folder id to role.
using RoleMap = std::map<std::string, cache::FolderRole>;

// The id behind one well-known name, paired with `role`; none on any failure (not reported).
Task<std::optional<std::pair<std::string, cache::FolderRole>>> well_known_folder_id(const Link& link,
                                                                                    std::string_view name,
                                                                                    cache::FolderRole role);

// The six look-ups at once; the map of the ids found (a later row's role wins on a shared id).
Task<RoleMap> lookup_roles(const Link& link);

// Folders nest at most this deep; the children of a folder at this depth are not fetched.
inline constexpr std::uint32_t MAX_FOLDER_DEPTH = 3;

// The account's folder tree, 250 folders a page, walked depth first with a stack: a page's
// folders in page order, then the subtrees of its folders (a later folder's first), then the
// page's next page. Roles from `roles`. One failed or unreadable page fails the whole list.
Task<core::Result<std::vector<cache::Folder>>> list_folders(const Link& link, const RoleMap& roles);

}  // namespace graph
