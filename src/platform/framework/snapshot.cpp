/*
 * Joins a picture and its facts into one run of bytes, and takes such bytes apart again, giving
 * nothing as soon as one check fails. read_snapshot goes from the magic to the facts line, the
 * ranges and the PNG's header, so the pixels are never decoded here. The picture it returns is a
 * view into the caller's bytes, which must outlive it.
 */
#include "platform/framework/snapshot.hpp"

#include <array>
#include <cstdint>

#include "platform/files/files.hpp"
#include "platform/json/json.hpp"

namespace platform::framework {

namespace {

constexpr std::string_view kMagic = "LPSNAP1\n";
constexpr std::array<unsigned char, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The signature, then the first chunk's length and type: the header chunk, which names the size.
constexpr std::size_t kPngSizeEnd = 8 + 8 + 8;

// The caller makes sure four bytes follow `at`. The cast keeps bytes from 0x80 up from being
// sign-extended into the higher bits; 00 00 01 00 gives 256.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::optional<int> whole_in(const json::Value& facts, std::string_view name, int low, int high) {
  const json::Value* v = json::member(facts, name);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // Read in 64 bits and narrowed only after the range test: 4294967297 is refused instead of
  // turning into 1.
  const auto n = v->get<std::int64_t>();
  if (n < low || n > high) return std::nullopt;
  return static_cast<int>(n);
}

// The PNG's own size, from its header chunk; none for anything that does not start as a PNG does.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
  if (png.size() < kPngSizeEnd) return std::nullopt;
  for (std::size_t i = 0; i < kPngSignature.size(); ++i)
    if (static_cast<unsigned char>(png[i]) != kPngSignature[i]) return std::nullopt;
  if (big_endian(png, 8) != 13 || png.substr(12, 4) != "IHDR") return std::nullopt;
  return std::pair{big_endian(png, 16), big_endian(png, 20)};
}

}  // namespace

std::string snapshot_file(const SnapshotFacts& facts, std::string_view png) {
  json::Value v = json::Value::object();
  v["key"] = facts.key;
  v["width"] = facts.width;
  v["height"] = facts.height;
  v["scale"] = facts.scale;
  v["theme"] = facts.theme;
  std::string out(kMagic);
  // Invalid UTF-8 in a text is replaced instead of throwing. Line breaks inside texts are escaped,
  // so the first '\n' after the magic ends the facts.
  out += v.dump(-1, ' ', false, json::Value::error_handler_t::replace);
  out += '\n';
  out.append(png);
  return out;
}

std::optional<SnapshotFile> read_snapshot(std::string_view bytes) {
  if (bytes.size() > kSnapshotMaxBytes || !bytes.starts_with(kMagic)) return std::nullopt;
  const std::string_view rest = bytes.substr(kMagic.size());
  // One byte beyond the limit is searched, so facts of exactly 4096 bytes still find their line
  // end.
  const std::size_t end = rest.substr(0, kSnapshotMaxFactsBytes + 1).find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  auto facts = json::parse(rest.substr(0, end));
  if (!facts || !facts->is_object()) return std::nullopt;
  SnapshotFile out;
  auto key = json::text_member(*facts, "key");
  auto theme = json::text_member(*facts, "theme");
  auto scale = whole_in(*facts, "scale", 1, kSnapshotMaxScale);
  if (!key || !theme || !scale) return std::nullopt;
  // Dividing first keeps the product within bounds: at scale 3 the limit is 5461, and 5461 * 3 is
  // 16383.
  auto width = whole_in(*facts, "width", 1, kSnapshotMaxSide / *scale);
  auto height = whole_in(*facts, "height", 1, kSnapshotMaxSide / *scale);
  if (!width || !height) return std::nullopt;
  out.facts = SnapshotFacts{
      .key = std::move(*key), .width = *width, .height = *height, .scale = *scale, .theme = std::move(*theme)};
  out.png = rest.substr(end + 1);
  auto size = png_size(out.png);
  if (!size || size->first != static_cast<std::uint32_t>(*width * *scale) ||
      size->second != static_cast<std::uint32_t>(*height * *scale))
    return std::nullopt;
  return out;
}

bool snapshot_fits(const SnapshotFacts& picture, const SnapshotFacts& now) {
  if (picture.key != now.key || picture.scale != now.scale || picture.theme != now.theme) return false;
  if (now.width != 0 && picture.width != now.width) return false;
  return now.height == 0 || picture.height == now.height;
}

std::optional<std::string> read_snapshot_bytes(const std::string& path) {
  return files::read_file(path, {.max_bytes = kSnapshotMaxBytes, .follow_links = false});
}

}  // namespace platform::framework
