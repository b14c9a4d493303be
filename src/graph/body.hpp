#pragma once
// Outgoing messages in the form the Microsoft Graph mail interface takes: one message object and
// one file-attachment object per attachment. Members are inserted sorted by name, so the compact
// request body lists them in that order.
#include <cstddef>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/outgoing.hpp"
#include "platform/json/json.hpp"

namespace graph {

// Most base64 text, summed over all attachments, that one message may carry.
inline constexpr std::size_t max_attachment_base64 = 4'194'304;

struct MessageJson {
  platform::json::Value message;
  std::vector<platform::json::Value> attachments;
};

// Fails only on the attachment size limit, before any other work.
core::Result<MessageJson> message_json(const core::OutgoingMessage& message);

// [{"emailAddress":{"address":...,"name":...}}, ...]; a missing name is the empty text.
platform::json::Value recipients(const std::vector<core::EmailAddress>& addresses);

}  // namespace graph
