// Cache files are read back from disk, where anything may have happened to them. Whatever the
// bytes, the readers must not crash, and whatever they accept must write back to bytes that read
// back to the same records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cache/files.hpp"

namespace {

template <typename T, typename Read>
void round_trip(std::string_view text, Read read) {
  auto first = platform::json::parse_as(text, read);
  if (!first) return;
  std::string bytes = platform::json::to_compact(*first);
  auto second = platform::json::parse_as(bytes, read);
  if (!second || !(*second == *first)) std::abort();
  if (platform::json::to_compact(*second) != bytes) std::abort();
}

struct FolderList {
  std::vector<cache::Folder> folders;
  void serialize(platform::json::Writer& w) const { platform::json::write_folder_list(w, folders); }
  bool operator==(const FolderList&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<cache::MessagePage>(text, cache::MessagePage::deserialize);
  round_trip<FolderList>(text, [](const platform::json::Value& v) -> platform::json::Read<FolderList> {
    auto f = cache::Folder::deserialize_list(v);
    if (!f) return std::unexpected(f.error());
    return FolderList{std::move(*f)};
  });
  (void)cache::parse_recent_entries(text);
  return 0;
}
