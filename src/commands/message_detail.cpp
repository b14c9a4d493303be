/*
 * The layout of an opened message is left to cache::MessageDetail, and only the array around
 * several is written here.
 */
#include "commands/message_detail.hpp"

namespace commands {

std::string write_message_detail(const cache::MessageDetail& detail) { return platform::json::to_compact(detail); }

std::string write_message_details(std::span<const cache::MessageDetail> details) {
  std::string out;
  // A starting capacity, not a limit: the string grows as details are written.
  out.reserve(128);
  platform::json::Writer w(out);
  w.begin_array();
  for (const auto& d : details) d.serialize(w);
  w.end_array();
  return out;
}

void write_attachment_infos(platform::json::Writer& w, std::span<const cache::AttachmentInfo> attachments) {
  cache::MessageDetail::write_attachments_field(w, attachments);
}

}  // namespace commands
