/*
 * Checks how the account list becomes JSON, reaches the disk and is read back, with real files in
 * a fresh temporary folder for each test that touches the disk. icloud() and microsoft() build the
 * configurations that most of the writing tests share: one has mail servers, the other has aliases
 * and OAuth fields instead. Reading tests put hand-written text on disk and look at what the
 * loader keeps, mostly through a parameterised table. Writing tests go through write_accounts and
 * then inspect the bytes, the permissions and the neighbouring .tmp and .damaged files. The last
 * test hands parsed JSON straight to the reader of one server entry.
 */
#include "core/accounts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using core::AccountConfig;
using core::EmailAddress;
using core::ProviderKind;
using core::Security;
using core::ServerConfig;

namespace {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lp-accounts-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer it is given, so it needs a mutable
    // string; path_ copies the result before tmpl goes away.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Owner rights are added back first because a folder without write and search permission
    // cannot be emptied. Both calls report through ec, so the destructor does not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// read at once. Earlier content is replaced; the parent folder must already exist.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// A missing or unreadable file gives an empty string, not a failure.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Has both servers and no OAuth field or alias, so the exact-text tests can show that unset
// optional members are left out.
AccountConfig icloud() {
  AccountConfig a;
  a.id = "0b7c2c4e-3f7a-4c39-9a8e-2f1d5c6b7a80";
  a.kind = ProviderKind::Icloud;
  a.name = "iCloud";
  a.email = "ann@icloud.com";
  a.display_name = "Ann Example";
  a.imap = ServerConfig{"imap.mail.me.com", 993, Security::Tls};
  a.smtp = ServerConfig{"smtp.mail.me.com", 587, Security::Starttls};
  return a;
}

// The counterpart of icloud(): no servers, but a client, a tenant, aliases and a default sender
// that matches the second alias.
AccountConfig microsoft() {
  AccountConfig a;
  a.id = "5d1e8f5a-7b0c-4e2f-8a3d-9c4b1e6f2a71";
  a.kind = ProviderKind::Microsoft;
  a.name = "Outlook";
  a.email = "bob@outlook.com";
  a.display_name = "Bob";
  a.ms_client_id = "client-123";
  a.ms_tenant = "common";
  // One alias without a name and one with. The missing name is written as a JSON null, unlike
  // absent members of the account itself, which are omitted.
  a.aliases = {EmailAddress{std::nullopt, "bob@work.example"}, EmailAddress{"Bob B", "b@home.example"}};
  a.default_from = "b@home.example";
  return a;
}

const char* kGood = R"([{"id":"a1","kind":"imap","name":"Work","email":"w@example.com","displayName":"W",)"
                    R"("imap":{"host":"imap.example.com","port":993,"security":"tls"},)"
                    R"("smtp":{"host":"smtp.example.com","port":587,"security":"starttls"}}])";

}  // namespace

TEST(AccountsFile, PrettyFormIsExact) {
  auto text = core::accounts_file_text({icloud(), microsoft()});
  ASSERT_TRUE(text);
  // A byte-for-byte comparison: it fixes the member order, the two-space indentation, the
  // lower-case enum names and the absence of a newline after the closing bracket.
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"id\": \"0b7c2c4e-3f7a-4c39-9a8e-2f1d5c6b7a80\",\n"
            "    \"kind\": \"icloud\",\n"
            "    \"name\": \"iCloud\",\n"
            "    \"email\": \"ann@icloud.com\",\n"
            "    \"displayName\": \"Ann Example\",\n"
            "    \"imap\": {\n"
            "      \"host\": \"imap.mail.me.com\",\n"
            "      \"port\": 993,\n"
            "      \"security\": \"tls\"\n"
            "    },\n"
            "    \"smtp\": {\n"
            "      \"host\": \"smtp.mail.me.com\",\n"
            "      \"port\": 587,\n"
            "      \"security\": \"starttls\"\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"5d1e8f5a-7b0c-4e2f-8a3d-9c4b1e6f2a71\",\n"
            "    \"kind\": \"microsoft\",\n"
            "    \"name\": \"Outlook\",\n"
            "    \"email\": \"bob@outlook.com\",\n"
            "    \"displayName\": \"Bob\",\n"
            "    \"msClientId\": \"client-123\",\n"
            "    \"msTenant\": \"common\",\n"
            "    \"aliases\": [\n"
            "      {\n"
            "        \"name\": null,\n"
            "        \"email\": \"bob@work.example\"\n"
            "      },\n"
            "      {\n"
            "        \"name\": \"Bob B\",\n"
            "        \"email\": \"b@home.example\"\n"
            "      }\n"
            "    ],\n"
            "    \"defaultFrom\": \"b@home.example\"\n"
            "  }\n"
            "]");
}

// The indented form puts no line break inside an empty list, so the file is exactly two bytes
// long.
TEST(AccountsFile, EmptyListIsTwoBrackets) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  ASSERT_TRUE(core::write_accounts(path, {}));
  EXPECT_EQ(read_file(path), "[]");
  EXPECT_TRUE(core::load_accounts(path).empty());
}

TEST(AccountsFile, StringsEscapedAndUtf8Kept) {
  AccountConfig a = icloud();
  a.name = "Zo\xC3\xAB \"q\" \\ \t\x01";
  auto text = core::account_json(a);
  EXPECT_NE(text.find(R"("name":"Zo)"
                      "\xC3\xAB"
                      R"( \"q\" \\ \t\u0001")"),
            std::string::npos)
      << text;
}

TEST(AccountsFile, CompactFormsLeaveOutAbsentMembers) {
  EXPECT_EQ(core::account_json(icloud()),
            R"({"id":"0b7c2c4e-3f7a-4c39-9a8e-2f1d5c6b7a80","kind":"icloud","name":"iCloud","email":"ann@icloud.com",)"
            R"("displayName":"Ann Example","imap":{"host":"imap.mail.me.com","port":993,"security":"tls"},)"
            R"("smtp":{"host":"smtp.mail.me.com","port":587,"security":"starttls"}})");
  // The Microsoft account has no servers, so neither key may appear, not even with a null value.
  auto ms = core::account_json(microsoft());
  EXPECT_EQ(ms.find("\"imap\""), std::string::npos);
  EXPECT_EQ(ms.find("\"smtp\""), std::string::npos);
  EXPECT_NE(
      ms.find(R"("aliases":[{"name":null,"email":"bob@work.example"},{"name":"Bob B","email":"b@home.example"}])"),
      std::string::npos);
  EXPECT_EQ(core::accounts_json({}), "[]");
  // The compact list is the single-account texts joined by bare commas, so the two functions have
  // to stay in step.
  EXPECT_EQ(core::accounts_json({icloud(), microsoft()}),
            "[" + core::account_json(icloud()) + "," + core::account_json(microsoft()) + "]");
}

TEST(AccountsFile, RoundTrip) {
  TempDir dir;
  // The nested folder does not exist yet, so the write must create it.
  auto path = dir.path() / "nested" / "accounts.json";
  // A third account carrying the optional text fields the other two lack, so that together the
  // list exercises those as well.
  AccountConfig g = icloud();
  g.id = "g";
  g.kind = ProviderKind::Gmail;
  g.username = "login";
  g.google_client_id = "gid";
  g.google_client_secret = "gsecret";
  // The dereference is valid because icloud() sets imap. With this value the list holds all three
  // security settings: Tls, Starttls and None.
  g.imap->security = Security::None;
  std::vector<AccountConfig> list{icloud(), microsoft(), g};
  ASSERT_TRUE(core::write_accounts(path, list));
  EXPECT_EQ(core::load_accounts(path), list);
  // The temporary file beside the target must be gone after a successful write.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

struct LoadCase {
  const char* name;
  std::string text;
  std::size_t accounts;  // 0: the whole file is discarded (or empty)
};

class LoadAccounts : public ::testing::TestWithParam<LoadCase> {};

// The text goes to disk without passing through the writer, so the reader meets input that
// write_accounts would not produce.
TEST_P(LoadAccounts, Reads) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  write_file(path, GetParam().text);
  EXPECT_EQ(core::load_accounts(path).size(), GetParam().accounts);
}

namespace {
// The argument is pasted in as a raw JSON value, which lets a row pass an object or a bare null.
std::string with_imap(const std::string& imap) {
  return R"([{"id":"a","kind":"imap","name":"n","email":"e","displayName":"d","imap":)" + imap + "}]";
}
// Gives one object without the surrounding array. Extra members must begin with a comma, as in
// ,"aliases":null, because they follow displayName directly.
std::string record(const std::string& extra, const char* kind = "imap") {
  return std::string(R"({"id":"a","kind":")") + kind + R"(","name":"n","email":"e","displayName":"d")" + extra + "}";
}
}  // namespace

// One bad record discards the whole list: second_lacks_display_name begins with a valid account
// and still expects 0. Ports must be whole numbers from 0 to 65535, so 0 and 65535 load while -1,
// 70000 and 993.5 do not. Unknown members are skipped but repeated ones are refused. Null stands
// for absent in the optional texts and the server, but not in aliases. Row names become part of
// the test names, so keep them unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadAccounts,
    ::testing::Values(
        LoadCase{"good", kGood, 1}, LoadCase{"whitespace_around", std::string(" \n") + kGood + "\n\t ", 1},
        LoadCase{"empty_file", "", 0}, LoadCase{"object_not_array", "{}", 0}, LoadCase{"empty_array", "[]", 0},
        LoadCase{"trailing_text", std::string(kGood) + " x", 0},
        LoadCase{"second_lacks_display_name", "[" + record("") + R"(,{"id":"b","kind":"imap","name":"n","email":"e"}])",
                 0},
        LoadCase{"port_70000", with_imap(R"({"host":"h","port":70000,"security":"tls"})"), 0},
        LoadCase{"port_minus_1", with_imap(R"({"host":"h","port":-1,"security":"tls"})"), 0},
        LoadCase{"port_fraction", with_imap(R"({"host":"h","port":993.5,"security":"tls"})"), 0},
        LoadCase{"port_65535", with_imap(R"({"host":"h","port":65535,"security":"tls"})"), 1},
        LoadCase{"port_0", with_imap(R"({"host":"h","port":0,"security":"none"})"), 1},
        LoadCase{"security_capitals", with_imap(R"({"host":"h","port":993,"security":"TLS"})"), 0},
        LoadCase{"security_missing", with_imap(R"({"host":"h","port":993})"), 0},
        LoadCase{"server_unknown_member", with_imap(R"({"host":"h","port":993,"security":"tls","x":[1]})"), 1},
        LoadCase{"server_null", with_imap("null"), 1}, LoadCase{"kind_capitals", "[" + record("", "Gmail") + "]", 0},
        LoadCase{"unknown_member_skipped", "[" + record(R"(,"future":{"a":[1,2]})") + "]", 1},
        LoadCase{"duplicate_member", "[" + record(R"(,"name":"again")") + "]", 0},
        LoadCase{"duplicate_in_server", with_imap(R"({"host":"h","host":"i","port":1,"security":"tls"})"), 0},
        LoadCase{"optional_nulls", "[" + record(R"(,"username":null,"msTenant":null,"defaultFrom":null)") + "]", 1},
        LoadCase{"aliases_null", "[" + record(R"(,"aliases":null)") + "]", 0},
        LoadCase{"aliases_object", "[" + record(R"(,"aliases":{})") + "]", 0},
        LoadCase{"alias_without_email", "[" + record(R"(,"aliases":[{"name":"x"}])") + "]", 0},
        LoadCase{"alias_only_email", "[" + record(R"(,"aliases":[{"email":"x@y"}])") + "]", 1},
        LoadCase{"id_number", R"([{"id":1,"kind":"imap","name":"n","email":"e","displayName":"d"}])", 0},
        LoadCase{"element_not_object", "[1]", 0}, LoadCase{"not_json", "garbage", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountsFile, MissingFileIsEmpty) {
  TempDir dir;
  EXPECT_TRUE(core::load_accounts(dir.path() / "accounts.json").empty());
}

TEST(AccountsFile, NullOptionalAndUnknownMemberVanishOnWrite) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  // Three members that must not survive a rewrite, each for its own reason: a null equals an unset
  // value, an unknown member is not remembered, and an empty alias list is not written.
  write_file(path, "[" + record(R"(,"username":null,"future":true,"aliases":[])") + "]");
  auto list = core::load_accounts(path);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].username);
  EXPECT_TRUE(list[0].aliases.empty());
  ASSERT_TRUE(core::write_accounts(path, list));
  auto text = read_file(path);
  EXPECT_EQ(text.find("username"), std::string::npos);
  EXPECT_EQ(text.find("future"), std::string::npos);
  EXPECT_EQ(text.find("aliases"), std::string::npos);
  // A file we could read is simply replaced.
  EXPECT_FALSE(fs::exists(path.string() + ".damaged"));
}

TEST(AccountsFile, DamagedFileIsKeptBesideBeforeReplacing) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  // Cutting the good text imitates a file whose writing stopped halfway.
  const std::string damaged = std::string(kGood).substr(0, 60);
  write_file(path, damaged);
  EXPECT_TRUE(core::load_accounts(path).empty());

  ASSERT_TRUE(core::write_accounts(path, {icloud()}));
  EXPECT_EQ(read_file(dir.path() / "accounts.json.damaged"), damaged);
  EXPECT_EQ(core::load_accounts(path), std::vector<AccountConfig>{icloud()});

  // A second damaged file does not replace the first kept copy.
  write_file(path, "{oops");
  // Nothing loads the file between the damage and this write, so write_accounts has to judge the
  // old content by itself. The first copy has no number and the next one ends in -2.
  ASSERT_TRUE(core::write_accounts(path, {microsoft()}));
  EXPECT_EQ(read_file(dir.path() / "accounts.json.damaged"), damaged);
  EXPECT_EQ(read_file(dir.path() / "accounts.json.damaged-2"), "{oops");

  // An empty file holds nothing worth keeping.
  write_file(path, "");
  ASSERT_TRUE(core::write_accounts(path, {}));
  EXPECT_FALSE(fs::exists(dir.path() / "accounts.json.damaged-3"));
}

TEST(AccountsFile, LoadSaysWhetherTheFileIsDamaged) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  struct Case {
    const char* name;
    // Optional, so that a missing file and an empty one are different rows.
    std::optional<std::string> content;  // none: no file
    bool folder;
    bool damaged;
  };
  // Blank or absent content counts as no accounts, not as damage. The last row uses a folder
  // because reading one as a file fails even for root, whom permission bits would not stop.
  const Case cases[] = {
      {"missing", std::nullopt, false, false},
      {"blank", " \n\t", false, false},
      {"empty", "", false, false},
      {"good", std::string(kGood), false, false},
      {"cut", std::string(kGood).substr(0, 60), false, true},
      {"garbage", "garbage", false, true},
      {"unreadable (a folder)", std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    // Each row starts from nothing; remove_all also clears a folder and accepts a path that does
    // not exist.
    fs::remove_all(path);
    if (c.content) write_file(path, *c.content);
    if (c.folder) fs::create_directory(path);
    EXPECT_EQ(core::load_accounts_file(path).damaged, c.damaged) << c.name;
  }
}

TEST(AccountsFile, DamagedAtLoadIsKeptEvenWhenItReadsNow) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  ASSERT_TRUE(core::write_accounts(path, {icloud()}));
  // The third argument says that the file was damaged when it was loaded. The file on disk is
  // valid by now, yet it must still be set aside before the new list replaces it.
  ASSERT_TRUE(core::write_accounts(path, {microsoft()}, true));
  EXPECT_EQ(core::load_accounts(dir.path() / "accounts.json.damaged"), std::vector<AccountConfig>{icloud()});
  EXPECT_EQ(core::load_accounts(path), std::vector<AccountConfig>{microsoft()});
}

TEST(AccountsFile, FailedWriteLeavesOldFile) {
  TempDir dir;
  auto path = dir.path() / "accounts.json";
  ASSERT_TRUE(core::write_accounts(path, {icloud()}));
  // A folder where the temporary file should go makes the write fail before anything is replaced.
  fs::create_directory(path.string() + ".tmp");
  auto r = core::write_accounts(path, {icloud(), microsoft()});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), core::AppError::Kind::Io);
  // An Io error prints with this prefix even when the failure is in writing a file.
  EXPECT_TRUE(r.error().to_string().starts_with("Network error: ")) << r.error().to_string();
  EXPECT_EQ(core::load_accounts(path), std::vector<AccountConfig>{icloud()});
}

// The file holds a custom client's secret: for this user alone, whatever the umask, in a data
// folder made private too, and also when a temporary file of another mode was left behind.
TEST(AccountsFile, FileAndNewFoldersAreForTheUserAlone) {
  TempDir dir;
  // Neither data nor com.larkpost.app exists yet, so both levels are created by the write and both
  // are checked below.
  auto path = dir.path() / "data" / "com.larkpost.app" / "accounts.json";
  // With this mask, default creation modes would give 0644 files and 0755 folders, so the exact
  // modes expected below need explicit handling.
  const mode_t umask_before = ::umask(022);
  ASSERT_TRUE(core::write_accounts(path, {icloud()}));
  std::ofstream(path.string() + ".tmp") << "left behind";
  // Opening an existing file keeps its mode, so a private mode given only at creation would let
  // this 0644 carry over to accounts.json.
  fs::permissions(path.string() + ".tmp", fs::perms(0644));
  ASSERT_TRUE(core::write_accounts(path, {microsoft()}));
  ::umask(umask_before);
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(path.parent_path()).permissions(), fs::perms(0700));
  EXPECT_EQ(fs::status(path.parent_path().parent_path()).permissions(), fs::perms(0700));
}

TEST(AccountsFile, CloneIsDeep) {
  AccountConfig a = microsoft();
  AccountConfig b = a.clone();
  b.aliases[0].email = "changed@x";
  EXPECT_EQ(a.aliases[0].email, "bob@work.example");
}

TEST(ServerConfigReader, MessagesNameTheProblem) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Each row has one problem and the whole message is compared, so rewording a message breaks this
  // test. A quoted "993" is refused as a string instead of being converted.
  const Case cases[] = {
      {R"({"port":993,"security":"tls"})", "missing field `host`"},
      {R"({"host":"h","security":"tls"})", "missing field `port`"},
      {R"({"host":"h","port":993})", "missing field `security`"},
      {R"({"host":"h","port":70000,"security":"tls"})", "invalid value: integer `70000`, expected u16"},
      {R"({"host":"h","port":-1,"security":"tls"})", "invalid value: integer `-1`, expected u16"},
      {R"({"host":"h","port":"993","security":"tls"})", "invalid type: string \"993\", expected u16"},
      {R"({"host":"h","port":993,"security":"TLS"})",
       "unknown variant `TLS`, expected one of `tls`, `starttls`, `none`"},
      {R"("imap.example.com")", "invalid type: string \"imap.example.com\", expected struct ServerConfig"},
  };
  for (const auto& c : cases) {
    auto v = platform::json::parse(c.json);
    // Every row is valid JSON, so the error that follows comes from the reader and not from the
    // parser.
    ASSERT_TRUE(v) << c.json;
    auto r = core::read_server_config(*v);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.message) << c.json;
  }
  // Members in another order and an unknown x are both accepted.
  auto ok = core::read_server_config(*platform::json::parse(R"({"security":"starttls","port":587,"host":"h","x":1})"));
  ASSERT_TRUE(ok);
  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(*ok, (ServerConfig{"h", 587, Security::Starttls}));
}
