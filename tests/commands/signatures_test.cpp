/*
 * Checks how signature settings are read from and written to a JSON file in a data folder,
 * comparing exact text. The fixture names a data folder under a fresh temporary directory; put()
 * plants a file there, answer() gives the command's reply as compact JSON and file() gives the
 * bytes on disk. The reading tests show that damaged content costs the whole file, not just the
 * bad field. The saving tests cover layout, leftovers and failures, and the last test calls the
 * parsers directly, since the command hides their messages behind the defaults.
 */
#include "commands/signatures.hpp"

#include <unistd.h>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
namespace json = platform::json;

namespace {

// Compared as text, so the order of the keys matters as much as their values.
constexpr std::string_view defaults_json =
    R"({"signatures":[],"accountDefaults":{},"placeAboveQuote":true,"matchFont":false})";

class Signatures : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/lp-signatures-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    // Named but not created: a test that calls neither put() nor create_directories runs without a
    // data folder.
    data_ = base_ / "data";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  // The stream is a temporary, closed at the end of the statement, so the bytes are on disk before
  // the code under test opens the file.
  void put(std::string_view bytes) {
    fs::create_directories(data_);
    std::ofstream(data_ / "signatures.json", std::ios::binary) << bytes;
  }
  // A missing file gives an empty string, just as an empty file does.
  std::string file() {
    std::ifstream in(data_ / "signatures.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // On an error this records a failure and returns an empty string, so the test goes on without
  // dereferencing a missing value.
  std::string answer() {
    auto v = commands::get_signatures(data_);
    EXPECT_TRUE(v);
    return v ? v->dump() : "";
  }

  fs::path base_;
  fs::path data_;
};

TEST_F(Signatures, PathIsInTheDataFolder) {
  EXPECT_EQ(commands::signatures::path("/d/com.larkpost.app"), fs::path("/d/com.larkpost.app/signatures.json"));
}

TEST_F(Signatures, NoFileAnswersTheDefaults) { EXPECT_EQ(answer(), defaults_json); }

TEST_F(Signatures, AFileThatFailsToReadAnswersTheDefaults) {
  // Opening a folder works; reading it fails.
  fs::create_directories(data_ / "signatures.json");
  EXPECT_EQ(answer(), defaults_json);
  EXPECT_EQ(commands::load_signatures(data_), commands::SignatureSettings{});
}

// What get_signatures answers for a file's content; damaged files answer the defaults.
struct FileCase {
  // Views of string literals, which outlive the parameter objects that gtest copies around.
  std::string_view content;
  std::string_view answer;
};

class SignatureFiles : public Signatures, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SignatureFiles, Answers) {
  put(GetParam().content);
  EXPECT_EQ(answer(), GetParam().answer) << GetParam().content;
  EXPECT_EQ(file(), GetParam().content);  // the file is never touched by reading
}

// Top-level fields may be absent and unknown keys are skipped, but a signature without html spoils
// the file, so its matchFont of true is lost too. Arrays are read by position: two elements fill
// signatures and accountDefaults and leave the rest at their defaults, while a signature needs
// exactly three. Repeated keys, wrong types, a byte order mark and text after the value are
// refused; a final newline is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureFiles,
    ::testing::Values(
        FileCase{R"({"matchFont":true})",
                 R"({"signatures":[],"accountDefaults":{},"placeAboveQuote":true,"matchFont":true})"},
        FileCase{R"({"signatures":[{"id":"1","name":"Work"}],"matchFont":true})", defaults_json},
        FileCase{
            R"([[{"id":"1","name":"W","html":"<b>x</b>"}],{"acc":"1"}])",
            R"({"signatures":[{"id":"1","name":"W","html":"<b>x</b>"}],"accountDefaults":{"acc":"1"},"placeAboveQuote":true,"matchFont":false})"},
        FileCase{
            R"({"signatures":[["1","W","h"]],"placeAboveQuote":false,"other":[1,2]})",
            R"({"signatures":[{"id":"1","name":"W","html":"h"}],"accountDefaults":{},"placeAboveQuote":false,"matchFont":false})"},
        FileCase{R"({"signatures":[["1","W"]]})", defaults_json},
        FileCase{R"({"signatures":[["1","W","h","x"]]})", defaults_json},
        FileCase{R"([[],{},true,false,1])", defaults_json},
        FileCase{R"({"matchFont":true,"matchFont":false})", defaults_json},
        FileCase{R"({"matchFont":"yes"})", defaults_json}, FileCase{R"({"accountDefaults":{"a":1}})", defaults_json},
        FileCase{"{\"matchFont\":true}\n",
                 R"({"signatures":[],"accountDefaults":{},"placeAboveQuote":true,"matchFont":true})"},
        FileCase{"{\"matchFont\":true} x", defaults_json}, FileCase{"\xEF\xBB\xBF{\"matchFont\":true}", defaults_json},
        FileCase{"", defaults_json}, FileCase{"not json", defaults_json}));

TEST_F(Signatures, SavingTheEmptyObjectWritesSixLines) {
  auto settings = json::parse_as("{}", commands::SignatureSettings::deserialize);
  ASSERT_TRUE(settings);
  auto r = commands::save_signatures(data_, *settings);  // the data folder is missing: it is made first
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(r->is_null());
  // Two-space indent, empty containers kept on one line, and no newline after the closing brace.
  EXPECT_EQ(file(),
            "{\n"
            "  \"signatures\": [],\n"
            "  \"accountDefaults\": {},\n"
            "  \"placeAboveQuote\": true,\n"
            "  \"matchFont\": false\n"
            "}");
  EXPECT_FALSE(fs::exists(data_ / "signatures.json.tmp"));
}

TEST_F(Signatures, SavedBytesAndReadBack) {
  commands::SignatureSettings s;
  s.signatures = {{"s1", "Work", "<p>Ann</p>\n<i>\"CEO\"</i> \xE2\x80\x94 Привет"}, {"s2", "Home", ""}};
  s.account_defaults = {{"acc-1", "s1"}};
  s.place_above_quote = false;
  s.match_font = true;
  // An existing file makes this save a replacement, unlike the test above, which starts from
  // nothing.
  put("{}");
  fs::create_directories(data_);
  std::ofstream(data_ / "signatures.json.tmp") << "left over from an earlier failure";
  ASSERT_TRUE(commands::save_signatures(data_, s));
  EXPECT_EQ(file(),
            "{\n"
            "  \"signatures\": [\n"
            "    {\n"
            "      \"id\": \"s1\",\n"
            "      \"name\": \"Work\",\n"
            "      \"html\": \"<p>Ann</p>\\n<i>\\\"CEO\\\"</i> \xE2\x80\x94 Привет\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"s2\",\n"
            "      \"name\": \"Home\",\n"
            "      \"html\": \"\"\n"
            "    }\n"
            "  ],\n"
            "  \"accountDefaults\": {\n"
            "    \"acc-1\": \"s1\"\n"
            "  },\n"
            "  \"placeAboveQuote\": false,\n"
            "  \"matchFont\": true\n"
            "}");
  EXPECT_EQ(commands::load_signatures(data_), s);
  EXPECT_EQ(
      answer(),
      R"({"signatures":[{"id":"s1","name":"Work","html":"<p>Ann</p>\n<i>\"CEO\"</i> — Привет"},{"id":"s2","name":"Home","html":""}],)"
      R"("accountDefaults":{"acc-1":"s1"},"placeAboveQuote":false,"matchFont":true})");
}

TEST_F(Signatures, FailedSaveKeepsTheOldFileAndSaysWhy) {
  put(R"({"matchFont":true})");
  // A folder where the temporary file should go makes the write fail, for root too.
  fs::create_directories(data_ / "signatures.json.tmp");
  auto r = commands::save_signatures(data_, commands::SignatureSettings{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Network error: Is a directory");
  // The old content survives because the write that failed was aimed at the temporary name.
  EXPECT_EQ(file(), R"({"matchFont":true})");

  // A data folder that cannot be made.
  fs::remove_all(data_);
  std::ofstream(data_) << "a file, not a folder";
  // The parent is now a regular file, so creating "sub" under it fails whatever rights the process
  // has.
  auto r2 = commands::save_signatures(data_ / "sub", commands::SignatureSettings{});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().kind(), core::AppError::Kind::Io);
}

TEST(SignatureReaders, Messages) {
  EXPECT_EQ(json::parse_as(R"({"id":"1","name":"n"})", commands::Signature::deserialize).error(),
            "missing field `html`");
  EXPECT_EQ(json::parse_as(R"(["1","n"])", commands::Signature::deserialize).error(),
            "invalid length 2, expected struct Signature with 3 elements");
  // The first four elements are valid on their own; the surplus one is still counted and refused,
  // not ignored.
  EXPECT_EQ(json::parse_as(R"([[],{},true,false,1])", commands::SignatureSettings::deserialize).error(),
            "invalid length 5, expected struct SignatureSettings with 4 elements");
  EXPECT_EQ(json::parse_as(R"("x")", commands::SignatureSettings::deserialize).error(),
            "invalid type: string \"x\", expected struct SignatureSettings");
}

}  // namespace
