#pragma once
// The mail records the core hands to the interface and keeps in its cache files, with their JSON
// forms. The member names, their order, the null rules and the enumeration texts are a wire format
// shared with the interface and with cache files already on disk:
//   - writers are compact, members in declaration order; an absent optional member is written as
//     null, except MessagePage's `sync`, which is left out;
//   - readers take a record as an object (members by name, unknown ones skipped, one given twice is
//     an error) or as an array of the member values in order, and name the record in their messages
//     ("struct Folder", "struct Folder with 7 elements").
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.hpp"

namespace cache {

namespace json = platform::json;

// A mail address with an optional display name; written as `name` then `email`.
struct EmailAddress {
  std::optional<std::string> name;  // none when the source has none or an empty one
  std::string email;                // as received, not normalised

  enum class Field { Name, Email };
  // "name" and "email"; any other member name is none (the member is skipped).
  static std::optional<Field> field_from_name(std::string_view name);

  void serialize(json::Writer& w) const;
  static json::Read<EmailAddress> deserialize(const json::Value& v);

  bool operator==(const EmailAddress&) const = default;
};

// The special purpose of a folder.
struct FolderRole {
  enum Kind : std::uint8_t { Inbox, Sent, Drafts, Trash, Junk, Archive, Flagged, All };
  static constexpr std::array<std::string_view, 8> texts{"inbox", "sent",    "drafts",  "trash",
                                                         "junk",  "archive", "flagged", "all"};
  Kind kind = Inbox;

  constexpr FolderRole() = default;
  constexpr FolderRole(Kind k) : kind(k) {}
  std::string_view text() const { return texts[kind]; }
  static std::optional<FolderRole> from_text(std::string_view text);
  static json::Read<FolderRole> deserialize_variant(const json::Value& v);
  friend constexpr bool operator==(FolderRole, FolderRole) = default;
};

// The colour of a flagged message; the index maps it onto IMAP keywords and Graph categories.
struct FlagColor {
  enum Kind : std::uint8_t { Red, Orange, Yellow, Green, Blue, Purple, Gray };
  static constexpr std::array<std::string_view, 7> texts{"red", "orange", "yellow", "green", "blue", "purple", "gray"};
  Kind kind = Red;

  constexpr FlagColor() = default;
  constexpr FlagColor(Kind k) : kind(k) {}
  std::string_view text() const { return texts[kind]; }
  std::uint8_t index() const { return kind; }
  static std::optional<FlagColor> from_index(std::uint8_t index);
  static std::optional<FlagColor> from_text(std::string_view text);
  static json::Read<FlagColor> deserialize_variant(const json::Value& v);
  friend constexpr bool operator==(FlagColor, FlagColor) = default;
};

// The automated-mail class of a message; personal mail has none.
struct MailKind {
  enum Kind : std::uint8_t { Newsletter, Notification };
  static constexpr std::array<std::string_view, 2> texts{"newsletter", "notification"};
  Kind kind = Newsletter;

  constexpr MailKind() = default;
  constexpr MailKind(Kind k) : kind(k) {}
  std::string_view text() const { return texts[kind]; }
  static std::optional<MailKind> from_text(std::string_view text);
  static json::Read<MailKind> deserialize_variant(const json::Value& v);
  friend constexpr bool operator==(MailKind, MailKind) = default;
};

// One mail folder of an account.
struct Folder {
  std::string id;    // the folder's id at the provider
  std::string name;  // display name
  std::optional<FolderRole> role;
  std::uint32_t unread = 0;
  std::uint32_t total = 0;
  std::uint32_t depth = 0;  // nesting level, 0 at the top
  bool selectable = true;

  void serialize(json::Writer& w) const;
  static json::Read<Folder> deserialize(const json::Value& v);
  // A JSON array of folders.
  static json::Read<std::vector<Folder>> deserialize_list(const json::Value& v);

  bool operator==(const Folder&) const = default;
};

// One row of a message list: sixteen members in this order.
struct MessageSummary {
  std::string id;         // IMAP UID in decimal, or the Graph message id
  std::string folder_id;  // folderId
  std::optional<EmailAddress> from;
  std::vector<EmailAddress> to;
  std::string subject;
  std::string preview;
  std::optional<std::string> date;  // RFC 3339
  bool unread = false;
  bool flagged = false;
  std::optional<FlagColor> flag_color;  // present exactly while flagged
  bool has_attachments = false;
  std::vector<std::string> attachment_names;
  std::optional<MailKind> mail_kind;
  std::optional<std::string> mail_kind_reason;  // present exactly when mail_kind is
  std::optional<std::string> thread_key;
  std::optional<std::string> logo_domain;

  static constexpr std::array<std::string_view, 16> members{
      "id",       "folderId",       "from",      "to",        "subject",        "preview",
      "date",     "unread",         "flagged",   "flagColor", "hasAttachments", "attachmentNames",
      "mailKind", "mailKindReason", "threadKey", "logoDomain"};

  // The whole object.
  void serialize(json::Writer& w) const;
  // The sixteen members into an object that is being written; records that extend a summary (an
  // opened message) start with these so that they are a JSON superset of it.
  void write_fields(json::Writer& w) const;
  // One member whose value is the array of `summaries` ("messages", "newMessages").
  static void write_list_field(json::Writer& w, std::string_view key, std::span<const MessageSummary> summaries);
  static void write_from_field(json::Writer& w, const std::optional<EmailAddress>& from);
  static void write_flag_color_field(json::Writer& w, const std::optional<FlagColor>& color);
  static void write_mail_kind_field(json::Writer& w, const std::optional<MailKind>& kind);

  static json::Read<MessageSummary> deserialize(const json::Value& v);
  // An array of summaries.
  static json::Read<std::vector<MessageSummary>> deserialize_list(const json::Value& v);

  bool operator==(const MessageSummary&) const = default;
};

// One attachment of an opened message. Written as id, name, size, mimeType.
struct AttachmentInfo {
  std::string id;  // IMAP: position in the parser's attachment list; Graph: the service's id
  std::string name;
  std::string mime_type;   // mimeType: "type/subtype"
  std::uint64_t size = 0;  // bytes

  void serialize(json::Writer& w) const;
  bool operator==(const AttachmentInfo&) const = default;
};

// A part that the HTML of an opened message names by "cid:{contentId}", given once however often
// it is named; the interface points the references at it. Written as contentId, mimeType, data.
struct InlinePart {
  std::string content_id;  // contentId: as the HTML names it, without angle brackets
  std::string mime_type;   // mimeType: a "type/subtype" token pair
  std::string data;        // the contents in standard base64

  void serialize(json::Writer& w) const;
  bool operator==(const InlinePart&) const = default;
};

// One opened message: the sixteen members of its summary, then what only the reader needs.
// Only ever written (to the interface), never read back; every member is always written, an
// absent value as null and an empty list as [].
struct MessageDetail {
  MessageSummary summary;
  std::vector<EmailAddress> cc;
  std::vector<EmailAddress> bcc;
  std::vector<EmailAddress> reply_to;  // replyTo
  std::optional<std::string> html;     // inline images still named by their "cid:" references
  std::optional<std::string> text;
  std::vector<AttachmentInfo> attachments;       // in message order
  std::optional<std::string> message_id_header;  // messageIdHeader, "<...>"
  std::vector<std::string> references;
  std::vector<InlinePart> inline_parts;  // inlineParts: what the html's "cid:" references name, each once

  static constexpr std::array<std::string_view, 9> extra_members{
      "cc", "bcc", "replyTo", "html", "text", "attachments", "messageIdHeader", "references", "inlineParts"};

  void serialize(json::Writer& w) const;
  // The member "attachments".
  static void write_attachments_field(json::Writer& w, std::span<const AttachmentInfo> attachments);

  bool operator==(const MessageDetail&) const = default;
};

// The IMAP marker of a cached first page.
struct SyncState {
  std::optional<std::uint32_t> uid_validity;  // uidValidity
  std::optional<std::uint32_t> uid_next;      // uidNext

  void serialize(json::Writer& w) const;
  static json::Read<SyncState> deserialize(const json::Value& v);

  bool operator==(const SyncState&) const = default;
};

// One page of a folder's list.
struct MessagePage {
  std::vector<MessageSummary> messages;  // newest first
  std::uint32_t total = 0;               // messages in the folder
  bool has_more = false;                 // hasMore
  std::optional<SyncState> sync;         // set by the IMAP listing only; left out when absent

  void serialize(json::Writer& w) const;
  static json::Read<MessagePage> deserialize(const json::Value& v);

  bool operator==(const MessagePage&) const = default;
};

// One recent correspondent.
struct Entry {
  std::string name;  // empty when no name is known
  std::string email;
  std::int64_t last = 0;  // Unix seconds of the latest message from or to this address

  void serialize(json::Writer& w) const;
  static json::Read<Entry> deserialize(const json::Value& v);

  bool operator==(const Entry&) const = default;
};

}  // namespace cache
