// The files the core reads while it starts, before the window shows: something that is not a
// regular file at one of their paths (a FIFO, a folder, a device) reads as a missing file, at
// once. Opening a FIFO for reading would otherwise wait for a writer, holding the launch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "app/first_screen.hpp"
#include "cache/files.hpp"
#include "commands/signatures.hpp"
#include "core/accounts.hpp"
#include "first_screen/copy.hpp"
#include "first_screen/store.hpp"
#include "menu/menu.hpp"
#include "platform/files/files.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder, and lets it run a reader against a FIFO without
// hanging the whole test program when that reader waits.
class StartFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a string literal.
    char tmpl[] = "/tmp/lp-start-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // A removal that fails is reported through ec and ignored, instead of throwing out of
    // TearDown.
    fs::remove_all(base_, ec);
  }

  // Runs `read` with a FIFO at `path`; false when it is still waiting after a long while (the
  // FIFO is then given a writer, so the test ends either way).
  static bool returns_at_once(const fs::path& path, const std::function<void()>& read) {
    fs::create_directories(path.parent_path());
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    // The read gets its own thread so that the wait below can give up on it. Without
    // std::launch::async the run could be deferred, and wait_for would then return at once without
    // having started it.
    auto done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    // Opening the write end releases a reader blocked in open, and closing it again gives that
    // reader end of file. With O_NONBLOCK this open fails with ENXIO, and does not block, when
    // nobody is opening the FIFO for reading.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) ::close(writer);
    // The read uses the caller's variables by reference, so it must have ended before this
    // returns.
    done.wait();
    return false;
  }

  fs::path base_;
};

TEST_F(StartFiles, AFifoInAStartFilesPlaceReadsAsNoFile) {
  const fs::path data = base_ / "data";
  const fs::path cache_dir = base_ / "cache";
  const fs::path root = cache_dir / "mailboxes";
  core::AccountConfig account;
  account.id = "acc";
  account.email = "me@example.com";
  std::vector<core::AccountConfig> accounts;
  accounts.push_back(account.clone());
  struct Case {
    const char* name;
    fs::path path;
    std::function<void()> read;
  };
  // Each path must be the one its lambda ends up reading: with a FIFO anywhere else, the case
  // would pass without checking anything.
  const Case cases[] = {
      {"accounts.json", data / "accounts.json",
       [&] {
         auto loaded = core::load_accounts_file(data / "accounts.json");
         EXPECT_TRUE(loaded.accounts.empty());
       }},
      {"zoom.json", data / "zoom.json", [&] { EXPECT_EQ(menu::load_zoom(data / "zoom.json"), 1.0); }},
      {"the signatures", commands::signatures::path(data), [&] { EXPECT_TRUE(commands::get_signatures(data)); }},
      {"the first screen's copy", first_screen::first_copy_path(cache_dir),
       [&] {
         first_screen::FirstCopySource source{cache_dir, {"acc"}};
         EXPECT_EQ(first_screen::first_copy_markup(source, "index.html", ""), "");
       }},
      {"a cached folder list", *cache::file_path(root, "acc", cache::folders_key),
       [&] { EXPECT_FALSE(cache::load_folders(root, "acc")); }},
      {"a cached first page", *cache::file_path(root, "acc", cache::message_page_key("INBOX")),
       [&] { EXPECT_FALSE(cache::load_message_page(root, "acc", cache::message_page_key("INBOX"))); }},
      {"the first screen's data", *cache::file_path(root, "acc", cache::folders_key),
       [&] { app::first_screen(accounts, data, root); }},
      {"any settings file", data / "settings.json",
       [&] { EXPECT_FALSE(platform::files::read_file(data / "settings.json")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(returns_at_once(c.path, c.read));
    std::error_code ec;
    // Two cases share the path of the cached folder list, so the FIFO has to go before the next
    // round, or mkfifo would fail there with EEXIST.
    fs::remove(c.path, ec);
  }
}

TEST_F(StartFiles, OnlyRegularFilesAreRead) {
  const fs::path file = base_ / "file.json";
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("{\"zoom\":1.5}", f);
    std::fclose(f);
  }
  const fs::path link = base_ / "link.json";
  fs::create_symlink(file, link);
  const fs::path folder = base_ / "folder.json";
  fs::create_directory(folder);
  struct Case {
    const char* name;
    fs::path path;
    platform::files::ReadOptions options;
    std::optional<std::string> read;
  };
  const std::string text = "{\"zoom\":1.5}";
  // The text is 12 bytes long: a bound of 12 still returns all of it, and a bound of 11 gives
  // nullopt, not the first 11 bytes.
  const Case cases[] = {
      {"a regular file", file, {}, text},
      {"within its bound", file, {.max_bytes = text.size()}, text},
      {"past its bound", file, {.max_bytes = text.size() - 1}, std::nullopt},
      {"a link to one", link, {}, text},
      {"a link, where the program's own file should be", link, {.follow_links = false}, std::nullopt},
      {"a folder", folder, {}, std::nullopt},
      {"a device", "/dev/zero", {}, std::nullopt},
      {"nothing", base_ / "missing.json", {}, std::nullopt},
  };
  // Comparing optionals tells a refused file from an empty one: an empty string would not pass for
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(platform::files::read_file(c.path, c.options), c.read) << c.name;
}

}  // namespace
