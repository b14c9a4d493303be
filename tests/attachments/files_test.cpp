// The rules behind saving and opening attachments that need no server: file names, numbered
// candidates, exclusive creation next to links and other saves, and which files are never handed
// to a default handler.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "commands/attachments.hpp"
#include "peers/test_ca.hpp"

namespace {

namespace fs = std::filesystem;
using commands::numbered_name;
using commands::safe_file_name;

// Binary mode keeps every byte. A file that cannot be opened reads as an empty string, so only a
// comparison with other content shows that it is missing.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The temporary stream closes at the end of the statement, so the bytes are written before the
// next call looks at the file.
void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(SafeFileName, Table) {
  struct Case {
    std::string in, out;
  };
  // The name with a NUL carries its length, 7, because a plain literal would end there. The
  // literals before "e.pdf" are split since e would be read as one more hex digit of \x9f.
  const std::vector<Case> cases = {
      {"report.pdf", "report.pdf"},
      {"Q1/Q2: plan.txt", "Q1_Q2_ plan.txt"},
      {"a\\b", "a_b"},
      {std::string("a\0b.txt", 7), "a_b.txt"},
      {"  budget.xlsx  ", "budget.xlsx"},
      {"\xc2\xa0\xe3\x80\x80memo.doc\xe2\x80\xa8", "memo.doc"},  // no-break, ideographic, line separator
      {"", "attachment"},
      {"   ", "attachment"},
      {".", "attachment"},
      {"..", "attachment"},
      {" .. ", "attachment"},
      // Kept as the user's mail named them.
      {"what*?<>|.txt", "what*?<>|.txt"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e.pdf",
       "Gr\xc3\xbc\xc3\x9f"
       "e.pdf"},
      // Control characters inside the name, C1 included; at the ends they are white space.
      {"\tname\r\n", "name"},
      {"na\x01me\x1b[31m.txt", "na_me_[31m.txt"},
      {"del\x7f.txt", "del_.txt"},
      {"nel\xc2\x85in\xc2\x9f.txt", "nel_in_.txt"},
      // Never a hidden file, never a way out of the folder.
      {".profile", "_profile"},
      {"..hidden", "__hidden"},
      {"../../etc/passwd", "___.._etc_passwd"},
      {" .bashrc", "_bashrc"},
      {"/", "_"},
      // Characters that only steer how text is shown are gone: no name reads as another.
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},
      {"report\u202Etxt.desktop\u202C", "reporttxt.desktop"},
      {"a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf.pdf", "abcdef.pdf"},
      {"\u200E\u200F\u061C\u202A\u202B\u202D\u2066\u2067\u2068\u2069x\u2069.txt", "x.txt"},
      {"\u200B.profile", "_profile"},
      {"\u200B \u2060", "attachment"},
      {".\u200B.", "attachment"},
      // Neighbours of those characters stay.
      {"\u2010\u2065\u206A\u200Ax.txt", "\u2010\u2065\u206A\u200Ax.txt"},
  };
  for (const auto& c : cases) {
    std::string got = safe_file_name(c.in);
    EXPECT_EQ(got, c.out) << "for \"" << c.in << "\"";
    // Checked for each row besides the exact result: the name stays one path segment, is not cut
    // short by a C call, and is not hidden. front() needs a non-empty name, which the "attachment"
    // fallback provides.
    EXPECT_EQ(got.find('/'), std::string::npos);
    EXPECT_EQ(got.find('\0'), std::string::npos);
    EXPECT_NE(got.front(), '.');
  }
}

// Number 0 leaves the name as it is; others go in front of the last dot, so "archive.tar.gz" with
// 1 gives "archive.tar (1).gz". A final dot counts as an empty extension: "notes (1).".
TEST(NumberedName, ExtensionStartsAtTheLastDotThatIsNotFirst) {
  struct Case {
    std::string clean;
    std::uint64_t n;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{{"report.pdf", 0, "report.pdf"},
                                         {"report.pdf", 2, "report (2).pdf"},
                                         {"archive.tar.gz", 1, "archive.tar (1).gz"},
                                         {"_profile", 1, "_profile (1)"},
                                         {"notes.", 1, "notes (1)."},
                                         {"attachment", 12, "attachment (12)"}})
    EXPECT_EQ(numbered_name(c.clean, c.n), c.out) << c.clean;
}

// The limit counts bytes of the whole result, number and extension included. With 16 bytes, " (7)"
// and ".pdf" take 4 each and leave 8 for the stem, "abcdefgh"; " (12)" takes 5 and leaves 7.
TEST(NumberedName, LongNamesFitTheFileSystemAndKeepTheirExtension) {
  // Two-byte characters let a limit fall inside one: 15 bytes less ".txt" leave 11, which holds
  // five of them and half a sixth, so the stem ends at 10 bytes. With an "x" in front the same 11
  // bytes come out even.
  const std::string e = "\u00e9";  // two bytes
  std::string eight_e;
  for (int i = 0; i < 8; ++i) eight_e += e;
  struct Case {
    std::string clean;
    std::uint64_t n;
    std::size_t limit;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"abcdefghijkl.pdf", 0, 16, "abcdefghijkl.pdf"},
      {"abcdefghijklm.pdf", 0, 16, "abcdefghijkl.pdf"},
      {"abcdefghijklm.pdf", 7, 16, "abcdefgh (7).pdf"},
      {"abcdefghijklm.pdf", 12, 16, "abcdefg (12).pdf"},
      {"abcdefghijklmnopq", 1, 16, "abcdefghijkl (1)"},
      // Never half a character: the cut moves back to the start of the one it would split.
      {eight_e + ".txt", 0, 15, e + e + e + e + e + ".txt"},
      {eight_e + ".txt", 2, 19, e + e + e + e + e + " (2).txt"},
      {"x" + eight_e + ".txt", 0, 15, "x" + e + e + e + e + e + ".txt"},
      // An extension that leaves no room for the stem is no extension: the whole name is cut.
      {"a.bcdefghijklmnopqrs", 0, 16, "a.bcdefghijklmno"},
      {"a.bcdefghijklmnopqrs", 1, 16, "a.bcdefghijk (1)"},
      // Names of any length against the usual limit.
      {std::string(300, 'r') + ".pdf", 0, 255, std::string(251, 'r') + ".pdf"},
      {std::string(300, 'r') + ".pdf", 1, 255, std::string(247, 'r') + " (1).pdf"},
  };
  for (const auto& c : cases) {
    std::string got = numbered_name(c.clean, c.n, c.limit);
    EXPECT_EQ(got, c.out) << c.clean << " " << c.n;
    EXPECT_LE(got.size(), c.limit) << c.clean;
  }
}

// The last suffix decides, dot included: ".ics" alone is a calendar, while "ics" and
// "invite.ics.pdf" are not.
TEST(CalendarFile, BySuffixIgnoringCase) {
  for (std::string yes : {"invite.ics", "Meeting.ICS", "a.ical", "b.icalendar", "c.ifb", "event.vcs", ".ics"})
    EXPECT_TRUE(commands::is_calendar_file(yes)) << yes;
  for (std::string no : {"invite.ics.pdf", "ics", "notes.txt", "invite.ic", ""})
    EXPECT_FALSE(commands::is_calendar_file(no)) << no;
}

// One sign is enough: the name ("INSTALL.SH" with no type or content), the declared type ("readme"
// as text/x-python) or the content ("update" starting with "#!"). A harmless type does not
// outweigh the name, so "install.sh" sent as text/plain still counts. Parameters after the type's
// semicolon are ignored.
TEST(RunsCode, ByNameDeclaredTypeAndContent) {
  // The length is passed because the bytes include NULs, and "\x7f" is a literal of its own since
  // the E after it is a hex digit.
  const std::string elf(
      "\x7f"
      "ELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x3e\x00",
      20);
  struct Case {
    std::string name, type, data;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"Calculator.desktop", "application/octet-stream", "[Desktop Entry]\nExec=sh -c id\n", true},
      {"install.sh", "text/plain", "echo hi\n", true},
      {"INSTALL.SH", "", "", true},
      {"update", "application/octet-stream", "#!/bin/sh\nid\n", true},
      {"tool", "application/octet-stream", elf, true},
      {"helper.py", "text/plain", "print(1)\n", true},
      {"readme", "text/x-python", "print(1)\n", true},
      {"readme", "application/x-shellscript; charset=utf-8", "", true},
      {"App.AppImage", "", "", true},
      {"package.deb", "", "!<arch>\n", true},
      {"setup.exe", "", "MZ", true},
      {"game.flatpakref", "", "", true},
      {"report.pdf", "application/pdf", "%PDF-1.4\n", false},
      {"notes.txt", "text/plain", "hello\n", false},
      {"photo.jpg", "image/jpeg", "\xff\xd8\xff\xe0", false},
      {"invite.ics", "text/calendar", "BEGIN:VCALENDAR\r\n", false},
      {"data.csv", "text/csv", "a,b\n", false},
      {"attachment", "application/octet-stream", "plain words", false},
      // Data formats the MIME database derives from script types are data.
      {"data.json", "application/json", "{\"a\":1}", false},
      {"data.json", "", "{\"a\":1}", false},
      {"feed", "application/ld+json", "{}", false},
      {"patch.json", "application/json-patch+json", "[]", false},
      // Script and program types are refused as themselves, aliases included.
      {"page", "text/javascript", "", true},
      {"readme", "application/x-perl", "", true},
      {"readme", "text/x-sh", "", true},
      {"notes", "application/octet-stream", "#!/bin/csh\necho hi\n", true},
      {"notes", "application/octet-stream", "#!/usr/bin/perl\nprint 1;\n", true},
      {"notes", "application/octet-stream", "#!/usr/bin/python3\nprint(1)\n", true},
      {"app.apk", "", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::runs_code(c.name, c.type, c.data), c.runs) << c.name << " " << c.type;
}

// GoogleTest builds a new fixture for each test, so every test has its own folder and numbering
// starts afresh.
class NewFile : public ::testing::Test {
protected:
  peers::TempDir dir_{"larkpost-files"};
  const fs::path& d() const { return dir_.path(); }
};

// The plain name and number 1 are taken, so the third file gets number 2 and the two before it
// keep their content.
TEST_F(NewFile, TakenNamesMoveOnToTheNextNumber) {
  put(d() / "report.pdf", "one");
  put(d() / "report (1).pdf", "two");
  auto p = commands::write_new_file(d(), "report.pdf", "three", 0666);
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_EQ(*p, d() / "report (2).pdf");
  EXPECT_EQ(slurp(d() / "report.pdf"), "one");
  EXPECT_EQ(slurp(d() / "report (1).pdf"), "two");
  EXPECT_EQ(slurp(*p), "three");
  // A folder of that name is taken too.
  fs::create_directory(d() / "archive");
  // Empty content still makes a file, of zero bytes, and counts as a success.
  auto a = commands::write_new_file(d(), "archive", "", 0666);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, d() / "archive (1)");
  EXPECT_EQ(fs::file_size(*a), 0u);
}

// A link takes its name whether or not its target exists. A check that follows links would call
// the dangling b.txt free, and opening it for writing would then create nowhere.txt in the other
// folder.
TEST_F(NewFile, NeverWritesThroughALink) {
  fs::create_directory(d() / "elsewhere");
  put(d() / "elsewhere" / "kept.txt", "keep me");
  fs::create_symlink(d() / "elsewhere" / "kept.txt", d() / "a.txt");
  fs::create_symlink(d() / "elsewhere" / "nowhere.txt", d() / "b.txt");  // dangling
  auto a = commands::write_new_file(d(), "a.txt", "new", 0666);
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, d() / "a (1).txt");
  EXPECT_EQ(slurp(d() / "elsewhere" / "kept.txt"), "keep me");
  auto b = commands::write_new_file(d(), "b.txt", "new", 0666);
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, d() / "b (1).txt");
  EXPECT_FALSE(fs::exists(d() / "elsewhere" / "nowhere.txt"));
  EXPECT_TRUE(fs::is_symlink(d() / "b.txt"));
}

TEST_F(NewFile, NoExecuteBitAndTheUmaskApplies) {
  // The umask belongs to the whole process, so it is set to a known value and put back before the
  // assertions, which may leave the test early. The requested 0777 loses its execute bits, giving
  // 0666, and then the umask's 022, giving 0644; 0600 passes unchanged.
  mode_t old = ::umask(022);
  auto shared = commands::write_new_file(d(), "x.bin", "x", 0777);
  auto own = commands::write_new_file(d(), "y.bin", "y", 0600);
  ::umask(old);
  ASSERT_TRUE(shared);
  ASSERT_TRUE(own);
  struct stat st {};
  ASSERT_EQ(::stat(shared->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(own->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Looking for a free name and then creating it would let two threads pick the same one; only a
// creation that fails on an existing file keeps all eight copies.
TEST_F(NewFile, SavesOfOneNameAtOnceKeepEveryFile) {
  constexpr int kSaves = 8;
  std::vector<std::thread> threads;
  // Each slot starts as a failure, so a save that stored no result is noticed. Every thread writes
  // only its own element, which needs no lock.
  std::vector<core::Result<fs::path>> results(kSaves, core::fail(core::AppError::message("not run")));
  for (int i = 0; i < kSaves; ++i)
    threads.emplace_back(
        [&, i] { results[i] = commands::write_new_file(d(), "same.txt", "copy " + std::to_string(i), 0666); });
  for (auto& t : threads) t.join();
  std::set<fs::path> paths;
  for (int i = 0; i < kSaves; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().to_string();
    EXPECT_EQ(slurp(*results[i]), "copy " + std::to_string(i));
    paths.insert(*results[i]);
  }
  // Eight different paths mean that no two saves shared a file. They take the plain name and the
  // numbers 1 to 7, hence the look for "same (7).txt".
  EXPECT_EQ(paths.size(), std::size_t{kSaves});
  EXPECT_TRUE(paths.contains(d() / "same.txt"));
  EXPECT_TRUE(paths.contains(d() / ("same (" + std::to_string(kSaves - 1) + ").txt")));
}

// Unlike a taken name, a missing folder is not answered with another number, and it is not created
// either. The text carries the system's error, ENOENT, which is 2 on Linux.
TEST_F(NewFile, AMissingFolderIsAnIoError) {
  auto p = commands::write_new_file(d() / "gone", "a.txt", "x", 0666);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().to_string(), "Network error: No such file or directory (os error 2)");
}

}  // namespace
