/*
 * Turns a JSON tree into an HTML string, copying out only names and values that match fixed tables
 * and small grammars. Version, accounts and theme are checked before any markup is made. A stack
 * of frames then walks the tree in document order without recursion: open_element writes a start
 * tag and pushes a frame if children follow, and the loop in render_first_copy writes the end tag
 * once that frame runs out. A bad class, property or inner element is dropped alone, while a bad
 * root, too many nodes or too much markup gives no result at all.
 */
#include "first_screen/copy.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace first_screen {

namespace {

using platform::json::Value;

// Lookups are exact, so DIV is not div. An inner element named in neither this table nor kSvgTags
// is dropped together with its children.
constexpr std::array<std::string_view, 16> kHtmlTags = {"div", "span", "ul",      "li",    "button", "header",
                                                        "nav", "main", "section", "aside", "h1",     "h2",
                                                        "h3",  "p",    "kbd",     "strong"};
constexpr std::array<std::string_view, 7> kSvgTags = {"svg", "path", "g", "circle", "rect", "line", "polyline"};

// The sizes the main window sets inline: pane widths, the list's row positions, indents.
constexpr std::array<std::string_view, 11> kLengthProperties = {
    "width",      "height", "min-width", "min-height",   "max-width",    "max-height",
    "flex-basis", "left",   "top",       "padding-left", "padding-right"};

// The table's length also bounds an element's attribute object: names in a parsed object are
// unique, so more than 21 of them must include an unlisted one.
constexpr std::array<std::string_view, 21> kSvgAttributes = {"viewBox",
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

constexpr std::size_t kMaxAccounts = 256;
constexpr std::size_t kMaxStyleProperties = 16;
// Escaping makes a text at most six times longer; anything past this was not made by the page.
constexpr std::size_t kMaxMarkupBytes = 4 * kCopyMaxBytes;

// Returns the table's own entry rather than the caller's name, so the view stays valid however
// long a Frame keeps it.
template <std::size_t N>
std::optional<std::string_view> listed(const std::array<std::string_view, N>& list, std::string_view name) {
  auto it = std::find(list.begin(), list.end(), name);
  if (it == list.end()) return std::nullopt;
  return *it;
}

bool digit(char c) { return c >= '0' && c <= '9'; }
bool alnum(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Empty input fails, so an empty class or attribute is left out rather than written with no value.
template <typename Allowed>
bool only(std::string_view s, std::size_t longest, Allowed allowed) {
  return !s.empty() && s.size() <= longest && std::all_of(s.begin(), s.end(), allowed);
}

// One other character costs the element its whole class list: "row w-1/2" gives no class
// attribute, not just "row".
bool class_ok(std::string_view s) {
  return only(s, 512, [](char c) { return alnum(c) || c == '_' || c == ' ' || c == '-'; });
}

// -?digits(.digits)? at the front of s, consumed.
bool take_number(std::string_view& s) {
  // The view is shortened only on success. At most seven digits and six decimals are taken, and a
  // further digit stays behind to fail the caller's unit check: 12345678px leaves 8px. A point
  // with no digit after it fails here.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < s.size() && digit(s[i]) && digits < 7) ++i, ++digits;
  if (digits == 0) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t decimals = 0;
    while (i < s.size() && digit(s[i]) && decimals < 6) ++i, ++decimals;
    if (decimals == 0) return false;
  }
  s.remove_prefix(i);
  return true;
}

// A number with px or % (or fr in a grid track); a bare 0.
bool length_ok(std::string_view s, bool fr) {
  // Zero is the one number that may stand without a unit: 12.5px leaves px and passes, while 12
  // leaves nothing and fails.
  if (s == "0") return true;
  if (!take_number(s)) return false;
  return s == "px" || s == "%" || (fr && s == "fr");
}

// Tracks of lengths and minmax(length, length) separated by single spaces, as the browser writes
// a grid-template-columns value back.
bool grid_columns_ok(std::string_view s) {
  if (s.empty() || s.size() > 200) return false;
  // Each round consumes one track. "240px minmax(0, 1fr)" first takes 240px, then the space, then
  // splits the inner text "0, 1fr" at its comma into 0 and 1fr, and ends on an empty rest. An
  // empty track fails in length_ok, so every round that goes on has shortened the text.
  while (true) {
    std::string_view track;
    if (s.starts_with("minmax(")) {
      auto close = s.find(')');
      if (close == std::string_view::npos) return false;
      std::string_view inner = s.substr(7, close - 7);
      auto comma = inner.find(',');
      if (comma == std::string_view::npos) return false;
      std::string_view low = inner.substr(0, comma);
      std::string_view high = inner.substr(comma + 1);
      if (high.starts_with(' ')) high.remove_prefix(1);
      if (!length_ok(low, true) || !length_ok(high, true)) return false;
      s.remove_prefix(close + 1);
    } else {
      auto end = s.find(' ');
      track = s.substr(0, end);
      if (!length_ok(track, true)) return false;
      s.remove_prefix(track.size());
    }
    if (s.empty()) return true;
    // A space must have something after it, so a trailing one fails. After a double space the next
    // track is empty and fails as well.
    if (s[0] != ' ' || s.size() == 1) return false;
    s.remove_prefix(1);
  }
}

bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool style_ok(std::string_view property, std::string_view value) {
  if (listed(kLengthProperties, property)) return value.size() <= 24 && length_ok(value, false);
  if (property == "grid-template-columns") return grid_columns_ok(value);
  // The list's preview lines, and a flagged row's colour.
  if (property == "--preview-lines") return value.size() == 1 && value[0] >= '1' && value[0] <= '9';
  // Three to eight hex digits after the #, so #fff and #ff8800 pass. The size test comes first
  // because substr(1) would throw on an empty value.
  if (property == "--flag")
    return value.size() >= 4 && value.size() <= 9 && value[0] == '#' && only(value.substr(1), 8, hex);
  return false;
}

bool svg_attribute_ok(std::string_view name, std::string_view value) {
  // Drawings take their colour from the surrounding text colour or have none; a literal colour or
  // a url() reference is dropped.
  if (name == "fill" || name == "stroke") return value == "none" || value == "currentColor";
  if (name == "stroke-linecap" || name == "stroke-linejoin")
    return value == "round" || value == "butt" || value == "square" || value == "miter" || value == "bevel";
  // Only the characters are checked, not the order they come in. The letter e is there for
  // exponents such as 1e-5.
  auto numeric = [](char c) {
    return digit(c) || c == ' ' || c == '.' || c == ',' || c == '-' || c == '+' || c == 'e';
  };
  if (name == "d") {
    static constexpr std::string_view commands = "MmLlHhVvCcSsQqTtAaZz";
    return only(value, 8192, [&](char c) { return numeric(c) || commands.find(c) != std::string_view::npos; });
  }
  return only(value, 256, numeric);
}

// Text and attribute values alike; control characters (NUL among them) are left out.
void escape(std::string_view text, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // The cast matters where char is signed: bytes of 0x80 and above would be negative there,
        // count as control characters and vanish, breaking UTF-8 text.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') break;
        if (c == 0x7f) break;
        out += c;
    }
  }
}

// The pointer refers to the string inside v, so v must outlive it. A member of another type counts
// as missing.
const std::string* text_of(const Value& v, std::string_view name) {
  const Value* m = platform::json::member(v, name);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// An element whose start tag is written and whose end tag is still owed. It borrows the children
// from the copy, which must stay unchanged during the walk; next is the index of the child to
// handle next.
struct Frame {
  const Value* children;
  std::size_t next;
  std::string_view tag;
};

// Writes an element's start tag (and its end tag when it has no children to follow); false, with
// nothing written, for anything but an element of a listed tag.
bool open_element(const Value& node, std::string& out, std::vector<Frame>& stack, std::string_view mark) {
  if (!node.is_object()) return false;
  const std::string* t = text_of(node, "t");
  if (!t) return false;
  auto html = listed(kHtmlTags, *t);
  auto svg = listed(kSvgTags, *t);
  if (!html && !svg) return false;
  std::string_view tag = html ? *html : *svg;
  out += '<';
  out += tag;
  if (const std::string* c = text_of(node, "c"); c && class_ok(*c)) {
    out += " class=\"";
    escape(*c, out);
    out += '"';
  }
  // With more than 16 properties the whole style is ignored; within that limit a refused property
  // is skipped and the others stay.
  if (const Value* s = platform::json::member(node, "s"); s && s->is_object() && s->size() <= kMaxStyleProperties) {
    std::string style;
    for (const auto& [property, value] : s->items()) {
      if (!value.is_string() || !style_ok(property, value.get_ref<const std::string&>())) continue;
      if (!style.empty()) style += "; ";
      style += property;
      style += ": ";
      style += value.get_ref<const std::string&>();
    }
    if (!style.empty()) {
      out += " style=\"";
      escape(style, out);
      out += '"';
    }
  }
  // Attributes are read for SVG tags only, so an HTML element's "a" member has no effect.
  if (const Value* a = platform::json::member(node, "a");
      svg && a && a->is_object() && a->size() <= kSvgAttributes.size()) {
    for (const auto& [name, value] : a->items()) {
      auto known = listed(kSvgAttributes, name);
      if (!known || !value.is_string() || !svg_attribute_ok(*known, value.get_ref<const std::string&>())) continue;
      out += ' ';
      out += *known;
      out += "=\"";
      escape(value.get_ref<const std::string&>(), out);
      out += '"';
    }
  }
  if (tag == "button") {
    if (const Value* off = platform::json::member(node, "off"); off && off->is_boolean() && off->get<bool>())
      out += " disabled";
  }
  // The mark is written unescaped, so callers must pass finished attribute text with its leading
  // space.
  out += mark;
  out += '>';
  // With children the end tag is left to the loop in render_first_copy, which writes it when the
  // pushed frame is used up.
  const Value* k = platform::json::member(node, "k");
  if (k && k->is_array() && !k->empty()) {
    stack.push_back(Frame{k, 0, tag});
  } else {
    out += "</";
    out += tag;
    out += '>';
  }
  return true;
}

}  // namespace

std::filesystem::path first_copy_path(const std::filesystem::path& cache_dir) {
  return cache_dir / "first-screen-v1.json";
}

std::filesystem::path snapshot_path(const std::filesystem::path& cache_dir) {
  return cache_dir / "first-screen-v1.snapshot";
}

// One entry that is not a string rejects the whole list, since skipping it could make a copy seem
// to match other accounts.
std::optional<std::vector<std::string>> copy_accounts(const platform::json::Value& copy) {
  const Value* list = platform::json::member(copy, "accounts");
  if (!list || !list->is_array() || list->size() > kMaxAccounts) return std::nullopt;
  std::vector<std::string> ids;
  for (const auto& id : *list) {
    if (!id.is_string()) return std::nullopt;
    ids.push_back(id.get<std::string>());
  }
  return ids;
}

std::optional<std::string> render_first_copy(const platform::json::Value& copy,
                                             std::span<const std::string> account_ids, std::string_view theme) {
  const Value* version = platform::json::member(copy, "v");
  // The type test comes before the read, so "1" and 1.0 are refused rather than converted.
  if (!version || !version->is_number_integer() || version->get<std::int64_t>() != 1) return std::nullopt;
  auto accounts = copy_accounts(copy);
  // The four-iterator form of equal compares lengths too, so a list that is merely the start of
  // the other does not match.
  if (!accounts || account_ids.empty() ||
      !std::equal(accounts->begin(), accounts->end(), account_ids.begin(), account_ids.end()))
    return std::nullopt;
  const Value* tree = platform::json::member(copy, "tree");
  if (!tree) return std::nullopt;
  const std::string* drawn_in = text_of(copy, "theme");
  // When a theme is asked for, a copy that names none is refused as well.
  if (!theme.empty() && (!drawn_in || *drawn_in != theme)) return std::nullopt;
  std::string mark = " data-first-screen-copy=\"\"";
  // The theme goes into the unescaped mark, so only these two words may enter it; any other name
  // renders without the attribute.
  if (drawn_in && (*drawn_in == "dark" || *drawn_in == "light")) mark += " data-theme=\"" + *drawn_in + "\"";

  std::string out;
  std::vector<Frame> stack;
  if (!open_element(*tree, out, stack, mark)) return std::nullopt;
  std::size_t nodes = 1;
  // For a div holding "a" and an empty span, the rounds write the text, then the span's start and
  // end tags, then find the div's frame used up and close it.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.children->size()) {
      out += "</";
      out += frame.tag;
      out += '>';
      stack.pop_back();
      continue;
    }
    // The index moves on before open_element runs, because a push there may reallocate the stack
    // and leave frame dangling. The child lives in the copy and is not affected.
    const Value& child = (*frame.children)[frame.next++];
    // Every child visited counts, refused ones too, and the root is the first: 4000 nodes pass and
    // the next one ends the render.
    if (++nodes > kCopyMaxNodes || out.size() > kMaxMarkupBytes) return std::nullopt;
    // With 48 elements open, texts are still written but a further element is dropped with all it
    // holds.
    if (child.is_string())
      escape(child.get_ref<const std::string&>(), out);
    else if (stack.size() < kCopyMaxDepth)
      open_element(child, out, stack, "");
  }
  // The check in the loop runs before each child is added, so the last child and the closing tags
  // are measured here.
  if (out.size() > kMaxMarkupBytes) return std::nullopt;
  return out;
}

std::optional<std::string> render_first_copy(std::string_view text, std::span<const std::string> account_ids,
                                             std::string_view theme) {
  // The size is checked before parsing, so an oversized text costs no parse.
  if (text.size() > kCopyMaxBytes) return std::nullopt;
  auto copy = platform::json::parse(text);
  if (!copy || !copy->is_object()) return std::nullopt;
  return render_first_copy(*copy, account_ids, theme);
}

}  // namespace first_screen
