/*
 * Reads an update manifest, orders versions, and installs a release archive beside the version in
 * use. install_package has unpack fill a hidden staging folder inside the root, checks the version
 * text and the program found there, renames the folder to its version and last of all renames a
 * fresh link over `current`. The staging folder must lie in the root, because a rename works only
 * within one file system. The Layout from find_layout says where install_package and
 * remove_leftovers work. The signature is only passed on from the manifest here; install_package
 * expects a package that has already been verified.
 */
#include "platform/updater/package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/dynlib/dynlib.hpp"
#include "platform/json/json.hpp"

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionFile = "share/larkpost/version";
constexpr std::string_view kCurrent = "current";
// Work names start with a dot, while valid_version demands a leading digit, so a work folder or
// link can never take the name of a version folder.
constexpr std::string_view kStagingPrefix = ".staging-";
constexpr std::string_view kLinkPrefix = ".current-";
constexpr std::size_t kMaxPath = 4096;
// Applies to one component between slashes, in bytes; kMaxPath applies to the whole name as the
// archive gives it.
constexpr std::size_t kMaxName = 255;

// Reads errno at the moment of the call, so it belongs before any cleanup that could change it.
// give_up(sys_error(...)) keeps to this, since the argument is built before the folder is removed.
std::string sys_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Returns a view into the caller's text, so that text must outlive the result. Blanks inside it
// stay.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// A missing member and one of another type, null included, get different messages. An empty text
// passes.
std::expected<std::string, std::string> text_member(const json::Value& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) return std::unexpected(std::string("the update manifest has no `") + key + "`");
  if (!it->is_string()) return std::unexpected(std::string("the update manifest's `") + key + "` is not a text");
  return it->get<std::string>();
}

// A package path made relative and checked; none for one that must not be unpacked. "." and empty
// components are dropped, so "./bin//x" is "bin/x"; an entry for the root itself gives "".
std::optional<std::string> clean_path(std::string_view name) {
  if (name.empty() || name.size() > kMaxPath || name.front() == '/') return std::nullopt;
  std::string out;
  // Takes one component per round: "a//b/" yields "a", an empty part and "b", and comes out as
  // "a/b".
  while (!name.empty()) {
    auto slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    // ".." is refused even where the path would stay inside, as in "a/../b", so no caller has to
    // resolve it.
    if (part == ".." || part.size() > kMaxName) return std::nullopt;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// Compares prefixes only, because mkdtemp and mkstemp fill in the end of the name. `current` has
// no leading dot and does not match.
bool hidden_work_name(const std::string& name) {
  return name.starts_with(kStagingPrefix) || name.starts_with(kLinkPrefix) || name.starts_with(".download-");
}

// Makes the folder and its missing parents below `base`; `rel` is already checked.
std::expected<void, std::string> make_dirs(const fs::path& base, const std::string& rel) {
  std::error_code ec;
  fs::path p = base / rel;
  // Folders that already exist are not an error here, so only `ec` counts, not the returned bool.
  fs::create_directories(p, ec);
  // symlink_status does not follow a link in the last component, so a link to a folder is not
  // accepted as a folder.
  if (ec || !fs::is_directory(fs::symlink_status(p, ec)))
    return std::unexpected("the package's folder " + rel + " could not be made");
  return {};
}

// libarchive is opened with the first package to unpack: only installing an update uses it.
struct Libarchive {
  // decltype takes each pointer's type from libarchive's header without calling the function, so
  // the program needs no link-time dependency on the library.
  decltype(&archive_read_new) read_new;
  decltype(&archive_read_free) read_free;
  decltype(&archive_read_support_filter_gzip) read_support_filter_gzip;
  decltype(&archive_read_support_format_tar) read_support_format_tar;
  decltype(&archive_read_open_filename) read_open_filename;
  decltype(&archive_read_next_header) read_next_header;
  decltype(&archive_read_data) read_data;
  decltype(&archive_error_string) error_string;
  decltype(&archive_entry_pathname) entry_pathname;
  decltype(&archive_entry_hardlink) entry_hardlink;
  decltype(&archive_entry_symlink) entry_symlink;
  decltype(&archive_entry_filetype) entry_filetype;
  decltype(&archive_entry_perm) entry_perm;
};

std::expected<void, std::string> fill_libarchive(Libarchive& f) {
  // The number is part of the library's binary interface name; the pointer types above come from
  // the header and have to match it.
  auto lib = dynlib::Library::open("libarchive.so.13");
  if (!lib) return std::unexpected(lib.error());
  lib->resolve(f.read_new, "archive_read_new")
      .resolve(f.read_free, "archive_read_free")
      .resolve(f.read_support_filter_gzip, "archive_read_support_filter_gzip")
      .resolve(f.read_support_format_tar, "archive_read_support_format_tar")
      .resolve(f.read_open_filename, "archive_read_open_filename")
      .resolve(f.read_next_header, "archive_read_next_header")
      .resolve(f.read_data, "archive_read_data")
      .resolve(f.error_string, "archive_error_string")
      .resolve(f.entry_pathname, "archive_entry_pathname")
      .resolve(f.entry_hardlink, "archive_entry_hardlink")
      .resolve(f.entry_symlink, "archive_entry_symlink")
      .resolve(f.entry_filetype, "archive_entry_filetype")
      .resolve(f.entry_perm, "archive_entry_perm");
  // The chained lookups are judged together here, so unpack sees either a usable table or one
  // error.
  return lib->complete();
}

const std::expected<Libarchive, std::string>& libarchive() {
  // A function-local static, so the first call builds it once even when several threads arrive
  // together.
  static dynlib::OnFirstUse<Libarchive> lib("the package reader (libarchive) is not installed", fill_libarchive);
  return lib.get();
}

// Carries the function pointer because archive_read_free is known only at run time. It also closes
// the archive file, so every return in unpack releases both.
struct ArchiveCloser {
  decltype(&archive_read_free) read_free;
  void operator()(archive* a) const { read_free(a); }
};

}  // namespace

// Fixed when compiling, not by asking the running machine: a 32-bit x86 build on a 64-bit system
// still looks for "linux-i686".
std::string_view platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

bool valid_version(std::string_view v) {
  // The leading digit also rules out hidden names and names that look like an option.
  if (v.empty() || v.size() > 64 || v.front() < '0' || v.front() > '9') return false;
  if (v.find("..") != std::string_view::npos) return false;
  for (char c : v) {
    // A slash is not in this set, so the version stays a single path component when joined to the
    // root.
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Compares dot-separated identifiers: numbers by value (any length), others as text, a number
// before a text.
int compare_dotted(std::string_view a, std::string_view b) {
  while (!a.empty() || !b.empty()) {
    // With all earlier parts equal, the shorter one comes first: "1.2" is before "1.2.0".
    if (a.empty()) return -1;
    if (b.empty()) return 1;
    auto da = a.find('.'), db = b.find('.');
    std::string_view pa = a.substr(0, da), pb = b.substr(0, db);
    a = da == std::string_view::npos ? std::string_view() : a.substr(da + 1);
    b = db == std::string_view::npos ? std::string_view() : b.substr(db + 1);
    // An empty part is not a number and is compared as text.
    auto numeric = [](std::string_view s) {
      return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    bool na = numeric(pa), nb = numeric(pb);
    if (na && nb) {
      while (pa.size() > 1 && pa.front() == '0') pa.remove_prefix(1);
      while (pb.size() > 1 && pb.front() == '0') pb.remove_prefix(1);
      // Without leading zeros the longer number is the larger one, so "10" beats "9" by length
      // alone. Nothing is converted to an integer, so long numbers cannot overflow.
      if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
      if (int c = pa.compare(pb); c != 0) return c < 0 ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = pa.compare(pb); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  return 0;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  // Build metadata ("+abc") does not order versions.
  a = a.substr(0, a.find('+'));
  b = b.substr(0, b.find('+'));
  // The build part has to be cut off first, or the hyphen in "1.0.0+a-b" would pass for the start
  // of a pre-release. Only the first hyphen splits; later ones belong to the pre-release text.
  auto ha = a.find('-'), hb = b.find('-');
  std::string_view ca = a.substr(0, ha), cb = b.substr(0, hb);
  if (int c = compare_dotted(ca, cb); c != 0) return c;
  bool pre_a = ha != std::string_view::npos, pre_b = hb != std::string_view::npos;
  // With equal core numbers, the side that has a pre-release part is the earlier one.
  if (pre_a != pre_b) return pre_a ? -1 : 1;
  if (!pre_a) return 0;
  // For "1.0.0-beta.2" and "1.0.0-beta.10" the "beta" parts are equal, then "2" is shorter than
  // "10", giving -1.
  return compare_dotted(a.substr(ha + 1), b.substr(hb + 1));
}

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected("the update manifest could not be read: " + parsed.error());
  const json::Value& v = *parsed;
  if (!v.is_object()) return std::unexpected(std::string("the update manifest is not a JSON object"));
  Manifest m;
  auto version = text_member(v, "version");
  if (!version) return std::unexpected(version.error());
  // Some release tools write a leading "v".
  m.version = *version;
  // Must come before valid_version, which wants a digit first. "v0.2.0" becomes "0.2.0", the form
  // install_package later compares with the package's own version file.
  if (m.version.starts_with('v')) m.version.erase(0, 1);
  if (!valid_version(m.version)) return std::unexpected(std::string("the update manifest's version is not valid"));
  // Null counts as absent, but a value of another type refuses the manifest rather than being
  // dropped.
  if (auto it = v.find("notes"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("the update manifest's `notes` is not a text"));
    m.notes = it->get<std::string>();
  }
  if (auto it = v.find("date"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(std::string("the update manifest's `date` is not a text"));
    m.date = it->get<std::string>();
  }
  auto platforms = v.find("platforms");
  if (platforms == v.end() || !platforms->is_object())
    return std::unexpected(std::string("the update manifest has no `platforms`"));
  // Only the entry for the given platform is looked at, so a malformed entry for another system
  // does no harm.
  auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected("the update server offers no package for this system (" + std::string(platform) + ")");
  auto url = text_member(*entry, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = text_member(*entry, "signature");
  if (!signature) return std::unexpected(signature.error());
  m.url = *url;
  m.signature = *signature;
  return m;
}

// Goes through the archive once, in order, and stops at the first entry it refuses. What was
// written by then stays in `into`; removing it is the caller's job, which install_package does
// through give_up.
std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& into,
                                        const UnpackLimits& limits) {
  const auto& loaded = libarchive();
  if (!loaded) return std::unexpected(loaded.error());
  const Libarchive& ar = *loaded;
  std::unique_ptr<archive, ArchiveCloser> a(ar.read_new(), ArchiveCloser{ar.read_free});
  if (!a) return std::unexpected(std::string("the package reader could not start"));
  // Only what release packages are made of: tar (ustar, pax or GNU) in gzip.
  ar.read_support_filter_gzip(a.get());
  ar.read_support_format_tar(a.get());
  if (ar.read_open_filename(a.get(), archive_path.c_str(), std::size_t{64} * 1024) != ARCHIVE_OK) {
    const char* why = ar.error_string(a.get());
    return std::unexpected(std::string("the package could not be opened: ") + (why ? why : "unknown format"));
  }

  std::uint64_t entries = 0, total = 0;
  std::vector<char> buf(std::size_t{64} * 1024);
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = ar.read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    // Warnings from libarchive end here too: anything but ARCHIVE_OK or the end of the archive
    // refuses the package.
    if (rc != ARCHIVE_OK) {
      const char* why = ar.error_string(a.get());
      return std::unexpected(std::string("the package is damaged: ") + (why ? why : "unreadable entry"));
    }
    // Folders count as well as files, and the entry is counted before anything is made for it.
    if (++entries > limits.max_entries) return std::unexpected(std::string("the package holds too many files"));
    // The name can be null; it then becomes an empty view, which clean_path refuses.
    const char* raw_name = ar.entry_pathname(entry);
    auto rel = clean_path(raw_name ? std::string_view(raw_name) : std::string_view());
    if (!rel) return std::unexpected(std::string("the package holds a file outside its own folder"));
    // Asked by link target and not by file type, since a hard link in a tar can be reported as a
    // regular file.
    if (ar.entry_hardlink(entry) != nullptr || ar.entry_symlink(entry) != nullptr)
      return std::unexpected(std::string("the package holds a link, which Larkpost does not install"));
    auto type = ar.entry_filetype(entry);
    if (type == AE_IFDIR) {
      // An entry such as "./" stands for the folder being filled, which already exists.
      if (rel->empty()) continue;
      if (auto made = make_dirs(into, *rel); !made) return made;
      continue;
    }
    if (type != AE_IFREG || rel->empty())
      return std::unexpected(std::string("the package holds a special file, which Larkpost does not install"));
    // An archive may list a file without listing its folders first, so the parents are made here.
    if (auto slash = rel->rfind('/'); slash != std::string::npos) {
      if (auto made = make_dirs(into, rel->substr(0, slash)); !made) return made;
    }
    // Any execute bit gives 0755, otherwise 0644: 0750 becomes 0755 and 0640 becomes 0644. Other
    // bits, set-id among them, are dropped, and the process umask may narrow the result further.
    mode_t mode = (ar.entry_perm(entry) & 0111) ? 0755 : 0644;
    fs::path target = into / *rel;
    // O_EXCL: a second entry of the same name refuses the package rather than overwrite the first.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return std::unexpected("the package's file " + *rel + " could not be written: " + std::strerror(errno));
    for (;;) {
      la_ssize_t n = ar.read_data(a.get(), buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0) {
        ::close(fd);
        const char* why = ar.error_string(a.get());
        return std::unexpected(std::string("the package is damaged: ") + (why ? why : "unreadable data"));
      }
      // Counts the bytes really unpacked, not a size the entry claims, and does so before writing,
      // so no more than max_bytes reaches the disk.
      total += static_cast<std::uint64_t>(n);
      if (total > limits.max_bytes) {
        ::close(fd);
        return std::unexpected(std::string("the package unpacks to more than Larkpost allows"));
      }
      const char* p = buf.data();
      auto left = static_cast<std::size_t>(n);
      while (left > 0) {
        // write may take only part of the data, so `p` and `left` move on by what it accepted.
        ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR) continue;
        // Zero counts as a failure too, or the loop could spin without progress. The message is
        // built before close can change errno.
        if (w <= 0) {
          std::string msg = sys_error("the package's file " + *rel + " could not be written");
          ::close(fd);
          return std::unexpected(msg);
        }
        p += w;
        left -= static_cast<std::size_t>(w);
      }
    }
    // Some file systems report a failed write only at close, so this result decides too.
    if (::close(fd) != 0) return std::unexpected(sys_error("the package's file " + *rel + " could not be written"));
  }
  return {};
}

std::optional<Layout> find_layout(const fs::path& program_file) {
  std::error_code ec;
  // Resolves links, so a start through `current` is seen as <root>/0.2.0/bin/larkpost; the three
  // parent steps then give `bin`, the version folder and the root.
  fs::path program = fs::weakly_canonical(program_file, ec);
  if (ec) return std::nullopt;
  fs::path bin = program.parent_path();
  fs::path version_dir = bin.parent_path();
  fs::path root = version_dir.parent_path();
  // At the top of the file system a path is its own parent, which the last comparison catches.
  if (bin.filename() != "bin" || root.empty() || version_dir == root) return std::nullopt;
  if (!valid_version(version_dir.filename().string())) return std::nullopt;
  fs::path current = root / kCurrent;
  // This looks at the link itself, the next check at what it leads to, so a dangling `current`
  // gives none. The link need not name the running version: after a switch the older program still
  // finds its tree.
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return std::nullopt;
  if (!fs::is_directory(fs::status(current, ec))) return std::nullopt;
  return Layout{root, fs::path("bin") / program.filename()};
}

// Must not run during an install, whose staging folder and link match the same prefixes.
void remove_leftovers(const Layout& layout) {
  std::error_code ec;
  for (fs::directory_iterator it(layout.root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (hidden_work_name(name)) {
      // A separate error code, so one entry that cannot be removed does not end the loop.
      std::error_code rm;
      fs::remove_all(it->path(), rm);
    }
  }
}

std::expected<void, std::string> install_package(const Layout& layout, const fs::path& archive,
                                                 std::string_view version, const UnpackLimits& limits) {
  // Comes first because the version goes into the path names below.
  if (!valid_version(version)) return std::unexpected(std::string("the update's version is not valid"));
  std::error_code ec;
  // mkdtemp replaces the X's in place, so `tmpl` holds the real name afterwards and two attempts
  // never share a folder.
  std::string tmpl = (layout.root / (std::string(kStagingPrefix) + std::string(version) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) return std::unexpected(sys_error("the update folder could not be made"));
  fs::path staging = tmpl;
  // For failures up to the rename of the staging folder. After it that path is gone, and cleaning
  // up means removing `target` instead.
  auto give_up = [&](std::string message) -> std::expected<void, std::string> {
    std::error_code rm;
    fs::remove_all(staging, rm);
    return std::unexpected(std::move(message));
  };
  ::chmod(staging.c_str(), 0755);

  if (auto done = unpack(archive, staging, limits); !done) return give_up(done.error());

  // The package must be the version the manifest promised, not an older signed one.
  fs::path version_file = staging / kVersionFile;
  std::string named;
  {
    int fd = ::open(version_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return give_up("the package does not say which version it is");
    // A valid version has at most 64 bytes, which leaves room for a line end: "0.2.0\n" is trimmed
    // to "0.2.0".
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n <= 0) return give_up("the package does not say which version it is");
    named = std::string(trim(std::string_view(buf, static_cast<std::size_t>(n))));
  }
  // An exact text comparison, not compare_versions: "0.2" does not pass for "0.2.0".
  if (named != version)
    return give_up("the package is Larkpost " + named + ", not the " + std::string(version) + " it was offered as");
  auto program = fs::symlink_status(staging / layout.program, ec);
  // symlink_status does not follow links, so the program must itself be a regular file, and its
  // owner must be able to run it.
  if (ec || !fs::is_regular_file(program) || (program.permissions() & fs::perms::owner_exec) == fs::perms::none)
    return give_up("the package does not hold the Larkpost program");

  // Everything unpacked reaches the disk before `current` can name it.
  if (int d = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::syncfs(d);
    ::close(d);
  }

  // A folder of this version may be left from an install that never switched to it; the one in
  // use is never replaced.
  fs::path target = layout.root / std::string(version);
  fs::path current = layout.root / kCurrent;
  if (fs::exists(fs::symlink_status(target, ec))) {
    // Compares the folders themselves, following `current`, so it does not matter how the link is
    // written.
    if (fs::equivalent(target, current, ec))
      return give_up("Larkpost " + std::string(version) + " is already installed");
    std::error_code rm;
    fs::remove_all(target, rm);
    if (rm) return give_up("an earlier copy of Larkpost " + std::string(version) + " could not be removed");
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) return give_up(sys_error("the update could not be put in place"));

  // The switch itself: a new link renamed over the old one, so `current` always names a whole tree.
  std::string link_tmpl = (layout.root / (std::string(kLinkPrefix) + "XXXXXX")).string();
  // mkstemp only finds a free name here. symlink needs a name that does not exist, so the file is
  // removed again, and symlink fails if something else takes the name meanwhile.
  int fd = ::mkstemp(link_tmpl.data());
  if (fd >= 0) {
    ::close(fd);
    ::unlink(link_tmpl.c_str());
  }
  // The link text is the bare version, relative to the root, so the whole tree can be moved
  // without breaking it.
  bool switched = fd >= 0 && ::symlink(std::string(version).c_str(), link_tmpl.c_str()) == 0;
  // rename replaces the old link itself and does not follow it.
  if (switched && ::rename(link_tmpl.c_str(), current.c_str()) != 0) {
    ::unlink(link_tmpl.c_str());
    switched = false;
  }
  if (!switched) {
    std::string msg = sys_error("the update could not be switched on");
    std::error_code rm;
    // The staging folder has become `target` by now, so this is what has to go; `current` still
    // names the old version.
    fs::remove_all(target, rm);
    return std::unexpected(msg);
  }
  // Asks the disk to keep the renames in the root. The switch has already happened, so trouble
  // here does not fail the install.
  int dir = ::open(layout.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform::updater
