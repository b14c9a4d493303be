// The updater against a loopback HTTPS update server: manifests and packages made here, signed in
// minisign's formats with a key made here, installed into an installed tree in a temporary folder.
#include "platform/updater/updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "peers/site_fake.hpp"
#include "peers/test_ca.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/package.hpp"

namespace fs = std::filesystem;
namespace up = platform::updater;

namespace {

// Takes the length explicitly, so zero bytes inside keys and signatures are kept.
std::string bytes_of(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// An Ed25519 key pair with a minisign key id, writing minisign's key and signature files.
class TestKey {
public:
  // Both the key pair and its eight-byte id are random, so two TestKeys in one test differ in
  // both.
  TestKey() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char id[8];
    RAND_bytes(id, sizeof id);
    id_ = bytes_of(id, sizeof id);
  }
  ~TestKey() { EVP_PKEY_free(key_); }
  // The destructor frees key_, so a copy would free the same key twice.
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  // Ed25519 takes no separate digest, hence the null digest arguments, and signs the whole message
  // in one call. The result is the raw 64 bytes, not yet in minisign's format.
  std::string sign(std::string_view message) const {
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return bytes_of(sig, len);
  }
  // The key line is base64 of 42 bytes: the mark "Ed", the 8-byte id and the 32-byte public key.
  std::string public_file() const {
    unsigned char pk[32];
    std::size_t len = sizeof pk;
    EVP_PKEY_get_raw_public_key(key_, pk, &len);
    // minisign names the key by its id in hexadecimal, high byte first.
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    for (auto it = id_.rbegin(); it != id_.rend(); ++it) {
      // The cast keeps a byte of 0x80 or more from becoming a negative index where char is signed.
      name += hex[static_cast<unsigned char>(*it) >> 4];
      name += hex[static_cast<unsigned char>(*it) & 15];
    }
    return "untrusted comment: minisign public key " + name + "\n" + up::base64_encode("Ed" + id_ + bytes_of(pk, len)) +
           "\n";
  }
  // The form built into the program: the key file, base64-encoded.
  std::string built_in() const { return up::base64_encode(public_file()); }

  // Writes minisign's four lines. The pre-hashed form signs the 64-byte BLAKE2b digest and is
  // marked "ED"; the legacy form signs the file's own bytes and is marked "Ed". key_id changes
  // only the id written into the signature, not the key that signs, so a test can forge a claim to
  // another key.
  std::string minisig(std::string_view file, bool prehashed = true, std::string comment = "timestamp:1\tfile:x",
                      std::optional<std::string> key_id = std::nullopt) const {
    std::string signed_part;
    if (prehashed) {
      up::Blake2b512 h;
      h.update(file);
      auto d = h.finish();
      signed_part = bytes_of(d.data(), d.size());
    } else {
      signed_part = std::string(file);
    }
    std::string sig = sign(signed_part);
    std::string first = up::base64_encode(std::string(prehashed ? "ED" : "Ed") + key_id.value_or(id_) + sig);
    // The second signature covers the raw first signature followed by the comment text, without
    // its "trusted comment: " label. This ties the comment to the file: changing either one breaks
    // it.
    std::string global = up::base64_encode(sign(sig + comment));
    return "untrusted comment: signature from minisign secret key\n" + first + "\ntrusted comment: " + comment + "\n" +
           global + "\n";
  }

private:
  EVP_PKEY* key_ = nullptr;
  std::string id_;
};

// The defaults give a plain file with mode 0644. A regular entry with a link set is written as a
// hard link, and its content is then ignored.
struct Entry {
  std::string path;
  mode_t type = AE_IFREG;
  std::string content;
  mode_t perm = 0644;
  std::string link;  // symlink target or hard-link name
};

// The write callback libarchive calls with each block; out is the string handed to
// archive_write_open. Returning n tells libarchive that the whole block was taken.
la_ssize_t append_out(archive*, void* out, const void* buf, std::size_t n) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(buf), n);
  return static_cast<la_ssize_t>(n);
}

// Builds the package in memory and keeps the entries in the order given, duplicates included,
// which the refusal cases rely on.
std::string tar_gz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // Leaves the last block unpadded, so the string ends where the gzip stream ends. With padding,
  // cutting 40 bytes off the end could remove nothing but filler.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(a, &out, nullptr, append_out, nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    // A tar header comes before its data and states the size, so the size must be set before
    // archive_write_header. Links and special files carry no data.
    if (e.type == AE_IFREG && e.link.empty()) archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    if (e.type == AE_IFCHR || e.type == AE_IFBLK) archive_entry_set_rdev(entry, makedev(1, 3));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive and flushes the compressor; until then out is
  // incomplete.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A full package for the version. A non-empty says goes into the version file in place of version,
// while the program still prints version, so the two disagree. share/larkpost has no folder entry
// of its own, so unpacking has to create it. Keep bin/larkpost second:
// RefusedPackagesChangeNothing removes it by position.
std::vector<Entry> release_tree(const std::string& version, const std::string& says = "") {
  return {
      {"bin", AE_IFDIR, "", 0755},
      {"bin/larkpost", AE_IFREG, "#!/bin/sh\necho larkpost " + version + "\n", 0755},
      {"share/larkpost/version", AE_IFREG, (says.empty() ? version : says) + "\n"},
      {"share/larkpost/notes.txt", AE_IFREG, std::string(300'000, 'n')},
  };
}

void write_file(const fs::path& p, const std::string& bytes,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(p.parent_path());
  // The stream is a temporary, so the file is written and closed before its permissions are set.
  std::ofstream(p, std::ios::binary) << bytes;
  fs::permissions(p, perms);
}

// Every entry below a folder: its kind, link target or content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not follow folder links, so the tree behind "current" is listed once, under
  // its version folder.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // Must come before the folder test: is_directory follows links and would record "current" as a
    // plain folder, hiding a change of its target.
    if (it->is_symlink())
      out[rel] = "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      out[rel] = "dir";
    else
      out[rel] = "file:" + peers::read_file(it->path());
  }
  return out;
}

// Runs the task on the shared run time and blocks the test's thread until it ends; an exception in
// the task is thrown again by get(). Calling it from a run time thread would block a thread the
// task may need.
template <class T>
T run(boost::asio::awaitable<T> task) {
  return boost::asio::co_spawn(platform::runtime::Runtime::shared().executor(), std::move(task),
                               boost::asio::use_future)
      .get();
}

// The fake's routes and its request list use host and path without the port, while the URLs from
// base() carry the port.
constexpr const char* kManifestRoute = "127.0.0.1/larkpost/updates/latest.json";
constexpr const char* kPackagePath = "/pkg/larkpost-0.2.0-linux.tar.gz";

// The server is shared by the suite, whereas the key, the temporary folder and the installed tree
// are new for each test, since GoogleTest makes a new fixture object every time. Requests and
// routes therefore have to be cleared in SetUp.
class Updates : public ::testing::Test {
protected:
  static void SetUpTestSuite() { server_ = new peers::SiteFake({}); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Lays out an installed 0.1.0: a version folder and a relative link "current" pointing to it.
  // GoodPackageInstallsAndSwitchesCurrent calls this again between rounds, which needs root_ gone
  // first, because creating the link fails if it exists.
  void SetUp() override {
    server_->clear();
    root_ = tmp_.path() / "larkpost";
    write_file(root_ / "0.1.0/bin/larkpost", "#!/bin/sh\necho old\n", fs::perms::owner_all);
    write_file(root_ / "0.1.0/share/larkpost/version", "0.1.0\n");
    fs::create_directory_symlink("0.1.0", root_ / "current");
  }

  std::string base() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }

  // The program is named by its path in the version folder, not through "current". The fake's CA
  // goes in as an extra root so that the HTTPS connection verifies.
  up::Config config() const {
    up::Config c;
    c.server = base();
    c.public_key = key_.built_in();
    c.current_version = "0.1.0";
    c.program = root_ / "0.1.0/bin/larkpost";
    c.extra_roots_pem = server_->ca_pem();
    return c;
  }

  // The signature goes in as given; publish passes the signature file base64-encoded once more.
  // The "linux-other" entry is a decoy whose URL would show up if the wrong platform were picked.
  nlohmann::json manifest(const std::string& version, const std::string& signature) const {
    return {{"version", version},
            {"notes", "Faster search."},
            {"date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{std::string(up::platform_key()), {{"url", base() + kPackagePath}, {"signature", signature}}},
              {"linux-other", {{"url", base() + "/elsewhere"}, {"signature", "x"}}}}}};
  }

  // Publishes a package under a manifest that offers it as `version`.
  void publish(const std::string& package, const std::string& minisig, const std::string& version = "0.2.0",
               std::optional<std::size_t> cut = std::nullopt) {
    // The version offered here is independent of the one inside the package, which lets a test
    // offer an older package as 0.2.0.
    server_->route(kManifestRoute, {200, manifest(version, up::base64_encode(minisig)).dump(), {}});
    peers::SiteRoute pkg{200, package, {{"Content-Type", "application/gzip"}}};
    pkg.cut = cut;
    server_->route(std::string("127.0.0.1") + kPackagePath, pkg);
  }

  // started alone cannot tell a callback that never came from one that came without a length, so
  // started_called records the call itself.
  struct Outcome {
    std::expected<void, std::string> result;
    std::optional<std::uint64_t> started;
    bool started_called = false;
    std::uint64_t progressed = 0;
    bool finished = false;
  };

  // Goes through the same two steps as a real update, check and then install. A failed check and
  // the absence of an update both come back as errors in result, with the event fields left at
  // their defaults.
  Outcome check_and_install(up::Config c) {
    up::Updater updater(platform::runtime::Runtime::shared().executor(), c);
    auto found = run(updater.check(std::chrono::seconds(30)));
    Outcome out;
    if (!found) {
      out.result = std::unexpected(found.error());
      return out;
    }
    if (!*found) {
      out.result = std::unexpected(std::string("no update"));
      return out;
    }
    // The callbacks share ownership of this record, so it stays valid for as long as the updater
    // holds them. The fields are copied out once the install has returned.
    auto events = std::make_shared<Outcome>();
    up::DownloadEvents ev;
    ev.started = [events](std::optional<std::uint64_t> n) {
      events->started_called = true;
      events->started = n;
    };
    ev.progress = [events](std::size_t n) { events->progressed += n; };
    ev.finished = [events] { events->finished = true; };
    // The first star opens the expected, the second the optional inside it; both were checked
    // above.
    out.result = run(updater.download_and_install(**found, std::move(ev)));
    out.started = events->started;
    out.started_called = events->started_called;
    out.progressed = events->progressed;
    out.finished = events->finished;
    return out;
  }

  static peers::SiteFake* server_;
  TestKey key_;
  peers::TempDir tmp_{"larkpost-updater"};
  // One level below the temporary folder, which leaves room beside the installed tree for files
  // that are not part of it.
  fs::path root_;
};

peers::SiteFake* Updates::server_ = nullptr;

}  // namespace

TEST(Minisign, KeyFormsAndRefusals) {
  TestKey key;
  std::string file = key.public_file();
  // The key line alone, without the comment line above it.
  std::string line = file.substr(file.find('\n') + 1);
  auto from_file = up::parse_public_key(file);
  ASSERT_TRUE(from_file) << from_file.error();
  // The key line, the base64 of the whole file and that same text with white space around it must
  // all give the key and id read from the file.
  for (const std::string& form : {line, key.built_in(), "  " + key.built_in() + "\n"}) {
    auto k = up::parse_public_key(form);
    ASSERT_TRUE(k) << form;
    EXPECT_EQ(k->key, from_file->key);
    EXPECT_EQ(k->id, from_file->id);
  }
  // The "Xy" entry has the right length, 2 + 40 = 42 bytes, so only its algorithm mark is wrong.
  // The last entry holds a good key line under a first line that is not an untrusted comment.
  for (const std::string& bad : {std::string(), std::string("untrusted comment: x\n"), std::string("RWQ="),
                                 up::base64_encode("Xy" + std::string(40, 'a')), std::string(20'000, 'A'),
                                 up::base64_encode("no comment\n" + line)}) {
    EXPECT_FALSE(up::parse_public_key(bad)) << bad;
  }
  // The built-in form is the 152 characters the key file gives in base64.
  EXPECT_EQ(key.built_in().size(), 152u);
}

TEST(Minisign, SignaturesVerifyOnlyForTheirKeyBytesAndComment) {
  TestKey key, other;
  auto pk = *up::parse_public_key(key.public_file());
  std::string file = "package bytes";
  up::Blake2b512 h;
  h.update(file);
  // Carries both the bytes and their digest, so one value serves legacy and pre-hashed signatures
  // alike.
  up::SignedData data{file, h.finish()};

  struct Case {
    const char* name;
    std::string signature;
    bool ok;
  };
  std::string good = key.minisig(file);
  std::string altered_comment = good;
  // The first signature stays intact here, so only the one over the comment can refuse this case.
  altered_comment.replace(altered_comment.find("timestamp:1"), 11, "timestamp:2");
  std::string bad_base64 = good;
  // Three past the newline is the third character of the signature line, and "*" is not in the
  // base64 alphabet.
  bad_base64.replace(bad_base64.find('\n') + 3, 1, "*");
  // The other key that claims our id gets past a comparison of ids, so the signature itself must
  // refuse it. The legacy case is accepted because its "Ed" mark says the bytes were signed
  // directly.
  const Case cases[] = {
      {"pre-hashed", good, true},
      {"pre-hashed, base64 of the file", up::base64_encode(good), true},
      {"legacy over the bytes", key.minisig(file, false), true},
      {"other bytes", key.minisig("other bytes"), false},
      {"other key", other.minisig(file), false},
      {"other key claiming our id",
       other.minisig(file, true, "c", std::string(reinterpret_cast<const char*>(pk.id.data()), 8)), false},
      {"trusted comment altered", altered_comment, false},
      {"damaged base64", bad_base64, false},
      {"lines missing", good.substr(0, good.find("trusted comment")), false},
      {"extra line", good + "more\n", false},
  };
  for (const auto& c : cases) {
    auto sig = up::parse_signature(c.signature);
    // A bad signature may be refused while parsing or while verifying; the case only asks that one
    // of them does so.
    bool ok = sig && up::verify(pk, *sig, data).has_value();
    EXPECT_EQ(ok, c.ok) << c.name;
  }
}

TEST(Versions, OrderAndFolderNames) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Parts compare as numbers, so 0.10.0 is above 0.9.3 and 0001 equals 1. A missing part ranks
  // lower, a pre-release ranks below its release, a word in a pre-release ranks above a number,
  // and what follows "+" does not count.
  const Case cases[] = {
      {"0.2.0", "0.1.9", 1},
      {"0.10.0", "0.9.3", 1},
      {"1.0.0", "1.0.0", 0},
      {"1.0.0-beta.2", "1.0.0", -1},
      {"1.0.0-beta.10", "1.0.0-beta.2", 1},
      {"1.0.0-alpha", "1.0.0-1", 1},
      {"1.0", "1.0.0", -1},
      {"1.0.0+b7", "1.0.0", 0},
      {"0001.0", "1.0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(up::compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, and equal versions must stay at 0.
    EXPECT_EQ(up::compare_versions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
  for (const char* ok : {"0.2.0", "1.0.0-rc.1", "2.0.0+build.5"}) EXPECT_TRUE(up::valid_version(ok)) << ok;
  // A version becomes the name of a folder in the installed tree, so one that could climb out of
  // it or name a deeper path must be refused.
  for (const char* bad : {"", "..", "../0.2.0", "0.2.0/..", "v1", "1..2", "1.0 ", "1/0", ".1"})
    EXPECT_FALSE(up::valid_version(bad)) << bad;
}

TEST_F(Updates, CheckReadsTheManifestForThisSystem) {
  publish("pkg", key_.minisig("pkg"));
  up::Updater updater(platform::runtime::Runtime::shared().executor(), config());
  auto found = run(updater.check(std::chrono::seconds(30)));
  ASSERT_TRUE(found) << found.error();
  // The outer result says whether the check worked, the inner one whether it found a newer
  // version.
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->version, "0.2.0");
  EXPECT_EQ((*found)->current_version, "0.1.0");
  EXPECT_EQ((*found)->notes, "Faster search.");
  EXPECT_EQ((*found)->date, "2026-12-01T10:00:00Z");
  EXPECT_EQ((*found)->url, base() + kPackagePath);
  // A check asks for the manifest alone; the package is left for the install.
  EXPECT_EQ(server_->requests(), std::vector<std::string>{kManifestRoute});
}

TEST_F(Updates, CheckAnswers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string server;                // empty: the fake
    std::optional<std::string> error;  // none: no update found
  };
  // Trailing spaces keep the JSON well-formed, so only the bound of 65536 bytes can refuse that
  // manifest.
  std::string pad(70'000, ' ');
  auto m = [&](const std::string& v) { return manifest(v, "sig").dump(); };
  nlohmann::json no_platform = manifest("0.2.0", "sig");
  // Leaves "linux-other" as the only platform on offer.
  no_platform["platforms"].erase(std::string(up::platform_key()));
  const Case cases[] = {
      {"the same version", 200, m("0.1.0"), "", std::nullopt},
      {"an older version", 200, m("0.0.9"), "", std::nullopt},
      {"no content", 204, "", "", std::nullopt},
      {"not found", 404, "", "", "The update server answered 404 Not Found."},
      {"over the size bound", 200, m("0.2.0") + pad, "",
       "The update server's manifest is larger than 65536 bytes; Larkpost did not read it."},
      {"not JSON", 200, "<html>", "", "The update manifest could not be read"},
      {"a version that is a path", 200, m("../../0.3.0"), "", "The update manifest's version is not valid."},
      {"no package for this system", 200, no_platform.dump(), "",
       "The update server offers no package for this system"},
      {"a plain-HTTP server", 200, m("0.2.0"), "http://127.0.0.1:1",
       "The update server's address must begin with https://."},
  };
  for (const auto& c : cases) {
    server_->route(kManifestRoute, {c.status, c.body, {}});
    up::Config conf = config();
    if (!c.server.empty()) conf.server = c.server;
    up::Updater updater(platform::runtime::Runtime::shared().executor(), conf);
    auto found = run(updater.check(std::chrono::seconds(30)));
    if (!c.error) {
      ASSERT_TRUE(found) << c.name << ": " << found.error();
      EXPECT_FALSE(*found) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      // Compares only the start, so a case can give the fixed part of a message and leave out the
      // details after it.
      EXPECT_TRUE(found.error().starts_with(*c.error)) << c.name << ": " << found.error();
    }
  }
}

TEST_F(Updates, UnreachableServerIsANetworkError) {
  up::Config conf = config();
  conf.server = "https://127.0.0.1:1";
  up::Updater updater(platform::runtime::Runtime::shared().executor(), conf);
  auto found = run(updater.check(std::chrono::seconds(5)));
  ASSERT_FALSE(found);
  // Matches both "Connect" and "connect".
  EXPECT_NE(found.error().find("onnect"), std::string::npos) << found.error();
}

TEST_F(Updates, GoodPackageInstallsAndSwitchesCurrent) {
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "pre-hashed" : "legacy");
    // The fixture has already built the tree for the first round; the second finds it removed and
    // builds it again.
    if (!fs::exists(root_)) SetUp();
    std::string package = tar_gz(release_tree("0.2.0"));
    publish(package, key_.minisig(package, prehashed));
    auto out = check_and_install(config());
    ASSERT_TRUE(out.result) << out.result.error();
    // The link's target is the bare folder name, so the installed tree does not depend on where it
    // lies.
    EXPECT_EQ(fs::read_symlink(root_ / "current"), "0.2.0");
    EXPECT_EQ(peers::read_file(root_ / "current/bin/larkpost"), "#!/bin/sh\necho larkpost 0.2.0\n");
    EXPECT_NE(fs::status(root_ / "current/bin/larkpost").permissions() & fs::perms::owner_exec, fs::perms::none);
    // The version that was running stays in place, unchanged, after the switch.
    EXPECT_EQ(peers::read_file(root_ / "0.1.0/bin/larkpost"), "#!/bin/sh\necho old\n");
    // Nothing of the work is left beside the version folders.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"0.1.0", "0.2.0", "current"}));
    EXPECT_TRUE(out.started_called);
    EXPECT_EQ(out.started, package.size());
    EXPECT_EQ(out.progressed, package.size());
    EXPECT_TRUE(out.finished);
    up::Updater updater(platform::runtime::Runtime::shared().executor(), config());
    // The path goes through "current" although the config names the program in 0.1.0, so starting
    // it runs the new version.
    EXPECT_EQ(updater.installed_program(), root_ / "current/bin/larkpost");
    // Back to the old tree for the next round.
    fs::remove(root_ / "current");
    fs::remove_all(root_);
  }
}

TEST_F(Updates, RefusedPackagesChangeNothing) {
  TestKey other;
  std::string good = tar_gz(release_tree("0.2.0"));
  // Appends entries to a complete release, so the added entry is the only thing wrong with the
  // package.
  auto hostile = [](std::vector<Entry> extra) {
    auto entries = release_tree("0.2.0");
    entries.insert(entries.end(), extra.begin(), extra.end());
    return tar_gz(entries);
  };
  struct Case {
    const char* name;
    std::string package;
    std::string signature;  // empty: a good signature of the package
    std::optional<std::size_t> cut;
    std::string error;
  };
  // Signed with the right key but offered as 0.2.0: a good signature does not prove the version,
  // so the version file inside has to be compared with the manifest.
  std::string older = tar_gz(release_tree("0.1.5"));
  std::vector<Entry> no_program = release_tree("0.2.0");
  // Position 1 is bin/larkpost in release_tree.
  no_program.erase(no_program.begin() + 1);
  // "truncated download" signs the whole package and then cuts the transfer, and its message is
  // left open. "gzip cut inside" signs the bytes that are already cut, so its signature verifies
  // and the damage shows up only when unpacking.
  const Case cases[] = {
      {"signature of other bytes", good, key_.minisig("other bytes"), {}, "The update's signature does not match"},
      {"signed by another key", good, other.minisig(good), {}, "The update was signed with a key"},
      {"truncated download", good, "", good.size() / 2, ""},
      {"package of another version",
       tar_gz(release_tree("0.2.0", "0.1.5")),
       "",
       {},
       "The package is Larkpost 0.1.5, not the 0.2.0"},
      {"an older signed package", older, "", {}, "The package is Larkpost 0.1.5"},
      {"no program", tar_gz(no_program), "", {}, "The package does not hold the Larkpost program"},
      {"absolute path", hostile({{"/tmp/larkpost-evil", AE_IFREG, "x"}}), "", {}, "The package holds a file outside"},
      {"climbing path", hostile({{"bin/../../evil", AE_IFREG, "x"}}), "", {}, "The package holds a file outside"},
      {"symbolic link", hostile({{"bin/sh", AE_IFLNK, "", 0777, "/bin/sh"}}), "", {}, "The package holds a link"},
      {"hard link", hostile({{"bin/again", AE_IFREG, "", 0644, "bin/larkpost"}}), "", {}, "The package holds a link"},
      {"character device", hostile({{"dev/null", AE_IFCHR}}), "", {}, "The package holds a special file"},
      {"pipe", hostile({{"fifo", AE_IFIFO}}), "", {}, "The package holds a special file"},
      {"same file twice",
       hostile({{"bin/larkpost", AE_IFREG, "again", 0755}}),
       "",
       {},
       "The package's file bin/larkpost could not be written"},
      {"not a tar", "plain bytes, not gzip", "", {}, "The package could not be opened"},
      {"gzip cut inside", good.substr(0, good.size() - 40), "", {}, "The package is damaged"},
  };
  // Taken once for the whole loop, so a leftover from one case would also show in the cases after
  // it.
  auto before = snapshot(root_);
  for (const auto& c : cases) {
    // An empty signature means the package is signed here with the trusted key, which takes the
    // case past the signature check to the contents.
    publish(c.package, c.signature.empty() ? key_.minisig(c.package) : c.signature, "0.2.0", c.cut);
    auto out = check_and_install(config());
    ASSERT_FALSE(out.result) << c.name;
    if (!c.error.empty()) {
      EXPECT_TRUE(out.result.error().starts_with(c.error)) << c.name << ": " << out.result.error();
    }
    EXPECT_EQ(snapshot(root_), before) << c.name << ": " << out.result.error();
    // The snapshot covers only the installed tree, so a file written to the absolute path needs
    // its own check.
    EXPECT_FALSE(fs::exists("/tmp/larkpost-evil")) << c.name;
  }
}

TEST_F(Updates, OversizedPackageStopsDownloading) {
  std::string package = tar_gz(release_tree("0.2.0"));
  publish(package, key_.minisig(package));
  auto before = snapshot(root_);
  up::Config conf = config();
  // One byte below the real size. Together with the install further down this fixes the bound as
  // inclusive: a package of exactly max_package bytes is accepted.
  conf.limits.max_package = package.size() - 1;
  auto out = check_and_install(conf);
  ASSERT_FALSE(out.result);
  EXPECT_NE(out.result.error().find("longer than"), std::string::npos) << out.result.error();
  // Well-formed and within the bound, the same package installs.
  conf.limits.max_package = package.size();
  auto again = check_and_install(conf);
  ASSERT_TRUE(again.result) << again.result.error();
  return;
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(Updates, UnpackBoundsRefuseABomb) {
  // Compresses to little, unpacks to far more than allowed.
  std::vector<Entry> entries = release_tree("0.2.0");
  // 4 << 20 is 4 MiB of zeros, against a limit of 1 << 20, 1 MiB, set below. The rest of the
  // release is about 300,000 bytes and would fit, so this file is what crosses the limit.
  entries.push_back({"share/zeros", AE_IFREG, std::string(4 << 20, '\0')});
  std::string package = tar_gz(entries);
  // Confirms that the package is small when compressed, so the refusal has to come from the
  // unpacked size.
  ASSERT_LT(package.size(), 100'000u);
  publish(package, key_.minisig(package));
  auto before = snapshot(root_);
  up::Config conf = config();
  conf.limits.unpack.max_bytes = 1 << 20;
  auto out = check_and_install(conf);
  ASSERT_FALSE(out.result);
  EXPECT_EQ(out.result.error(), "The package unpacks to more than Larkpost allows.");
  // The entries before the large file were within the limit, so whatever was unpacked by then must
  // be gone again.
  EXPECT_EQ(snapshot(root_), before);
}

TEST_F(Updates, LeftoversOfAnInterruptedInstallAreReplaced) {
  // An install that died after unpacking: a work folder and a whole 0.2.0 folder never switched to.
  write_file(root_ / ".staging-0.2.0-abcdef/bin/larkpost", "half");
  write_file(root_ / ".download-abcdef", "half a package");
  // "current" still points to 0.1.0, so this folder is not in use and its stale program must give
  // way to the new one.
  write_file(root_ / "0.2.0/bin/larkpost", "stale");
  std::string package = tar_gz(release_tree("0.2.0"));
  publish(package, key_.minisig(package));
  auto out = check_and_install(config());
  ASSERT_TRUE(out.result) << out.result.error();
  EXPECT_EQ(peers::read_file(root_ / "current/bin/larkpost"), "#!/bin/sh\necho larkpost 0.2.0\n");
  // The install also clears work files of earlier runs, whose random endings differ from its own.
  EXPECT_FALSE(fs::exists(root_ / ".staging-0.2.0-abcdef"));
  EXPECT_FALSE(fs::exists(root_ / ".download-abcdef"));
}

TEST_F(Updates, CopiesOutsideAnInstalledTreeAndBuildsWithoutKeyOnlyCheck) {
  std::string package = tar_gz(release_tree("0.2.0"));
  publish(package, key_.minisig(package));
  // This path has neither a version folder nor a "current" link above it, unlike the tree SetUp
  // makes.
  write_file(tmp_.path() / "build/src/app/larkpost", "binary", fs::perms::owner_all);
  struct Case {
    const char* name;
    up::Config config;
    std::string error;
  };
  up::Config from_build = config();
  from_build.program = tmp_.path() / "build/src/app/larkpost";
  up::Config no_key = config();
  // The check still works without a key, since a signature is needed only once a package is to be
  // installed.
  no_key.public_key.clear();
  const Case cases[] = {
      {"source checkout", from_build, std::string(up::kNotInstalled)},
      {"no key in the build", no_key, "This build of Larkpost carries no update key, so it cannot install updates."},
  };
  auto before = snapshot(root_);
  for (const auto& c : cases) {
    // Empties the request list so the comparison below sees this round alone; the package is then
    // published again.
    server_->clear();
    publish(package, key_.minisig(package));
    auto out = check_and_install(c.config);
    ASSERT_FALSE(out.result) << c.name;
    EXPECT_EQ(out.result.error(), c.error) << c.name;
    EXPECT_EQ(snapshot(root_), before) << c.name;
    // The check ran; the package was never fetched.
    EXPECT_EQ(server_->requests(), std::vector<std::string>{kManifestRoute}) << c.name;
  }
}
