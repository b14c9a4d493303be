// The interface font the core names for its pages: the family fontconfig gives for system-ui, and
// the style sheet that carries it, which a hostile or odd family name must not break out of.
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/framework/native.hpp"

namespace fw = platform::framework;

TEST(InterfaceFont, FamilyNamesBecomeQuotedCssStringsOrNothing) {
  struct Case {
    std::string name;
    std::optional<std::string> css;
  };
  const Case cases[] = {
      {"DejaVu Sans", "\"DejaVu Sans\""},
      {"Noto Sans CJK JP", "\"Noto Sans CJK JP\""},
      {"Cantarell", "\"Cantarell\""},
      {"Font-Name_2.0 (Test)", "\"Font-Name_2.0 (Test)\""},
      {"\xe6\x80\x9d\xe6\xba\x90\xe9\xbb\x91\xe4\xbd\x93", "\"\xe6\x80\x9d\xe6\xba\x90\xe9\xbb\x91\xe4\xbd\x93\""},
      {"", std::nullopt},
      {std::string(201, 'a'), std::nullopt},
      {"Evil\", serif; } body { display: none", std::nullopt},
      {"back\\slash", std::nullopt},
      {"line\nbreak", std::nullopt},
      {"tab\there", std::nullopt},
      {std::string("nul\0byte", 8), std::nullopt},
      {"</style><script>", std::nullopt},
      {"a{b}", std::nullopt},
      {"\xff\xfe not utf-8", std::nullopt},
      {"\xe6\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(fw::css_font_family(c.name), c.css) << c.name;
  EXPECT_EQ(fw::css_font_family(std::string(200, 'a')), "\"" + std::string(200, 'a') + "\"");
}

TEST(InterfaceFont, SheetNamesTheFamilyBeforeSystemUiAndIsEmptyWithoutOne) {
  EXPECT_EQ(fw::interface_font_sheet("DejaVu Sans"), ":root{--system-ui-family:\"DejaVu Sans\",system-ui}");
  EXPECT_EQ(fw::interface_font_sheet(std::nullopt), "");
  EXPECT_EQ(fw::interface_font_sheet("x\"}*{color:red"), "");
}

TEST(InterfaceFont, SystemUiResolvesToAnInstalledScalableFamily) {
  auto family = fw::system_ui_family();
  ASSERT_TRUE(family) << "fontconfig gave no family for system-ui";
  EXPECT_TRUE(fw::css_font_family(*family)) << *family;
  // The family is one fontconfig can list as scalable fonts, so asking for it by name finds it.
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family->c_str()));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  ASSERT_NE(fonts, nullptr);
  EXPECT_GT(fonts->nfont, 0) << *family;
  FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
}
