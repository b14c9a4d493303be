#pragma once
// One Microsoft Graph message opened for the reader, and its attachments.
#include <optional>
#include <string>

#include "cache/records.hpp"
#include "graph/request.hpp"

namespace graph {

// The message's fields, attachment list and (when the body refers to them) inline parts.
Task<core::Result<cache::MessageDetail>> get_message(const Link& link, std::string folder_id, std::string message_id);

// One entry of an attachment list; none for an inline attachment.
std::optional<cache::AttachmentInfo> attachment_info(const platform::json::Value& entry);

// One fetched inline attachment as the part that "cid:{contentId}" names in the HTML; none
// without a content id or with contents that are no base64 text.
std::optional<cache::InlinePart> inline_part(const platform::json::Value& attachment);

}  // namespace graph
