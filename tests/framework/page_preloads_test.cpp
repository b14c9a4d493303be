// The module preloads a page served without markup names in its head: one link per plain path of
// the interface's files, nothing for a page without a head, and no path that could leave its
// attribute or point outside the interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/framework/internal.hpp"

namespace fw = platform::framework;

TEST(PagePreloads, NamesEachPlainPathAtTheEndOfTheHead) {
  const std::string page = "<html><head><title>t</title></head><body><div id=\"root\"></div></body></html>";
  EXPECT_EQ(fw::detail::with_preloads(page, std::vector<std::string>{"assets/main.js", "assets/x-y_2.js"}),
            "<html><head><title>t</title>"
            "<link rel=\"modulepreload\" crossorigin href=\"./assets/main.js\">"
            "<link rel=\"modulepreload\" crossorigin href=\"./assets/x-y_2.js\">"
            "</head><body><div id=\"root\"></div></body></html>");
}

TEST(PagePreloads, LeavesOutWhatIsNotAPlainPathOfTheInterface) {
  const std::string page = "<head></head>";
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, ""},
      {"empty", {""}, ""},
      {"a quote", {"assets/a\".js"}, ""},
      {"markup", {"assets/<script>.js"}, ""},
      {"a space", {"assets/a b.js"}, ""},
      {"absolute", {"/etc/passwd"}, ""},
      {"upward", {"../secret.js"}, ""},
      {"another scheme", {"https://example.com/x.js"}, ""},
      {"a query", {"assets/a.js?x=1"}, ""},
      {"kept beside a refused one",
       {"assets/a\".js", "assets/main.js"},
       "<head><link rel=\"modulepreload\" crossorigin href=\"./assets/main.js\"></head>"},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::detail::with_preloads(page, c.paths), c.expected) << c.name;
}

TEST(PagePreloads, APageWithoutAHeadIsLeftAsItIs) {
  EXPECT_EQ(fw::detail::with_preloads("<body>no head</body>", std::vector<std::string>{"assets/main.js"}), "");
  EXPECT_EQ(fw::detail::with_preloads("", std::vector<std::string>{"assets/main.js"}), "");
}
