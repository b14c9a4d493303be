// "Save to Downloads" on a desktop without user-dirs.dirs: the downloads folder is ~/Downloads,
// made when missing, and the answer names the file in it. GLib reads the home folder and the XDG
// folders once per process, so this test has a process of its own whose home is set before GLib
// first looks. Dovecot holds the message; its password is in gnome-keyring (scripts/with-desktop).

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "commands/attachments.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "peers/dovecot.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"

namespace {

namespace fs = std::filesystem;

// A home with a config folder that names no user directories.
class Home {
public:
  static Home& get() {
    static Home home;
    return home;
  }
  const fs::path& path() const { return dir_.path(); }

private:
  Home() : dir_("larkpost-downloads-home") {
    fs::create_directories(dir_.path() / ".config");
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / ".config").c_str(), 1);
  }
  peers::TempDir dir_;
};

const bool kHomeReady = (Home::get(), true);

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DownloadsFolder, WithoutUserDirsItIsDownloadsInTheHomeFolder) {
  ASSERT_TRUE(kHomeReady);
  const fs::path want = Home::get().path() / "Downloads";
  ASSERT_FALSE(fs::exists(want));
  // Missing: made, private to the user.
  auto made = platform::desktop::downloads_dir();
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, want);
  EXPECT_TRUE(fs::is_directory(want));
  EXPECT_EQ(mode_of(want), 0700u);
  // Present: the same folder, left as it was.
  fs::permissions(want, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(want / "kept.txt") << "kept";
  auto again = platform::desktop::downloads_dir();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, want);
  EXPECT_EQ(mode_of(want), 0750u);
  EXPECT_EQ(slurp(want / "kept.txt"), "kept");
}

TEST(DownloadsFolder, AnAttachmentIsSavedThereAndTheAnswerSaysWhere) {
  ASSERT_TRUE(kHomeReady);
  peers::Dovecot dovecot;
  ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot.ca_pem)));
  dovecot.deliver("alice",
                  "From: Ann <ann@example.org>\r\nTo: alice@example.org\r\nSubject: Terms\r\n"
                  "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
                  "--m\r\nContent-Type: text/plain\r\n\r\nThe terms.\r\n"
                  "--m\r\nContent-Type: application/pdf; name=\"terms.pdf\"\r\nContent-Disposition: attachment\r\n"
                  "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n--m--\r\n");
  auto account = harness::account("downloads-test-" + std::to_string(::getpid()), core::ProviderKind::Imap, "127.0.0.1",
                                  dovecot.imaps_port, core::Security::Tls);
  account.email = "alice@example.org";
  account.username = "alice";
  ASSERT_TRUE(credentials::store(account.id, "alice-secret"));
  core::AppState state;
  state.accounts = {account};
  // The home's Downloads may be gone again: the save makes it.
  fs::remove_all(Home::get().path() / "Downloads");

  auto saved = harness::run(commands::save_attachment(state, account.id, "INBOX", "1", "0"));
  credentials::delete_entry(account.id);
  ASSERT_TRUE(saved) << saved.error().to_string();
  const fs::path file = Home::get().path() / "Downloads" / "terms.pdf";
  EXPECT_EQ(saved->get<std::string>(), file.string());
  EXPECT_EQ(slurp(file), "%PDF-1.4\n");
}

}  // namespace
