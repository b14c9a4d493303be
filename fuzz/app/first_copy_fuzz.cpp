// The first screen's copy is read from the cache folder, where anything may have been written.
// Whatever the bytes, the renderer must not crash, and what it renders must be inert: only listed
// tags, only listed attributes with quoted values that cannot end early, no markup in texts.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "first_screen/copy.hpp"

namespace {

// Names are compared exactly and in lower case, so a tag the renderer starts to emit must be added
// here, or valid output aborts the run.
constexpr std::array<std::string_view, 23> kTags = {
    "div", "span", "ul",  "li",     "button", "header", "nav", "main",   "section", "aside", "h1",      "h2",
    "h3",  "p",    "kbd", "strong", "svg",    "path",   "g",   "circle", "rect",    "line",  "polyline"};
// Each name added here widens what counts as inert: no event handler, href or src is listed. For
// style, as for the others, only the characters of the value are checked, not its meaning.
constexpr std::array<std::string_view, 26> kAttributes = {"class",
                                                          "style",
                                                          "data-first-screen-copy",
                                                          "data-theme",
                                                          "disabled",
                                                          "viewBox",
                                                          "d",
                                                          "cx",
                                                          "cy",
                                                          "r",
                                                          "rx",
                                                          "ry",
                                                          "x",
                                                          "y",
                                                          "x1",
                                                          "y1",
                                                          "x2",
                                                          "y2",
                                                          "width",
                                                          "height",
                                                          "points",
                                                          "fill",
                                                          "stroke",
                                                          "stroke-width",
                                                          "stroke-linecap",
                                                          "stroke-linejoin"};

// The list type is left open because the two arrays differ in length, and so in type.
bool listed(auto& list, std::string_view name) { return std::find(list.begin(), list.end(), name) != list.end(); }

// Returns i itself when no word starts there; the empty name that results is in neither list, so
// the caller aborts. The cast matters for bytes above 127, which may be negative as char and are
// undefined for isalnum.
std::size_t word_end(std::string_view s, std::size_t i) {
  while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-')) ++i;
  return i;
}

// One pass in which i always rests on text or on a '<'. For <p class="a"> the tag name ends at 2,
// the attribute name at 8, the closing quote is at 11, and i moves to 12, where '>' must stand.
void check_inert(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    // Quotes and '>' in text must arrive escaped; '&' passes, so entities are accepted.
    if (c == '>' || c == '"' || c == '\'' || c == '\0') std::abort();
    if (c != '<') {
      ++i;
      continue;
    }
    bool closing = i + 1 < s.size() && s[i + 1] == '/';
    std::size_t start = i + (closing ? 2 : 1);
    std::size_t end = word_end(s, start);
    if (!listed(kTags, s.substr(start, end - start))) std::abort();
    i = end;
    // Exactly one space comes before each attribute: a second one, or one before '>', yields an
    // empty name and aborts. Closing tags take no attributes.
    while (!closing && i < s.size() && s[i] == ' ') {
      std::size_t name_end = word_end(s, i + 1);
      if (!listed(kAttributes, s.substr(i + 1, name_end - i - 1))) std::abort();
      i = name_end;
      // An attribute without '=' is accepted, as in a bare disabled.
      if (i < s.size() && s[i] == '=') {
        if (i + 1 >= s.size() || s[i + 1] != '"') std::abort();
        std::size_t close = s.find('"', i + 2);
        if (close == std::string_view::npos) std::abort();
        if (s.substr(i + 2, close - i - 2).find_first_of("<>'") != std::string_view::npos) std::abort();
        i = close + 1;
      }
    }
    // Also catches a value that ended early, since leftover characters after its quote are neither
    // a space nor '>', and a self-closing "/>".
    if (i >= s.size() || s[i] != '>') std::abort();
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> accounts = {"acc-1"};
  // With a fixed account list, most inputs may be declined; no markup is a valid answer, and only
  // produced markup is checked.
  if (auto markup = first_screen::render_first_copy(text, accounts)) check_inert(*markup);
  // Whatever accounts the copy names, so that more inputs reach the tree.
  auto copy = platform::json::parse(text);
  if (!copy || !copy->is_object()) return 0;
  if (auto named = first_screen::copy_accounts(*copy); named && !named->empty())
    if (auto markup = first_screen::render_first_copy(*copy, *named)) check_inert(*markup);
  return 0;
}
