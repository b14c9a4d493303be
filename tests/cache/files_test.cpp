/*
 * Exercises the disk cache of folders, message pages and recent addresses on real files in a
 * temporary folder. Tests store through the write functions and read back through the load
 * functions, or compare raw bytes, modes and inodes; some change a file behind the cache's back to
 * see that a page kept in memory does not hide it. Together they hold the cache to a few rules: a
 * read gives a whole, current file or nothing, a failed write leaves the old file, and a listing
 * from before its account was changed or removed is not stored.
 */
#include "cache/files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "cache/commands.hpp"

namespace fs = std::filesystem;
using namespace cache;

namespace {

// root_ lies one level below base_ and is not created by SetUp, so tests see the first write make
// it, and anything that escapes from it lands in base_, where it can be noticed.
class CacheFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so it needs a writable array.
    char tmpl[] = "/tmp/lp-cache-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    root_ = base_ / "mailboxes";
  }
  void TearDown() override {
    std::error_code ec;
    // One test leaves an account folder without write permission, and its files could not be
    // deleted then. The owner's rights are added back first, from the top down, so that the walk
    // can enter each folder.
    fs::permissions(base_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto& e : fs::recursive_directory_iterator(base_, ec))
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(base_, ec);
  }

  // Writing to an existing path truncates that same file and keeps its inode; the test of kept
  // pages relies on this.
  static void put(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Equal arguments give equal pages, so tests compare with a page built again. page(2, 3) has the
  // ids 2000 to 2002, a total of 2 whatever the number of messages, and subjects of 200 times "c".
  // One-message pages for 1 and 2 differ in content but not in length.
  static MessagePage page(std::uint32_t n, std::size_t messages = 1) {
    MessagePage p;
    for (std::size_t i = 0; i < messages; ++i) {
      MessageSummary m;
      m.id = std::to_string(n * 1000 + i);
      m.folder_id = "INBOX";
      m.subject = std::string(200, static_cast<char>('a' + n % 26));
      p.messages.push_back(m);
    }
    p.total = n;
    return p;
  }
  // Cache files end in .json, so any other name is a temporary file that a write left behind. The
  // folder has to exist, or the iterator throws.
  std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().extension() != ".json") out.push_back(e.path().filename());
    return out;
  }

  fs::path base_;
  fs::path root_;
};

// The expected names are written out because they are the link to files already on disk: another
// digest or key spelling would leave every stored file unfound. A slash at the end of the root
// makes no difference.
TEST(FileNames, DigestOfTheKey) {
  EXPECT_EQ(file_name("folders"), "63b8533061410c19b6a9b7c7.json");
  EXPECT_EQ(file_name(message_page_key("INBOX")), "c5794419f1e69793886f216b.json");
  EXPECT_EQ(file_name("recent-addresses-v1"), "3b1fb4d22651aee6131577d9.json");
  EXPECT_EQ(file_path("/c/mailboxes", "acc-1", "folders"),
            fs::path("/c/mailboxes/acc-1/63b8533061410c19b6a9b7c7.json"));
  EXPECT_EQ(file_path("/c/mailboxes/", "acc-1", "folders"),
            fs::path("/c/mailboxes/acc-1/63b8533061410c19b6a9b7c7.json"));
}

// The id becomes a folder name as it stands, so whatever is empty, means this folder or its
// parent, or holds a slash or NUL gets no path at all. The view with a NUL states its length, 3.
// "..." and ".hidden" are ordinary names and pass.
TEST(FileNames, AccountIdIsOneSafeSegment) {
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("/etc"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(file_path("/c", bad, "folders")) << bad;
  }
  for (std::string_view good : {"uuid-1234", "...", "a b", "ü", ".hidden"})
    EXPECT_TRUE(file_path("/c", good, "folders"));
}

TEST_F(CacheFiles, NewAccountReadsNoneAndFirstWriteCreatesPrivateFolders) {
  EXPECT_FALSE(load_folders(root_, "acc"));
  EXPECT_FALSE(load_message_page(root_, "acc", message_page_key("INBOX")));
  EXPECT_FALSE(load_recent_entries(root_, "acc"));

  write_message_page(root_, "acc", message_page_key("INBOX"), page(3));
  auto back = load_message_page(root_, "acc", message_page_key("INBOX"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, page(3));

  fs::path file = root_ / "acc" / "c5794419f1e69793886f216b.json";
  EXPECT_EQ(get(file), platform::json::to_compact(page(3)));  // exact bytes, no final line break
  // Mail is private, so the file and both folders are for the owner alone. Under a common umask of
  // 022, creation with default modes would give 0644 and 0755 instead.
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((root_ / "acc").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(root_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(leftovers(root_ / "acc").empty());
}

TEST_F(CacheFiles, UnsafeAccountIdsNeverTouchTheFileSystem) {
  fs::create_directories(root_);
  // Joined to the root, ".." would put the file straight into base_, which is why that place is
  // checked too. The write functions report nothing, so the folders are the only evidence.
  write_message_page(root_, "..", "folders", page(1));
  write_folders(root_, "", std::vector<Folder>{});
  write_recent_entries(root_, "a/b", {});
  EXPECT_TRUE(fs::is_empty(root_));
  EXPECT_TRUE(fs::is_empty(base_ / "mailboxes"));
  EXPECT_FALSE(fs::exists(base_ / file_name("folders")));
  put(base_ / file_name("folders"), "[]");  // a file one level up must stay out of reach
  EXPECT_FALSE(load_folders(root_, ".."));
  EXPECT_EQ(cached_folders(root_, ".."), "null");
}

// Whole file or nothing: each row is a file content and whether the page reads.
TEST_F(CacheFiles, WholeFileOrNothing) {
  std::string good = platform::json::to_compact(page(2));
  // White space after the JSON is accepted; a byte order mark, other trailing text, a cut, a
  // trailing comma or a summary without its members is not. Both ways of reading a page must agree
  // on every row.
  const std::vector<std::pair<std::string, bool>> cases = {
      {good, true},
      {good + " \n\t\r\n", true},
      {good + "x", false},
      {good + "\n}", false},
      {"\xEF\xBB\xBF" + good, false},
      {"", false},
      {good.substr(0, good.size() - 1), false},
      {R"({"messages":[{"id":"1"}],"total":1,"hasMore":false})", false},  // one bad summary spoils it all
      {R"({"messages":[],"total":1,"hasMore":false,})", false},
  };
  fs::path file = *file_path(root_, "acc", message_page_key("INBOX"));
  for (const auto& [text, reads] : cases) {
    put(file, text);
    EXPECT_EQ(load_message_page(root_, "acc", message_page_key("INBOX")).has_value(), reads) << text;
    EXPECT_EQ(cached_messages(root_, "acc", "INBOX") != "null", reads) << text;
  }
}

TEST_F(CacheFiles, FoldersFile) {
  std::vector<Folder> folders{{"INBOX", "Inbox", FolderRole::Inbox, 1, 2, 0, true},
                              {"Archive/2024", "2024", std::nullopt, 0, 5, 1, true}};
  write_folders(root_, "acc", folders);
  EXPECT_EQ(load_folders(root_, "acc"), folders);
  EXPECT_TRUE(fs::exists(root_ / "acc" / "63b8533061410c19b6a9b7c7.json"));

  put(root_ / "acc" / "63b8533061410c19b6a9b7c7.json", R"({"id":"INBOX"})");  // an object, not a list
  EXPECT_FALSE(load_folders(root_, "acc"));
  // An empty list is a stored answer, different from having no file or a bad one, which give no
  // value.
  put(root_ / "acc" / "63b8533061410c19b6a9b7c7.json", "[]");
  EXPECT_EQ(load_folders(root_, "acc"), std::vector<Folder>{});
}

TEST_F(CacheFiles, RecentEntriesFile) {
  fs::path file = *file_path(root_, "acc", recent_addresses_key);
  // An entry may be an object, whose unknown members are skipped, or a list of name, email and
  // time. Of two entries under one address the later wins, so three entries give two.
  put(file,
      R"({"a@x.org":{"name":"A","email":"a@x.org","last":1,"extra":[1]},"b@x.org":["","b@x.org",2],"a@x.org":{"name":"A2","email":"a@x.org","last":3}})");
  auto entries = load_recent_entries(root_, "acc");
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ(entries->at("a@x.org"), (Entry{"A2", "a@x.org", 3}));  // a key given twice keeps the later value
  EXPECT_EQ(entries->at("b@x.org"), (Entry{"", "b@x.org", 2}));

  // One entry without its time spoils the whole file, and so does a member repeated inside an
  // entry, unlike an address repeated at the top level.
  put(file, R"({"a@x.org":{"name":"A","email":"a@x.org","last":1},"b@x.org":{"name":"","email":"b@x.org"}})");
  EXPECT_FALSE(load_recent_entries(root_, "acc"));
  put(file, R"({"a@x.org":{"name":"A","name":"B","email":"a@x.org","last":1}})");
  EXPECT_FALSE(load_recent_entries(root_, "acc"));

  // Writing always uses the object form, whichever form was read before.
  write_recent_entries(root_, "acc", {{"c@x.org", Entry{"C", "c@x.org", 9}}});
  EXPECT_EQ(get(file), R"({"c@x.org":{"name":"C","email":"c@x.org","last":9}})");
}

TEST_F(CacheFiles, FailedWriteKeepsTheOldFileInAReadOnlyFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; see FailedWriteKeepsTheOldFile";
  write_message_page(root_, "acc", message_page_key("INBOX"), page(1));
  // Read and execute rights still let the file be opened, but no new file can be created beside
  // it, so the second write has nowhere to put its data.
  fs::permissions(root_ / "acc", fs::perms::owner_read | fs::perms::owner_exec);
  write_message_page(root_, "acc", message_page_key("INBOX"), page(2));
  EXPECT_EQ(load_message_page(root_, "acc", message_page_key("INBOX")), page(1));
}

TEST_F(CacheFiles, FailedWriteKeepsTheOldFile) {
  write_message_page(root_, "acc", message_page_key("INBOX"), page(1, 1));
  // A file size limit makes writing the temporary file fail (for root too).
  struct sigaction ignore {
  }, old{};
  // Going over the size limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, the write call fails with an error that the cache can handle.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved;
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // Only the soft limit goes down, so it can be raised again afterwards without privileges.
  rlimit small = saved;
  small.rlim_cur = 512;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // Twenty subjects of 200 letters are 4000 bytes already, far beyond the limit of 512, so the
  // write breaks off part of the way through.
  write_message_page(root_, "acc", message_page_key("INBOX"), page(2, 20));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(load_message_page(root_, "acc", message_page_key("INBOX")), page(1, 1));
  // The half-written temporary file has to be gone as well, not only kept from replacing the page.
  EXPECT_TRUE(leftovers(root_ / "acc").empty());
}

TEST_F(CacheFiles, OtherFilesAreLeftAlone) {
  put(root_ / "acc" / "unrelated.json", "keep");
  write_message_page(root_, "acc", message_page_key("INBOX"), page(1));
  EXPECT_EQ(get(root_ / "acc" / "unrelated.json"), "keep");
}

// Folder ids come from the mail server and may hold slashes, dots or nothing at all. They reach
// the disk only through the digest, so unlike account ids they need no check, and every file lies
// directly in the account's folder.
TEST_F(CacheFiles, FolderIdsOfAnyShape) {
  for (std::string_view id : {"a/b", "../x", "with space", "Входящие", ""}) {
    write_message_page(root_, "acc", message_page_key(id), page(7));
    EXPECT_EQ(load_message_page(root_, "acc", message_page_key(id)), page(7)) << id;
  }
  for (auto& e : fs::recursive_directory_iterator(root_))
    if (e.is_regular_file()) {
      EXPECT_EQ(e.path().parent_path(), root_ / "acc");
    }
}

// Writers of one key racing with readers: every read is one whole page, never a mix.
TEST_F(CacheFiles, ConcurrentWritersOfOneKey) {
  const std::string key = message_page_key("INBOX");
  std::vector<MessagePage> pages;
  // The pages have 50, 60, 70 and 80 messages, so text of one written over another would not parse
  // or would equal none of them.
  for (std::uint32_t n = 0; n < 4; ++n) pages.push_back(page(n, 50 + n * 10));
  // Stored before the threads start, so a reader that finds no page has caught a gap between two
  // writes.
  write_message_page(root_, "acc", key, pages[0]);

  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0}, missing{0}, reads{0};
  std::vector<std::thread> threads;
  for (std::size_t w = 0; w < pages.size(); ++w)
    threads.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) write_message_page(root_, "acc", key, pages[w]);
    });
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      while (!stop) {
        auto p = load_message_page(root_, "acc", key);
        ++reads;
        if (!p)
          ++missing;
        else if (std::find(pages.begin(), pages.end(), *p) == pages.end())
          ++mixed;
      }
    });
  // Writers are joined before the flag is set, so the readers keep loading until the last write is
  // done.
  for (auto& t : threads) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  // Without any read, the zero counts below would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_TRUE(leftovers(root_ / "acc").empty());
}

// The process keeps the pages it read or wrote last, but a load always answers what the file
// holds now. Each row changes the file of a page that was written and loaded, once right away and
// once after the file had grown a few seconds old (when a stat alone may vouch for a kept page).
TEST_F(CacheFiles, AKeptPageNeverHidesTheFileChangedUnderneath) {
  const std::string other = platform::json::to_compact(page(2));
  // Equal sizes matter: otherwise the file's length alone would give the change away and the
  // harder rows would test nothing.
  ASSERT_EQ(other.size(), platform::json::to_compact(page(1)).size());
  auto rewrite_in_place = [&](const fs::path& file, const std::string& bytes) {
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    put(file, bytes);  // the same file, truncated and written again
    // Inode, size and modification time are now as before. The change time is not: utimensat
    // cannot set it, so of these signs it is the one that still tells the contents were touched.
    timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);  // and its time put back
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const std::string& key)> change;
    std::optional<MessagePage> now;
  } cases[] = {
      {"rewritten in place, same size and time", [&](auto& file, auto&) { rewrite_in_place(file, other); }, page(2)},
      {"replaced by another writer's file",
       [&](auto& file, auto&) {
         // Here the path leads to a different file of the same size, as when another process saves
         // its own page.
         put(file.string() + ".new", other);
         fs::rename(file.string() + ".new", file);
       },
       page(2)},
      {"written by this process as raw bytes", [&](auto&, auto& key) { write_file(root_, "acc", key, other); },
       page(2)},
      {"spoilt, same size", [&](auto& file, auto&) { rewrite_in_place(file, std::string(other.size(), ' ')); },
       std::nullopt},
      {"removed", [&](auto& file, auto&) { fs::remove(file); }, std::nullopt},
      {"unchanged", [](auto&, auto&) {}, page(1)},
  };
  // Each row has a file of its own for either age, so a change made for one row cannot disturb the
  // next.
  auto key_of = [](bool old, std::size_t row) {
    return message_page_key((old ? "old " : "new ") + std::to_string(row));
  };
  auto check = [&](bool old) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[i];
      const std::string key = key_of(old, i);
      const fs::path file = *file_path(root_, "acc", key);
      // Loading both ways first makes sure there is a kept page that could wrongly be served after
      // the change.
      ASSERT_EQ(load_message_page(root_, "acc", key), page(1)) << c.name;
      ASSERT_EQ(load_stored_message_page(root_, "acc", key)->page, page(1)) << c.name;
      c.change(file, key);
      EXPECT_EQ(load_message_page(root_, "acc", key), c.now) << c.name << (old ? ", old file" : "");
      auto stored = load_stored_message_page(root_, "acc", key);
      EXPECT_EQ(stored.has_value(), c.now.has_value()) << c.name;
      if (stored) {
        EXPECT_EQ(stored->page, *c.now) << c.name;
        // The raw bytes must match the file as it is now, since a later write compares against
        // them to decide whether it can be skipped.
        EXPECT_EQ(stored->bytes, get(file)) << c.name;
      }
    }
  };
  // All files are written up front, but only the new ones are changed at once. The old ones wait
  // out the sleep below untouched, so one pause serves all rows.
  for (bool old : {false, true})
    for (std::size_t i = 0; i < std::size(cases); ++i) write_message_page(root_, "acc", key_of(old, i), page(1));
  check(false);
  std::this_thread::sleep_for(std::chrono::milliseconds(3200));  // past the coarsest file time tick
  // Loaded again now that the files have aged, so the pages kept for the second round were checked
  // against an old file.
  for (std::size_t i = 0; i < std::size(cases); ++i) (void)load_message_page(root_, "acc", key_of(true, i));
  check(true);
  // Row 5 is the unchanged one, whose page still loaded a moment ago, so only the removal can make
  // it disappear.
  fs::remove_all(root_);
  EXPECT_FALSE(load_message_page(root_, "acc", key_of(true, 5)));
}

// Pages of other folders and accounts are their own, however many were kept before them.
TEST_F(CacheFiles, EachFolderAndAccountLoadsItsOwnPage) {
  std::vector<std::pair<std::string, std::string>> where;
  // Three accounts with six folders each make 18 pages, enough to push earlier ones out of a small
  // store in memory.
  for (std::string account : {"a", "b", "c"})
    for (std::string folder : {"INBOX", "Sent", "Archive", "Work", "Later", "x/y"}) where.emplace_back(account, folder);
  // The second round stores other pages under the same keys: the first place gets page 0, then
  // page 100, so a page left from round one would show.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < where.size(); ++i)
      write_message_page(root_, where[i].first, message_page_key(where[i].second),
                         page(static_cast<std::uint32_t>(i + 100 * round), 3));
    // Read back in reverse order of writing. The test comes before the decrement, so the unsigned
    // index runs from 17 down to 0 and the body never sees it wrap.
    for (std::size_t i = where.size(); i-- > 0;) {
      const auto& [account, folder] = where[i];
      EXPECT_EQ(load_message_page(root_, account, message_page_key(folder)),
                page(static_cast<std::uint32_t>(i + 100 * round), 3))
          << account << " " << folder;
    }
  }
  EXPECT_FALSE(load_message_page(root_, "d", message_page_key("INBOX")));
  EXPECT_FALSE(load_message_page(root_, "a", message_page_key("Never")));
}

// A refreshed page equal to the stored one leaves its file alone; a different one, or the same
// page stored in another form than this writer's, replaces it.
TEST_F(CacheFiles, AnUnchangedPageIsNotWrittenAgain) {
  const std::string key = message_page_key("INBOX");
  const fs::path file = *file_path(root_, "acc", key);
  // Replacing a file puts a new one in its place, with another inode number, so an equal number
  // means that nothing was written. A missing file gives 0.
  auto inode = [&] {
    struct stat st;
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  write_message_page(root_, "acc", key, page(1, 3));
  for (int i = 0; i < 2; ++i) {
    auto stored = load_stored_message_page(root_, "acc", key);
    ASSERT_TRUE(stored);
    const auto before = inode();
    // The last argument is what the file held when it was read; the new page's JSON is compared
    // with it, and a match skips the write.
    write_message_page(root_, "acc", key, stored->page, stored->bytes);
    EXPECT_EQ(inode(), before);
  }
  auto stored = load_stored_message_page(root_, "acc", key);
  write_message_page(root_, "acc", key, page(2, 3), stored->bytes);
  EXPECT_EQ(get(file), platform::json::to_compact(page(2, 3)));

  // The indented text holds the same page in other bytes. Reading accepts it, and the next write
  // turns it back into the compact form even though the page is equal.
  platform::json::Value pretty = platform::json::Value::parse(get(file));
  put(file, pretty.dump(2));
  stored = load_stored_message_page(root_, "acc", key);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->page, page(2, 3));
  write_message_page(root_, "acc", key, stored->page, stored->bytes);
  EXPECT_EQ(get(file), platform::json::to_compact(page(2, 3)));
}

// The refresh and the Smart Inbox's fill both store the folder's first page; whichever writes
// last must not shrink what the other stored.
TEST_F(CacheFiles, AFirstPageOnlyGrowsOrGivesWayToANewerAnswerAskedForAsMuch) {
  const std::string key = message_page_key("INBOX");
  // stored and fresh count messages, limit is how many the fresh listing asked for; with no limit
  // the service lists the page afresh.
  struct Case {
    const char* name;
    std::size_t stored;
    bool fresh_is_newer;  // its listing began after the stored page's
    std::size_t fresh;
    std::optional<std::uint32_t> limit;
    bool replaced;
  };
  // More messages win, whichever listing began first. At equal length the newer listing wins.
  // Fewer win only if the listing is newer and asked for enough: with 8 stored, 6 that come back
  // when 8 were asked for mean deletions, while 4 of 4 say nothing about the rest. A listing at
  // the cap cannot ask for more, so its 1000 replace 1200.
  const Case cases[] = {
      {"a refresh that read the shorter page before the fill stored a longer one", 8, false, 4, 4, false},
      {"a fill that began first and stores more", 4, false, 8, 8, true},
      {"a newer refresh asked for fewer than are stored", 8, true, 4, 4, false},
      {"a newer refresh asked for as many, shorter after deletions", 8, true, 6, 8, true},
      {"an older answer of the same length", 8, false, 8, 8, false},
      {"a newer answer of the same length", 8, true, 8, 8, true},
      {"a newer refresh at the widening's cap", 1200, true, 1000, kMaxWidenedLimit, true},
      {"a newer page of a service that lists it afresh (Graph)", 8, true, 4, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop variable refers into the array, so the pointer difference is the row number, and
    // each row works on an account of its own.
    const std::string account = "acc-" + std::to_string(&c - cases);
    Listing older, newer;
    // Both start marks are drawn, in order, before anything is stored, so a row can write the
    // older listing last, as happens when a slow answer arrives late.
    older.started = listing_started();
    newer.started = listing_started();
    Listing stored_by = c.fresh_is_newer ? older : newer;
    Listing fresh_by = c.fresh_is_newer ? newer : older;
    stored_by.limit = static_cast<std::uint32_t>(c.stored);
    fresh_by.limit = c.limit;
    const MessagePage stored = page(1, c.stored), fresh = page(2, c.fresh);
    write_message_page(root_, account, key, stored, "", stored_by);
    write_message_page(root_, account, key, fresh, "", fresh_by);
    EXPECT_EQ(load_message_page(root_, account, key), c.replaced ? fresh : stored);
  }
}

TEST_F(CacheFiles, NothingIsWrittenForARemovedAccount) {
  const std::string key = message_page_key("INBOX");
  write_message_page(root_, "gone", key, page(1, 2));
  write_message_page(root_, "kept", key, page(1, 2));
  // Taken before the removal, like a refresh that is still waiting for its server when the user
  // removes the account.
  const Listing under_way{account_generation(root_, "gone"), listing_started(), 2};
  remove_account(root_, "gone");
  EXPECT_FALSE(fs::exists(root_ / "gone"));

  const std::vector<Folder> folders{Folder{"INBOX", "Inbox", FolderRole::Inbox, 0, 2, 0, true}};
  // Every way of writing is tried: with no listing, with one from before the removal, with one
  // begun after it but without a generation, and the folder, address and raw file writers. None
  // may bring the account's folder back.
  const std::vector<std::function<void()>> writes = {
      [&] { write_message_page(root_, "gone", key, page(2, 3)); },
      [&] { write_message_page(root_, "gone", key, page(2, 3), "", under_way); },
      [&] {
        write_message_page(root_, "gone", key, page(2, 3), "", Listing{std::nullopt, listing_started(), 3});
      },
      [&] { write_folders(root_, "gone", folders); },
      [&] {
        write_recent_entries(root_, "gone", RecentEntries{{"a@example.org", Entry{"A", "a@example.org", 1}}});
      },
      [&] { write_file(root_, "gone", "any", "{}"); },
  };
  for (const auto& write : writes) write();
  EXPECT_FALSE(fs::exists(root_ / "gone"));
  EXPECT_FALSE(load_message_page(root_, "gone", key));
  // Another account's files are written as ever.
  write_message_page(root_, "kept", key, page(2, 3));
  EXPECT_EQ(load_message_page(root_, "kept", key), page(2, 3));
}

// When an account's settings change, answers fetched under the old ones may still arrive. The
// generation number read before a listing began goes along with the write, and a number that is no
// longer current makes the write do nothing.
TEST_F(CacheFiles, WhatWasListedBeforeTheAccountChangedIsNotWritten) {
  const std::string key = message_page_key("INBOX");
  const std::uint64_t before = account_generation(root_, "acc");
  const Listing old_listing{before, listing_started(), 2};
  begin_account_generation(root_, "acc");
  const std::uint64_t now = account_generation(root_, "acc");
  EXPECT_NE(now, before);
  // An account never changed still has the number that "acc" began with, so the two compare equal.
  EXPECT_EQ(account_generation(root_, "other"), before) << "only the changed account begins anew";

  write_message_page(root_, "acc", key, page(1, 2), "", old_listing);
  write_folders(root_, "acc", std::vector<Folder>{Folder{"Old", "Old", std::nullopt, 0, 0, 0, true}}, before);
  EXPECT_FALSE(fs::exists(root_ / "acc"));

  // The same calls with the current number go through, which shows that the account itself is not
  // blocked, as it is after a removal.
  write_message_page(root_, "acc", key, page(2, 2), "", Listing{now, listing_started(), 2});
  write_folders(root_, "acc", std::vector<Folder>{Folder{"New", "New", std::nullopt, 0, 0, 0, true}}, now);
  EXPECT_EQ(load_message_page(root_, "acc", key), page(2, 2));
  auto folders = load_folders(root_, "acc");
  ASSERT_TRUE(folders);
  EXPECT_EQ(folders->at(0).id, "New");
}

TEST_F(CacheFiles, CachedCommands) {
  // These functions return JSON text: "null" for nothing usable in the cache, "[]" for a list
  // known to be empty.
  EXPECT_EQ(cached_folders(root_, "nobody"), "null");
  EXPECT_EQ(cached_messages(root_, "nobody", "INBOX"), "null");

  write_folders(root_, "acc", std::vector<Folder>{});
  EXPECT_EQ(cached_folders(root_, "acc"), "[]");
  std::vector<Folder> folders{{"INBOX", "Inbox", FolderRole::Inbox, 1, 2, 0, true}};
  write_folders(root_, "acc", folders);
  EXPECT_EQ(cached_folders(root_, "acc"),
            R"([{"id":"INBOX","name":"Inbox","role":"inbox","unread":1,"total":2,"depth":0,"selectable":true}])");

  // An IMAP page keeps its marker, a page without one has none.
  MessagePage imap = page(1);
  // Only this page carries a sync state; the one stored next has none, and both must come back
  // exactly as they were written.
  imap.sync = SyncState{11, 12};
  write_message_page(root_, "acc", message_page_key("INBOX"), imap);
  write_message_page(root_, "acc", message_page_key("AAMk/x y"), page(2));
  EXPECT_EQ(cached_messages(root_, "acc", "INBOX"), platform::json::to_compact(imap));
  EXPECT_EQ(cached_messages(root_, "acc", "AAMk/x y"), platform::json::to_compact(page(2)));
  EXPECT_EQ(cached_messages(root_, "acc", "Never listed"), "null");

  // Text that breaks off in the middle counts as no page, so the caller gets "null" and never the
  // broken JSON.
  put(root_ / "acc" / "c5794419f1e69793886f216b.json", R"({"messages":[)");
  EXPECT_EQ(cached_messages(root_, "acc", "INBOX"), "null");
}

}  // namespace
