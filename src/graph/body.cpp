/*
 * Converts an outgoing message into Graph's JSON, with the attachments as separate objects beside
 * the message object. The size check runs first, so a refused message builds no JSON.
 */
#include "graph/body.hpp"

namespace graph {

using platform::json::Value;

namespace {

Value recipient(const core::EmailAddress& address) {
  Value email = Value::object();
  email["address"] = address.email;
  email["name"] = address.name.value_or("");
  Value r = Value::object();
  r["emailAddress"] = std::move(email);
  return r;
}

}  // namespace

Value recipients(const std::vector<core::EmailAddress>& addresses) {
  Value list = Value::array();
  for (const auto& a : addresses) list.push_back(recipient(a));
  return list;
}

core::Result<MessageJson> message_json(const core::OutgoingMessage& message) {
  if (!message.attachments.empty()) {
    // The data is already base64, four characters for three bytes: the limit of 4,194,304
    // characters is 3,145,728 bytes of file. A total of exactly the limit passes.
    std::size_t total = 0;
    for (const auto& a : message.attachments) total += a.data.size();
    if (total > max_attachment_base64)
      return core::fail(core::AppError::message("Microsoft accounts can send up to 3 MB of attachments for now."));
  }

  MessageJson out;
  for (const auto& a : message.attachments) {
    Value attachment = Value::object();
    attachment["@odata.type"] = "#microsoft.graph.fileAttachment";
    attachment["contentBytes"] = a.data;
    attachment["contentType"] = a.mime_type;
    attachment["name"] = a.name;
    out.attachments.push_back(std::move(attachment));
  }

  // HTML wins when both forms are present and the plain text is then not sent. With neither, the
  // body is an empty Text.
  const bool html = !message.html.empty();
  Value body = Value::object();
  body["content"] = html ? message.html : message.text;
  body["contentType"] = html ? "HTML" : "Text";

  Value m = Value::object();
  m["bccRecipients"] = recipients(message.bcc);
  m["body"] = std::move(body);
  m["ccRecipients"] = recipients(message.cc);
  // The sender also becomes the only reply address; without one, both members are left out.
  if (message.from) m["from"] = recipient(*message.from);
  if (message.from) m["replyTo"] = recipients({*message.from});
  m["subject"] = message.subject;
  m["toRecipients"] = recipients(message.to);
  out.message = std::move(m);
  return out;
}

}  // namespace graph
