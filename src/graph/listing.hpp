#pragma once
// Microsoft Graph collections and messages: the page record every collection answer comes in,
// the message list of a folder, and one Graph message made a MessageSummary (sender, recipients,
// read state, the flag colour kept in Outlook colour categories, attachment names, conversation,
// automated-mail kind and trusted logo domain).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "graph/request.hpp"

namespace graph {

// One page of a Graph collection.
struct Page {
  std::vector<platform::json::Value> value;  // the elements, read by the caller
  std::optional<std::string> next_link;      // @odata.nextLink: absent on the last page
  std::optional<std::uint32_t> count;        // @odata.count: when the request asked for it

  // An object (members by exact name, others skipped) or the array [value, nextLink, count].
  static platform::json::Read<Page> deserialize(const platform::json::Value& v);
};

// The members a listing asks for, in $select order.
inline constexpr std::string_view SUMMARY_FIELDS =
    "id,subject,from,toRecipients,receivedDateTime,bodyPreview,isRead,flag,categories,hasAttachments,"
    "parentFolderId,conversationId,internetMessageHeaders";

// The URL of one page of a folder's messages, newest received first, with the folder's count.
std::string messages_url(const Link& link, std::string_view folder_id, std::uint32_t offset, std::uint32_t limit);

// One page of a folder's messages. No sync marker; hasMore follows the next link.
Task<core::Result<cache::MessagePage>> list_messages(const Link& link, std::string folder_id, std::uint32_t offset,
                                                     std::uint32_t limit);

// The page of a listing answer (exposed for tests and other page readers).
core::Result<cache::MessagePage> message_page(const platform::json::Value& answer, std::string_view folder_id,
                                              std::uint32_t offset);

// {"emailAddress": {"name", "address"}} as an address; none without a text address.
std::optional<cache::EmailAddress> parse_mail_address(const platform::json::Value& v);
// An array of such objects; entries without an address left out; anything else gives none.
std::vector<cache::EmailAddress> parse_recipients(const platform::json::Value& v);

// "Red category" ... "Gray category" (ASCII case-insensitive) as the colour index 0-6.
std::optional<std::uint8_t> color_category_index(std::string_view name);
// The category name of a colour index 0-6 (an index above 6 is taken as 6).
std::string_view color_category_name(std::uint8_t index);

// One Graph message as a summary; `folder_id` is used when the message names no parent folder.
// Never fails: missing or mistyped members take their defaults.
cache::MessageSummary to_summary(const platform::json::Value& message, std::string_view folder_id);

}  // namespace graph
