#pragma once
// What the reader shows of one parsed message. The parts of a message are walked once in source
// order; the attachment list of that walk numbers the attachments, so the attachment commands,
// which parse the same source again, find a part by the same position.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "platform/mime/text.hpp"
#include "preview/message.hpp"

// As GMime itself declares it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,modernize-use-using)
typedef struct _GMimeObject GMimeObject;

namespace mime {

using preview::ParsedMessage;

// What a part is to the reader: a body (an unnamed text/plain or text/html leaf that is no
// attachment), an attachment (any other leaf, nested messages included) or a container.
enum class PartRole { Container, PlainBody, HtmlBody, Attachment };

// The parse of one message into bodies and attachments, and its parts in source order.
struct Structure {
  std::vector<GMimeObject*> parts;        // the top part first, containers included (not owned)
  std::vector<std::size_t> parents;       // the position in `parts` of each part's container (the top part: 0)
  std::vector<PartRole> roles;            // one per part
  std::vector<GMimeObject*> attachments;  // the attachment ids are positions in this list
};

Structure structure(const ParsedMessage& message);

// Content-Disposition filename, else Content-Type name.
std::optional<std::string> part_file_name(GMimeObject* part);
bool is_calendar_part(GMimeObject* part);
bool is_attachment(GMimeObject* part, bool has_named_calendar);
// "type/subtype" as the reader and the attachment commands report it.
std::string part_mime_type(GMimeObject* part);
// Leaf contents with the transfer encoding undone (text parts as UTF-8), a nested message as
// its bytes, a container as nothing.
std::string part_contents(GMimeObject* part);
// The same with text parts left in their own charset: an attachment's file as its sender's file
// holds it, byte for byte.
std::string part_bytes(GMimeObject* part);
// The name a listed part is shown under: its file name, unless that comes out empty.
std::string part_display_name(GMimeObject* part);

std::vector<cache::AttachmentInfo> attachment_parts(const Structure& s);

// The message's text and HTML: every body part in source order, of each multipart/alternative
// the one alternative that suits (the plain one for the text, the richest for the HTML). One
// body alone is given as it stands (plain text rendered as HTML for the HTML); several are
// joined, plain parts escaped and inline images shown where they stand, as "cid:" references.
std::optional<std::string> message_text(const Structure& s);
std::optional<std::string> message_html(const Structure& s);

// The ids that "cid:" references in an HTML text name, each once in the order first named (the
// scheme in any case; an id runs to the next white space, quote, angle bracket, parenthesis or
// backslash), an id written with "&amp;" also with "&" in its place. One pass over the text.
std::vector<std::string> cid_references(std::string_view html);

// The preview's own HTML stripping, and the preview (240 characters at most).
std::string strip_preview_html(std::string_view html);
std::string preview_from(std::string_view text);

// Standard base64 with padding, on one line.
std::string base64(std::string_view bytes);

// A type written into a data: URL (platform/mime/text.hpp).
using platform::mime::data_url_type;

cache::MessageSummary message_view(const ParsedMessage& message, std::string id, std::string folder_id, bool unread,
                                   std::optional<cache::FlagColor> color);
// The detail: the HTML keeps its "cid:" references, and every part they name comes once in
// `inline_parts`, so no reference costs more than its own text however often a part is named.
cache::MessageDetail inline_parts(const ParsedMessage& message, cache::MessageSummary summary);

}  // namespace mime
