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
#include "preview/message.hpp"

typedef struct _GMimeObject GMimeObject;

namespace mime {

using preview::ParsedMessage;

// The parse of one message into bodies and attachments, and its parts in source order.
struct Structure {
  std::vector<GMimeObject*> parts;  // the top part first, containers included (not owned)
  std::vector<GMimeObject*> text_bodies;
  std::vector<GMimeObject*> html_bodies;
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
// The name a listed part is shown under.
std::string part_display_name(GMimeObject* part);

std::vector<cache::AttachmentInfo> attachment_parts(const Structure& s);

// The parser's text and HTML of the message.
std::optional<std::string> message_text(const Structure& s);
std::optional<std::string> message_html(const Structure& s);

// The preview's own HTML stripping, and the preview (240 characters at most).
std::string strip_preview_html(std::string_view html);
std::string preview_from(std::string_view text);

// Standard base64 with padding, on one line.
std::string base64(std::string_view bytes);

// A type written into a data: URL: a valid type/subtype token pair, else application/octet-stream.
std::string data_url_type(std::string_view type);

cache::MessageSummary message_view(const ParsedMessage& message, std::string id, std::string folder_id, bool unread,
                                   std::optional<cache::FlagColor> color);
cache::MessageDetail inline_parts(const ParsedMessage& message, cache::MessageSummary summary);

}  // namespace mime
