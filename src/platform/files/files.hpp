#pragma once
// Small file helpers for settings files: whole-file reads, and replacing a file through a
// temporary file and a rename so a reader only ever sees the old or the new content.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// "No such file or directory (os error 2)": the system's message and its number.
std::string errno_text(int error_number);

// The whole file; none when it is missing or cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Writes all of bytes to fd, through interruptions and short writes; false on an error (errno
// tells which).
bool write_all(int fd, std::string_view bytes);

// Creates the file's parent folder and its missing ancestors (mode 0777 before the umask).
std::expected<void, std::string> create_parent(const std::filesystem::path& path);

// Writes bytes to tmp (created or truncated, mode 0666 before the umask), optionally flushes it
// to disk, and renames it over path. On failure the message is errno_text's, the old file is
// untouched and tmp is removed when remove_tmp_on_failure is set.
struct ReplaceOptions {
  bool sync = false;
  bool remove_tmp_on_failure = true;
};
std::expected<void, std::string> write_tmp(const std::filesystem::path& tmp, std::string_view bytes, ReplaceOptions options);
std::expected<void, std::string> replace(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                         std::string_view bytes, ReplaceOptions options = {});

}  // namespace platform::files
