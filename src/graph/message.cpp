/*
 * Loads one message in full: summary, HTML body, recipients, attachment list and the inline parts
 * the HTML may refer to. get_message sends its requests one after another: the message, the
 * attachment list, then one GET for each inline attachment. The message itself must arrive and
 * parse; when a later request fails, what it would have added is left out and the message is still
 * returned. The helpers turn single JSON entries into records and answer with nothing when an
 * entry does not qualify.
 */
#include "graph/message.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "graph/listing.hpp"
#include "platform/encoding/text.hpp"
#include "platform/mime/text.hpp"

namespace graph {

namespace json = platform::json;
namespace http = platform::http;
using core::fail;

namespace {

using platform::json::member;
using platform::json::text_member;

// These are the members to_summary reads from a message. Dropping one here raises no error; the
// matching summary field would just take its default.
constexpr std::string_view kSummaryFields =
    "id,subject,from,toRecipients,receivedDateTime,bodyPreview,isRead,flag,categories,hasAttachments,"
    "parentFolderId,conversationId,internetMessageHeaders";

// A missing or non-boolean isInline counts as not inline, so such an entry is listed as an
// ordinary attachment.
bool is_inline(const json::Value& entry) {
  const json::Value* m = member(entry, "isInline");
  return m != nullptr && m->is_boolean() && m->get<bool>();
}

using platform::mime::data_url_type;

// Checks the alphabet alone, not length or padding. A space, a line break or the URL-safe '-' and
// '_' make it false; an empty text passes.
bool is_base64_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
  });
}

// The first References header decides, even when it has no text value; later ones are not looked
// at. Its ids are split at ASCII white space and keep their angle brackets: "<a>  <b>" gives "<a>"
// and "<b>".
std::vector<std::string> references(const json::Value& message) {
  std::vector<std::string> out;
  const json::Value* headers = member(message, "internetMessageHeaders");
  if (headers == nullptr || !headers->is_array()) return out;
  for (const auto& h : *headers) {
    auto name = text_member(h, "name");
    if (!name) continue;
    if (!platform::encoding::iequals_ascii(*name, "references")) continue;
    auto value = text_member(h, "value");
    if (!value) return out;
    std::size_t pos = 0;
    const std::string_view ws = " \t\r\n\f\v";
    while (pos < value->size()) {
      std::size_t start = value->find_first_not_of(ws, pos);
      if (start == std::string::npos) break;
      std::size_t end = value->find_first_of(ws, start);
      // The last id has no white space after it, so it runs to the end of the value.
      if (end == std::string::npos) end = value->size();
      out.push_back(value->substr(start, end - start));
      pos = end;
    }
    return out;
  }
  return out;
}

}  // namespace

// Inline entries give none, which keeps them out of the attachment list. The other members have
// fallbacks, so a sparse entry is still listed.
std::optional<cache::AttachmentInfo> attachment_info(const json::Value& entry) {
  if (is_inline(entry)) return std::nullopt;
  cache::AttachmentInfo info;
  info.id = text_member(entry, "id").value_or("");
  info.name = text_member(entry, "name").value_or("attachment");
  if (const json::Value* size = member(entry, "size"); size != nullptr) {
    // A negative, fractional or non-numeric size is ignored and leaves the record's default.
    if (size->is_number_unsigned())
      info.size = size->get<std::uint64_t>();
    else if (size->is_number_integer() && size->get<std::int64_t>() >= 0)
      info.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
  }
  info.mime_type = text_member(entry, "contentType").value_or("application/octet-stream");
  return info;
}

// Content id and bytes are both required. The bytes stay base64 text and are not decoded here.
std::optional<cache::InlinePart> inline_part(const json::Value& attachment) {
  auto cid = text_member(attachment, "contentId");
  auto bytes = text_member(attachment, "contentBytes");
  if (!cid || !bytes || !is_base64_text(*bytes)) return std::nullopt;
  std::string type = data_url_type(text_member(attachment, "contentType").value_or("application/octet-stream"));
  return cache::InlinePart{std::move(*cid), std::move(type), std::move(*bytes)};
}

Task<core::Result<cache::MessageDetail>> get_message(const Link& link, std::string folder_id, std::string message_id) {
  const std::string path = "/me/messages/" + encode_segment(message_id);
  http::Request request;
  request.method = "GET";
  request.url = url(link, path + "?$select=" + std::string(kSummaryFields) +
                              ",ccRecipients,bccRecipients,replyTo,body,internetMessageId");
  // Asks Graph for the body as HTML even when the message was written as plain text. This header
  // is why the request is built by hand instead of through get_json.
  request.headers.push_back({"Prefer", "outlook.body-content-type=\"html\""});
  auto answer = co_await send_with_retry(link, std::move(request));
  if (!answer) co_return fail(std::move(answer.error()));
  auto message = json::parse(answer->body);
  if (!message) co_return fail(core::AppError::http(message.error()));

  std::optional<std::string> html;
  if (const json::Value* body = member(*message, "body")) html = text_member(*body, "content");

  // The list is optional: if this GET fails, or its value is no array, `list` stays empty and the
  // message comes without attachments.
  std::string list_url = url(link, path + "/attachments?$select=id,name,size,contentType,isInline");
  auto listed = co_await get_json(link, std::move(list_url));
  json::Value list = json::Value::array();
  if (listed) {
    if (const json::Value* value = member(*listed, "value"); value != nullptr && value->is_array()) list = *value;
  }

  // Each inline part is given once, however often the HTML names it; of two with one id the
  // first is the one shown.
  std::vector<cache::InlinePart> parts;
  std::unordered_set<std::string> given;
  // HTML without a cid: reference cannot show an inline part, so the GETs below are saved.
  if (html && html->find("cid:") != std::string::npos) {
    for (const auto& entry : list) {
      if (!is_inline(entry)) continue;
      // The listing's $select leaves out contentId and contentBytes, so each inline entry is
      // fetched whole. An entry that cannot be fetched is skipped.
      std::string one_url = url(link, path + "/attachments/" + encode_segment(text_member(entry, "id").value_or("")));
      auto one = co_await get_json(link, std::move(one_url));
      if (!one) continue;
      auto part = inline_part(*one);
      // insert copies the content id before the part is moved into `parts`.
      if (part && given.insert(part->content_id).second) parts.push_back(std::move(*part));
    }
  }

  cache::MessageDetail detail;
  detail.summary = to_summary(*message, folder_id);
  // The names belong to detail.attachments here, filled below from the separate attachment
  // listing.
  detail.summary.attachment_names.clear();
  if (const json::Value* v = member(*message, "ccRecipients")) detail.cc = parse_recipients(*v);
  if (const json::Value* v = member(*message, "bccRecipients")) detail.bcc = parse_recipients(*v);
  if (const json::Value* v = member(*message, "replyTo")) detail.reply_to = parse_recipients(*v);
  for (const auto& entry : list)
    if (auto info = attachment_info(entry)) detail.attachments.push_back(std::move(*info));
  // Moved this late because the cid: search above still reads it. `text` stays empty, as the body
  // was requested as HTML.
  detail.html = std::move(html);
  detail.text = std::nullopt;
  detail.message_id_header = text_member(*message, "internetMessageId");
  detail.references = references(*message);
  detail.inline_parts = std::move(parts);
  co_return detail;
}

}  // namespace graph
