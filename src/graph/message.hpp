#pragma once
// One Microsoft Graph message opened for the reader, and its attachments.
#include <optional>
#include <string>

#include "cache/records.hpp"
#include "graph/request.hpp"

namespace graph {

// The message's fields, attachment list and (when the body refers to them) inline images.
Task<lib::Result<cache::MessageDetail>> get_message(const Link& link, std::string folder_id, std::string message_id);

// One entry of an attachment list; none for an inline attachment.
std::optional<cache::AttachmentInfo> attachment_info(const platform::json::Value& entry);

// The given inline images of `html` replaced by data: URLs.
std::string inline_images(std::string html, const platform::json::Value& attachment);

}  // namespace graph
