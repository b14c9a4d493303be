// The copy of the main window's first screen, rendered back to markup from a file anyone may have
// written: only listed tags, classes, sizes and SVG geometry pass, every text is escaped, and a
// copy that is damaged, too large or made for other accounts renders nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "first_screen/copy.hpp"
#include "first_screen/store.hpp"

namespace fs = std::filesystem;
using platform::json::Value;

namespace {

// Feeds hand-written JSON copies to the first-screen functions and checks the markup or the
// refusal. copy_of wraps children in a small valid copy and app_of wraps the expected markup to
// match, so the tables list only what lies inside. kAccounts is the account list a copy has to
// name to be rendered. The first tests call render_first_copy directly, the FirstCopyServing tests
// go through a file in a temporary cache folder, and the last one calls read_first_copy on parsed
// values.
const std::vector<std::string> kAccounts = {"acc-1"};

// A copy for kAccounts whose tree is the .app element holding `children` (JSON text).
std::string copy_of(const std::string& children) {
  return R"({"v":1,"accounts":["acc-1"],"tree":{"t":"div","c":"app","k":[)" + children + "]}}";
}

// The data-first-screen-copy attribute is not in the copy; the renderer adds it to the outermost
// element.
std::string app_of(const std::string& inner) {
  return R"(<div class="app" data-first-screen-copy="">)" + inner + "</div>";
}

TEST(FirstScreenCopy, RendersOnlyWhatTheFirstScreenUsesAndEscapesEveryText) {
  struct Case {
    const char* name;
    std::string children;
    std::string markup;  // inside the .app element
  };
  // A tag that is not listed removes the element with everything beneath it, while a refused
  // class, style or attribute is dropped and its element stays. So the iframe takes its inner div
  // along, but the span with a bad class still shows its text. Functions in sizes are refused too,
  // calc included, except for minmax in the grid columns. The J delimiter is needed where the JSON
  // has a parenthesis followed by a quote, which would end a plain raw string.
  const std::vector<Case> cases = {
      {"a row",
       R"({"t":"div","c":"list-item","s":{"top":"72px","height":"72px"},"k":[{"t":"span","c":"row-subject","k":["Hello"]}]})",
       R"(<div class="list-item" style="top: 72px; height: 72px"><span class="row-subject">Hello</span></div>)"},
      {"an image tag as text", R"J("<img src=x onerror=alert(1)>")J", "&lt;img src=x onerror=alert(1)&gt;"},
      {"a script as text", R"J("</div><script>alert(1)</script>")J",
       "&lt;/div&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"quotes as text", R"("\"><b>'&")", "&quot;&gt;&lt;b&gt;&#39;&amp;"},
      {"NUL and controls in a text", R"("a\u0000b\u0007c\nd")", "abc\nd"},
      {"a class that ends its attribute", R"J({"t":"span","c":"x\" onmouseover=\"alert(1)","k":["t"]})J",
       "<span>t</span>"},
      {"a class with markup", R"({"t":"span","c":"\"><b>","k":[]})", "<span></span>"},
      {"a script element", R"J({"t":"script","k":["alert(1)"]},"after")J", "after"},
      {"an image element", R"({"t":"img","c":"logo"})", ""},
      {"an iframe with a subtree", R"({"t":"iframe","k":[{"t":"div","k":["inside"]}]})", ""},
      {"a tag name with attributes", R"J({"t":"div onclick=alert(1)","k":["x"]})J", ""},
      {"an upper-case tag", R"({"t":"DIV","k":["x"]})", ""},
      {"a tag that is no text", R"({"t":["div"],"k":["x"]})", ""},
      {"a style that breaks out", R"J({"t":"div","s":{"width":"10px; background: url(x)"}})J", "<div></div>"},
      {"a style property not listed", R"J({"t":"div","s":{"background":"red","behavior":"url(x)"}})J", "<div></div>"},
      {"a style with an expression", R"J({"t":"div","s":{"width":"expression(alert(1))","height":"calc(1px)"}})J",
       "<div></div>"},
      {"a style value with a quote", R"({"t":"div","s":{"top":"1px\"><b>"}})", "<div></div>"},
      {"a style that is no object", R"({"t":"div","s":"width: 1px"})", "<div></div>"},
      {"the grid and the row's own properties",
       R"J({"t":"div","c":"panes","s":{"grid-template-columns":"220px 360px minmax(0px, 1fr)","--preview-lines":"2","--flag":"#ff3b30"}})J",
       R"J(<div class="panes" style="grid-template-columns: 220px 360px minmax(0px, 1fr); --preview-lines: 2; --flag: #ff3b30"></div>)J"},
      {"a grid value with a function",
       R"J({"t":"div","s":{"grid-template-columns":"repeat(2, 1fr)","--flag":"red;x"}})J", "<div></div>"},
      {"svg geometry",
       R"({"t":"svg","a":{"viewBox":"0 0 24 24","fill":"none","stroke":"currentColor","stroke-width":"1.7"},"k":[{"t":"path","a":{"d":"M3 13l3-8h12z"}}]})",
       R"(<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.7"><path d="M3 13l3-8h12z"></path></svg>)"},
      {"svg attributes that run or fetch",
       R"J({"t":"svg","a":{"onload":"alert(1)","href":"javascript:alert(1)","fill":"url(#x)","d":"javascript:alert(1)","x":"1\"/><script>"}})J",
       "<svg></svg>"},
      {"svg attributes on an html element", R"({"t":"div","a":{"width":"10"}})", "<div></div>"},
      {"a key hint", R"({"t":"kbd","k":["E"]})", "<kbd>E</kbd>"},
      {"a disabled button", R"({"t":"button","c":"btn link","off":true,"k":["Archive All"]})",
       R"(<button class="btn link" disabled>Archive All</button>)"},
      {"a child that is a number or null", R"(1,null,true,[],"x")", "x"},
  };
  for (const auto& c : cases) {
    auto markup = first_screen::render_first_copy(std::string_view(copy_of(c.children)), kAccounts);
    // Stops the test at the first copy that is refused, because the next line may not read an
    // empty result.
    ASSERT_TRUE(markup) << c.name;
    EXPECT_EQ(*markup, app_of(c.markup)) << c.name;
  }
}

TEST(FirstScreenCopy, RendersNothingForAnyCopyItCannotTrust) {
  std::string deep = R"({"v":1,"accounts":["acc-1"],"tree":)";
  // Each step opens an object and an array, so 400 steps nest 800 levels. As many closers follow,
  // which leaves the text well formed apart from its depth.
  for (int i = 0; i < 400; ++i) deep += R"({"t":"div","k":[)";
  deep += "\"x\"";
  for (int i = 0; i < 400; ++i) deep += "]}";
  deep += "}";
  // 5001 elements side by side, so it is their number and not their depth that is refused.
  std::string many = R"({"t":"span"})";
  for (int i = 0; i < 5000; ++i) many += R"(,{"t":"span"})";
  // The text alone is as long as a whole copy may be, so the JSON around it takes the total over
  // the limit.
  std::string huge = copy_of("\"" + std::string(first_screen::kCopyMaxBytes, 'a') + "\"");
  struct Case {
    const char* name;
    std::string text;
  };
  // The NUL row gives its length of 9, because a string built from the bare literal would stop at
  // the NUL. The account rows show that the lists have to agree: naming acc-1 is not enough if
  // acc-2 stands beside it. A member given twice is refused even though both values are the same.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"not JSON", "{"},
      {"a NUL byte", std::string("{\"v\":1,\0}", 9)},
      {"an array", "[]"},
      {"null", "null"},
      {"another version", R"({"v":2,"accounts":["acc-1"],"tree":{"t":"div"}})"},
      {"other accounts", R"({"v":1,"accounts":["acc-2"],"tree":{"t":"div"}})"},
      {"one account more", R"({"v":1,"accounts":["acc-1","acc-2"],"tree":{"t":"div"}})"},
      {"no accounts", R"({"v":1,"tree":{"t":"div"}})"},
      {"a text for a tree", R"J({"v":1,"accounts":["acc-1"],"tree":"<script>alert(1)</script>"})J"},
      {"a tree of a tag not listed", R"({"v":1,"accounts":["acc-1"],"tree":{"t":"script"}})"},
      {"a member given twice", R"({"v":1,"accounts":["acc-1"],"tree":{"t":"div"},"tree":{"t":"div"}})"},
      {"deeper than JSON may be", deep},
      {"more nodes than a screen", copy_of(many)},
      {"larger than a copy may be", huge},
      {"invalid UTF-8", "{\"v\":1,\"accounts\":[\"acc-1\"],\"tree\":{\"t\":\"div\",\"k\":[\"\xff\"]}}"},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(first_screen::render_first_copy(std::string_view(c.text), kAccounts)) << c.name;
}

TEST(FirstScreenCopy, DropsWhatIsNestedTooDeep) {
  std::string children;
  // 100 levels still parse, unlike the 400 in the test above. The copy is therefore rendered and
  // only the part below the depth limit is left out.
  for (int i = 0; i < 100; ++i) children += R"({"t":"div","k":[)";
  children += "\"bottom\"";
  for (int i = 0; i < 100; ++i) children += "]}";
  auto markup = first_screen::render_first_copy(std::string_view(copy_of(children)), kAccounts);
  ASSERT_TRUE(markup);
  std::size_t opened = 0;
  // Closing tags begin with a slash, so only opening ones are counted. The .app element is one of
  // them and uses up one level of kCopyMaxDepth.
  for (std::size_t at = markup->find("<div"); at != std::string::npos; at = markup->find("<div", at + 1)) ++opened;
  EXPECT_EQ(opened, first_screen::kCopyMaxDepth);
  EXPECT_EQ(markup->find("bottom"), std::string::npos);
}

TEST(FirstScreenCopy, MarksTheThemeOnlyWhenItIsOneOfTheTwo) {
  // Takes the theme as JSON text with its quotes, so a case can put any value in that place.
  auto themed = [](const std::string& theme) {
    return first_screen::render_first_copy(
        std::string_view(R"({"v":1,"accounts":["acc-1"],"theme":)" + theme + R"(,"tree":{"t":"div","c":"app"}})"),
        kAccounts);
  };
  EXPECT_EQ(themed("\"light\"").value_or(""),
            R"(<div class="app" data-first-screen-copy="" data-theme="light"></div>)");
  // After both layers of escapes the theme reads dark" onload="x. It is neither of the two names,
  // so the attribute is left out instead of being escaped, and the rest is still rendered.
  EXPECT_EQ(themed("\"dark\\\" onload=\\\"x\"").value_or(""), R"(<div class="app" data-first-screen-copy=""></div>)");
}

TEST(FirstScreenCopy, RendersOnlyForTheThemeTheWindowsShow) {
  struct Case {
    const char* copy_theme;  // JSON, or nullptr for none
    const char* shown;
    bool rendered;
  };
  // A copy without a theme, or with "Light" in the wrong case, matches no shown theme and is
  // refused. This applies only when a shown theme is passed; the tests above leave it out and
  // render copies that have none.
  const std::vector<Case> cases = {
      {"\"light\"", "light", true}, {"\"dark\"", "dark", true}, {"\"dark\"", "light", false},
      {"\"light\"", "dark", false}, {nullptr, "light", false},  {"\"Light\"", "light", false},
  };
  for (const auto& c : cases) {
    std::string text = R"({"v":1,"accounts":["acc-1"],)";
    if (c.copy_theme) text += std::string(R"("theme":)") + c.copy_theme + ",";
    text += R"("tree":{"t":"div","c":"app"}})";
    EXPECT_EQ(first_screen::render_first_copy(std::string_view(text), kAccounts, c.shown).has_value(), c.rendered)
        << (c.copy_theme ? c.copy_theme : "none") << " shown in " << c.shown;
  }
}

// source_ carries the cache folder, the accounts and the theme. The theme keeps its default until
// a test sets it, and with that default a copy without a theme is served.
class FirstCopyServing : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lp-first-copy-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    source_.cache_dir = tmpl;
    source_.account_ids = kAccounts;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(source_.cache_dir, ec);
  }
  // Takes the path from first_copy_path, so the test writes where first_copy_markup reads. Each
  // call replaces the earlier copy.
  void store(const std::string& text) {
    std::ofstream(first_screen::first_copy_path(source_.cache_dir), std::ios::binary) << text;
  }
  first_screen::FirstCopySource source_;
};

TEST_F(FirstCopyServing, OnlyTheMainWindowsPageGetsTheStoredCopy) {
  // No file has been stored yet, which gives an empty text and not an error.
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", ""), "");
  store(copy_of("\"Inbox\""));
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", ""), app_of("Inbox"));
  // The compose and settings queries ask for the same index.html, so the page name alone does not
  // decide; the query has to be empty as well.
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", "compose=c1"), "");
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", "settings=accounts"), "");
  EXPECT_EQ(first_screen::first_copy_markup(source_, "assets/index.css", ""), "");
  // The oversized copy overwrites the good one. If markup were remembered from the earlier call,
  // "Inbox" would come back here.
  store(copy_of("\"" + std::string(first_screen::kCopyMaxBytes, 'a') + "\""));
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", ""), "");
}

TEST_F(FirstCopyServing, ACopyDrawnInAnotherThemeIsNotServed) {
  store(R"({"v":1,"accounts":["acc-1"],"theme":"dark","tree":{"t":"div","c":"app","k":["Inbox"]}})");
  source_.theme = "light";
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", ""), "");
  // The file is unchanged and only the theme to show differs, so the refusal above came from the
  // theme and not from the copy.
  source_.theme = "dark";
  EXPECT_EQ(first_screen::first_copy_markup(source_, "index.html", ""),
            R"(<div class="app" data-first-screen-copy="" data-theme="dark">Inbox</div>)");
}

TEST(FirstScreenCopyCommand, RefusesACopyThatCouldNotBeShown) {
  EXPECT_TRUE(first_screen::read_first_copy(*platform::json::parse(copy_of("\"x\""))));
  // Nothing new to keep: the answer the core waits for when it quits.
  EXPECT_TRUE(first_screen::read_first_copy(Value(nullptr)));
  EXPECT_FALSE(first_screen::read_first_copy(Value("text")));
  // The root is an img, which is not a listed tag. The account "a" plays no part, since
  // read_first_copy is given no account list to compare with.
  EXPECT_FALSE(first_screen::read_first_copy(*platform::json::parse(R"({"v":1,"accounts":["a"],"tree":{"t":"img"}})")));
  // The size limit also holds for a value that has already been parsed, so a copy too large to be
  // rendered is refused here as well.
  EXPECT_FALSE(first_screen::read_first_copy(
      *platform::json::parse(copy_of("\"" + std::string(first_screen::kCopyMaxBytes, 'a') + "\""))));
}

}  // namespace
