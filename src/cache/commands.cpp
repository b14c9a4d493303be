/*
 * Answers cached folders and message pages as JSON text, parsing and rewriting them, so a damaged
 * file yields null like a missing one.
 */
#include "cache/commands.hpp"

#include "cache/files.hpp"

namespace cache {

std::string cached_folders(const std::filesystem::path& root, std::string_view account_id) {
  auto folders = load_folders(root, account_id);
  if (!folders) return "null";
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  json::write_folder_list(w, *folders);
  return out;
}

std::string cached_messages(const std::filesystem::path& root, std::string_view account_id,
                            std::string_view folder_id) {
  // Often served from the in-process page memo after a stat, without reading the file.
  auto page = load_message_page(root, account_id, message_page_key(folder_id));
  if (!page) return "null";
  return json::to_compact(*page);
}

}  // namespace cache
