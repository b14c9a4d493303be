/*
 * Turns the composer's JSON into an OutgoingMessage, decodes attachment data and decides which
 * sender a message may carry. The record readers share one pattern: a member table fixes the order
 * of the slots, and each slot is then read as required, optional or defaulted. Attachment data
 * stays base64 text in the message until read_attachment decodes it. The sender rule stands apart
 * from parsing: deserialize accepts any well-formed from, so settle_sender has to run before the
 * message is used.
 */
#include "core/outgoing.hpp"

#include <array>
#include <cstdint>

#include "platform/encoding/text.hpp"
#include "platform/mime/text.hpp"

namespace core {

namespace json = platform::json;
using json::Read;
using json::Value;

namespace {

// The order matters twice: an index here is both the slot number used in
// OutgoingMessage::deserialize and the value of OutgoingMessage::Field. "cc" at index 2 is s[2]
// and Field::Cc, so a member moved here must move in both other places.
constexpr std::array<std::string_view, 11> message_members{
    "from", "to", "cc", "bcc", "subject", "html", "text", "inReplyTo", "references", "replyToMessageId", "attachments"};
constexpr std::array<std::string_view, 3> attachment_members{"name", "mimeType", "data"};
constexpr std::array<std::string_view, 3> address_text_members{"to", "cc", "bcc"};

// An absent member becomes an empty string, so a caller can't tell a field left out from one left
// empty.
Read<AddressTexts> read_address_texts(const Value& v) {
  auto slots = json::read_record(v, "struct AddressTexts", address_text_members, 0);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  AddressTexts texts;
  LP_TAKE(texts.to, json::defaulted_field(s[0], json::read_string, std::string()));
  LP_TAKE(texts.cc, json::defaulted_field(s[1], json::read_string, std::string()));
  LP_TAKE(texts.bcc, json::defaulted_field(s[2], json::read_string, std::string()));
  return texts;
}

// The position of the name is cast straight to E, so E's enumerators must count from zero in the
// table's order: "data" is at index 2 and gives Field::Data. The match is exact, case included.
template <typename E, std::size_t N>
std::optional<E> field_by_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return static_cast<E>(i);
  return std::nullopt;
}

// True for an empty string too. Only ASCII white space counts, so a name made of a UTF-8 no-break
// space is not blank.
bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
  return true;
}

}  // namespace

std::optional<OutgoingAttachment::Field> OutgoingAttachment::field_from_name(std::string_view name) {
  return field_by_name<Field>(attachment_members, name);
}

Read<OutgoingAttachment> OutgoingAttachment::deserialize(const Value& v) {
  auto slots = json::read_record(v, "struct OutgoingAttachment", attachment_members);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  OutgoingAttachment a;
  LP_TAKE(a.name, json::required_field(s[0], "name", json::read_string));
  LP_TAKE(a.mime_type, json::required_field(s[1], "mimeType", json::read_string));
  LP_TAKE(a.data, json::required_field(s[2], "data", json::read_string));
  return a;
}

Read<std::vector<OutgoingAttachment>> OutgoingAttachment::deserialize_list(const Value& v) {
  return json::read_list(v, OutgoingAttachment::deserialize);
}

std::optional<OutgoingMessage::Field> OutgoingMessage::field_from_name(std::string_view name) {
  return field_by_name<Field>(message_members, name);
}

Read<OutgoingMessage> OutgoingMessage::deserialize(const Value& v) {
  auto slots = json::read_record(v, "struct OutgoingMessage", message_members, 7);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  using Strings = std::vector<std::string>;
  using Addresses = std::vector<EmailAddress>;
  OutgoingMessage m;
  // Members are read in declaration order, so the first missing required one is the one named.
  LP_TAKE(m.from, json::optional_field(s[0], deserialize_address));
  LP_TAKE(m.to, json::required_field(s[1], "to", deserialize_addresses));
  LP_TAKE(m.cc, json::defaulted_field(s[2], deserialize_addresses, Addresses{}));
  LP_TAKE(m.bcc, json::defaulted_field(s[3], deserialize_addresses, Addresses{}));
  LP_TAKE(m.subject, json::required_field(s[4], "subject", json::read_string));
  LP_TAKE(m.html, json::required_field(s[5], "html", json::read_string));
  LP_TAKE(m.text, json::required_field(s[6], "text", json::read_string));
  LP_TAKE(m.in_reply_to, json::optional_field(s[7], json::read_string));
  LP_TAKE(m.references, json::defaulted_field(s[8], json::read_string_array, Strings{}));
  LP_TAKE(m.reply_to_message_id, json::optional_field(s[9], json::read_string));
  // The data is taken as a plain string here, so bad base64 doesn't fail the parse; it shows up
  // when read_attachment is called.
  LP_TAKE(m.attachments,
          json::defaulted_field(s[10], OutgoingAttachment::deserialize_list, std::vector<OutgoingAttachment>{}));
  // Beside the record's own members, which the array form lists alone.
  if (v.is_object()) {
    if (auto it = v.find("addressTexts"); it != v.end()) {
      LP_TAKE(m.address_texts, json::optional_field(&*it, read_address_texts));
    }
  }
  return m;
}

Read<EmailAddress> deserialize_address(const Value& v) { return EmailAddress::deserialize(v); }

Read<std::vector<EmailAddress>> deserialize_addresses(const Value& v) {
  return json::read_list(v, deserialize_address);
}

Read<std::vector<EmailAddress>> read_address_list_member(const Value& object, std::string_view name) {
  // Checked first so that a value of the wrong type is reported as such, and "missing field" is
  // said only of an object that lacks the name.
  if (!object.is_object()) return std::unexpected(json::invalid_type(object, "a map"));
  auto it = object.find(std::string(name));
  if (it == object.end()) return std::unexpected(json::missing_field(name));
  return deserialize_addresses(*it);
}

// Works in groups of four symbols, each giving 24 bits and so three bytes, less one for each pad.
// Empty text succeeds with no bytes. Any failure drops what was decoded so far.
std::expected<std::string, std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("length is not a multiple of 4");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    if (last) {
      // Only the last group can have padding, and a '=' in its third place counts only when the
      // fourth is '=' too. Any other '=' goes through the symbol lookup like an ordinary
      // character.
      if (text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    }
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      char c = text[i + j];
      int value = 0;
      if (j >= 4 - static_cast<std::size_t>(pad)) {
        // Padding only at the very end of the text.
      } else {
        value = platform::mime::base64_value(c);
        if (value < 0) return std::unexpected("invalid symbol at offset " + std::to_string(i + j));
      }
      // A padded place adds six zero bits, so the group is always 24 bits wide and the byte shifts
      // below hold for every pad count.
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Two symbols carry 12 bits but only one byte, so the spare four must be zero: "TQ==" gives
    // 0x4D0000 and passes as "M", while "TR==" gives 0x4D1000 and is refused. Without this,
    // several texts would decode to the same bytes.
    if (pad == 2 && (group & 0xFFFF) != 0) return std::unexpected("invalid last symbol");
    // The same for three symbols, with two spare bits: "TWE=" gives 0x4D6100, the bytes "Ma",
    // while "TWF=" gives 0x4D6140 and is refused.
    if (pad == 1 && (group & 0xFF) != 0) return std::unexpected("invalid last symbol");
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

Result<std::string> read_attachment(const OutgoingAttachment& attachment) {
  auto bytes = decode_base64_strict(attachment.data);
  // The decoder's own reason is dropped; the user is told only which attachment failed.
  if (!bytes) return fail(AppError::message("Couldn't read the attachment " + attachment.name));
  return std::move(*bytes);
}

// The answer has two layers: an error refuses the address, while success holding nothing means the
// account's own address is to be used. Callers must not take the empty optional for a failure.
Result<std::optional<EmailAddress>> check_from_address(const AccountConfig& account,
                                                       const std::optional<std::string>& from_address) {
  if (!from_address) return std::optional<EmailAddress>{};
  // Tested before the aliases, so an alias that repeats the account's own address never takes
  // effect, nor does its name.
  if (platform::encoding::iequals_ascii(*from_address, account.email)) return std::optional<EmailAddress>{};
  for (const auto& alias : account.aliases) {
    // ASCII case is ignored, and the first match in list order wins if two aliases share an
    // address.
    if (!platform::encoding::iequals_ascii(*from_address, alias.email)) continue;
    EmailAddress sender;
    sender.email = alias.email;
    // A name of spaces alone counts as no name, so the recipient sees the account's display name
    // instead of an empty-looking sender.
    if (alias.name && !blank(*alias.name))
      sender.name = *alias.name;
    else
      sender.name = account.display_name;
    return std::optional<EmailAddress>(std::move(sender));
  }
  return fail(AppError::message(*from_address + " isn't one of this account's addresses"));
}

// Only the email of from is passed on, so a name sent with it is lost even when the address is
// accepted. On refusal the message is left unchanged. Settling a message again gives the same
// sender.
Result<void> settle_sender(const AccountConfig& account, OutgoingMessage& message) {
  std::optional<std::string> from;
  if (message.from) from = message.from->email;
  auto checked = check_from_address(account, from);
  if (!checked) return fail(std::move(checked.error()));
  message.from = std::move(*checked);
  return {};
}

}  // namespace core
