// The version the program reports is the one CMakeLists.txt declares, and the build id is a
// commit id or says it is unknown.
#include "build_info/build_info.hpp"

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(BuildInfo, VersionIsTheProjectVersion) {
  std::smatch m;
  const std::string cmake = read(LARKPOST_SOURCE_DIR "/CMakeLists.txt");
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(Larkpost VERSION ([0-9.]+))")));
  EXPECT_EQ(build_info::version(), m[1].str());
}

TEST(BuildInfo, BuildIdIsACommitOrUnknown) {
  const std::string id(build_info::build_id());
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{7,40}")) || id == "unknown") << id;
}

}  // namespace
