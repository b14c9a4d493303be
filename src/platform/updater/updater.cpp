/*
 * Finds and installs updates in two separate calls. The check fetches the manifest over HTTPS and
 * hands back an Update only when its version is newer; the install takes such an Update, streams
 * the package to a temporary file while hashing it, verifies the signature and then unpacks. The
 * transfer's callbacks, the file steps and the cleanup share one Download object. File work runs
 * through the runtime's blocking calls, and failures travel as text that is made into a sentence
 * before the user sees it.
 */
#include "platform/updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http/http.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/updater/minisign.hpp"

namespace platform::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNoKey = "This build of Larkpost carries no update key, so it cannot install updates.";

// Texts from the steps below start in lower case; the user reads them as sentences.
std::string sentence(std::string text) {
  // "the file is missing" becomes "The file is missing."; empty text stays empty, and a first
  // character outside a to z is left as it is.
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  if (!text.empty() && text.back() != '.') text += '.';
  return text;
}

std::string status_text(int status) {
  std::string out = std::to_string(status);
  if (auto reason = http::reason_phrase(status)) out += " " + std::string(*reason);
  return out;
}

// Where the package is written while it downloads: a hidden file in the installed tree's root, so
// the install that follows renames within one file system.
struct Download {
  // -1 means no open file. Together with an empty path it makes a second discard, such as the
  // destructor's, do nothing.
  int fd = -1;
  fs::path path;
  Blake2b512 hash;
  // Bytes written to the file, compared with the Content-Length once the transfer is over.
  std::uint64_t received = 0;
  // Stays 0 until the response head is reported, so the head has to come before the body for any
  // chunk to be kept.
  int status = 0;
  std::string error;
  DownloadEvents events;

  ~Download() { discard(); }

  // The transfer may keep its callbacks (and so this) a while after it ended; the file goes at once.
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!path.empty()) ::unlink(path.c_str());
    path.clear();
  }

  // Hashes and counts a chunk only after all of it is written, so the file, the hash and the count
  // cover the same bytes. False means the write failed, with the reason left in error.
  bool take(std::string_view chunk) {
    // An error page is not part of the package.
    if (status != 200) return true;
    const char* p = chunk.data();
    std::size_t left = chunk.size();
    while (left > 0) {
      // One write may take only part of the chunk: if 6 of 10 bytes go out, p moves on by 6 and
      // the loop writes the other 4. An interrupted write is simply tried again.
      ssize_t w = ::write(fd, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = std::string("the update could not be saved: ") + std::strerror(errno);
        return false;
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
    hash.update(chunk);
    received += chunk.size();
    if (events.progress) events.progress(chunk.size());
    return true;
  }
};

std::expected<std::string, std::string> read_bounded(const fs::path& path, std::uint64_t limit) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string("the downloaded update could not be read"));
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::unexpected(std::string("the downloaded update could not be read"));
    }
    if (n == 0) break;
    // Tested before the append, so out never grows past the limit: with a limit of 100 and 60
    // bytes held, 40 more pass and 41 fail.
    if (out.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::unexpected(std::string("the downloaded update is larger than Larkpost allows"));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// What every request to the update server has: HTTPS only, a few redirects, our roots and name.
http::ClientOptions client_options(const Config& config) {
  http::ClientOptions options;
  options.https_only = true;
  options.max_redirects = 5;
  options.extra_roots_pem = config.extra_roots_pem;
  options.user_agent = "Larkpost/" + config.current_version;
  return options;
}

}  // namespace

Updater::Updater(boost::asio::any_io_executor executor, Config config)
    : executor_(std::move(executor)), config_(std::move(config)) {}

// An empty optional is a success that means there is nothing newer; the error side is for a check
// that could not be completed.
Task<std::expected<std::optional<Update>, std::string>> Updater::check(std::chrono::milliseconds timeout) {
  using Result = std::expected<std::optional<Update>, std::string>;
  std::string base = config_.server;
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.starts_with("https://"))
    co_return Result(std::unexpect, "The update server's address must begin with https://.");

  http::ClientOptions options = client_options(config_);
  options.timeout = timeout;
  options.connect_timeout = timeout;
  http::Client client(executor_, std::move(options));

  http::Request request;
  request.url = base + std::string(kManifestPath);
  request.header("Accept", "application/json");
  // One byte over the bound tells an oversized manifest from one that just fits.
  request.max_body = config_.limits.max_manifest + 1;
  // The body is to be cut at the bound instead of failing the request. At the default limit of
  // 65536, a 70000-byte manifest arrives as 65537 bytes and the size test below refuses it.
  request.truncate_body = true;
  auto answer = co_await client.send(std::move(request));
  if (!answer) co_return Result(std::unexpect, answer.error().message);
  if (answer->status == 204) co_return Result(std::nullopt);
  if (answer->status != 200)
    co_return Result(std::unexpect, "The update server answered " + status_text(answer->status) + ".");
  if (answer->body.size() > config_.limits.max_manifest)
    co_return Result(std::unexpect, "The update server's manifest is larger than " +
                                        std::to_string(config_.limits.max_manifest) +
                                        " bytes; Larkpost did not read it.");
  auto manifest = parse_manifest(answer->body, config_.platform);
  if (!manifest) co_return Result(std::unexpect, sentence(manifest.error()));
  // An equal or older version counts as no update, so a server still listing the running release
  // offers nothing.
  if (compare_versions(manifest->version, config_.current_version) <= 0) co_return Result(std::nullopt);
  Update update;
  update.version = std::move(manifest->version);
  update.current_version = config_.current_version;
  update.notes = std::move(manifest->notes);
  update.date = std::move(manifest->date);
  update.url = std::move(manifest->url);
  update.signature = std::move(manifest->signature);
  co_return Result(std::move(update));
}

Task<std::expected<void, std::string>> Updater::download_and_install(Update update, DownloadEvents events) {
  using Result = std::expected<void, std::string>;
  // Everything that can be refused from the arguments and the configuration is refused first,
  // before a file is made or a request sent.
  auto layout = find_layout(config_.program);
  if (!layout) co_return Result(std::unexpect, std::string(kNotInstalled));
  if (config_.public_key.empty()) co_return Result(std::unexpect, std::string(kNoKey));
  auto key = parse_public_key(config_.public_key);
  if (!key) co_return Result(std::unexpect, sentence(key.error()));
  auto signature = parse_signature(update.signature);
  if (!signature) co_return Result(std::unexpect, sentence(signature.error()));
  if (!valid_version(update.version)) co_return Result(std::unexpect, "The update's version is not valid.");
  if (!update.url.starts_with("https://"))
    co_return Result(std::unexpect, "The update's package address must begin with https://.");

  auto& runtime = runtime::Runtime::shared();
  // Shared because the callbacks and the blocking jobs hold it too, and a callback may outlive
  // this coroutine.
  auto download = std::make_shared<Download>();
  download->events = std::move(events);
  struct Discard {
    std::shared_ptr<Download> download;
    // Runs on every way out of the coroutine, so the temporary file is closed and removed even
    // while a callback still holds the Download.
    ~Discard() { download->discard(); }
  } discard_at_end{download};
  const Layout& where = *layout;
  auto prepare = [download, where]() -> std::string {
    remove_leftovers(where);
    std::string tmpl = (where.root / ".download-XXXXXX").string();
    // mkostemp replaces the X's in tmpl itself, which is why tmpl is the real file name
    // afterwards. The path is stored only on success, so a failure leaves nothing to unlink.
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return std::string("the update could not be saved: ") + std::strerror(errno);
    download->fd = fd;
    download->path = tmpl;
    return {};
  };
  auto prepared = co_await runtime.blocking(std::move(prepare));
  // Two layers of failure: the outer one comes from running the job, the inner text from the job
  // itself, where empty means success. The install job below is read the same way.
  if (!prepared) co_return Result(std::unexpect, prepared.error());
  if (!prepared->empty()) co_return Result(std::unexpect, sentence(*prepared));

  http::ClientOptions options = client_options(config_);
  options.connect_timeout = std::chrono::seconds(30);
  http::Client client(executor_, std::move(options));
  http::Request request;
  request.url = update.url;
  // Only connecting and stalling are bounded here, as a large package on a slow line may rightly
  // take long.
  request.stall_timeout = std::chrono::seconds(60);
  request.max_body = config_.limits.max_package;
  request.on_head = [download](int status) { download->status = status; };
  request.on_length = [download](std::optional<unsigned long long> length) {
    // Silent for other statuses, so the length of an error page is not announced as the package's.
    if (download->status == 200 && download->events.started) download->events.started(length);
  };
  request.on_body = [download](std::string_view chunk) { return download->take(chunk); };
  auto answer = co_await client.send(std::move(request));
  // Looked at before the client's own error, because a failed write also stops the transfer and
  // its text names the real cause.
  if (!download->error.empty()) co_return Result(std::unexpect, sentence(download->error));
  if (!answer) co_return Result(std::unexpect, answer.error().message);
  if (answer->status != 200)
    co_return Result(std::unexpect, "The update server answered " + status_text(answer->status) + " for the package.");
  if (auto length = answer->header("Content-Length")) {
    // curl already fails a body that ends early; this also covers one that runs long.
    if (*length != std::to_string(download->received))
      co_return Result(std::unexpect, "The update's download was cut short; try again.");
  }
  if (download->events.finished) download->events.finished();

  // Nothing is unpacked before the signature holds.
  std::array<std::uint8_t, 64> digest = download->hash.finish();
  std::uint64_t max_package = config_.limits.max_package;
  UnpackLimits unpack_limits = config_.limits.unpack;
  std::string version = update.version;
  const Signature& sig = *signature;
  PublicKey trusted = *key;
  // Captures copies, the Signature behind the sig reference included, so the job does not depend
  // on this frame's variables.
  auto install = [download, where, digest, max_package, unpack_limits, version, sig, trusted]() -> std::string {
    // Flushes the package to disk first, so a late write error shows up before anything is
    // installed.
    if (::fsync(download->fd) != 0) return std::string("the update could not be saved: ") + std::strerror(errno);
    SignedData data;
    // Declared outside the branch so that the package's bytes are still alive when verify reads
    // data.
    std::string bytes;
    // A prehashed signature covers the BLAKE2b digest already gathered during the transfer; the
    // other kind covers the package itself, which then has to be read into memory whole.
    if (sig.prehashed) {
      data.blake2b = digest;
    } else {
      auto read = read_bounded(download->path, max_package);
      if (!read) return read.error();
      bytes = std::move(*read);
      data.bytes = bytes;
    }
    if (auto ok = verify(trusted, sig, data); !ok) return ok.error();
    if (auto done = install_package(where, download->path, version, unpack_limits); !done) return done.error();
    return {};
  };
  auto installed = co_await runtime.blocking(std::move(install));
  if (!installed) co_return Result(std::unexpect, installed.error());
  if (!installed->empty()) co_return Result(std::unexpect, sentence(*installed));
  co_return Result();
}

std::optional<fs::path> Updater::installed_program() const {
  auto layout = find_layout(config_.program);
  if (!layout) return std::nullopt;
  // Goes through `current` instead of a version's own folder, so the same path leads to the new
  // program after an install. Whether the file exists is not tested.
  return layout->root / "current" / layout->program;
}

}  // namespace platform::updater
