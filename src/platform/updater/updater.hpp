#pragma once
// The updater: asks the update server whether a newer version is out, downloads its package,
// checks the package's minisign signature against the key built into the program, and installs it
// into the installed tree (package.hpp). Nothing is unpacked before the signature verifies, and a
// failed or interrupted install leaves the running program's tree as it was.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "platform/updater/package.hpp"

namespace platform::updater {

template <class T>
using Task = boost::asio::awaitable<T>;

// Where the manifest lives below the server's base URL.
inline constexpr std::string_view kManifestPath = "/larkpost/updates/latest.json";

struct Limits {
  std::size_t max_manifest = std::size_t{64} * 1024;
  std::uint64_t max_package = 512ull << 20;
  UnpackLimits unpack;
};

struct Config {
  std::string server;      // base URL, https only ("https://updates.example.org")
  std::string public_key;  // a minisign public key in any form parse_public_key takes
  std::string current_version;
  std::string platform = std::string(platform_key());
  std::filesystem::path program;  // this program's own file: it decides the installed tree
  std::string extra_roots_pem;    // further trust anchors for the server (a test's CA)
  Limits limits;
};

struct Update {
  std::string version;
  std::string current_version;
  std::string notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;  // downloaded; checking and installing follow
};

// The sentence a copy that is not an installed tree answers instead of installing.
inline constexpr std::string_view kNotInstalled =
    "This copy of Larkpost runs from a build folder, not from an installed one, so it cannot update itself. "
    "Install a release of Larkpost to get updates.";

class Updater {
public:
  Updater(boost::asio::any_io_executor executor, Config config);

  // A newer version than the running one, or none. `timeout` bounds the whole request.
  Task<std::expected<std::optional<Update>, std::string>> check(std::chrono::milliseconds timeout);

  // Downloads, verifies and installs. The events are called from the download's thread.
  Task<std::expected<void, std::string>> download_and_install(Update update, DownloadEvents events);

  // The program to start after an install: the one `current` now names.
  std::optional<std::filesystem::path> installed_program() const;

private:
  boost::asio::any_io_executor executor_;
  Config config_;
};

}  // namespace platform::updater
