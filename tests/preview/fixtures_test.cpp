// Real-world-shaped messages under tests/fixtures/preview, each turned into the summary row a
// listing would show and compared with its expected JSON next to it. The FETCH data is what a
// server would report for the source (see fetch_from_source.hpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fetch_from_source.hpp"
#include "preview/fetch.hpp"

namespace {

// Each table row names a message source and the expected JSON beside it. The test builds FETCH
// data from the source with the row's uid and flags, makes a summary from it, serializes that to
// one string and compares the two texts, so member order and formatting count as much as values.
// The internal date is the same for all rows.
struct FixtureCase {
  const char* name;
  std::uint32_t uid;
  std::vector<std::string> flags;
};

// A file that can't be opened gives an empty string, not an error, which is why the test asserts
// that the source isn't empty before using it.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Fixtures : public testing::TestWithParam<FixtureCase> {};

TEST_P(Fixtures, Summary) {
  const auto& c = GetParam();
  const std::string base = std::string(LARKPOST_SOURCE_DIR) + "/tests/fixtures/preview/" + c.name;
  const std::string source = read_file(base + ".eml");
  ASSERT_FALSE(source.empty()) << base;
  auto listing = preview_testing::listing_from_source(source, c.uid, c.flags, "21-Mar-2025 16:00:00 +0000");
  auto summary = preview::summary_from_fetch(listing.fetch, listing.parts, listing.bodies, "INBOX");
  ASSERT_TRUE(summary);
  std::string json;
  platform::json::Writer writer(json);
  summary->serialize(writer);
  // Writing has to come before the expectation is read: with the variable set, the comparison
  // below runs against the JSON just written.
  if (std::getenv("LARKPOST_WRITE_FIXTURES") != nullptr)
    std::ofstream(base + ".json", std::ios::binary) << json << "\n";
  std::string expected = read_file(base + ".json");
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  EXPECT_EQ(json, expected);
}

// The names serve as file stems and as test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Corpus, Fixtures,
    testing::Values(FixtureCase{"newsletter", 101, {}}, FixtureCase{"receipt", 102, {"\\Seen"}},
                    FixtureCase{"personal", 103, {"\\Seen", "\\Flagged", "$MailFlagBit1", "$MailFlagBit0"}},
                    FixtureCase{"forwarded", 104, {"\\Seen"}}, FixtureCase{"invitation", 105, {}},
                    FixtureCase{"lying_charset", 106, {}}, FixtureCase{"truncated_qp", 107, {}},
                    FixtureCase{"discussion_list", 108, {"\\Flagged"}}, FixtureCase{"ci_notification", 109, {}},
                    FixtureCase{"related_html", 110, {"\\Seen"}}, FixtureCase{"marketing", 111, {}},
                    FixtureCase{"not_a_message", 112, {"$MailFlagBit2"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
