#include "platform/files/files.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform::files {

std::string errno_text(int e) { return std::strerror(e) + std::string(" (os error ") + std::to_string(e) + ")"; }

int open_regular(const std::filesystem::path& path, bool follow_links) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (follow_links ? 0 : O_NOFOLLOW);
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

std::optional<std::string> read_file(const std::filesystem::path& path, ReadOptions options) {
  const int fd = open_regular(path, options.follow_links);
  if (fd < 0) return std::nullopt;
  const std::size_t most = options.max_bytes.value_or(SIZE_MAX);
  std::string out;
  char buf[65536];
  bool ok = true;
  for (;;) {
    // One byte past the bound tells a file that is too long from one that fits exactly.
    const std::size_t want = most == SIZE_MAX ? sizeof buf : std::min(sizeof buf, most + 1 - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > most) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return out;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return std::unexpected(errno_text(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(errno_text(ENOTDIR));
  return {};
}

std::expected<void, std::string> create_parent(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return {};
  return create_private_dirs(path.parent_path());
}

namespace {

int make_private_entry(const char* path, const struct stat* st, int type, struct FTW*) {
  const mode_t mode = st->st_mode & 07777;
  if (type == FTW_D && mode != 0700) ::chmod(path, 0700);
  if (type == FTW_F && S_ISREG(st->st_mode) && (mode & 077) != 0) ::chmod(path, mode & 0700);
  return 0;  // on with the rest whatever one entry did
}

}  // namespace

void make_private_tree(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & 07777) == 0700) return;
  // Only once: afterwards the folder is 0700, and what the program writes into it is private.
  ::nftw(dir.c_str(), make_private_entry, 16, FTW_PHYS | FTW_MOUNT);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Writes bytes to the temporary file open as fd and closes it; then, when `path` is given, renames
// it over path. With `written`, the written file's status is read through a second descriptor held
// across the rename (the rename may change the inode's ctime, and another writer may replace the
// path at once). The file replaces the old one only once its descriptor has closed cleanly, since
// a close may be the first to report that the content did not reach the file. The errno value of
// the first failure; tmp is removed then when the options say so.
std::expected<void, int> finish_tmp(int fd, const std::filesystem::path& tmp, const std::filesystem::path* path,
                                    std::string_view bytes, ReplaceOptions options, struct stat* written) {
  bool ok = write_all(fd, bytes) && (!options.sync || ::fsync(fd) == 0);
  int saved = errno;
  const int held = ok && written != nullptr ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (ok && written != nullptr && held < 0) ok = false, saved = errno;
  if (::close(fd) != 0 && ok) ok = false, saved = errno;
  if (ok && path != nullptr && ::rename(tmp.c_str(), path->c_str()) != 0) ok = false, saved = errno;
  if (ok && written != nullptr && ::fstat(held, written) != 0) ok = false, saved = errno;
  if (held >= 0) ::close(held);
  if (!ok) {
    if (options.remove_tmp_on_failure) ::unlink(tmp.c_str());
    return std::unexpected(saved);
  }
  return {};
}

// Opens tmp for writing, created or truncated, private (0600); -1 with errno set otherwise.
int open_tmp(const std::filesystem::path& tmp, ReplaceOptions options) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  // A temporary file left from before keeps its own mode when it is opened again.
  if (::fchmod(fd, 0600) != 0) {
    int saved = errno;
    ::close(fd);
    if (options.remove_tmp_on_failure) ::unlink(tmp.c_str());
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::expected<void, std::string> write_tmp(const std::filesystem::path& tmp, std::string_view bytes,
                                           ReplaceOptions options) {
  int fd = open_tmp(tmp, options);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto written = finish_tmp(fd, tmp, nullptr, bytes, options, nullptr);
  if (!written) return std::unexpected(errno_text(written.error()));
  return {};
}

std::expected<void, int> replace_or_errno(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                          std::string_view bytes, ReplaceOptions options) {
  int fd = open_tmp(tmp, options);
  if (fd < 0) return std::unexpected(errno);
  return finish_tmp(fd, tmp, &path, bytes, options, nullptr);
}

std::expected<void, std::string> replace(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                         std::string_view bytes, ReplaceOptions options) {
  auto replaced = replace_or_errno(path, tmp, bytes, options);
  if (!replaced) return std::unexpected(errno_text(replaced.error()));
  return {};
}

std::expected<struct stat, int> replace_with_own_tmp(const std::filesystem::path& path, std::string_view bytes) {
  static std::atomic<unsigned long> counter{0};
  const std::string stem = path.stem().string();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path tmp = path.parent_path() / (stem + "." + std::to_string(::getpid()) + "-" +
                                                      std::to_string(counter.fetch_add(1)) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    struct stat written {};
    auto done = finish_tmp(fd, tmp, &path, bytes, {}, &written);
    if (!done) return std::unexpected(done.error());
    return written;
  }
  return std::unexpected(EEXIST);
}

}  // namespace platform::files
