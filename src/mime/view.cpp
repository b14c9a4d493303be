/*
 * Turns a parsed message into what the program shows of it: a list summary with a preview, and a
 * detail with text, HTML, embedded parts and attachments. structure() first flattens the MIME tree
 * into parallel lists of parts, parents and roles, and the later steps refer to a part by its
 * position there. body_pieces() then picks the parts that one view shows, which message_text() and
 * html_view() decode and join. message_view() and inline_parts() are the entry points that run
 * these steps and fill the cache records. The part pointers are borrowed from the message, so a
 * Structure must not outlive it.
 */
#include "mime/view.hpp"

#include <gmime/gmime.h>

#include <algorithm>
#include <ranges>
#include <unordered_set>
#include <utility>

#include "platform/encoding/encoding.hpp"
#include "platform/mime/text.hpp"

namespace mime {

namespace pm = platform::mime;

namespace {

// GMime getters return null for a missing value, and building a std::string from null is
// undefined; here null becomes the empty string.
std::string to_string(const char* s) { return s == nullptr ? std::string() : std::string(s); }

GMimeContentType* content_type(GMimeObject* part) {
  return part == nullptr ? nullptr : g_mime_object_get_content_type(part);
}

// Looks for the header itself, because GMime can supply a default content type for a part that
// states none.
bool has_content_type_header(GMimeObject* part) {
  GMimeHeaderList* list = g_mime_object_get_header_list(part);
  return list != nullptr && g_mime_header_list_contains(list, "Content-Type");
}

// MIME type names ignore case, so "Text/HTML" matches "text" and "html".
bool type_is(GMimeObject* part, std::string_view type, std::string_view subtype) {
  GMimeContentType* ct = content_type(part);
  if (ct == nullptr) return false;
  return pm::iequals_ascii(to_string(g_mime_content_type_get_media_type(ct)), type) &&
         pm::iequals_ascii(to_string(g_mime_content_type_get_media_subtype(ct)), subtype);
}

// The decoded value of the last header of that name, if any.
std::optional<std::string> last_header(GMimeObject* part, std::string_view name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(part);
  int count = list == nullptr ? 0 : g_mime_header_list_get_count(list);
  // Walks from the end, so when a header is repeated the later one wins.
  for (int i = count - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
    if (header == nullptr || !pm::iequals_ascii(to_string(g_mime_header_get_name(header)), name)) continue;
    return pm::decode_header_text(to_string(g_mime_header_get_raw_value(header)));
  }
  return std::nullopt;
}

// Removes whole runs of brackets at both ends but none inside: "<<a@b>>" gives "a@b", and "<>"
// gives the empty string.
std::string strip_angles(std::string_view id) {
  std::size_t b = 0, e = id.size();
  while (b < e && (id[b] == '<' || id[b] == '>')) ++b;
  while (e > b && (id[e - 1] == '<' || id[e - 1] == '>')) --e;
  return std::string(id.substr(b, e - b));
}

// Trimming comes before stripping, since a blank outside the brackets would stop strip_angles at
// once. A header that is present but empty gives an empty id, not nullopt, and is_attachment()
// counts that as having an id.
std::optional<std::string> content_id(GMimeObject* part) {
  auto raw = last_header(part, "Content-ID");
  if (!raw) return std::nullopt;
  return strip_angles(pm::trim_ascii(*raw));
}

bool is_text(GMimeObject* part, std::string_view subtype) {
  return GMIME_IS_PART(part) && type_is(part, "text", subtype);
}

// A text part the walk may take as a body: not marked as an attachment and without a name.
bool body_candidate(GMimeObject* part) {
  if (!is_text(part, "plain") && !is_text(part, "html")) return false;
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  if (d != nullptr && pm::iequals_ascii(to_string(g_mime_content_disposition_get_disposition(d)), "attachment"))
    return false;
  return !part_file_name(part).has_value();
}

// Carriage returns are dropped so that CRLF makes one break: "a<b\r\nc" becomes "a&lt;b<br/>c"
// inside the body. A ">" can stay as it is, because no tag is open once "<" is escaped.
std::string render_plain(std::string_view text) {
  std::string out = "<html><body>";
  out.reserve(text.size() + 32);
  for (char c : text) {
    if (c == '\n')
      out += "<br/>";
    else if (c == '\r')
      continue;
    else if (c == '<')
      out += "&lt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  out += "</body></html>";
  return out;
}

// One pass from left to right that does not look at inserted text again: replacing "&amp;" by "&"
// turns "&amp;amp;" into "&amp;". Without a hit the text is left untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern would be found at pos each time without moving it, and the loop would not
  // end.
  if (from.empty()) return;
  std::string out;
  std::size_t pos = 0;
  bool any = false;
  while (true) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  if (!any) return;
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// The answer covers the whole message and is worked out once, then passed to is_attachment() for
// each part.
bool has_named_calendar(const Structure& s) {
  return std::any_of(s.attachments.begin(), s.attachments.end(),
                     [](GMimeObject* p) { return part_file_name(p).has_value() && is_calendar_part(p); });
}

}  // namespace

// Lists the parts in source order, a container before its descendants. For a mixed part holding an
// alternative (plain, HTML) and a PNG, the parts are mixed, alternative, plain, HTML, PNG and the
// parents 0, 0, 1, 1, 0. The top part is its own parent, so loops over parents start at 1. An
// attached message is not a multipart, so it is one attachment and its inside is not walked.
Structure structure(const ParsedMessage& message) {
  Structure s;
  GMimeObject* top = message.gmime() == nullptr ? nullptr : g_mime_message_get_mime_part(message.gmime());
  if (top == nullptr) return s;
  // An explicit stack: a hostile nesting depth costs memory in proportion to the source only.
  // Each entry is a part and the position of its container.
  std::vector<std::pair<GMimeObject*, std::size_t>> stack{{top, 0}};
  while (!stack.empty()) {
    auto [part, parent] = stack.back();
    stack.pop_back();
    // Taken before the push, so it is the position this part is about to get and the one its
    // children record as parent.
    std::size_t here = s.parts.size();
    s.parts.push_back(part);
    s.parents.push_back(parent);
    if (GMIME_IS_MULTIPART(part)) {
      s.roles.push_back(PartRole::Container);
      GMimeMultipart* multi = GMIME_MULTIPART(part);
      // Children go on the stack last to first, so that the first one is popped first and source
      // order is kept.
      for (int i = g_mime_multipart_get_count(multi) - 1; i >= 0; --i)
        if (GMimeObject* child = g_mime_multipart_get_part(multi, i)) stack.emplace_back(child, here);
      continue;
    }
    if (body_candidate(part)) {
      s.roles.push_back(is_text(part, "html") ? PartRole::HtmlBody : PartRole::PlainBody);
      continue;
    }
    // Each path through the loop adds just one role, which keeps roles in step with parts and
    // parents. The attachments list is shorter and has its own numbering.
    s.roles.push_back(PartRole::Attachment);
    s.attachments.push_back(part);
  }
  return s;
}

// The disposition's filename wins over the name of the content type. A name written empty is still
// returned, as an empty string, and counts as a name for callers that test only has_value().
std::optional<std::string> part_file_name(GMimeObject* part) {
  if (GMimeContentDisposition* d = g_mime_object_get_content_disposition(part)) {
    if (const char* name = g_mime_content_disposition_get_parameter(d, "filename")) return pm::utf8_lossy(name);
  }
  if (!has_content_type_header(part)) return std::nullopt;
  if (GMimeContentType* ct = content_type(part)) {
    if (const char* name = g_mime_content_type_get_parameter(ct, "name")) return pm::utf8_lossy(name);
  }
  return std::nullopt;
}

bool is_calendar_part(GMimeObject* part) {
  if (!has_content_type_header(part)) return false;
  return type_is(part, "text", "calendar") || type_is(part, "application", "ics");
}

// An unnamed part with a Content-ID is taken as something the HTML embeds and is not listed. An
// unnamed calendar part is left out only if the message also has a named one, so an invitation
// sent both as bare text/calendar and as a named .ics file is listed once.
bool is_attachment(GMimeObject* part, bool named_calendar) {
  bool named = part_file_name(part).has_value();
  if (content_id(part) && !named) return false;
  if (named_calendar && !named) return !is_calendar_part(part);
  return true;
}

// A part without a declared type counts as plain bytes, even if GMime reports a default for it. A
// missing subtype alone is filled in, so "image" gives "image/octet-stream".
std::string part_mime_type(GMimeObject* part) {
  GMimeContentType* ct = content_type(part);
  if (ct == nullptr || !has_content_type_header(part)) return "application/octet-stream";
  std::string type = pm::utf8_lossy(to_string(g_mime_content_type_get_media_type(ct)));
  std::string subtype = pm::utf8_lossy(to_string(g_mime_content_type_get_media_subtype(ct)));
  if (type.empty()) return "application/octet-stream";
  if (subtype.empty()) subtype = "octet-stream";
  return type + "/" + subtype;
}

// Gives the content with its transfer encoding undone but its charset as sent. An attached message
// is written out whole, headers included; a multipart gives an empty string.
std::string part_bytes(GMimeObject* part) {
  std::string out;
  GMimeStream* stream = g_mime_stream_mem_new();
  if (GMIME_IS_MESSAGE_PART(part)) {
    if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part)))
      g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, stream);
  } else if (GMIME_IS_PART(part)) {
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part)))
      g_mime_data_wrapper_write_to_stream(content, stream);
  }
  // The array belongs to the stream, so its bytes have to be copied before the stream is released
  // below.
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
  if (bytes != nullptr && bytes->len > 0) out.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
  g_object_unref(stream);
  return out;
}

// Only text parts go through charset decoding; a picture or an attached message comes back as the
// bytes of part_bytes().
std::string part_contents(GMimeObject* part) {
  std::string out = part_bytes(part);
  GMimeContentType* ct = content_type(part);
  if (GMIME_IS_PART(part) && ct != nullptr &&
      pm::iequals_ascii(to_string(g_mime_content_type_get_media_type(ct)), "text")) {
    // A byte order mark outranks the label ("UTF-16" with a big-endian mark is UTF-16BE); it
    // stays in the text, as U+FEFF.
    if (auto mark = pm::bom_encoding(out)) {
      out = pm::decode_encoding(out, *mark);
    } else {
      // A missing charset is passed on as an empty optional, which leaves the choice to
      // decode_charset().
      const char* charset = g_mime_content_type_get_parameter(ct, "charset");
      std::optional<std::string_view> label;
      if (charset != nullptr) label = charset;
      out = pm::decode_charset(out, label);
    }
  }
  return out;
}

std::string part_display_name(GMimeObject* part) {
  // A name written empty, or one whose bytes its charset cannot read, shows no name at all.
  if (auto name = part_file_name(part); name && !pm::trim_unicode(*name).empty()) return *name;
  return is_calendar_part(part) ? "invite.ics" : "attachment";
}

// The id is the position in the unfiltered attachments list. If the second of three is left out,
// the ids are "0" and "2", so an id has to be looked up in Structure::attachments and not in this
// result.
std::vector<cache::AttachmentInfo> attachment_parts(const Structure& s) {
  std::vector<cache::AttachmentInfo> out;
  bool named_calendar = has_named_calendar(s);
  for (std::size_t i = 0; i < s.attachments.size(); ++i) {
    GMimeObject* part = s.attachments[i];
    if (!is_attachment(part, named_calendar)) continue;
    cache::AttachmentInfo info;
    info.id = std::to_string(i);
    info.name = part_display_name(part);
    // Counts the bytes after transfer decoding, so a base64 part is listed at its real size. This
    // decodes the part just to measure it.
    info.size = part_bytes(part).size();
    info.mime_type = part_mime_type(part);
    out.push_back(std::move(info));
  }
  return out;
}

namespace {

// The parts one view of the message shows, in source order.
enum class PieceKind { Plain, Html, Image };
struct Piece {
  std::size_t part;  // position in Structure::parts
  PieceKind kind;
};

// Bits, so that a container can hold both: an alternative with a plain and an HTML part has 3.
constexpr unsigned kHoldsPlain = 1, kHoldsHtml = 2;

// Pictures a page shows by themselves; parts of other types stay attachments only.
bool shows_inline(const Structure& s, std::size_t i) {
  GMimeObject* part = s.parts[i];
  // The top part has no container to be shown in, so a message that is only a picture keeps it as
  // an attachment.
  if (i == 0 || !GMIME_IS_PART(part) || !has_content_type_header(part)) return false;
  GMimeContentType* ct = content_type(part);
  if (ct == nullptr || !pm::iequals_ascii(to_string(g_mime_content_type_get_media_type(ct)), "image")) return false;
  // Other image types, such as TIFF or SVG, are not placed in the page.
  static constexpr std::string_view kShown[] = {"png", "jpeg", "jpg", "pjpeg", "gif", "webp", "bmp"};
  std::string subtype = to_string(g_mime_content_type_get_media_subtype(ct));
  if (std::none_of(std::begin(kShown), std::end(kShown),
                   [&](std::string_view t) { return pm::iequals_ascii(subtype, t); }))
    return false;
  GMimeContentDisposition* d = g_mime_object_get_content_disposition(part);
  if (d != nullptr && pm::iequals_ascii(to_string(g_mime_content_disposition_get_disposition(d)), "attachment"))
    return false;
  // The parts beside the HTML of a multipart/related are what that HTML names, not content.
  return !type_is(s.parts[s.parents[i]], "multipart", "related");
}

// Of the children of a multipart/alternative: the first that holds plain text for the text (or,
// without one, the HTML's choice), the last that holds HTML for the HTML (or, without one, the
// last that holds any body).
std::optional<std::size_t> choose_alternative(const std::vector<std::size_t>& children,
                                              const std::vector<unsigned>& holds, bool for_html) {
  // The holds of a child include what is nested in it, so a multipart/related around an HTML part
  // counts as HTML here.
  if (!for_html) {
    for (std::size_t child : children)
      if (holds[child] & kHoldsPlain) return child;
  }
  for (std::size_t child : std::views::reverse(children))
    if (holds[child] & kHoldsHtml) return child;
  // Reached for the text when nothing holds plain text or HTML, and for the HTML when only plain
  // text is there. If no child holds a body, the result is nullopt and the alternative shows
  // nothing.
  for (std::size_t child : std::views::reverse(children))
    if (holds[child] != 0) return child;
  return std::nullopt;
}

// Picks the parts to show in three steps: find out what each subtree holds, build the lists of
// children, then walk from the top. At an alternative only the chosen child is followed, so
// pictures in the other children are not pieces.
std::vector<Piece> body_pieces(const Structure& s, bool for_html) {
  std::vector<Piece> out;
  std::size_t n = s.parts.size();
  if (n == 0) return out;
  // What each part holds, gathered from the leaves up: a part stands before its descendants.
  std::vector<unsigned> holds(n, 0);
  for (std::size_t i = 0; i < n; ++i)
    holds[i] = s.roles[i] == PartRole::PlainBody ? kHoldsPlain : s.roles[i] == PartRole::HtmlBody ? kHoldsHtml : 0;
  // Going from the last part to the first, each part is complete before it is merged into its
  // parent. With mixed 0, alternative 1, plain 2 and HTML 3, part 1 becomes 2, then 3, and part 0
  // then gets 3.
  for (std::size_t i = n; i-- > 1;) holds[s.parents[i]] |= holds[i];
  std::vector<std::vector<std::size_t>> children(n);
  for (std::size_t i = 1; i < n; ++i) children[s.parents[i]].push_back(i);
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    std::size_t i = stack.back();
    stack.pop_back();
    switch (s.roles[i]) {
      case PartRole::PlainBody: out.push_back({i, PieceKind::Plain}); continue;
      case PartRole::HtmlBody: out.push_back({i, PieceKind::Html}); continue;
      case PartRole::Attachment:
        // Pictures are pieces of the HTML view only; the text view skips them.
        if (for_html && shows_inline(s, i)) out.push_back({i, PieceKind::Image});
        continue;
      case PartRole::Container: break;
    }
    if (type_is(s.parts[i], "multipart", "alternative")) {
      if (auto chosen = choose_alternative(children[i], holds, for_html)) stack.push_back(*chosen);
      continue;
    }
    for (auto child : std::views::reverse(children[i])) stack.push_back(child);
  }
  return out;
}

// Parts of the message's text, each from the start of a line.
void append_text(std::string& out, std::string_view text) {
  // Adds a line break only where one is missing, so a part that already ends in a newline gets no
  // blank line after it.
  if (!out.empty() && out.back() != '\n') out += '\n';
  out += text;
}

// Unlike render_plain(), this keeps newlines as they are, because the div around the result shows
// them through white-space:pre-wrap.
std::string escape_plain(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else if (c != '\r')
      out += c;
  }
  return out;
}

// The reference by which the joined HTML shows an image where it stands.
std::string placed_image_id(std::size_t position) { return "inline-part-" + std::to_string(position); }

// These end a reference in an attribute, in a CSS url() or in running text. "&" is not among them,
// so an id written with "&amp;" is cut out whole.
bool ends_cid(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '"' || c == '\'' || c == '<' ||
         c == '>' || c == '(' || c == ')' || c == '\\';
}

// Without a value in html the message has no body to show, and no image is marked as placed.
struct HtmlView {
  std::optional<std::string> html;
  std::vector<bool> placed;  // by position in Structure::parts: an image shown where it stands
};

// Decodes the bodies first, collects the ids they name, drops the pictures already shown that way,
// and joins the rest in the simplest form that fits.
HtmlView html_view(const Structure& s) {
  HtmlView view;
  view.placed.assign(s.parts.size(), false);
  std::vector<Piece> pieces = body_pieces(s, true);
  // Runs parallel to pieces; the entry of an image stays empty.
  std::vector<std::string> contents(pieces.size());
  std::unordered_set<std::string> named;
  bool any_body = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].kind == PieceKind::Image) continue;
    any_body = true;
    // The bodies are read completely before any picture is judged, because an HTML part may name a
    // picture that stands earlier in the message.
    contents[i] = part_contents(s.parts[pieces[i].part]);
    if (pieces[i].kind == PieceKind::Html)
      for (auto& id : cid_references(contents[i])) named.insert(std::move(id));
  }
  // Without a body the message has no page to show its pictures on; they stay attachments.
  if (!any_body) return view;
  // A picture that the HTML names is shown where it is named.
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].kind == PieceKind::Image) {
      auto cid = content_id(s.parts[pieces[i].part]);
      if (cid && named.contains(*cid)) continue;
    }
    kept.push_back(i);
  }
  // Bodies are not dropped from kept and there is at least one, so a single entry is a body and
  // not an image. A lone HTML part is passed on unchanged.
  if (kept.size() == 1) {
    std::string& only = contents[kept.front()];
    view.html = pieces[kept.front()].kind == PieceKind::Html ? std::move(only) : render_plain(only);
    return view;
  }
  // Plain parts are joined before rendering, so that they share one page and each starts on its
  // own line.
  if (std::all_of(kept.begin(), kept.end(), [&](std::size_t i) { return pieces[i].kind == PieceKind::Plain; })) {
    std::string text;
    for (std::size_t i : kept) append_text(text, contents[i]);
    view.html = render_plain(text);
    return view;
  }
  // The parts' documents one after another: an HTML parser puts whatever follows the end of one
  // document into the body it has open, so all of them read as one body in source order.
  std::string html;
  for (std::size_t i : kept) {
    switch (pieces[i].kind) {
      case PieceKind::Html: html += contents[i]; break;
      case PieceKind::Plain:
        html += "<div style=\"white-space:pre-wrap\">" + escape_plain(contents[i]) + "</div>";
        break;
      case PieceKind::Image:
        // The reference uses the position in Structure::parts, not the picture's own Content-ID,
        // which may be missing or repeated. The flag below tells inline_parts() to deliver the
        // picture under this same id.
        html += "<div><img src=\"cid:" + placed_image_id(pieces[i].part) + "\"></div>";
        view.placed[pieces[i].part] = true;
        break;
    }
  }
  view.html = std::move(html);
  return view;
}

}  // namespace

// Gives nullopt if there is no body part at all, but an empty string if the bodies are empty. HTML
// pieces are converted to text one by one.
std::optional<std::string> message_text(const Structure& s) {
  std::vector<Piece> pieces = body_pieces(s, false);
  if (pieces.empty()) return std::nullopt;
  std::string out;
  for (const Piece& piece : pieces) {
    std::string text = part_contents(s.parts[piece.part]);
    if (piece.kind == PieceKind::Html) text = pm::html_to_text(text);
    append_text(out, text);
  }
  return out;
}

std::optional<std::string> message_html(const Structure& s) { return html_view(s).html; }

// Searches a lower-case copy so that "CID:" is found too, but cuts the id from the original
// because ids keep their case. This relies on both strings having the same length. For
// "cid:a&amp;b" it returns both "a&amp;b" and "a&b", since a Content-ID header holds the unescaped
// form.
std::vector<std::string> cid_references(std::string_view html) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;  // views into `html`: each id is kept once
  std::string lower = pm::ascii_lower(html);
  std::size_t pos = 0;
  while ((pos = lower.find("cid:", pos)) != std::string::npos) {
    std::size_t start = pos + 4, end = start;
    while (end < html.size() && !ends_cid(html[end])) ++end;
    pos = end;
    std::string_view id = html.substr(start, end - start);
    if (!seen.insert(id).second) continue;
    out.emplace_back(id);
    std::string unescaped(id);
    replace_all(unescaped, "&amp;", "&");
    if (unescaped != id) out.push_back(std::move(unescaped));
  }
  return out;
}

// Drops the listed elements with their content, puts a space for other tags, then replaces a few
// entities: "<p>Hi</p><style>x</style>&amp;" gives " Hi &". The extra spaces are left for
// preview_from() to collapse.
std::string strip_preview_html(std::string_view html) {
  std::string lower = pm::ascii_lower(html);
  std::string out;
  out.reserve(html.size() / 2);
  struct Element {
    std::string_view open, close;
    std::size_t known_missing_from = std::string::npos;  // no closing tag at or after this point
  };
  Element elements[] = {{"<style", "</style>"}, {"<script", "</script>"}, {"<head", "</head>"}};
  std::size_t pos = 0;
  while (pos < html.size()) {
    std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) {
      out.append(html.substr(pos));
      break;
    }
    out.append(html.substr(pos, lt - pos));
    bool skipped = false;
    for (Element& e : elements) {
      if (lower.compare(lt, e.open.size(), e.open) != 0) continue;
      // Once a closing tag is known to be missing from some point on, it is missing from every
      // later point too, so the search is never repeated over the same text.
      if (e.known_missing_from != std::string::npos && lt >= e.known_missing_from) break;
      std::size_t close = lower.find(e.close, lt);
      // Without a closing tag only the opening tag is dropped, by the general case below, and the
      // text after it is kept.
      if (close == std::string::npos) {
        e.known_missing_from = lt;
        break;
      }
      pos = close + e.close.size();
      skipped = true;
      break;
    }
    if (skipped) continue;
    std::size_t gt = html.find('>', lt);
    // A "<" that is not closed ends the text; what follows it is dropped.
    if (gt == std::string_view::npos) break;
    // The space keeps words apart that only a tag separated: "a<br>b" gives "a b".
    out += ' ';
    pos = gt + 1;
  }
  replace_all(out, "&nbsp;", " ");
  replace_all(out, "&amp;", "&");
  replace_all(out, "&lt;", "<");
  replace_all(out, "&gt;", ">");
  replace_all(out, "&quot;", "\"");
  replace_all(out, "&#39;", "'");
  return out;
}

// Collapses each run of white space into one space, skips leading space and stops at 240 code
// points, counted as characters and not as bytes.
std::string preview_from(std::string_view text) {
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size() && count < 240) {
    std::size_t start = pos;
    char32_t cp = pm::next_code_point(text, pos);
    if (pm::is_unicode_space(cp)) {
      // The space is only noted here and written when another character follows, so white space at
      // the end of the text adds nothing.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) {
      out += ' ';
      ++count;
      pending_space = false;
      // The space counts too; without this check the character after it could become the 241st.
      if (count >= 240) break;
    }
    // U+FFFD can stand for bytes that are not valid UTF-8, so the character itself is written
    // instead of copying the source bytes.
    if (cp == 0xFFFD)
      platform::encoding::append_utf8(out, cp);
    else
      out.append(text.substr(start, pos - start));
    ++count;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each group of three bytes, the last one padded: 5 bytes give 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes above 127 from being sign-extended into the bits of their neighbours.
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // One or two bytes left over are padded with zero bits, and "=" fills the group to four: "M"
  // gives "TQ==" and "Ma" gives "TWE=".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

cache::MessageSummary message_view(const ParsedMessage& message, std::string id, std::string folder_id, bool unread,
                                   std::optional<cache::FlagColor> color) {
  Structure s = structure(message);
  std::vector<cache::AttachmentInfo> listed = attachment_parts(s);
  std::vector<std::string> names;
  names.reserve(listed.size());
  for (auto& a : listed) names.push_back(a.name);
  bool has = !listed.empty();
  // Even with nothing listed, a top part declared as multipart/mixed sets the flag handed to the
  // summary.
  if (!has && !s.parts.empty() && has_content_type_header(s.parts.front())) {
    GMimeContentType* ct = content_type(s.parts.front());
    has = ct != nullptr && to_string(g_mime_content_type_get_media_type(ct)) == "multipart" &&
          to_string(g_mime_content_type_get_media_subtype(ct)) == "mixed";
  }
  std::string source;
  if (auto text = message_text(s))
    source = std::move(*text);
  else if (auto html = message_html(s))
    source = strip_preview_html(*html);
  std::string preview = preview_from(source);
  cache::MessageSummary summary = preview::summary_from_message(message, std::move(id), std::move(folder_id), unread,
                                                                color, std::nullopt, std::move(preview), has);
  summary.attachment_names = std::move(names);
  return summary;
}

// Besides the texts and addresses, collects the parts that the HTML refers to, each as base64
// under the id used in the page. Without HTML there are no inline parts, but the other fields are
// still filled.
cache::MessageDetail inline_parts(const ParsedMessage& message, cache::MessageSummary summary) {
  Structure s = structure(message);
  cache::MessageDetail detail;
  HtmlView view = html_view(s);
  detail.html = std::move(view.html);
  if (detail.html) {
    // Read from the finished HTML, so the references html_view() added for placed pictures are
    // among them.
    std::vector<std::string> refs = cid_references(*detail.html);
    std::unordered_set<std::string> named(refs.begin(), refs.end());
    std::unordered_set<std::string> given;
    for (std::size_t i = 0; i < s.parts.size() && !named.empty(); ++i) {
      std::string id;
      // A placed picture goes by its generated id even if it has a Content-ID, because that is
      // what the page asks for.
      if (view.placed[i]) {
        id = placed_image_id(i);
      } else {
        auto cid = content_id(s.parts[i]);
        if (!cid || !named.contains(*cid)) continue;
        id = std::move(*cid);
      }
      // Of several parts with one id the first is the one shown.
      if (!given.insert(id).second) continue;
      GMimeObject* part = s.parts[i];
      detail.inline_parts.push_back(
          cache::InlinePart{std::move(id), data_url_type(part_mime_type(part)), base64(part_contents(part))});
    }
  }
  detail.text = message_text(s);
  detail.cc = preview::header_addresses(message, "Cc");
  detail.bcc = preview::header_addresses(message, "Bcc");
  detail.reply_to = preview::header_addresses(message, "Reply-To");
  if (const auto* field = message.last("Message-ID")) {
    detail.message_id_header = "<" + pm::decode_message_id(field->raw_value) + ">";
  }
  if (const auto* field = message.last("References")) {
    // Brackets are stripped and one pair is put back, so the stored form does not depend on how
    // parse_message_ids() returns them.
    for (auto& ref : pm::parse_message_ids(field->raw_value))
      detail.references.push_back("<" + strip_angles(ref) + ">");
  }
  // Listing does not depend on placement: a picture shown in the page is also an attachment here
  // if is_attachment() accepts it.
  detail.attachments = attachment_parts(s);
  detail.summary = std::move(summary);
  return detail;
}

}  // namespace mime
