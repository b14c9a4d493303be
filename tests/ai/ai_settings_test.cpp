/*
 * Checks how AI settings travel between JSON text, AiSettings values and the ai.json file, along
 * with provider names and the trimming of keys. The table of texts goes straight to read_settings,
 * where bad input is an error; load_settings takes the same forms from disk but turns bad input
 * into default settings. Each file test works in its own TempDir, so they share no state.
 */
#include "ai/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using ai::AiProvider;
using ai::AiSettings;

namespace {

class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "lp-ai-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Reads the bytes unchanged, so layout and line ends can be compared exactly. A file that cannot
// be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The name becomes part of the test's name, so it has to be unique in the table.
struct ReadCase {
  const char* name;
  const char* text;
  std::optional<AiSettings> expected;  // none: refused
};

class ReadSettings : public ::testing::TestWithParam<ReadCase> {};

}  // namespace

TEST_P(ReadSettings, Reads) {
  auto r = platform::json::parse_as(GetParam().text, ai::read_settings);
  if (GetParam().expected) {
    // Fatal, since the next line dereferences the result.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, *GetParam().expected);
  } else {
    EXPECT_FALSE(r);
  }
}

// An array is read by position as provider, model, baseUrl: missing places keep their defaults and
// a fourth is refused. An object may hold unknown members but not the same one twice. Null is
// accepted for the provider, not for the model. A provider may also be an object with one member
// whose value is null, so {"codex":1} fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadSettings,
    ::testing::Values(ReadCase{"empty_array", "[]", AiSettings{}},
                      ReadCase{"array_provider_only", R"(["ollama"])", AiSettings{AiProvider::Ollama, "", ""}},
                      ReadCase{"array_full", R"(["openai-compatible","m","http://127.0.0.1:8080"])",
                               AiSettings{AiProvider::OpenAiCompatible, "m", "http://127.0.0.1:8080"}},
                      ReadCase{"array_too_long", R"(["ollama","m","u","x"])", std::nullopt},
                      ReadCase{"empty_object", "{}", AiSettings{}},
                      ReadCase{"object", R"({"provider":"gemini-cli","model":"","baseUrl":"","extra":[1]})",
                               AiSettings{AiProvider::GeminiCli, "", ""}},
                      ReadCase{"null_provider", R"({"provider":null,"model":"x"})", AiSettings{std::nullopt, "x", ""}},
                      ReadCase{"tagged_provider", R"({"provider":{"claude-code":null}})",
                               AiSettings{AiProvider::ClaudeCode, "", ""}},
                      ReadCase{"tagged_with_value", R"({"provider":{"codex":1}})", std::nullopt},
                      ReadCase{"tagged_two_members", R"({"provider":{"codex":null,"ollama":null}})", std::nullopt},
                      ReadCase{"unknown_provider", R"({"provider":"mistral"})", std::nullopt},
                      ReadCase{"provider_capitals", R"({"provider":"OpenAI"})", std::nullopt},
                      ReadCase{"null_model", R"({"model":null})", std::nullopt},
                      ReadCase{"duplicate_member", R"({"model":"a","model":"b"})", std::nullopt},
                      ReadCase{"not_a_record", "\"ollama\"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AiProvider, NamesAndKeyNames) {
  const std::pair<AiProvider, const char*> rows[] = {
      {AiProvider::Anthropic, "ai:anthropic"}, {AiProvider::OpenAi, "ai:openai"},
      {AiProvider::Gemini, "ai:gemini"},       {AiProvider::OpenAiCompatible, "ai:openai-compatible"},
      {AiProvider::Ollama, "ai:ollama"},       {AiProvider::ClaudeCode, "ai:claude-code"},
      {AiProvider::Codex, "ai:codex"},         {AiProvider::GeminiCli, "ai:gemini-cli"}};
  // Each key name is "ai:" followed by the provider's name, and that name must read back as the
  // same provider. A new provider needs a row here and a place in the error text below.
  for (auto [p, key] : rows) {
    EXPECT_EQ(ai::key_name(p), key);
    EXPECT_EQ(ai::read_provider(platform::json::Value(std::string(ai::provider_name(p)))).value(), p);
  }
  auto bad = ai::read_provider(platform::json::Value("mistral"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(),
            "unknown variant `mistral`, expected one of `anthropic`, `openai`, `gemini`, `openai-compatible`, "
            "`ollama`, `claude-code`, `codex`, `gemini-cli`");
}

TEST(AiSettingsFile, MissingOrBadFileMeansAiOff) {
  TempDir dir;
  EXPECT_EQ(ai::load_settings(dir.path()), AiSettings{});
  // One bad part drops the whole file: with the unknown provider, the valid model "x" is not kept
  // either. The last text is a valid array followed by a stray letter, which is refused too.
  for (const char* text : {"", "{", R"({"provider":"mistral","model":"x"})", "[1,2]", "null", "[] x"}) {
    std::ofstream(ai::settings_path(dir.path()), std::ios::trunc) << text;
    EXPECT_EQ(ai::load_settings(dir.path()), AiSettings{}) << text;
    EXPECT_EQ(slurp(ai::settings_path(dir.path())), text);  // left untouched
  }
  // The array form is accepted from disk as well, which shows that the defaults above came from
  // the bad texts and not from a file that is never read.
  std::ofstream(ai::settings_path(dir.path()), std::ios::trunc) << R"(["ollama"])";
  EXPECT_EQ(ai::load_settings(dir.path()).provider, AiProvider::Ollama);
}

TEST(AiSettingsFile, SavesPrettyJsonByRename) {
  TempDir dir;
  auto data = dir.path() / "com.larkpost.app";  // not there yet: created with its parents
  ASSERT_TRUE(ai::save_settings(data, {AiProvider::Ollama, "llama3.2", ""}));
  // The exact layout is fixed: members in this order, two spaces of indent and no newline at the
  // end.
  EXPECT_EQ(slurp(data / "ai.json"),
            "{\n"
            "  \"provider\": \"ollama\",\n"
            "  \"model\": \"llama3.2\",\n"
            "  \"baseUrl\": \"\"\n"
            "}");
  // Saves over the first file with a missing provider, which is written as null. Quotes are
  // escaped, while the é stays as it is.
  ASSERT_TRUE(ai::save_settings(data, {std::nullopt, "a \"b\"", "http://x/é"}));
  EXPECT_EQ(slurp(data / "ai.json"),
            "{\n"
            "  \"provider\": null,\n"
            "  \"model\": \"a \\\"b\\\"\",\n"
            "  \"baseUrl\": \"http://x/é\"\n"
            "}");
  EXPECT_EQ(ai::load_settings(data), (AiSettings{std::nullopt, "a \"b\"", "http://x/é"}));
  // The temporary file takes the final name in the rename, so none is left after a save.
  EXPECT_FALSE(fs::exists(data / "ai.json.tmp"));
  EXPECT_EQ(ai::settings_value({AiProvider::Codex, "", ""}).dump(), R"({"provider":"codex","model":"","baseUrl":""})");
}

TEST(AiSettingsFile, FailedSaveLeavesTheOldFile) {
  TempDir dir;
  ASSERT_TRUE(ai::save_settings(dir.path(), {AiProvider::Anthropic, "m1", ""}));
  // A folder under that name makes opening it for writing fail whatever the user's rights, which a
  // read-only mode would not do for root.
  fs::create_directory(dir.path() / "ai.json.tmp");  // the temporary file cannot be written
  auto r = ai::save_settings(dir.path(), {AiProvider::OpenAi, "m2", ""});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("Network error: ")) << r.error().to_string();
  // The failure comes before the rename, so the first save is still what loads.
  EXPECT_EQ(ai::load_settings(dir.path()).model, "m1");
}

TEST(AiKeys, UnicodeWhiteSpaceTrimmed) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Only the ends are trimmed: "sk 1" keeps its inner space. Spaces of several bytes are removed
  // whole, and text made of nothing else becomes empty. A byte that is not valid UTF-8 stays and
  // ends the trimming on its side, while the space at the other end still goes.
  for (auto c : {Case{"  sk-1  ", "sk-1"}, Case{"\t\nsk 1\r\n", "sk 1"}, Case{"\xC2\xA0sk\xE3\x80\x80", "sk"},
                 Case{"\xE2\x80\xA8\xE2\x80\x83", ""}, Case{"sk\xE2\x80\x8B", "sk\xE2\x80\x8B"},  // U+200B is not space
                 Case{"\xFFsk ", "\xFFsk"}, Case{"", ""}}) {
    EXPECT_EQ(ai::trim_unicode_space(c.in), c.out) << c.in;
  }
}
