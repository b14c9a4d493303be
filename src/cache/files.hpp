#pragma once
// The per-account mail cache: one JSON file per cache key under <root>/<account id>/, named by the
// first 12 bytes of the SHA-256 digest of the key (24 lowercase hex digits) plus ".json".
//
// Every failure here is silent: a cache that cannot be read is none, a write that fails is dropped.
// A file changes only by renaming a finished temporary file over it, and every writer uses its own
// temporary name, so a reader sees one whole file or the other, never a mix. The cache holds private
// mail: folders made here are 0700 and files 0600. An account id must be one plain path segment (not
// empty, ".", "..", and without "/" or NUL); any other id never reaches the file system.
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"

namespace cache {

inline constexpr std::string_view folders_key = "folders";
inline constexpr std::string_view recent_addresses_key = "recent-addresses-v1";
// The key of a folder's cached first page: "messages-v8:" followed by the folder id.
std::string message_page_key(std::string_view folder_id);

// Whether `account_id` can name a folder under the cache root.
bool safe_account_id(std::string_view account_id);

// "63b8533061410c19b6a9b7c7.json" for "folders".
std::string file_name(std::string_view key);

// <root>/<account id>/<file_name(key)>, or none for an account id that is not one safe segment.
std::optional<std::filesystem::path> file_path(const std::filesystem::path& root, std::string_view account_id,
                                               std::string_view key);

// The write procedure every cache file goes through: make the account folder (0700) when missing,
// write `bytes` to a temporary file of its own next to the cache file (0600), rename it over the
// cache file. Nothing is reported; after a failure the old file is untouched.
void write_file(const std::filesystem::path& root, std::string_view account_id, std::string_view key,
                std::string_view bytes);
// The whole content of a cache file, or none.
std::optional<std::string> read_file(const std::filesystem::path& root, std::string_view account_id,
                                     std::string_view key);

// A page stored under `key` (message_page_key of a folder id).
void write_message_page(const std::filesystem::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page);
std::optional<MessagePage> load_message_page(const std::filesystem::path& root, std::string_view account_id,
                                             std::string_view key);

// A stored page with the bytes its file held, for a listing that refreshes the page and writes it
// back: most refreshes change nothing, and replacing the file anyway costs a file system journal
// write on every listing.
struct StoredPage {
  MessagePage page;
  std::string bytes;
};
std::optional<StoredPage> load_stored_message_page(const std::filesystem::path& root, std::string_view account_id,
                                                   std::string_view key);
// write_message_page, except that a page whose JSON is `previous` (the bytes of the stored page it
// refreshed) leaves the file as it is.
void write_message_page(const std::filesystem::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page, std::string_view previous);

// The folder list (key "folders").
void write_folders(const std::filesystem::path& root, std::string_view account_id, std::span<const Folder> folders);
std::optional<std::vector<Folder>> load_folders(const std::filesystem::path& root, std::string_view account_id);

// The recent correspondents (key "recent-addresses-v1"): an object of lowercase address to Entry;
// a key given twice keeps the later value.
using RecentEntries = std::map<std::string, Entry>;
void write_recent_entries(const std::filesystem::path& root, std::string_view account_id, const RecentEntries& entries);
std::optional<RecentEntries> load_recent_entries(const std::filesystem::path& root, std::string_view account_id);
json::Read<RecentEntries> parse_recent_entries(std::string_view text);

}  // namespace cache
