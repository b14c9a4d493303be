// Any bytes as what the update server sends: a manifest, a minisign signature or key, two
// versions to order, and a package to unpack (into a fresh folder, with small bounds).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/updater/minisign.hpp"
#include "platform/updater/package.hpp"

namespace up = platform::updater;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)up::parse_manifest(bytes, up::platform_key());
  if (auto sig = up::parse_signature(bytes)) {
    if (auto key = up::parse_public_key(bytes)) (void)up::verify(*key, *sig, up::SignedData{bytes, std::nullopt});
  }
  (void)up::parse_public_key(bytes);
  auto half = bytes.size() / 2;
  (void)up::compare_versions(bytes.substr(0, half), bytes.substr(half));
  (void)up::valid_version(bytes);

  static const fs::path work = [] {
    std::string tmpl = (fs::temp_directory_path() / "updater-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  static const bool cleaned_at_exit = [] {
    return std::atexit([] {
             std::error_code ignored;
             fs::remove_all(work, ignored);
           }) == 0;
  }();
  (void)cleaned_at_exit;
  fs::path package = work / "package.tar.gz";
  fs::path into = work / "tree";
  std::error_code ec;
  fs::remove_all(into, ec);
  fs::create_directory(into, ec);
  if (FILE* f = std::fopen(package.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    up::UnpackLimits limits;
    limits.max_bytes = 8 << 20;
    limits.max_entries = 2000;
    (void)up::unpack(package, into, limits);
  }
  // Nothing may land outside the folder it was unpacked into.
  for (const auto& entry : fs::directory_iterator(work, ec)) {
    auto name = entry.path().filename();
    if (name != "package.tar.gz" && name != "tree") std::abort();
  }
  return 0;
}
