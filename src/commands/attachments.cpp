#include "commands/attachments.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "commands/reading.hpp"
#include "core/outgoing.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/encoding/encoding.hpp"
#include "platform/files/files.hpp"
#include "platform/framework/framework.hpp"
#include "platform/mime/text.hpp"

namespace commands {

using core::AppError;
using core::AppState;
using core::fail;
using core::OutgoingAttachment;
using core::read_attachment;
using core::Result;

namespace fs = std::filesystem;
using platform::json::Value;
template <class T>
using Task = boost::asio::awaitable<T>;

namespace {

constexpr std::string_view kCalendarType = "text/calendar";

// Extensions whose usual handlers run the file: desktop entries, scripts, programs, installers.
// Checked by name as well as through the MIME database, which may be missing or dated.
constexpr std::array<std::string_view, 33> kRunnableExtensions = {
    "desktop", "sh",         "bash",        "zsh",  "csh", "ksh", "fish", "command", "run",  "bin", "appimage",
    "py",      "pyc",        "pl",          "rb",   "php", "lua", "js",   "jar",     "jnlp", "deb", "rpm",
    "flatpak", "flatpakref", "flatpakrepo", "snap", "exe", "msi", "bat",  "cmd",     "ps1",  "vbs", "x86_64"};

// Types whose handlers run the file or install what it holds. The opener picks the handler by
// the file's own type, so a type is refused as itself (or an alias), never for its place in the
// MIME database's family tree: there application/json descends from application/javascript and
// every script type from application/x-executable, yet a JSON file opens as data. Script and
// program types that descend from these are listed for themselves.
constexpr std::array<std::string_view, 27> kRunnableTypes = {"application/x-executable",
                                                             "application/x-sharedlib",
                                                             "application/x-desktop",
                                                             "application/x-shellscript",
                                                             "application/x-ms-dos-executable",
                                                             "application/x-msdownload",
                                                             "application/x-msi",
                                                             "application/vnd.debian.binary-package",
                                                             "application/x-rpm",
                                                             "application/vnd.flatpak",
                                                             "application/vnd.flatpak.ref",
                                                             "application/vnd.flatpak.repo",
                                                             "application/vnd.snap",
                                                             "application/vnd.appimage",
                                                             "application/x-java-archive",
                                                             "application/x-java-jnlp-file",
                                                             "application/x-iso9660-appimage",
                                                             "application/vnd.android.package-archive",
                                                             "application/x-csh",
                                                             "application/x-perl",
                                                             "application/x-ruby",
                                                             "application/x-awk",
                                                             "application/ecmascript",
                                                             "application/javascript",
                                                             "text/x-python",
                                                             "text/x-python3",
                                                             "text/x-lua"};

std::string refusal(std::string_view name) {
  return "Larkpost doesn't open \u201c" + std::string(name) +
         "\u201d because it could run a program on this computer. Save it instead, and open it yourself only "
         "if you trust it.";
}

std::string io_text(int error_number) { return platform::files::errno_text(error_number); }

// The position of the dot that starts the extension, or npos.
std::size_t extension_dot(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

// mkdir -p with private folders: every folder created here is 0700.
Result<void> make_private_dirs(const fs::path& dir) {
  fs::path at;
  for (const auto& part : dir) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return fail(AppError::io(io_text(errno)));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail(AppError::io(io_text(errno)));
  if (!S_ISDIR(st.st_mode)) return fail(AppError::io(io_text(ENOTDIR)));
  return {};
}

// "text/calendar; method=REQUEST" -> "text/calendar", lower case.
std::string bare_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  return platform::mime::ascii_lower(platform::mime::trim_ascii(type));
}

// The length in bytes of a character at `i` that only steers how text is shown: the bidi
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) and the zero-width and
// invisible characters (U+180E, U+200B to U+200D, U+2060 to U+2064, U+FEFF); 0 for any other.
// In a file name they make one name read as another: "invoice\u202Efdp.exe" as "invoiceexe.pdf".
std::size_t invisible_at(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned a = at(0), b = at(1), c = at(2);
  if (a == 0xD8 && b == 0x9C) return 2;               // U+061C
  if (a == 0xE1 && b == 0xA0 && c == 0x8E) return 3;  // U+180E
  if (a == 0xE2 && b == 0x80 && ((c >= 0x8B && c <= 0x8F) || (c >= 0xAA && c <= 0xAE)))
    return 3;  // U+200B to U+200F, U+202A to U+202E
  if (a == 0xE2 && b == 0x81 && ((c >= 0xA0 && c <= 0xA4) || (c >= 0xA6 && c <= 0xA9)))
    return 3;                                         // U+2060 to U+2064, U+2066 to U+2069
  if (a == 0xEF && b == 0xBB && c == 0xBF) return 3;  // U+FEFF
  return 0;
}

// The longest start of `text` of at most `size` bytes that does not cut a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t size) {
  if (text.size() <= size) return text;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  return text.substr(0, size);
}

// The longest file name the file system of `path` takes, in bytes. The path need not exist yet:
// its nearest existing folder answers.
std::size_t name_limit(const fs::path& path) {
  for (fs::path at = path; !at.empty(); at = at.parent_path()) {
    errno = 0;
    long max = ::pathconf(at.c_str(), _PC_NAME_MAX);
    if (max > 0) return static_cast<std::size_t>(max);
    if (errno != ENOENT && errno != ENOTDIR) break;
    if (at == at.parent_path()) break;
  }
  return 255;
}

}  // namespace

Places Places::desktop() {
  return Places{[] { return platform::desktop::downloads_dir(); }, [] { return platform::framework::app_cache_dir(); }};
}

std::string safe_file_name(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::size_t n = invisible_at(name, i)) {
      i += n - 1;
      continue;
    }
    char c = name[i];
    replaced += (c == '/' || c == ':' || c == '\\' || c == '\0') ? '_' : c;
  }
  std::string_view trimmed = platform::mime::trim_unicode(replaced);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    auto b = static_cast<unsigned char>(trimmed[i]);
    if (b < 0x20 || b == 0x7f) {
      out += '_';
    } else if (b == 0xc2 && i + 1 < trimmed.size() && static_cast<unsigned char>(trimmed[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(trimmed[i + 1]) <= 0x9f) {
      out += '_';  // U+0080..U+009F, the C1 controls
      ++i;
    } else {
      out += trimmed[i];
    }
  }
  if (out.empty() || out == "." || out == "..") return "attachment";
  for (char& c : out) {
    if (c != '.') break;
    c = '_';
  }
  return out;
}

std::string numbered_name(std::string_view clean, std::uint64_t n, std::size_t limit) {
  const std::string number = n == 0 ? std::string() : " (" + std::to_string(n) + ")";
  std::size_t dot = extension_dot(clean);
  std::string_view stem = clean.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : clean.substr(dot);
  constexpr std::size_t kLongestCharacter = 4;  // in UTF-8
  if (stem.size() + number.size() + ext.size() > limit && number.size() + kLongestCharacter <= limit) {
    // Too long for the file system: the stem is shortened and the extension, which decides what
    // opens the file, is kept, unless it leaves no room for a whole character of the stem.
    if (number.size() + ext.size() + kLongestCharacter > limit) {
      stem = clean;
      ext = {};
    }
    stem = utf8_prefix(stem, limit - number.size() - ext.size());
  }
  return std::string(stem) + number + std::string(ext);
}

bool is_calendar_file(std::string_view name) {
  std::string lower = platform::mime::ascii_lower(name);
  for (std::string_view suffix : {".ics", ".ical", ".icalendar", ".ifb", ".vcs"})
    if (lower.ends_with(suffix)) return true;
  return false;
}

bool runs_code(std::string_view name, std::string_view declared_type, std::string_view data) {
  std::size_t dot = extension_dot(name);
  if (dot != std::string_view::npos) {
    std::string ext = platform::mime::ascii_lower(name.substr(dot + 1));
    for (std::string_view runnable : kRunnableExtensions)
      if (ext == runnable) return true;
  }
  const std::string seen[] = {bare_type(declared_type), platform::desktop::guess_content_type(name, {}),
                              platform::desktop::guess_content_type(name, data)};
  for (const auto& type : seen)
    for (std::string_view runnable : kRunnableTypes)
      if (platform::desktop::content_type_equals(type, runnable)) return true;
  return false;
}

Result<fs::path> write_new_file(const fs::path& folder, std::string_view clean, std::string_view bytes, mode_t mode) {
  mode &= 0666;
  const std::size_t limit = name_limit(folder);
  for (std::uint64_t n = 0;; ++n) {
    fs::path candidate = folder / numbered_name(clean, n, limit);
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      // Taken, by a file, a folder or a link that may point nowhere: try the next number.
      if (errno == EEXIST) continue;
      return fail(AppError::io(io_text(errno)));
    }
    bool written = platform::files::write_all(fd, bytes);
    int write_error = errno;
    if (::close(fd) != 0 && written) {
      written = false;
      write_error = errno;
    }
    if (!written) {
      // A partial file would pass for the attachment.
      ::unlink(candidate.c_str());
      return fail(AppError::io(io_text(write_error)));
    }
    return candidate;
  }
}

Task<Result<Value>> save_attachment(const Places& places, AppState& state, std::string account_id,
                                    std::string folder_id, std::string message_id, std::string attachment_id) {
  auto fetched = co_await account_attachment(state, std::move(account_id), std::move(folder_id), std::move(message_id),
                                             std::move(attachment_id));
  if (!fetched) co_return fail(std::move(fetched.error()));
  std::string clean = safe_file_name(fetched->name);
  // Resolving the folder reads the desktop's settings and may make the folder: file work, so it
  // runs on the blocking pool with the write.
  auto write = [downloads = places.downloads, clean, bytes = std::move(fetched->data)]() -> Result<fs::path> {
    auto folder = downloads();
    if (!folder) return fail(AppError::message(std::move(folder.error())));
    return write_new_file(*folder, clean, bytes, 0666);
  };
  auto written = co_await run_blocking(std::move(write));
  if (!written) co_return fail(std::move(written.error()));

  // Showing the file is a courtesy: the file is saved whatever the file manager does.
  auto show = [path = *written] {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return Result<void>();
    auto shown = platform::desktop::reveal(real);
    (void)shown;
    return Result<void>();
  };
  auto shown = co_await run_blocking(std::move(show));
  (void)shown;
  co_return Value(platform::mime::utf8_lossy(written->native()));
}

Task<Result<Value>> save_attachment(AppState& state, std::string account_id, std::string folder_id,
                                    std::string message_id, std::string attachment_id) {
  Places places = Places::desktop();
  auto saved = co_await save_attachment(places, state, std::move(account_id), std::move(folder_id),
                                        std::move(message_id), std::move(attachment_id));
  co_return saved;
}

Task<Result<void>> open_with_default_app(const Places& places, std::string name, std::string bytes,
                                         std::string declared_type, std::optional<std::string> handler_type) {
  auto cache = places.cache();
  if (!cache) co_return fail(AppError::message(std::move(cache.error())));
  std::string clean = safe_file_name(name);
  auto id = platform::encoding::uuid_v4();
  if (!id) co_return fail(AppError::message(std::move(id.error())));

  auto write = [folder = *cache / "attachments" / *id, clean, declared_type,
                bytes = std::move(bytes)]() -> Result<fs::path> {
    // Judged under the name it will have on disk, shortened to what the file system takes.
    const std::string file = numbered_name(clean, 0, name_limit(folder));
    if (runs_code(file, declared_type, bytes)) return fail(AppError::message(refusal(file)));
    if (auto made = make_private_dirs(folder.parent_path()); !made) return fail(std::move(made.error()));
    // A fresh folder of our own: an existing one means something else put it there.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(AppError::io(io_text(errno)));
    return write_new_file(folder, file, bytes, 0600);
  };
  auto written = co_await run_blocking(std::move(write));
  if (!written) co_return fail(std::move(written.error()));

  auto open = [path = *written, handler_type]() -> Result<void> {
    auto opened = handler_type && !handler_type->empty() ? platform::desktop::open_with_handler_of(path, *handler_type)
                                                         : platform::desktop::open_default(path);
    if (!opened) return fail(AppError::message(opened.error()));
    return {};
  };
  auto opened = co_await run_blocking(std::move(open));
  co_return opened;
}

Task<Result<Value>> open_attachment(const Places& places, AppState& state, std::string account_id,
                                    std::string folder_id, std::string message_id, std::string attachment_id) {
  auto fetched = co_await account_attachment(state, std::move(account_id), std::move(folder_id), std::move(message_id),
                                             std::move(attachment_id));
  if (!fetched) co_return fail(std::move(fetched.error()));

  std::string type = platform::mime::ascii_lower(fetched->mime_type);
  bool named_calendar = is_calendar_file(fetched->name);
  bool calendar = type.starts_with("text/calendar") || type.starts_with("application/ics") || named_calendar;
  std::string name = calendar && !named_calendar ? fetched->name + ".ics" : fetched->name;
  std::optional<std::string> handler;
  if (calendar) handler = std::string(kCalendarType);
  auto opened = co_await open_with_default_app(places, std::move(name), std::move(fetched->data),
                                               std::move(fetched->mime_type), std::move(handler));
  if (!opened) co_return fail(std::move(opened.error()));
  co_return Value();
}

Task<Result<Value>> open_attachment(AppState& state, std::string account_id, std::string folder_id,
                                    std::string message_id, std::string attachment_id) {
  Places places = Places::desktop();
  auto opened = co_await open_attachment(places, state, std::move(account_id), std::move(folder_id),
                                         std::move(message_id), std::move(attachment_id));
  co_return opened;
}

Task<Result<Value>> open_file_data(const Places& places, std::string name, std::string data) {
  OutgoingAttachment attachment{name, {}, std::move(data)};
  auto bytes = read_attachment(attachment);
  if (!bytes) co_return fail(std::move(bytes.error()));
  std::string no_type;
  std::optional<std::string> no_handler;
  auto opened = co_await open_with_default_app(places, std::move(name), std::move(*bytes), std::move(no_type),
                                               std::move(no_handler));
  if (!opened) co_return fail(std::move(opened.error()));
  co_return Value();
}

platform::runtime::Task<Result<Value>> save_attachment_command(AttachmentArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await save_attachment(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(args.attachment_id));
}

platform::runtime::Task<Result<Value>> open_attachment_command(AttachmentArgs args) {
  auto app = shared_state<AppState>();
  co_return co_await open_attachment(*app, std::move(args.account_id), std::move(args.folder_id),
                                     std::move(args.message_id), std::move(args.attachment_id));
}

platform::runtime::Task<Result<Value>> open_file_data_command(OpenFileDataArgs args) {
  Places places = Places::desktop();
  co_return co_await open_file_data(places, std::move(args.name), std::move(args.data));
}

}  // namespace commands
