#include "cache/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include <openssl/sha.h>

#include "platform/encoding/text.hpp"
#include "platform/files/files.hpp"
#include "platform/openssl.hpp"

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
  constexpr std::string_view hex = platform::encoding::kHexLower;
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
  auto written = platform::files::replace_with_own_tmp(path, bytes);
  if (!written) return std::nullopt;
  return Stamp::of(*written);
}

// The whole file with the stamp of what was read, or none.
std::optional<std::pair<std::string, Stamp>> read_stamped(const fs::path& path) {
  // The first screen reads these on the main thread: never wait on a FIFO put in a page's place.
  int fd = platform::files::open_regular(path, false);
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
    std::uint64_t started = 0;  // the listing that wrote it; 0 when not written by this process
  };

  // The page of the file at `path` when an entry still stands for it; reads the file (and parses
  // it only when its bytes are new) otherwise.
  std::optional<Found> load(const fs::path& path, std::string_view account_id, bool with_bytes) {
    const timespec before = wall_clock();
    const std::string& key = path.native();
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
    remember(key, account_id, stamp, before, std::move(bytes), std::move(*page), false, 0);
    return out;
  }

  // A page just written to `path` as `bytes` (its compact JSON), the file then at `stamp`.
  void wrote(const fs::path& path, std::string_view account_id, const Stamp& stamp, timespec before, std::string bytes,
             const MessagePage& page, std::uint64_t started) {
    remember(path.native(), account_id, stamp, before, std::move(bytes), page, true, started);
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
    bool compact = false;       // `bytes` is the compact JSON of `page`
    std::uint64_t started = 0;  // listing_started() of the listing that wrote it; 0: not known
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
    return Found{it->page, with_bytes ? it->bytes : std::string(), it->started};
  }

  void remember(const std::string& key, std::string_view account_id, const Stamp& stamp, timespec checked,
                std::string bytes, MessagePage page, bool compact, std::uint64_t started) {
    std::lock_guard lock(mutex_);
    if (auto it = find(key); it != entries_.end()) {
      held_bytes_ -= it->bytes.size();
      entries_.erase(it);
    }
    if (bytes.size() > kBytes / 4) return;
    held_bytes_ += bytes.size();
    entries_.push_front(
        Entry{key, std::string(account_id), stamp, checked, std::move(bytes), std::move(page), compact, started});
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
  static auto* const memo = new PageMemo();  // used until the very end of the process
  return *memo;
}

// What the cache knows of each account's life, by account folder. Every write holds the lock
// shared from its check to its rename, so a new generation or a removal, which hold it alone,
// begins only once the writes of before have ended, and no write of before begins after.
struct Life {
  std::uint64_t generation = 0;
  bool removed = false;
};

class Lives {
public:
  // A lock under which the account's files may be written now; none when they may not.
  std::optional<std::shared_lock<std::shared_mutex>> may_write(const fs::path& folder,
                                                               std::optional<std::uint64_t> generation) {
    std::shared_lock lock(mutex_);
    auto it = lives_.find(folder.native());
    const Life life = it == lives_.end() ? Life{} : it->second;
    if (life.removed || (generation && *generation != life.generation)) return std::nullopt;
    return lock;
  }
  std::uint64_t generation(const fs::path& folder) {
    std::shared_lock lock(mutex_);
    auto it = lives_.find(folder.native());
    return it == lives_.end() ? 0 : it->second.generation;
  }
  void change(const fs::path& folder, bool removed) {
    std::unique_lock lock(mutex_);
    Life& life = lives_[folder.native()];
    ++life.generation;
    life.removed = life.removed || removed;
  }

private:
  std::shared_mutex mutex_;
  std::map<std::string, Life> lives_;
};

Lives& lives() {
  static auto* const l = new Lives();  // used until the very end of the process
  return *l;
}

// Writers of one page file take their turn: each compares its page with the stored one and
// replaces it, and no other writer's page may land in between.
std::mutex& page_turn(const fs::path& path) {
  static std::array<std::mutex, 16> turns;
  return turns[std::hash<std::string>{}(path.native()) % turns.size()];
}

// Whether a listed page of `fresh` messages may take the place of a stored one of `stored`
// messages written by the listing that began at `stored_started`.
bool replaces(std::size_t stored, std::uint64_t stored_started, std::size_t fresh, const Listing& listing) {
  if (fresh > stored) return true;
  // A listing that began before the stored page's own may have read a shorter page, and been
  // asked for fewer messages than the stored page holds.
  if (listing.started <= stored_started) return false;
  return !listing.limit || *listing.limit >= std::min<std::size_t>(stored, kMaxWidenedLimit);
}

}  // namespace

std::uint64_t account_generation(const fs::path& root, std::string_view account_id) {
  if (!safe_account_id(account_id)) return 0;
  return lives().generation(root / fs::path(std::string(account_id)));
}

void begin_account_generation(const fs::path& root, std::string_view account_id) {
  if (!safe_account_id(account_id)) return;
  lives().change(root / fs::path(std::string(account_id)), false);
}

void remove_account(const fs::path& root, std::string_view account_id) {
  if (!safe_account_id(account_id)) return;
  const fs::path folder = root / fs::path(std::string(account_id));
  lives().change(folder, true);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

std::uint64_t listing_started() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

void write_file(const fs::path& root, std::string_view account_id, std::string_view key, std::string_view bytes,
                std::optional<std::uint64_t> generation) {
  auto path = file_path(root, account_id, key);
  if (!path) return;
  auto allowed = lives().may_write(path->parent_path(), generation);
  if (!allowed) return;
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
                     timespec before, const Listing& listing) {
  auto allowed = lives().may_write(path.parent_path(), listing.generation);
  if (!allowed) return;
  std::lock_guard turn(page_turn(path));
  auto& memo = page_memo();
  if (auto stored = memo.load(path, account_id, false);
      stored && !replaces(stored->page.messages.size(), stored->started, page.messages.size(), listing))
    return;
  if (auto stamp = replace_file(path, bytes))
    memo.wrote(path, account_id, *stamp, before, std::move(bytes), page, listing.started);
  else
    memo.forget(path.native());
}

}  // namespace

void write_message_page(const fs::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page) {
  auto path = file_path(root, account_id, key);
  if (!path) return;
  const timespec before = wall_clock();
  Listing newest;
  newest.started = listing_started();
  write_page_file(*path, account_id, page, json::to_compact(page), before, newest);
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
  Listing newest;
  newest.started = listing_started();
  write_message_page(root, account_id, key, page, previous, newest);
}

void write_message_page(const fs::path& root, std::string_view account_id, std::string_view key,
                        const MessagePage& page, std::string_view previous, const Listing& listing) {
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
  write_page_file(*path, account_id, page, std::move(bytes), before, listing);
}

void write_folders(const fs::path& root, std::string_view account_id, std::span<const Folder> folders,
                   std::optional<std::uint64_t> generation) {
  if (!safe_account_id(account_id)) return;
  std::string out;
  out.reserve(128);
  json::Writer w(out);
  json::write_folder_list(w, folders);
  write_file(root, account_id, folders_key, out, generation);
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
