#include "platform/files/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform::files {

std::string errno_text(int e) { return std::strerror(e) + std::string(" (os error ") + std::to_string(e) + ")"; }

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::nullopt;
  std::string out;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  bool bad = std::ferror(f);
  std::fclose(f);
  if (bad) return std::nullopt;
  return out;
}

std::expected<void, std::string> create_parent(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return {};
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  return {};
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

std::expected<void, std::string> write_tmp(const std::filesystem::path& tmp, std::string_view bytes,
                                           ReplaceOptions options) {
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(errno_text(errno));
  bool ok = write_all(fd, bytes) && (!options.sync || ::fsync(fd) == 0);
  int saved = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    if (options.remove_tmp_on_failure) ::unlink(tmp.c_str());
    return std::unexpected(errno_text(saved));
  }
  return {};
}

std::expected<void, std::string> replace(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                         std::string_view bytes, ReplaceOptions options) {
  if (auto w = write_tmp(tmp, bytes, options); !w) return w;
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    if (options.remove_tmp_on_failure) ::unlink(tmp.c_str());
    return std::unexpected(errno_text(e));
  }
  return {};
}

}  // namespace platform::files
