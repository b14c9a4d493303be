#pragma once
// A picture of what a window's web view last showed, kept in a file so that the next start can
// show it in the window before its web process is up. The file is the program's own but read as
// outside bytes: bounded, checked before anything is decoded, and shown only when it was made for
// what the window is about to show (the program's key, the view's size, the scale and the theme).
//
// The file: "LPSNAP1\n", one line of JSON facts {"key","width","height","scale","theme"} (at most
// kSnapshotMaxFactsBytes), then a PNG of width*scale x height*scale pixels.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::framework {

// What a picture was made for.
struct SnapshotFacts {
  std::string key;            // the program's own (say, the accounts the window showed)
  int width = 0, height = 0;  // the view's size in logical pixels
  int scale = 1;              // device pixels per logical pixel
  std::string theme;          // "dark" or "light"
  bool operator==(const SnapshotFacts&) const = default;
};

inline constexpr std::size_t kSnapshotMaxBytes = std::size_t{32} << 20;
inline constexpr std::size_t kSnapshotMaxFactsBytes = 4096;
inline constexpr int kSnapshotMaxSide = 16384;  // device pixels
inline constexpr int kSnapshotMaxScale = 4;

// The file's bytes for a picture (PNG) made for `facts`.
std::string snapshot_file(const SnapshotFacts& facts, std::string_view png);

struct SnapshotFile {
  SnapshotFacts facts;
  std::string_view png;  // into the bytes read
};
// The facts and the picture of a file's bytes; none for bytes over kSnapshotMaxBytes, a damaged
// header, facts out of range, or a picture whose PNG header names another size than the facts.
// Reads only the header and the PNG's first chunk: linear in nothing but those.
std::optional<SnapshotFile> read_snapshot(std::string_view bytes);

// Whether a picture made for `picture` may be shown where `now` holds: the same key, scale and
// theme, and the same size once `now` knows it (a width or height of 0: not yet).
bool snapshot_fits(const SnapshotFacts& picture, const SnapshotFacts& now);

// The file's bytes when it is no larger than a snapshot may be; a larger file is not read at all.
std::optional<std::string> read_snapshot_bytes(const std::string& path);

}  // namespace platform::framework
