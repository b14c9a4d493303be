// HTML to plain text over libxml2's forgiving HTML parser. The tree walk is a loop over
// parent/sibling links, never recursion, so nesting depth costs no stack.
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>

#include "platform/mime/text.hpp"

namespace platform::mime {
namespace {

bool named(const xmlNode* node, const char* name) {
  return node->name != nullptr && xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool is_dropped(const xmlNode* node) {
  return named(node, "head") || named(node, "style") || named(node, "script") || named(node, "template");
}

// Elements a page shows on lines of their own (the paragraph has its own rule), and the cells of a
// table row, which stand apart on their line: the words on either side never run together.
bool is_block(const xmlNode* node) {
  static constexpr const char* kBlocks[] = {
      "address", "article",  "aside",      "blockquote", "caption", "center", "dd",  "details", "div", "dl",
      "dt",      "fieldset", "figcaption", "figure",     "footer",  "form",   "h1",  "h2",      "h3",  "h4",
      "h5",      "h6",       "header",     "hr",         "li",      "main",   "nav", "ol",      "pre", "section",
      "summary", "table",    "tbody",      "tfoot",      "thead",   "tr",     "ul"};
  for (const char* name : kBlocks)
    if (named(node, name)) return true;
  return false;
}

bool is_cell(const xmlNode* node) { return named(node, "td") || named(node, "th"); }

class TextSink {
public:
  void text(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
      size_t start = i;
      while (i < s.size() && !space(s[i])) ++i;
      if (i > start) {
        if (need_space_ && !out_.empty() && out_.back() != '\n') out_.push_back(' ');
        out_.append(s.substr(start, i - start));
        need_space_ = false;
      }
      if (i < s.size()) {
        need_space_ = true;
        ++i;
      }
    }
  }
  void line_break() {
    out_.push_back('\n');
    need_space_ = false;
  }
  // A line break unless the text is empty or already at the start of a line.
  void block_edge() {
    if (!out_.empty() && out_.back() != '\n') line_break();
  }
  // The next word is set apart by a space.
  void separate() { need_space_ = true; }
  std::string take() { return std::move(out_); }

private:
  static bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  std::string out_;
  bool need_space_ = false;
};

// What the end of an element adds to the text.
void close_element(TextSink& sink, const xmlNode* node) {
  if (named(node, "p"))
    sink.line_break();
  else if (is_block(node))
    sink.block_edge();
  else if (is_cell(node))
    sink.separate();
}

}  // namespace

std::string html_to_text(std::string_view html) {
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  if (html.empty()) return {};

  // libxml2 treats a NUL as the end of its input; a NUL is never text, so it goes first.
  std::string input;
  input.reserve(html.size());
  for (char c : html)
    if (c != '\0') input.push_back(c);
  if (input.size() > static_cast<size_t>(INT32_MAX)) input.resize(INT32_MAX);

  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                      HTML_PARSE_NOBLANKS * 0 | XML_PARSE_HUGE;
  htmlDocPtr doc = htmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, "UTF-8", options);
  if (doc == nullptr) return {};

  TextSink sink;
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlNode* node = root;
  while (node != nullptr) {
    bool descend = false;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) sink.text(reinterpret_cast<const char*>(node->content));
    } else if (node->type == XML_ELEMENT_NODE) {
      if (is_block(node)) sink.block_edge();
      if (is_cell(node)) sink.separate();
      if (named(node, "br"))
        sink.line_break();
      else if (!is_dropped(node))
        descend = node->children != nullptr;
      if (!descend) close_element(sink, node);
    }
    if (descend) {
      node = node->children;
      continue;
    }
    // Climb until a next sibling exists, closing the elements left on the way.
    while (node != nullptr && node != root && node->next == nullptr) {
      node = node->parent;
      if (node != nullptr && node->type == XML_ELEMENT_NODE) close_element(sink, node);
    }
    if (node == nullptr || node == root) break;
    node = node->next;
  }
  xmlFreeDoc(doc);
  // libxml2 wraps loose text in paragraphs it makes up; their ends must not leave line feeds.
  std::string text = sink.take();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return utf8_lossy(text);
}

}  // namespace platform::mime
