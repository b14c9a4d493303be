#pragma once
// A message as the composer hands it over for sending or for saving as a draft, its readers, the
// decoding of attachment bytes and the sender rule.
//
// The sender's address may be the account's own or one of its aliases; its display name always
// comes from the account record, never from what the interface sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "core/accounts.hpp"
#include "core/error.hpp"
#include "platform/json/json.hpp"

namespace core {

struct OutgoingAttachment {
  std::string name;       // file name shown to the recipient
  std::string mime_type;  // mimeType: as the composer knows it, may be empty
  std::string data;       // the bytes in standard base64

  enum class Field { Name, MimeType, Data };
  // "name", "mimeType", "data"; any other member name is none (skipped).
  static std::optional<Field> field_from_name(std::string_view name);

  static platform::json::Read<OutgoingAttachment> deserialize(const platform::json::Value& v);
  static platform::json::Read<std::vector<OutgoingAttachment>> deserialize_list(const platform::json::Value& v);

  bool operator==(const OutgoingAttachment&) const = default;
};

// The composer's address fields as the user typed them, separators and all.
struct AddressTexts {
  std::string to;
  std::string cc;
  std::string bcc;
  bool operator==(const AddressTexts&) const = default;
};

struct OutgoingMessage {
  std::optional<EmailAddress> from;  // none: the account's own address
  std::vector<EmailAddress> to;
  std::vector<EmailAddress> cc;
  std::vector<EmailAddress> bcc;
  std::string subject;
  std::string html;  // empty: a plain-text message
  std::string text;
  std::optional<std::string> in_reply_to;          // inReplyTo: a whole header value, brackets included
  std::vector<std::string> references;             // oldest first, brackets included
  std::optional<std::string> reply_to_message_id;  // replyToMessageId: the provider's id
  std::vector<OutgoingAttachment> attachments;
  // addressTexts: read from the object form only, and only by drafts, which give a field holding
  // something that is not an address back as it was typed (see outgoing::build_message).
  std::optional<AddressTexts> address_texts;

  enum class Field { From, To, Cc, Bcc, Subject, Html, Text, InReplyTo, References, ReplyToMessageId, Attachments };
  static std::optional<Field> field_from_name(std::string_view name);

  // The `message` argument of save_draft and send_message, as an object or as an array of the
  // member values in order.
  static platform::json::Read<OutgoingMessage> deserialize(const platform::json::Value& v);

  bool operator==(const OutgoingMessage&) const = default;
};

// One address: an object with `name` and `email`, or an array of the two; `email` is required.
platform::json::Read<EmailAddress> deserialize_address(const platform::json::Value& v);
// An array of addresses.
platform::json::Read<std::vector<EmailAddress>> deserialize_addresses(const platform::json::Value& v);
// The address list held by member `name` of `object` ("missing field `name`" when it is absent).
platform::json::Read<std::vector<EmailAddress>> read_address_list_member(const platform::json::Value& object,
                                                                         std::string_view name);

// Standard base64 (RFC 4648 alphabet, padding required, no white space, zero pad bits).
// The failure text says what is wrong, for diagnostics.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text);

// The attachment's bytes; "Couldn't read the attachment <name>" when `data` is not strict base64.
Result<std::string> read_attachment(const OutgoingAttachment& attachment);

// The sender rule: none for no address or the account's own address; the matching alias (address
// as stored, its name or else the account's display name); otherwise
// "<address> isn't one of this account's addresses".
Result<std::optional<EmailAddress>> check_from_address(const AccountConfig& account,
                                                       const std::optional<std::string>& from_address);
// The sender rule applied to a message about to be sent or saved: its `from` becomes what
// check_from_address answers, or the message is refused with its sentence.
Result<void> settle_sender(const AccountConfig& account, OutgoingMessage& message);

}  // namespace core
