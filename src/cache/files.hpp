#pragma once
// The per-account mail cache: one JSON file per cache key under <root>/<account id>/, named by the
// first 12 bytes of the SHA-256 digest of the key (24 lowercase hex digits) plus ".json".
//
// Every failure here is silent: a cache that cannot be read is none, a write that fails is dropped.
// A file changes only by renaming a finished temporary file over it, and every writer uses its own
// temporary name, so a reader sees one whole file or the other, never a mix. The cache holds private
// mail: folders made here are 0700 and files 0600. An account id must be one plain path segment (not
// empty, ".", "..", and without "/" or NUL); any other id never reaches the file system.
//
// Nothing is written for an account once remove_account has run for it, and an answer listed before
// the account changed (its generation, begun anew by every change) is not written either. A
// folder's first page only grows, or is replaced by a newer answer that was asked for at least as
// many messages as it holds: a listing that read a shorter page before another stored a longer one
// does not shrink it again.
#include <cstdint>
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

// A refreshed first page is asked for at most this many messages, however many its cached page
// holds.
inline constexpr std::uint32_t kMaxWidenedLimit = 1000;

// The account's generation: work that lists for the account notes it when it begins, and what it
// lists is written only while the generation is still the same.
std::uint64_t account_generation(const std::filesystem::path& root, std::string_view account_id);
// The account has changed: what was listed before is not written any more. Returns once no write
// of the earlier generation is under way.
void begin_account_generation(const std::filesystem::path& root, std::string_view account_id);
// Deletes the account's folder. Afterwards nothing is written for the account (its folder is not
// made again), whatever was under way when it ran. Blocks on the file system.
void remove_account(const std::filesystem::path& root, std::string_view account_id);

// An increasing number, taken when a listing begins: a later listing's answer is the newer one.
std::uint64_t listing_started();

// The listing a page or folder list comes from.
struct Listing {
  // The account's generation when it began; none: whatever generation is current.
  std::optional<std::uint64_t> generation;
  // listing_started() when it began.
  std::uint64_t started = 0;
  // The messages a first page was asked for. None: the service lists a first page afresh whatever
  // is stored (Graph), so its answer stands for the folder's first page at any length.
  std::optional<std::uint32_t> limit;
};

// "63b8533061410c19b6a9b7c7.json" for "folders".
std::string file_name(std::string_view key);

// <root>/<account id>/<file_name(key)>, or none for an account id that is not one safe segment.
std::optional<std::filesystem::path> file_path(const std::filesystem::path& root, std::string_view account_id,
                                               std::string_view key);

// The write procedure every cache file goes through: make the account folder (0700) when missing,
// write `bytes` to a temporary file of its own next to the cache file (0600), rename it over the
// cache file. Nothing is reported; after a failure the old file is untouched. With a generation,
// nothing is written once the account's generation is another.
void write_file(const std::filesystem::path& root, std::string_view account_id, std::string_view key,
                std::string_view bytes, std::optional<std::uint64_t> generation = std::nullopt);
// The whole content of a cache file, or none.
std::optional<std::string> read_file(const std::filesystem::path& root, std::string_view account_id,
                                     std::string_view key);

// A page stored under `key` (message_page_key of a folder id), as the newest answer there is.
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
// write_message_page as the newest answer, except that a page whose JSON is `previous` leaves the
// file as it is.
void write_message_page(const std::filesystem::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page, std::string_view previous);
// A page listed by `listing`, under the rules above; a page whose JSON is `previous` (the bytes of
// the stored page it refreshed) leaves the file as it is.
void write_message_page(const std::filesystem::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page, std::string_view previous, const Listing& listing);

// The folder list (key "folders").
void write_folders(const std::filesystem::path& root, std::string_view account_id, std::span<const Folder> folders,
                   std::optional<std::uint64_t> generation = std::nullopt);
std::optional<std::vector<Folder>> load_folders(const std::filesystem::path& root, std::string_view account_id);

// The recent correspondents (key "recent-addresses-v1"): an object of lowercase address to Entry;
// a key given twice keeps the later value.
using RecentEntries = std::map<std::string, Entry>;
void write_recent_entries(const std::filesystem::path& root, std::string_view account_id, const RecentEntries& entries);
std::optional<RecentEntries> load_recent_entries(const std::filesystem::path& root, std::string_view account_id);
json::Read<RecentEntries> parse_recent_entries(std::string_view text);

}  // namespace cache
