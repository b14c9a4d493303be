#include "cache/files.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include "platform/files/files.hpp"

namespace cache {

namespace fs = std::filesystem;

std::string message_page_key(std::string_view folder_id) {
  std::string key = "messages-v8:";
  key += folder_id;
  return key;
}

bool safe_account_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::string file_name(std::string_view key) {
  static constexpr char hex[] = "0123456789abcdef";
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  std::string name;
  name.reserve(29);
  for (int i = 0; i < 12; ++i) {
    name.push_back(hex[digest[i] >> 4]);
    name.push_back(hex[digest[i] & 0xF]);
  }
  name += ".json";
  return name;
}

std::optional<fs::path> file_path(const fs::path& root, std::string_view account_id, std::string_view key) {
  if (!safe_account_id(account_id)) return std::nullopt;
  return root / fs::path(std::string(account_id)) / file_name(key);
}

namespace {

// Creates `dir` and its missing ancestors as private folders; existing ones are left as they are.
void make_private_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return;
  make_private_dirs(dir.parent_path() == dir ? fs::path() : dir.parent_path());
  ::mkdir(dir.c_str(), 0700);  // a failure shows up when the file is written
}

// A temporary file next to `target` that no other writer uses: the cache file's name with
// ".<pid>-<n>.tmp" in place of ".json", created exclusively.
int open_temporary(const fs::path& target, fs::path& tmp) {
  static std::atomic<unsigned long> counter{0};
  std::string stem = target.stem().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = target.parent_path() /
          (stem + "." + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

void write_file(const fs::path& root, std::string_view account_id, std::string_view key, std::string_view bytes) {
  auto path = file_path(root, account_id, key);
  if (!path) return;
  make_private_dirs(path->parent_path());
  fs::path tmp;
  int fd = open_temporary(*path, tmp);
  if (fd < 0) return;
  bool ok = platform::files::write_all(fd, bytes);
  if (::close(fd) != 0) ok = false;
  if (!ok || ::rename(tmp.c_str(), path->c_str()) != 0) ::unlink(tmp.c_str());
}

std::optional<std::string> read_file(const fs::path& root, std::string_view account_id, std::string_view key) {
  auto path = file_path(root, account_id, key);
  if (!path) return std::nullopt;
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

void write_message_page(const fs::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page) {
  if (!safe_account_id(account_id)) return;
  write_file(root, account_id, key, json::to_compact(page));
}

std::optional<MessagePage> load_message_page(const fs::path& root, std::string_view account_id, std::string_view key) {
  auto text = read_file(root, account_id, key);
  if (!text) return std::nullopt;
  auto page = json::parse_as(*text, MessagePage::deserialize);
  if (!page) return std::nullopt;
  return std::move(*page);
}

std::optional<StoredPage> load_stored_message_page(const fs::path& root, std::string_view account_id,
                                                   std::string_view key) {
  auto text = read_file(root, account_id, key);
  if (!text) return std::nullopt;
  auto page = json::parse_as(*text, MessagePage::deserialize);
  if (!page) return std::nullopt;
  return StoredPage{std::move(*page), std::move(*text)};
}

void write_message_page(const fs::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page, std::string_view previous) {
  if (!safe_account_id(account_id)) return;
  std::string bytes = json::to_compact(page);
  if (bytes == previous) return;
  write_file(root, account_id, key, bytes);
}

void write_folders(const fs::path& root, std::string_view account_id, std::span<const Folder> folders) {
  if (!safe_account_id(account_id)) return;
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  json::write_folder_list(w, folders);
  write_file(root, account_id, folders_key, out);
}

std::optional<std::vector<Folder>> load_folders(const fs::path& root, std::string_view account_id) {
  auto text = read_file(root, account_id, folders_key);
  if (!text) return std::nullopt;
  auto folders = json::parse_as(*text, Folder::deserialize_list);
  if (!folders) return std::nullopt;
  return std::move(*folders);
}

json::Read<RecentEntries> parse_recent_entries(std::string_view text) {
  auto v = json::parse(text, json::Duplicates::keep_last_in_outer_object);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_object()) return std::unexpected(json::invalid_type(*v, "a map"));
  RecentEntries out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    auto e = Entry::deserialize(it.value());
    if (!e) return std::unexpected(std::move(e.error()));
    out.insert_or_assign(it.key(), std::move(*e));
  }
  return out;
}

void write_recent_entries(const fs::path& root, std::string_view account_id, const RecentEntries& entries) {
  if (!safe_account_id(account_id)) return;
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  w.begin_object();
  for (const auto& [address, entry] : entries) {
    w.key(address);
    entry.serialize(w);
  }
  w.end_object();
  write_file(root, account_id, recent_addresses_key, out);
}

std::optional<RecentEntries> load_recent_entries(const fs::path& root, std::string_view account_id) {
  auto text = read_file(root, account_id, recent_addresses_key);
  if (!text) return std::nullopt;
  auto entries = parse_recent_entries(*text);
  if (!entries) return std::nullopt;
  return std::move(*entries);
}

}  // namespace cache
