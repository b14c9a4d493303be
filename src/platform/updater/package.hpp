#pragma once
// Update manifests, release packages and the installed tree they go into.
//
// An installed tree keeps one folder per version beside a `current` link that names the one in
// use (`cmake --install` layout inside each):
//   <root>/current -> 0.2.0
//   <root>/0.1.9/bin/larkpost  <root>/0.1.9/share/larkpost/version
//   <root>/0.2.0/bin/larkpost  <root>/0.2.0/share/larkpost/version
// A release package is a gzip-compressed tar of one version folder's contents. Installing unpacks
// it into a fresh folder of the same root, checks it, and only then renames it into place and
// switches `current` with a rename, so until that last step the running tree is untouched.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform::updater {

// The manifest's entry for this system, by the keys of latest.json:
//   {"version": "0.2.0", "notes": "...", "date": "2026-...Z",
//    "platforms": {"linux-x86_64": {"url": "https://...tar.gz", "signature": "<minisign signature>"}}}
struct Manifest {
  std::string version;
  std::string notes;                // empty when the manifest has none
  std::optional<std::string> date;  // RFC 3339, as the server wrote it
  std::string url;
  std::string signature;
};

// The platform key of this build ("linux-x86_64", "linux-aarch64").
std::string_view platform_key();

std::expected<Manifest, std::string> parse_manifest(std::string_view text, std::string_view platform);

// A version usable as a folder name: digits, letters, ".", "-", "+", starting with a digit, at most
// 64 bytes, no "..".
bool valid_version(std::string_view version);
// Orders dotted numeric versions ("0.10.0" after "0.9.3"); a pre-release ("1.0.0-beta.2") comes
// before its release. Negative, zero or positive like strcmp.
int compare_versions(std::string_view a, std::string_view b);

struct UnpackLimits {
  std::uint64_t max_bytes = 2ull << 30;  // all files together
  std::uint64_t max_entries = 100'000;
};

// Unpacks a gzip-compressed tar into `into` (an empty folder). Only folders and regular files are
// taken; a path that is absolute, climbs with "..", or an entry that is a link, a device or a pipe
// refuses the whole package. Files keep only their permission bits (no set-id bits).
std::expected<void, std::string> unpack(const std::filesystem::path& archive, const std::filesystem::path& into,
                                        const UnpackLimits& limits);

struct Layout {
  std::filesystem::path root;     // holds `current` and the version folders
  std::filesystem::path program;  // the program inside a version folder ("bin/larkpost")
};

// The installed tree that `program_file` (this program's own file, links resolved) runs from;
// none for a copy that runs from anywhere else (a build folder of a source checkout).
std::optional<Layout> find_layout(const std::filesystem::path& program_file);

// Unpacks a verified package into `<root>/<version>` and points `current` at it. The package must
// hold the program and name `version` in share/larkpost/version. On failure the tree is as it was.
std::expected<void, std::string> install_package(const Layout& layout, const std::filesystem::path& archive,
                                                 std::string_view version, const UnpackLimits& limits);

// Removes what an interrupted install left in the root (its hidden work files and folders).
void remove_leftovers(const Layout& layout);

}  // namespace platform::updater
