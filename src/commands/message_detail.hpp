#pragma once
// The JSON answers that carry opened messages: one MessageDetail (get_message) and an array of
// them (prefetch_messages), compact, every member always present.
#include <span>
#include <string>

#include "cache/records.hpp"
#include "platform/json/json.hpp"

namespace commands {

// One MessageDetail as compact JSON.
std::string write_message_detail(const cache::MessageDetail& detail);
// "[" the details separated by "," "]"; "[]" for none.
std::string write_message_details(std::span<const cache::MessageDetail> details);
// The member "attachments" of an object being written.
void write_attachment_infos(platform::json::Writer& w, std::span<const cache::AttachmentInfo> attachments);

}  // namespace commands
