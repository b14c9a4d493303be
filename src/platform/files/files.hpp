#pragma once
// Small file helpers for settings files: whole-file reads of regular files only (a FIFO put where
// a file the program reads at start should be must not hang the launch), and replacing a file through a
// temporary file and a rename so a reader only ever sees the old or the new content.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace platform::files {

// "No such file or directory (os error 2)": the system's message and its number.
std::string errno_text(int error_number);

// Opens a file for reading only when it is a regular file, without ever blocking: a FIFO, a device
// or a socket at the path is closed again at once (opening a FIFO for reading would wait for a
// writer). -1 with errno set otherwise. `follow_links` false refuses a symbolic link as the last
// part of the path (for files the program itself writes).
int open_regular(const std::filesystem::path& path, bool follow_links = true);

struct ReadOptions {
  std::optional<std::size_t> max_bytes;  // a longer file is none, and is not read past this
  bool follow_links = true;
};
// The whole file; none when it is missing, cannot be read or is not a regular file (open_regular).
std::optional<std::string> read_file(const std::filesystem::path& path, ReadOptions options = {});

// Writes all of bytes to fd, through interruptions and short writes; false on an error (errno
// tells which).
bool write_all(int fd, std::string_view bytes);

// Creates the folder and its missing ancestors, each one made here private (0700); folders that
// exist are left as they are.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);
// The same for a file's parent folder.
std::expected<void, std::string> create_parent(const std::filesystem::path& path);

// Makes a folder of the program's own private. A folder that is not 0700 (from an older version,
// or made under a wider umask) becomes 0700 with everything in it: folders 0700, and files
// without their group and other permissions (0644 becomes 0600). Links are not followed, other
// file systems not entered, a missing folder is left missing. Failures are passed over.
void make_private_tree(const std::filesystem::path& dir);

// Writes bytes to tmp (created or truncated, private: 0600), optionally flushes it to disk, and
// renames it over path. On failure the message is errno_text's, the old file is
// untouched and tmp is removed when remove_tmp_on_failure is set.
struct ReplaceOptions {
  bool sync = false;
  bool remove_tmp_on_failure = true;
};
std::expected<void, std::string> write_tmp(const std::filesystem::path& tmp, std::string_view bytes,
                                           ReplaceOptions options);
std::expected<void, std::string> replace(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                         std::string_view bytes, ReplaceOptions options = {});
// The same, failing with the errno value, for callers that word the failure themselves.
std::expected<void, int> replace_or_errno(const std::filesystem::path& path, const std::filesystem::path& tmp,
                                          std::string_view bytes, ReplaceOptions options = {});
// Replaces path through a temporary file of its own beside it (the name's stem with
// ".<pid>-<n>.tmp"), created exclusively, so writers of the same file at once never share one;
// the temporary file is removed on a failure. The status of the file written, read across the
// rename (for telling this state of the file from a later one), or the errno value.
std::expected<struct stat, int> replace_with_own_tmp(const std::filesystem::path& path, std::string_view bytes);

}  // namespace platform::files
