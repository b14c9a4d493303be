// save_attachment, open_attachment and open_file_data for IMAP accounts against dovecot holding a
// small corpus, the password in gnome-keyring, recorders as the default handlers and as the file
// manager (run under dbus-run-session with scripts/with-desktop).

#include <sys/stat.h>

#include <atomic>
#include <future>
#include <set>

#include <gtest/gtest.h>

#include "attachments/desktop_fakes.hpp"
#include "commands/attachments.hpp"
#include "core/app_state.hpp"
#include "credentials/credentials.hpp"
#include "peers/dovecot.hpp"
#include "platform/desktop/desktop.hpp"
#include "platform/framework/framework.hpp"
#include "platform/tls/tls.hpp"
#include "providers/harness.hpp"
#include "support/router_call.hpp"

namespace {

namespace fs = std::filesystem;
using fakes::Desktop;
using harness::run;

// GLib reads the XDG folders once: they are set before any test runs.
const bool kDesktopReady = (Desktop::get(), true);

// Binary mode keeps CRLF as stored, which the calendar checks rely on. A file that cannot be
// opened reads as an empty string, so a missing file shows up as a content mismatch.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Builds one MIME part without its leading boundary line, which the caller writes. The final CRLF
// belongs to the boundary that follows and not to the content, so a saved body ends where `body`
// does.
std::string part(const std::string& headers, const std::string& body) { return headers + "\r\n\r\n" + body + "\r\n"; }

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Delivered in this order, so UID n is kCorpus[n - 1].
const std::vector<std::string> kCorpus = {
    // 1: an inline image (attachment 0, hidden by the reader) and a PDF (attachment 1)
    "From: News <news@shop.example>\r\nTo: alice@example.org\r\nSubject: Offers\r\nMIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
    "--outer\r\nContent-Type: multipart/related; boundary=\"rel\"\r\n\r\n"
    "--rel\r\n" +
        part("Content-Type: text/html; charset=utf-8", "<p>Offers <img src=\"cid:logo\"></p>") + "--rel\r\n" +
        part("Content-Type: image/gif\r\nContent-ID: <logo>\r\nContent-Transfer-Encoding: base64",
             "R0lGODlhAQABAAAAACw=") +
        "--rel--\r\n"
        "--outer\r\n" +
        part("Content-Type: application/pdf; name=\"terms.pdf\"\r\nContent-Disposition: attachment\r\n"
             "Content-Transfer-Encoding: base64",
             "JVBERi0xLjQK") +
        "--outer--\r\n",
    // 2: calendar files: a nameless invitation, a calendar named like a text file, an .ICS sent
    // as plain bytes
    "From: Org <org@example.org>\r\nTo: alice@example.org\r\nSubject: Planning\r\n"
    "Content-Type: multipart/mixed; boundary=m\r\n\r\n"
    "--m\r\n" +
        part("Content-Type: text/plain", "Planning meeting") + "--m\r\n" +
        part("Content-Type: text/calendar; method=REQUEST\r\nContent-Disposition: attachment",
             "BEGIN:VCALENDAR\r\nEND:VCALENDAR") +
        "--m\r\n" + part("Content-Type: Text/Calendar; name=\"notes.txt\"", "BEGIN:VCALENDAR\r\nEND:VCALENDAR") +
        "--m\r\n" +
        part("Content-Type: application/octet-stream; name=\"Meeting.ICS\"", "BEGIN:VCALENDAR\r\nEND:VCALENDAR") +
        "--m--\r\n",
    // 3: files that would run code
    "From: Mallory <m@example.net>\r\nTo: alice@example.org\r\nSubject: Tools\r\n"
    "Content-Type: multipart/mixed; boundary=t\r\n\r\n"
    "--t\r\n" +
        part("Content-Type: text/plain", "Try these") + "--t\r\n" +
        part("Content-Type: application/x-desktop; name=\"Calculator.desktop\"",
             "[Desktop Entry]\r\nType=Application\r\nExec=sh -c id") +
        "--t\r\n" + part("Content-Type: application/octet-stream; name=\"run.sh\"", "#!/bin/sh\r\nid") + "--t\r\n" +
        part("Content-Type: application/octet-stream; name=\"tool\"\r\nContent-Transfer-Encoding: base64",
             "f0VMRgIBAQAAAAAAAAAAAAIAPgA=") +
        "--t--\r\n",
    // 4: names that cannot be file names as they are
    "From: Ann <ann@example.org>\r\nTo: alice@example.org\r\nSubject: Names\r\n"
    "Content-Type: multipart/mixed; boundary=n\r\n\r\n"
    "--n\r\n" +
        part("Content-Type: text/plain", "Two files") + "--n\r\n" +
        part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"Q1/Q2: plan.txt\"", "plan") +
        "--n\r\n" +
        part("Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\".profile\"", "alias x=y") +
        "--n--\r\n",
    // 5: a name with a right-to-left override and a zero-width space (it reads "reportfdp.txt"),
    // a name of 304 bytes (150 times U+00E9, then ".pdf"), and JSON data
    "From: Ann <ann@example.org>\r\nTo: alice@example.org\r\nSubject: Data\r\n"
    "Content-Type: multipart/mixed; boundary=d\r\n\r\n"
    "--d\r\n" +
        part("Content-Type: text/plain", "Three files") + "--d\r\n" +
        part("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename*=UTF-8''report%E2%80%AEtxt.pdf%E2%80%8B",
             "JVBERi0xLjQK") +
        "--d\r\n" +
        part("Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment;\r\n filename*0*=UTF-8''" +
                 repeated("%C3%A9", 50) + ";\r\n filename*1*=" + repeated("%C3%A9", 50) +
                 ";\r\n filename*2*=" + repeated("%C3%A9", 50) + ".pdf",
             "JVBERi0xLjQK") +
        "--d\r\n" +
        part("Content-Type: application/json\r\nContent-Disposition: attachment; filename=\"data.json\"", "{\"a\":1}") +
        "--d--\r\n",
};

// The name stands between curly quotes (U+201C and U+201D), and only the start of the message is
// fixed here, so callers compare with starts_with.
std::string refusal_start(const std::string& name) { return "Larkpost doesn't open \u201c" + name + "\u201d"; }

// Counts direct entries only. A folder that doesn't exist yet counts as 0, so a test can take its
// "before" count even when nothing has been opened so far.
std::size_t entries(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Keeps the permission bits and drops the file type, so the result compares directly with values
// such as 0600. When stat fails, the zeroed struct gives 0 and the expectation records the
// failure.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// One dovecot server with the corpus serves the whole suite, while each test gets a fresh account,
// a fresh AppState and an empty downloads folder. The cache folder and the handlers' logs are not
// reset between tests, so tests compare them with counts taken beforehand.
class Attachments : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(kDesktopReady);
    dovecot_ = new peers::Dovecot();
    // The server's certificate is signed by its own test CA, so this root has to be added before
    // the first TLS connection.
    ASSERT_TRUE(platform::tls::add_test_root(peers::read_file(dovecot_->ca_pem)));
    for (const auto& m : kCorpus) dovecot_->deliver("alice", m);
  }
  static void TearDownTestSuite() { delete dovecot_; }
  void SetUp() override {
    // The process id and the counter keep account ids apart between test processes and between
    // tests, so that one test's keyring entry is not overwritten or deleted by another.
    static std::atomic<int> n{0};
    account_ = harness::account("attachments-test-" + std::to_string(::getpid()) + "-" + std::to_string(n++),
                                core::ProviderKind::Imap, "127.0.0.1", dovecot_->imaps_port, core::Security::Tls);
    account_.email = "alice@example.org";
    account_.username = "alice";
    // The commands are given only the account id, so the password has to be in the keyring under
    // that id before a test connects.
    ASSERT_TRUE(credentials::store(account_.id, "alice-secret"));
    state_->accounts = {account_};
    // Only the contents go, the folder itself stays. A leftover terms.pdf would turn the next
    // test's expected name into "terms (1).pdf".
    for (const auto& e : fs::directory_iterator(desk_.downloads_real)) fs::remove_all(e.path());
    places_.downloads = [] { return platform::desktop::downloads_dir(); };
  }
  // gtest calls this even after a failed assertion in SetUp or in the test, so the keyring entry
  // doesn't outlive the test.
  void TearDown() override { credentials::delete_entry(account_.id); }

  // Waits for the command to finish and returns its result. `uid` is the message's place in
  // kCorpus counted from 1, and `id` is the attachment's place in that message counted from 0. No
  // Places is passed here, unlike in open().
  core::Result<platform::json::Value> save(const std::string& uid, const std::string& id) {
    return run(commands::save_attachment(*state_, account_.id, "INBOX", uid, id));
  }
  core::Result<platform::json::Value> open(const std::string& uid, const std::string& id) {
    return run(commands::open_attachment(places_, *state_, account_.id, "INBOX", uid, id));
  }

  static peers::Dovecot* dovecot_;
  Desktop& desk_ = Desktop::get();
  core::AccountConfig account_;
  std::shared_ptr<core::AppState> state_ = std::make_shared<core::AppState>();
  // The first member, the downloads lookup, starts out as an empty function and is filled in by
  // SetUp; the second gives the cache folder under which opened copies are written.
  commands::Places places_{{}, [] { return std::expected<fs::path, std::string>(Desktop::get().cache); }};
};

peers::Dovecot* Attachments::dovecot_ = nullptr;

TEST_F(Attachments, SavedFilesGetFreeNamesAndAreShown) {
  fakes::FileManager file_manager;
  // Without the bus name the recorder would receive no calls, and the checks on shown files below
  // would fail for the wrong reason.
  ASSERT_TRUE(file_manager.owned());
  auto first = save("1", "1");
  ASSERT_TRUE(first) << first.error().to_string();
  // The answer names the folder as the desktop gives it; the file manager sees the real path.
  EXPECT_EQ(first->get<std::string>(), (desk_.downloads_link / "terms.pdf").string());
  EXPECT_EQ(slurp(desk_.downloads_real / "terms.pdf"), "%PDF-1.4\n");
  EXPECT_EQ(mode_of(desk_.downloads_real / "terms.pdf") & 0111, 0u);
  // Other test processes may save on the same bus: only this one's folder counts.
  auto shown_here = [&] {
    std::vector<std::string> out;
    // The prefix is compared unescaped, so this works only while the folder's path has no
    // characters that a file URI would percent-encode.
    for (auto& uri : file_manager.shown())
      if (uri.starts_with("file://" + desk_.downloads_real.string() + "/")) out.push_back(uri);
    return out;
  };
  EXPECT_EQ(shown_here(), std::vector<std::string>{"file://" + (desk_.downloads_real / "terms.pdf").string()});

  auto second = save("1", "1");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->get<std::string>(), (desk_.downloads_link / "terms (1).pdf").string());
  // A link left where the next name would go, pointing nowhere, is passed over and kept.
  fs::create_symlink(desk_.downloads_real / "gone" / "x.pdf", desk_.downloads_real / "terms (2).pdf");
  // Following the link would make the name look free, because its target doesn't exist, and
  // creating the file through it would write outside the folder. So the name counts as taken, and
  // the number goes on to 3.
  auto third = save("1", "1");
  ASSERT_TRUE(third) << third.error().to_string();
  EXPECT_EQ(third->get<std::string>(), (desk_.downloads_link / "terms (3).pdf").string());
  EXPECT_TRUE(fs::is_symlink(desk_.downloads_real / "terms (2).pdf"));
  EXPECT_FALSE(fs::exists(desk_.downloads_real / "gone"));
  // One call to the file manager for each of the three saves, none repeated.
  EXPECT_EQ(shown_here().size(), 3u);

  struct Case {
    std::string uid, id, file;
  };
  // An attachment with no name is saved as "attachment". In "Q1/Q2: plan.txt" the slash and the
  // colon each become an underscore, and the leading dot of ".profile" does too, so the file isn't
  // hidden.
  for (const auto& c :
       std::vector<Case>{{"1", "0", "attachment"}, {"4", "0", "Q1_Q2_ plan.txt"}, {"4", "1", "_profile"}}) {
    auto saved = save(c.uid, c.id);
    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(saved->get<std::string>(), (desk_.downloads_link / c.file).string());
    EXPECT_TRUE(fs::is_regular_file(desk_.downloads_real / c.file)) << c.file;
  }
}

TEST_F(Attachments, TwoSavesOfOneNameAtOnceKeepBothFiles) {
  // Both threads look for a free name in the same empty folder, so finding the name and creating
  // the file must be one step; with a check first and a write later, both could choose terms.pdf
  // and one file would be lost.
  auto a = std::async(std::launch::async, [&] { return save("1", "1"); });
  auto b = std::async(std::launch::async, [&] { return save("1", "1"); });
  auto ra = a.get(), rb = b.get();
  ASSERT_TRUE(ra) << ra.error().to_string();
  ASSERT_TRUE(rb) << rb.error().to_string();
  // Either save may win the plain name, so the answers are compared as a set. Two equal answers
  // would collapse into one element and fail.
  std::set<std::string> got{ra->get<std::string>(), rb->get<std::string>()};
  std::set<std::string> want{(desk_.downloads_link / "terms.pdf").string(),
                             (desk_.downloads_link / "terms (1).pdf").string()};
  EXPECT_EQ(got, want);
  EXPECT_EQ(slurp(desk_.downloads_real / "terms (1).pdf"), "%PDF-1.4\n");
}

TEST_F(Attachments, SaveFailuresWriteNothing) {
  // No file manager on the bus: the file is saved all the same.
  auto saved = save("4", "0");
  ASSERT_TRUE(saved) << saved.error().to_string();

  // The account is looked up in the state first, so an unknown id gives this message and not a
  // connection or password error.
  auto unknown = run(commands::save_attachment(*state_, "nobody", "INBOX", "1", "1"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "Account not found: nobody");
  auto bad = save("1", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "bad attachment id");

  // Only the downloads lookup is supplied, and it fails; its text has to reach the caller
  // unchanged.
  commands::Places nowhere{[] { return std::expected<fs::path, std::string>(std::unexpected("unknown path")); }, {}};
  auto no_folder = run(commands::save_attachment(nowhere, *state_, account_.id, "INBOX", "1", "1"));
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().to_string(), "unknown path");

  // The downloads folder is never created.
  fs::rename(desk_.downloads_real, desk_.downloads_real.string() + ".away");
  auto missing = save("1", "1");
  // The folder is put back before anything is asserted: a failed ASSERT leaves the test at once,
  // and the tests after it would find no downloads folder.
  fs::rename(desk_.downloads_real.string() + ".away", desk_.downloads_real);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "Network error: No such file or directory (os error 2)");
  // The one entry is the file saved at the start of this test; none of the four failures left a
  // file behind, not even a partial one.
  EXPECT_EQ(entries(desk_.downloads_real), 1u);
}

TEST_F(Attachments, OpenedFilesArePrivateCopiesForTheDefaultHandler) {
  // The handler's log grows over the whole suite, so new openings are counted from here.
  std::size_t before = fakes::read_lines(desk_.opened).size();
  auto opened = open("1", "1");
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_TRUE(opened->is_null());
  // The default handler writes its line some time after the command has answered, so the log is
  // waited for and not read once.
  auto lines = Desktop::wait_for_lines(desk_.opened, before);
  ASSERT_EQ(lines.size(), before + 1);
  fs::path file = lines.back();
  EXPECT_EQ(file.filename(), "terms.pdf");
  // The copy lies at attachments/<36-character folder>/terms.pdf under the cache. The folder of
  // its own lets the file keep its plain name, with no number, however often it is opened.
  EXPECT_EQ(file.parent_path().parent_path(), desk_.cache / "attachments");
  EXPECT_EQ(file.parent_path().filename().string().size(), 36u);
  EXPECT_EQ(slurp(file), "%PDF-1.4\n");
  // Only the user can read the copy, and neither folder above it can be entered by other users.
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(desk_.cache / "attachments"), 0700u);

  // Every opening has its own folder.
  ASSERT_TRUE(open("1", "1"));
  lines = Desktop::wait_for_lines(desk_.opened, before + 1);
  ASSERT_EQ(lines.size(), before + 2);
  EXPECT_NE(fs::path(lines.back()).parent_path(), file.parent_path());

  // Message 1 has attachments 0 and 1, so 2 is the first id past the end.
  auto past = open("1", "2");
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().to_string(), "Attachment not found");
}

TEST_F(Attachments, CalendarFilesGoToTheCalendar) {
  std::size_t before = fakes::read_lines(desk_.calendar_opened).size();
  std::size_t others = fakes::read_lines(desk_.opened).size();
  // The position in this list is also the attachment id. A nameless invitation becomes invite.ics;
  // notes.txt is declared as a calendar, so .ics is added; Meeting.ICS is sent as plain bytes,
  // goes by its extension in any case, and keeps its name.
  const std::vector<std::string> names = {"invite.ics", "notes.txt.ics", "Meeting.ICS"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto opened = open("2", std::to_string(i));
    ASSERT_TRUE(opened) << names[i] << ": " << opened.error().to_string();
    auto lines = Desktop::wait_for_lines(desk_.calendar_opened, before + i);
    ASSERT_EQ(lines.size(), before + i + 1);
    EXPECT_EQ(fs::path(lines.back()).filename(), names[i]);
    EXPECT_EQ(slurp(lines.back()), "BEGIN:VCALENDAR\r\nEND:VCALENDAR");
  }
  // The general handler's log has not grown: calendar files went to the calendar alone.
  EXPECT_EQ(fakes::read_lines(desk_.opened).size(), others);
}

TEST_F(Attachments, FilesThatRunCodeAreNeverHandedOver) {
  // Both counts are taken before the first refusal and compared at the very end, so they cover the
  // mail attachments and the open_file_data call together.
  std::size_t copies = entries(desk_.cache / "attachments");
  std::size_t opened = fakes::read_lines(desk_.opened).size();
  // The first two can be told by their extension. "tool" has none and is declared as plain bytes,
  // so only its content gives it away.
  const std::vector<std::string> names = {"Calculator.desktop", "run.sh", "tool"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto refused = open("3", std::to_string(i));
    ASSERT_FALSE(refused) << names[i];
    EXPECT_TRUE(refused.error().to_string().starts_with(refusal_start(names[i]))) << refused.error().to_string();
    EXPECT_NE(refused.error().to_string().find("Save it instead"), std::string::npos);
  }
  // They can still be saved.
  auto saved = save("3", "0");
  ASSERT_TRUE(saved) << saved.error().to_string();
  // Saving is allowed because the file lands without any execute bit.
  EXPECT_EQ(mode_of(desk_.downloads_real / "Calculator.desktop") & 0111, 0u);

  // Data handed over directly, with no account or message behind it, is refused by the same rule.
  auto data = run(commands::open_file_data(places_, "evil.desktop", "W0Rlc2t0b3AgRW50cnld"));
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().to_string().starts_with(refusal_start("evil.desktop")));
  EXPECT_EQ(entries(desk_.cache / "attachments"), copies);
  EXPECT_EQ(fakes::read_lines(desk_.opened).size(), opened);
}

TEST_F(Attachments, NamesAreSavedAsTheyReadAndFitTheFileSystem) {
  // No character that steers how the name is shown: the saved name (the answer the reader shows)
  // reads as it is.
  auto spoofed = save("5", "0");
  ASSERT_TRUE(spoofed) << spoofed.error().to_string();
  // Both invisible characters are dropped and the rest stays in its stored order: "report", then
  // "txt.pdf". The extension the user sees is then the real one.
  EXPECT_EQ(spoofed->get<std::string>(), (desk_.downloads_link / "reporttxt.pdf").string());
  EXPECT_EQ(slurp(desk_.downloads_real / "reporttxt.pdf"), "%PDF-1.4\n");

  // 304 bytes: the stem is shortened to fit 255 bytes, on a character boundary, the extension kept.
  const std::string kept = repeated("\u00e9", 125), numbered = repeated("\u00e9", 123);
  // Each letter takes 2 bytes: 125 of them and ".pdf" make 254, and one more would make 256. The
  // number takes room as well: " (1).pdf" is 8 bytes, which leaves 123 letters, 246 + 8 = 254.
  auto first = save("5", "1");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->get<std::string>(), (desk_.downloads_link / (kept + ".pdf")).string());
  EXPECT_EQ(slurp(desk_.downloads_real / (kept + ".pdf")), "%PDF-1.4\n");
  auto second = save("5", "1");
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->get<std::string>(), (desk_.downloads_link / (numbered + " (1).pdf")).string());
  EXPECT_EQ(slurp(desk_.downloads_real / (numbered + " (1).pdf")), "%PDF-1.4\n");

  // And it opens.
  std::size_t before = fakes::read_lines(desk_.opened).size();
  auto opened = open("5", "1");
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto lines = Desktop::wait_for_lines(desk_.opened, before);
  ASSERT_EQ(lines.size(), before + 1);
  // Opening shortens the name in the same way as saving, but without a number, since the copy has
  // a folder to itself.
  EXPECT_EQ(fs::path(lines.back()).filename(), kept + ".pdf");
  EXPECT_EQ(slurp(lines.back()), "%PDF-1.4\n");
}

TEST_F(Attachments, JsonDataOpensAsData) {
  // The MIME database derives application/json from application/javascript; it opens as data.
  std::size_t before = fakes::read_lines(desk_.opened).size();
  auto opened = open("5", "2");
  ASSERT_TRUE(opened) << opened.error().to_string();
  auto lines = Desktop::wait_for_lines(desk_.opened, before);
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(fs::path(lines.back()).filename(), "data.json");
  EXPECT_EQ(slurp(lines.back()), "{\"a\":1}");
}

TEST_F(Attachments, OpenFileData) {
  std::size_t before = fakes::read_lines(desk_.opened).size();
  struct Case {
    std::string name, file;
  };
  // The name comes from the caller and is cleaned like a mail attachment's: the slash becomes an
  // underscore, so it cannot lead into another folder, and an empty name becomes "attachment".
  const std::vector<Case> cases = {{"notes.txt", "notes.txt"}, {"a/b.txt", "a_b.txt"}, {"", "attachment"}};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto opened = run(commands::open_file_data(places_, cases[i].name, "aGVsbG8="));
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto lines = Desktop::wait_for_lines(desk_.opened, before + i);
    ASSERT_EQ(lines.size(), before + i + 1);
    EXPECT_EQ(fs::path(lines.back()).filename(), cases[i].file);
    EXPECT_EQ(slurp(lines.back()), "hello");
  }
  std::size_t copies = entries(desk_.cache / "attachments");
  // This is the same text as above without its closing "=", and unpadded base64 is refused. The
  // entry count shows that no folder was made for it.
  auto bad = run(commands::open_file_data(places_, "notes.txt", "aGVsbG8"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Couldn't read the attachment notes.txt");
  EXPECT_EQ(entries(desk_.cache / "attachments"), copies);

  // A failing cache lookup ends the command with the lookup's own text.
  commands::Places no_cache{{}, [] { return std::expected<fs::path, std::string>(std::unexpected("unknown path")); }};
  auto unknown = run(commands::open_file_data(no_cache, "notes.txt", "aGVsbG8="));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_string(), "unknown path");
}

TEST_F(Attachments, RouterRows) {
  // Calls through the router carry only JSON, so the command takes its state from the App; it has
  // to be registered before the first invoke.
  platform::framework::App::get().manage(state_);
  // The account id is joined into the JSON without escaping, which works because it holds no
  // quotes or backslashes.
  auto saved =
      test_support::invoke("save_attachment", R"({"accountId":")" + account_.id +
                                                  R"(","folderId":"INBOX","messageId":"1","attachmentId":"1"})");
  saved->wait();
  ASSERT_TRUE(saved->ok) << saved->text;
  // The router answers in JSON, so the path comes back as a quoted string.
  EXPECT_EQ(saved->text, "\"" + (desk_.downloads_link / "terms.pdf").string() + "\"");

  // Account "a" doesn't exist either, yet the error names the absent attachmentId: the arguments
  // are checked before the command looks for the account.
  auto missing = test_support::invoke("open_attachment", R"({"accountId":"a","folderId":"INBOX","messageId":"1"})");
  missing->wait();
  EXPECT_FALSE(missing->ok);
  EXPECT_NE(missing->text.find("attachmentId"), std::string::npos) << missing->text;

  auto bad = test_support::invoke("open_file_data", R"({"name":"x.pdf","data":"!!"})");
  bad->wait();
  EXPECT_FALSE(bad->ok);
  // Errors are JSON strings too, hence the quotes around the message.
  EXPECT_EQ(bad->text, "\"Couldn't read the attachment x.pdf\"");
}

}  // namespace
