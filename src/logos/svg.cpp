// SVG logos come from the sender: before one is kept or shown it is rebuilt from an allow list of
// drawing elements, so no script, event handler, animation or outside reference survives.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "logos/logos.hpp"
#include "platform/encoding/text.hpp"

namespace logos {
namespace {

constexpr std::string_view kSvgNs = "http://www.w3.org/2000/svg";
constexpr std::string_view kXlinkNs = "http://www.w3.org/1999/xlink";
constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

constexpr std::string_view kElements[] = {
    "svg",
    "g",
    "defs",
    "title",
    "desc",
    "path",
    "rect",
    "circle",
    "ellipse",
    "line",
    "polyline",
    "polygon",
    "linearGradient",
    "radialGradient",
    "stop",
    "clipPath",
    "mask",
    "pattern",
    "symbol",
    "use",
    "text",
    "tspan",
    "style",
    "filter",
    "feBlend",
    "feColorMatrix",
    "feComponentTransfer",
    "feComposite",
    "feDropShadow",
    "feFlood",
    "feFuncA",
    "feFuncB",
    "feFuncG",
    "feFuncR",
    "feGaussianBlur",
    "feMerge",
    "feMergeNode",
    "feMorphology",
    "feOffset",
};

std::string_view view(const xmlChar* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

bool in_ns(const xmlNs* ns, std::string_view href) { return ns && view(ns->href) == href; }

using platform::encoding::ascii_lower;

// Values may point only inside the document: url(#id) and nothing else, and no CSS escapes that
// could spell a reference in disguise.
bool safe_value(std::string_view value) {
  std::string v = ascii_lower(value);
  if (v.find('\\') != std::string::npos || v.find("@import") != std::string::npos ||
      v.find("javascript:") != std::string::npos || v.find("expression(") != std::string::npos)
    return false;
  for (std::size_t at = v.find("url("); at != std::string::npos; at = v.find("url(", at + 4)) {
    std::size_t i = at + 4;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\n' || v[i] == '\r' || v[i] == '\'' || v[i] == '"'))
      ++i;
    if (i >= v.size() || v[i] != '#') return false;
  }
  return true;
}

bool plain_name(std::string_view n) {
  if (n.empty()) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  });
}

bool internal_ref(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' || v.front() == '\r'))
    v.remove_prefix(1);
  return v.starts_with("#");
}

void escape(std::string& out, std::string_view s, bool attribute) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\r': out += "&#13;"; break;  // a reader would fold a raw one into a line feed
      case '"':
      case '\t':
      case '\n':
        // In a value these must stay as written: a reader would turn raw blanks into spaces.
        if (attribute) {
          out += c == '"' ? "&quot;" : c == '\t' ? "&#9;" : "&#10;";
          break;
        }
        out += c;
        break;
      default: out += c;
    }
  }
}

std::string attr_value(xmlDoc* doc, xmlAttr* a) {
  xmlChar* raw = xmlNodeListGetString(doc, a->children, 1);
  std::string v(view(raw));
  xmlFree(raw);
  return v;
}

// The text of a style element, when every child is text that is safe to keep.
bool safe_style(xmlNode* element) {
  for (xmlNode* c = element->children; c; c = c->next) {
    if (c->type != XML_TEXT_NODE && c->type != XML_CDATA_SECTION_NODE) return false;
    if (!safe_value(view(c->content))) return false;
  }
  return true;
}

bool kept_element(xmlNode* n) {
  if (n->type != XML_ELEMENT_NODE || !in_ns(n->ns, kSvgNs)) return false;
  std::string_view name = view(n->name);
  if (name == "a") return true;  // a link is drawn as a plain group
  if (std::find(std::begin(kElements), std::end(kElements), name) == std::end(kElements)) return false;
  return name != "style" || safe_style(n);
}

void write_attributes(std::string& out, xmlDoc* doc, xmlNode* n, bool root) {
  if (root) out += R"( xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")";
  bool link = view(n->name) == "a";
  for (xmlAttr* a = n->properties; a; a = a->next) {
    std::string_view name = view(a->name);
    if (!plain_name(name)) continue;
    std::string lname = ascii_lower(name);
    if (lname.starts_with("on")) continue;  // event handlers
    std::string qualified;
    if (a->ns == nullptr) {
      qualified = std::string(name);
    } else if (in_ns(a->ns, kXlinkNs) && lname == "href") {
      qualified = "xlink:href";
    } else if (in_ns(a->ns, kXmlNs) && (lname == "space" || lname == "lang")) {
      qualified = "xml:" + std::string(name);
    } else {
      continue;
    }
    std::string value = attr_value(doc, a);
    if (lname == "href" || lname == "src") {
      if (link || !internal_ref(value)) continue;
    }
    if (!safe_value(value)) continue;
    out += ' ';
    out += qualified;
    out += "=\"";
    escape(out, value, true);
    out += '"';
  }
}

std::string_view output_name(xmlNode* n) { return view(n->name) == "a" ? std::string_view("g") : view(n->name); }

// Writes the node's start (or the whole of a leaf); true when its children are to be visited.
bool open(std::string& out, xmlDoc* doc, xmlNode* n, bool root) {
  if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
    escape(out, view(n->content), false);
    return false;
  }
  if (!kept_element(n)) return false;
  out += '<';
  out += output_name(n);
  write_attributes(out, doc, n, root);
  if (!n->children) {
    out += "/>";
    return false;
  }
  out += '>';
  return true;
}

void close(std::string& out, xmlNode* n) {
  out += "</";
  out += output_name(n);
  out += '>';
}

}  // namespace

std::optional<std::string> sanitize_svg(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() > max_bytes || bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  static std::once_flag init;
  std::call_once(init, [] { xmlInitParser(); });
  // No entity substitution, no DTD loading, no network: the parser's own limits on nesting and
  // entity growth stay in force (no XML_PARSE_HUGE).
  int flags = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "logo.svg", nullptr, flags);
  if (!doc) return std::nullopt;
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root || view(root->name) != "svg" || !in_ns(root->ns, kSvgNs)) {
    xmlFreeDoc(doc);
    return std::nullopt;
  }
  std::string out;
  out.reserve(bytes.size());
  // Depth-first without recursion: nesting depth costs no stack.
  xmlNode* cur = root;
  bool done = false;
  while (!done) {
    if (open(out, doc, cur, cur == root)) {
      cur = cur->children;
      continue;
    }
    while (true) {
      if (cur == root) {
        done = true;
        break;
      }
      if (cur->next) {
        cur = cur->next;
        break;
      }
      cur = cur->parent;
      close(out, cur);
    }
  }
  xmlFreeDoc(doc);
  return out;
}

}  // namespace logos
