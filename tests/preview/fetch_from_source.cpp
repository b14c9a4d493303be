/*
 * Turns the raw source of a message into the listing an IMAP client would have fetched for it,
 * without a server. GMime parses the source, convert() rebuilds its part tree as a body structure,
 * and preview::find_preview_part picks a part from that structure. The chosen section path is then
 * walked on the GMime tree to read that part's content, still transfer-encoded. Both trees must
 * therefore number their parts alike.
 */
#include "fetch_from_source.hpp"

#include <gmime/gmime.h>

#include <algorithm>

#include "platform/mime/mime.hpp"
#include "platform/mime/text.hpp"

namespace preview_testing {
namespace {

using platform::imap::BodyPart;

// Changes ASCII letters only, whatever the locale; a null pointer gives an empty string.
std::string upper(const char* s) {
  std::string out = s == nullptr ? std::string() : std::string(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

platform::imap::Params params_of(GMimeParamList* list) {
  platform::imap::Params out;
  int n = list == nullptr ? 0 : g_mime_param_list_length(list);
  for (int i = 0; i < n; ++i) {
    GMimeParam* p = g_mime_param_list_get_parameter_at(list, i);
    out.emplace_back(g_mime_param_get_name(p), g_mime_param_get_value(p) ? g_mime_param_get_value(p) : "");
  }
  return out;
}

// Gives the last header of that name, unfolded and trimmed but with encoded words left undecoded.
// The letter case of the value is kept.
std::optional<std::string> raw_header(GMimeObject* object, const char* name) {
  GMimeHeaderList* list = g_mime_object_get_header_list(object);
  std::optional<std::string> value;
  int n = list == nullptr ? 0 : g_mime_header_list_get_count(list);
  for (int i = 0; i < n; ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(list, i);
    if (g_ascii_strcasecmp(g_mime_header_get_name(h), name) == 0 && g_mime_header_get_raw_value(h) != nullptr)
      value = std::string(platform::mime::trim_ascii(platform::mime::unfold(g_mime_header_get_raw_value(h))));
  }
  return value;
}

// Builds the structure depth first. A part without a content type is taken as TEXT/PLAIN, the MIME
// default.
BodyPart convert(GMimeObject* object, int depth) {
  BodyPart part;
  GMimeContentType* ct = g_mime_object_get_content_type(object);
  part.type = upper(ct ? g_mime_content_type_get_media_type(ct) : "text");
  part.subtype = upper(ct ? g_mime_content_type_get_media_subtype(ct) : "plain");
  if (ct != nullptr) part.params = params_of(g_mime_content_type_get_parameters(ct));
  if (GMimeContentDisposition* cd = g_mime_object_get_content_disposition(object)) {
    part.disposition = platform::imap::Disposition{upper(g_mime_content_disposition_get_disposition(cd)),
                                                   params_of(g_mime_content_disposition_get_parameters(cd))};
  }
  if (GMIME_IS_MULTIPART(object)) {
    part.kind = BodyPart::Kind::Multipart;
    // Bounds the recursion on deeply nested input: a multipart at depth 201 keeps its type and
    // parameters but gets no children.
    if (depth > 200) return part;
    int n = g_mime_multipart_get_count(GMIME_MULTIPART(object));
    for (int i = 0; i < n; ++i)
      part.children.push_back(convert(g_mime_multipart_get_part(GMIME_MULTIPART(object), i), depth + 1));
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    part.kind = BodyPart::Kind::Message;
    // Set even when the embedded message is missing, so a Message part always has an envelope;
    // only its subject is ever filled in.
    part.envelope = platform::imap::Envelope{};
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner != nullptr) {
      part.envelope->subject = raw_header(GMIME_OBJECT(inner), "Subject");
      GMimeObject* body = g_mime_message_get_mime_part(inner);
      if (body != nullptr && depth <= 200) part.children.push_back(convert(body, depth + 1));
    }
  } else {
    // The comparison relies on upper() having been applied to the type above.
    part.kind = part.type == "TEXT" ? BodyPart::Kind::Text : BodyPart::Kind::Basic;
    part.encoding = raw_header(object, "Content-Transfer-Encoding").value_or("7BIT");
  }
  return part;
}

// Follows 1-based part numbers down from the top: {2, 1} is the first child of the second child.
// An empty path gives the top itself. A node that is not a multipart accepts only the number 1 and
// stays where it is, so {1} finds the body of a single-part message. A number out of range gives
// null, which encoded_content turns into an empty string.
GMimeObject* at_section(GMimeObject* top, const std::vector<std::uint32_t>& section) {
  GMimeObject* node = top;
  for (std::uint32_t index : section) {
    if (GMIME_IS_MULTIPART(node)) {
      int n = g_mime_multipart_get_count(GMIME_MULTIPART(node));
      if (index < 1 || static_cast<int>(index) > n) return nullptr;
      node = g_mime_multipart_get_part(GMIME_MULTIPART(node), static_cast<int>(index) - 1);
    } else if (index != 1) {
      return nullptr;
    }
  }
  return node;
}

// The still transfer-encoded content of a leaf, as BODY.PEEK[section]<0.n> returns it.
std::string encoded_content(GMimeObject* object, std::size_t limit) {
  if (object == nullptr || !GMIME_IS_PART(object)) return {};
  GMimeDataWrapper* wrapper = g_mime_part_get_content(GMIME_PART(object));
  if (wrapper == nullptr) return {};
  GMimeStream* stream = g_mime_data_wrapper_get_stream(wrapper);
  if (stream == nullptr) return {};
  // The stream belongs to the part and keeps its position between reads, so it is rewound before
  // use and again afterwards.
  g_mime_stream_reset(stream);
  std::string out;
  char buffer[4096];
  while (out.size() < limit) {
    gssize n = g_mime_stream_read(stream, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  g_mime_stream_reset(stream);
  // Reading goes in blocks and can pass the limit: with full 4096-byte reads, a limit of 48000 is
  // crossed at 49152 and cut back here.
  if (out.size() > limit) out.resize(limit);
  return out;
}

}  // namespace

Listing listing_from_source(std::string_view source, std::uint32_t uid, std::vector<std::string> flags,
                            std::string internal_date) {
  Listing listing;
  listing.fetch.uid = uid;
  listing.fetch.flags = std::move(flags);
  listing.fetch.internal_date = std::move(internal_date);

  std::size_t end = source.find("\r\n\r\n");
  std::size_t lf_end = source.find("\n\n");
  std::string header;
  // Whichever empty line comes first ends the header, so a bare "\n\n" later in a CRLF message's
  // body does not count. The empty line stays part of the section; a source without one is all
  // header.
  if (end != std::string_view::npos && (lf_end == std::string_view::npos || end < lf_end))
    header = source.substr(0, end + 4);
  else if (lf_end != std::string_view::npos)
    header = source.substr(0, lf_end + 2);
  else
    header = source;
  // Added before parsing, so a source that cannot be parsed still yields its header section, just
  // without a body structure.
  listing.fetch.sections.push_back(platform::imap::BodySection{"BODY", "HEADER", std::nullopt, header});

  auto message = platform::mime::Message::parse(source);
  if (!message) return listing;
  GMimeObject* top = g_mime_message_get_mime_part(message->gmime());
  if (top == nullptr) return listing;
  listing.fetch.body_structure = convert(top, 0);

  std::vector<std::uint32_t> path;
  std::optional<preview::PreviewPart> plain, html;
  preview::find_preview_part(*listing.fetch.body_structure, path, plain, html);
  // Plain text wins whenever both kinds were found; HTML is the fallback and gets the larger limit
  // below.
  const std::optional<preview::PreviewPart>& chosen = plain ? plain : html;
  if (chosen) {
    listing.parts[uid] = *chosen;
    // The parts reached here belong to message, which has to stay alive until the content has been
    // copied out.
    listing.bodies[uid] = encoded_content(at_section(top, chosen->section), chosen->is_html ? 48000 : 4096);
  }
  return listing;
}

}  // namespace preview_testing
