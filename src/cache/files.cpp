#include "cache/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <mutex>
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

// What tells one state of a file from another without reading it: the file (a replacement by
// rename is another inode), its size and its times.
struct Stamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};

  static Stamp of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }
  bool operator==(const Stamp& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

timespec wall_clock() {
  timespec t{};
  ::clock_gettime(CLOCK_REALTIME, &t);
  return t;
}

// The replaced file's stamp, or none when nothing was written.
std::optional<Stamp> replace_file(const fs::path& path, std::string_view bytes) {
  make_private_dirs(path.parent_path());
  fs::path tmp;
  int fd = open_temporary(path, tmp);
  if (fd < 0) return std::nullopt;
  bool ok = platform::files::write_all(fd, bytes);
  // The file replaces the old one only once its descriptor has closed cleanly (a close may be the
  // first to report that the content did not reach the file). A second descriptor of the same file
  // stays open across the rename, whose stamp is then read from it: the rename may change the
  // inode's ctime, and another writer may replace the path at once.
  const int held = ok ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (::close(fd) != 0 || held < 0) ok = false;
  if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  struct stat st;
  std::optional<Stamp> stamp;
  if (ok && ::fstat(held, &st) == 0) stamp = Stamp::of(st);
  if (held >= 0) ::close(held);
  if (!ok) ::unlink(tmp.c_str());
  return stamp;
}

// The whole file with the stamp of what was read, or none.
std::optional<std::pair<std::string, Stamp>> read_stamped(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string data;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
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
  return std::pair{std::move(data), Stamp::of(st)};
}

// The message pages this process read or wrote last, parsed, with their files' bytes: a listing
// reads its folder's page every time, and the file most often still holds the page the process
// wrote or read before, so it need not be parsed again.
//
// An entry stands for its file while a stat of the file gives the same stamp, provided the file
// was last changed well before the entry was last checked against it: a change made within the
// same tick of the file system's clock as the one before may leave the stamp as it was (same
// size, same times). A younger file is read and compared byte for byte with the entry instead,
// which checks the entry afresh; so a page written now is read back without parsing, and after
// a few seconds without reading. A few pages per account are kept, and a few megabytes in all.
class PageMemo {
public:
  struct Found {
    MessagePage page;
    std::string bytes;
  };

  // The page of the file at `path` when an entry still stands for it; reads the file (and parses
  // it only when its bytes are new) otherwise.
  std::optional<Found> load(const fs::path& path, std::string_view account_id, bool with_bytes) {
    const timespec before = wall_clock();
    const std::string key = path.native();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      forget(key);
      return std::nullopt;
    }
    {
      std::lock_guard lock(mutex_);
      if (auto it = find(key); it != entries_.end() && it->stamp == Stamp::of(st) && settled(it->stamp, it->checked))
        return use(it, with_bytes);
    }
    auto read = read_stamped(path);
    if (!read) {
      forget(key);
      return std::nullopt;
    }
    auto& [bytes, stamp] = *read;
    {
      std::lock_guard lock(mutex_);
      if (auto it = find(key); it != entries_.end() && it->bytes == bytes) {
        it->stamp = stamp;
        it->checked = before;
        return use(it, with_bytes);
      }
    }
    auto page = json::parse_as(bytes, MessagePage::deserialize);
    if (!page) {
      forget(key);
      return std::nullopt;
    }
    Found out{*page, with_bytes ? bytes : std::string()};
    remember(key, account_id, stamp, before, std::move(bytes), std::move(*page), false);
    return out;
  }

  // A page just written to `path` as `bytes` (its compact JSON), the file then at `stamp`.
  void wrote(const fs::path& path, std::string_view account_id, const Stamp& stamp, timespec before,
             std::string bytes, const MessagePage& page) {
    remember(path.native(), account_id, stamp, before, std::move(bytes), page, true);
  }

  // Whether `page` is known to have `previous` as its compact JSON without writing it: the entry
  // of `path` holds that page, read from those bytes, and the bytes are the page's compact JSON.
  bool written_as(const fs::path& path, const MessagePage& page, std::string_view previous) {
    std::lock_guard lock(mutex_);
    auto it = find(path.native());
    return it != entries_.end() && it->compact && it->bytes == previous && it->page == page;
  }

  // Notes that the entry of `path`, read from `bytes`, holds a page whose compact JSON they are.
  void compact(const fs::path& path, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    auto it = find(path.native());
    if (it != entries_.end() && it->bytes == bytes) it->compact = true;
  }

  void forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (auto it = find(key); it != entries_.end()) {
      held_bytes_ -= it->bytes.size();
      entries_.erase(it);
    }
  }

private:
  static constexpr std::size_t kPerAccount = 4;
  static constexpr std::size_t kEntries = 16;
  static constexpr std::size_t kBytes = 16u << 20;
  // Longer than the timestamp tick of any file system a cache folder sits on.
  static constexpr time_t kTickSeconds = 2;

  struct Entry {
    std::string path;
    std::string account;
    Stamp stamp;
    timespec checked{};  // a time before the file's bytes were last seen to be `bytes`
    std::string bytes;
    MessagePage page;
    bool compact = false;  // `bytes` is the compact JSON of `page`
  };
  using Entries = std::list<Entry>;  // the most recently used first

  // The change time, not the modification time: a writer may set the latter back, while any
  // change of the file moves the former to the present.
  static bool settled(const Stamp& stamp, timespec checked) {
    return stamp.ctime.tv_sec + kTickSeconds < checked.tv_sec;
  }

  Entries::iterator find(const std::string& key) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.path == key; });
  }

  Found use(Entries::iterator it, bool with_bytes) {
    entries_.splice(entries_.begin(), entries_, it);
    return Found{it->page, with_bytes ? it->bytes : std::string()};
  }

  void remember(const std::string& key, std::string_view account_id, const Stamp& stamp, timespec checked,
                std::string bytes, MessagePage page, bool compact) {
    std::lock_guard lock(mutex_);
    if (auto it = find(key); it != entries_.end()) {
      held_bytes_ -= it->bytes.size();
      entries_.erase(it);
    }
    if (bytes.size() > kBytes / 4) return;
    held_bytes_ += bytes.size();
    entries_.push_front(Entry{key, std::string(account_id), stamp, checked, std::move(bytes), std::move(page), compact});
    // The account's least recently used pages past its share, then anyone's past the bounds.
    std::size_t of_account = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->account == account_id && ++of_account > kPerAccount) {
        held_bytes_ -= it->bytes.size();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    while (entries_.size() > kEntries || held_bytes_ > kBytes) {
      held_bytes_ -= entries_.back().bytes.size();
      entries_.pop_back();
    }
  }

  std::mutex mutex_;
  Entries entries_;
  std::size_t held_bytes_ = 0;
};

PageMemo& page_memo() {
  static PageMemo* const memo = new PageMemo();  // used until the very end of the process
  return *memo;
}

}  // namespace

void write_file(const fs::path& root, std::string_view account_id, std::string_view key, std::string_view bytes) {
  auto path = file_path(root, account_id, key);
  if (!path) return;
  (void)replace_file(*path, bytes);
  page_memo().forget(path->native());
}

std::optional<std::string> read_file(const fs::path& root, std::string_view account_id, std::string_view key) {
  auto path = file_path(root, account_id, key);
  if (!path) return std::nullopt;
  auto read = read_stamped(*path);
  if (!read) return std::nullopt;
  return std::move(read->first);
}

namespace {

// `bytes` is the page's compact JSON; `before` a time before it was made.
void write_page_file(const fs::path& path, std::string_view account_id, const MessagePage& page, std::string bytes,
                     timespec before) {
  auto& memo = page_memo();
  if (auto stamp = replace_file(path, bytes)) memo.wrote(path, account_id, *stamp, before, std::move(bytes), page);
  else memo.forget(path.native());
}

}  // namespace

void write_message_page(const fs::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page) {
  auto path = file_path(root, account_id, key);
  if (!path) return;
  const timespec before = wall_clock();
  write_page_file(*path, account_id, page, json::to_compact(page), before);
}

std::optional<MessagePage> load_message_page(const fs::path& root, std::string_view account_id, std::string_view key) {
  auto path = file_path(root, account_id, key);
  if (!path) return std::nullopt;
  auto found = page_memo().load(*path, account_id, false);
  if (!found) return std::nullopt;
  return std::move(found->page);
}

std::optional<StoredPage> load_stored_message_page(const fs::path& root, std::string_view account_id,
                                                   std::string_view key) {
  auto path = file_path(root, account_id, key);
  if (!path) return std::nullopt;
  auto found = page_memo().load(*path, account_id, true);
  if (!found) return std::nullopt;
  return StoredPage{std::move(found->page), std::move(found->bytes)};
}

void write_message_page(const fs::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page, std::string_view previous) {
  auto path = file_path(root, account_id, key);
  if (!path) return;
  auto& memo = page_memo();
  if (memo.written_as(*path, page, previous)) return;
  const timespec before = wall_clock();
  std::string bytes = json::to_compact(page);
  if (bytes == previous) {
    memo.compact(*path, bytes);
    return;
  }
  write_page_file(*path, account_id, page, std::move(bytes), before);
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
