#pragma once
// The bodies of the two cached-answer commands: they read one cache file of the account and answer
// its content as compact JSON, or the JSON literal null when there is none. No network, no account
// lookup, nothing written.
#include <filesystem>
#include <string>
#include <string_view>

namespace cache {

// The cached folder list as a JSON array (an empty list is "[]"), or "null".
std::string cached_folders(const std::filesystem::path& root, std::string_view account_id);

// The cached first page of the folder (key "messages-v8:" + folder id) as a MessagePage, or "null".
std::string cached_messages(const std::filesystem::path& root, std::string_view account_id, std::string_view folder_id);

}  // namespace cache
