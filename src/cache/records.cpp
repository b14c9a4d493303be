/*
 * Turns the mail records into JSON and back. A writer opens an object on the json::Writer, adds
 * its members in a fixed order and closes it, calling the writers of nested records in between. A
 * reader has json::read_record sort a value's members into slots by a table of names, then fills
 * the fields from those slots by number, so table and numbers must agree. Reading a page goes down
 * through its message summaries to their addresses, colours and kinds. No state is kept between
 * calls; attachments, inline parts and opened messages have writers here but no readers.
 */
#include "cache/records.hpp"

namespace cache {

using json::Read;
using json::Value;

namespace {

// Compares exactly, case included, and turns the position of the match into the Kind. `texts` and
// `Kind` must therefore list their values in the same order: "drafts" is found at 2, which is
// FolderRole::Drafts, while "Drafts" gives none.
template <typename E>
std::optional<E> enum_from_text(std::string_view text) {
  for (std::size_t i = 0; i < E::texts.size(); ++i)
    if (E::texts[i] == text) return E(static_cast<typename E::Kind>(i));
  return std::nullopt;
}

// The JSON counterpart of enum_from_text: the position comes from json::read_variant over the same
// `texts`, and a failure there is handed on as an error instead of becoming none.
template <typename E>
Read<E> enum_from_value(const Value& v, std::string_view name) {
  auto i = json::read_variant(v, E::texts, name);
  if (!i) return std::unexpected(std::move(i.error()));
  return E(static_cast<typename E::Kind>(*i));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Enumerations

std::optional<FolderRole> FolderRole::from_text(std::string_view text) { return enum_from_text<FolderRole>(text); }
Read<FolderRole> FolderRole::deserialize_variant(const Value& v) {
  return enum_from_value<FolderRole>(v, "FolderRole");
}

std::optional<FlagColor> FlagColor::from_index(std::uint8_t index) {
  // Keeps every colour made here within `texts`, which text() indexes without a check: 6 is gray,
  // 7 gives none. The index is unsigned, so no lower bound is needed.
  if (index >= texts.size()) return std::nullopt;
  return FlagColor(static_cast<Kind>(index));
}
std::optional<FlagColor> FlagColor::from_text(std::string_view text) { return enum_from_text<FlagColor>(text); }
Read<FlagColor> FlagColor::deserialize_variant(const Value& v) { return enum_from_value<FlagColor>(v, "FlagColor"); }

std::optional<MailKind> MailKind::from_text(std::string_view text) { return enum_from_text<MailKind>(text); }
Read<MailKind> MailKind::deserialize_variant(const Value& v) { return enum_from_value<MailKind>(v, "MailKind"); }

// ---------------------------------------------------------------------------------------------
// EmailAddress

std::optional<EmailAddress::Field> EmailAddress::field_from_name(std::string_view name) {
  if (name == "name") return Field::Name;
  if (name == "email") return Field::Email;
  return std::nullopt;
}

void EmailAddress::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("name", name);
  w.field("email", email);
  w.end_object();
}

Read<EmailAddress> EmailAddress::deserialize(const Value& v) {
  // A name's position here is its slot number below and its place in the array form. Moving a name
  // without moving the slot numbers would put values into the wrong fields, and array data already
  // written would be read differently.
  static constexpr std::array<std::string_view, 2> members{"name", "email"};
  auto slots = json::read_record(v, "struct EmailAddress", members);
  // Without slots there is nothing to fill, so the error is passed on before any field is touched.
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  EmailAddress a;
  // A missing name is accepted, but an address without an email is not a record.
  LP_TAKE(a.name, json::optional_field(s[0], json::read_string));
  LP_TAKE(a.email, json::required_field(s[1], "email", json::read_string));
  return a;
}

// ---------------------------------------------------------------------------------------------
// Folder

void Folder::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("id", id);
  w.field("name", name);
  w.key("role");
  // The key is already written, so a value has to follow in both cases; a folder without a role
  // gets null.
  if (role)
    w.string(role->text());
  else
    w.null();
  w.field("unread", unread);
  w.field("total", total);
  w.field("depth", depth);
  w.field("selectable", selectable);
  w.end_object();
}

Read<Folder> Folder::deserialize(const Value& v) {
  // Slots 0 to 6 in the order Folder::serialize writes them; only the role, slot 2, may be absent.
  static constexpr std::array<std::string_view, 7> members{"id",    "name",  "role",      "unread",
                                                           "total", "depth", "selectable"};
  auto slots = json::read_record(v, "struct Folder", members);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  Folder f;
  LP_TAKE(f.id, json::required_field(s[0], "id", json::read_string));
  LP_TAKE(f.name, json::required_field(s[1], "name", json::read_string));
  LP_TAKE(f.role, json::optional_field(s[2], FolderRole::deserialize_variant));
  LP_TAKE(f.unread, json::required_field(s[3], "unread", json::read_u32));
  LP_TAKE(f.total, json::required_field(s[4], "total", json::read_u32));
  LP_TAKE(f.depth, json::required_field(s[5], "depth", json::read_u32));
  LP_TAKE(f.selectable, json::required_field(s[6], "selectable", json::read_bool));
  return f;
}

Read<std::vector<Folder>> Folder::deserialize_list(const Value& v) { return json::read_list(v, Folder::deserialize); }

// ---------------------------------------------------------------------------------------------
// MessageSummary

void MessageSummary::write_from_field(json::Writer& w, const std::optional<EmailAddress>& from) {
  w.key("from");
  if (from)
    from->serialize(w);
  else
    w.null();
}

// Goes by the optional colour alone and does not look at `flagged`; keeping the two in step is
// left to whoever fills the record.
void MessageSummary::write_flag_color_field(json::Writer& w, const std::optional<FlagColor>& color) {
  w.key("flagColor");
  if (color)
    w.string(color->text());
  else
    w.null();
}

void MessageSummary::write_mail_kind_field(json::Writer& w, const std::optional<MailKind>& kind) {
  w.key("mailKind");
  if (kind)
    w.string(kind->text());
  else
    w.null();
}

// Opens and closes no object, so the caller must have one open. The order must stay that of
// `members`, from id at 0 to logoDomain at 15, because deserialize picks its slots by those
// positions.
void MessageSummary::write_fields(json::Writer& w) const {
  w.field("id", id);
  w.field("folderId", folder_id);
  write_from_field(w, from);
  // Written even when there are no recipients, as [], since the reader requires this member.
  w.key("to");
  w.begin_array();
  for (const auto& a : to) a.serialize(w);
  w.end_array();
  w.field("subject", subject);
  w.field("preview", preview);
  w.field("date", date);
  w.field("unread", unread);
  w.field("flagged", flagged);
  write_flag_color_field(w, flag_color);
  w.field("hasAttachments", has_attachments);
  w.field("attachmentNames", attachment_names);
  write_mail_kind_field(w, mail_kind);
  w.field("mailKindReason", mail_kind_reason);
  w.field("threadKey", thread_key);
  w.field("logoDomain", logo_domain);
}

void MessageSummary::serialize(json::Writer& w) const {
  w.begin_object();
  write_fields(w);
  w.end_object();
}

// Adds a single member to an object the caller has open; MessagePage::serialize uses it for
// "messages".
void MessageSummary::write_list_field(json::Writer& w, std::string_view key,
                                      std::span<const MessageSummary> summaries) {
  w.key(key);
  w.begin_array();
  for (const auto& m : summaries) m.serialize(w);
  w.end_array();
}

Read<MessageSummary> MessageSummary::deserialize(const Value& v) {
  // In array form everything through hasAttachments must be there; the rest take their defaults.
  auto slots = json::read_record(v, "struct MessageSummary", members, 11);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  MessageSummary m;
  LP_TAKE(m.id, json::required_field(s[0], "id", json::read_string));
  LP_TAKE(m.folder_id, json::required_field(s[1], "folderId", json::read_string));
  LP_TAKE(m.from, json::optional_field(s[2], EmailAddress::deserialize));
  // The lambda fixes the element reader, because json::read_list needs it as a second argument
  // while a field reader is given just the value.
  LP_TAKE(m.to, json::required_field(s[3], "to",
                                     [](const Value& x) { return json::read_list(x, EmailAddress::deserialize); }));
  LP_TAKE(m.subject, json::required_field(s[4], "subject", json::read_string));
  LP_TAKE(m.preview, json::required_field(s[5], "preview", json::read_string));
  LP_TAKE(m.date, json::optional_field(s[6], json::read_string));
  LP_TAKE(m.unread, json::required_field(s[7], "unread", json::read_bool));
  LP_TAKE(m.flagged, json::required_field(s[8], "flagged", json::read_bool));
  LP_TAKE(m.flag_color, json::optional_field(s[9], FlagColor::deserialize_variant));
  LP_TAKE(m.has_attachments, json::required_field(s[10], "hasAttachments", json::read_bool));
  // The first slot an array may leave out: eleven elements fill slots 0 to 10, so 11 to 15 stay
  // empty. Missing names become an empty list, and the four members after this one become none.
  LP_TAKE(m.attachment_names, json::defaulted_field(s[11], json::read_string_array, std::vector<std::string>{}));
  LP_TAKE(m.mail_kind, json::optional_field(s[12], MailKind::deserialize_variant));
  LP_TAKE(m.mail_kind_reason, json::optional_field(s[13], json::read_string));
  LP_TAKE(m.thread_key, json::optional_field(s[14], json::read_string));
  LP_TAKE(m.logo_domain, json::optional_field(s[15], json::read_string));
  return m;
}

Read<std::vector<MessageSummary>> MessageSummary::deserialize_list(const Value& v) {
  return json::read_list(v, MessageSummary::deserialize);
}

// ---------------------------------------------------------------------------------------------
// AttachmentInfo, MessageDetail

void AttachmentInfo::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("id", id);
  w.field("name", name);
  // Goes out before mimeType although the struct declares it after; the order of these calls sets
  // the JSON order, not the declaration.
  w.field("size", size);
  w.field("mimeType", mime_type);
  w.end_object();
}

void InlinePart::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("contentId", content_id);
  w.field("mimeType", mime_type);
  // Written as it stands: the contents must already be base64 text when the part is filled in.
  w.field("data", data);
  w.end_object();
}

namespace {

// The same shape as a summary's "to": an array of address objects, [] when the list is empty. The
// caller's object must be open.
void write_address_list_field(json::Writer& w, std::string_view key, const std::vector<EmailAddress>& list) {
  w.key(key);
  w.begin_array();
  for (const auto& a : list) a.serialize(w);
  w.end_array();
}

}  // namespace

void MessageDetail::write_attachments_field(json::Writer& w, std::span<const AttachmentInfo> attachments) {
  w.key("attachments");
  w.begin_array();
  for (const auto& a : attachments) a.serialize(w);
  w.end_array();
}

void MessageDetail::serialize(json::Writer& w) const {
  w.begin_object();
  // write_fields and not serialize, which would open a second object inside this one. The sixteen
  // summary members and the nine below end up side by side, 25 in one object.
  summary.write_fields(w);
  write_address_list_field(w, "cc", cc);
  write_address_list_field(w, "bcc", bcc);
  write_address_list_field(w, "replyTo", reply_to);
  w.field("html", html);
  w.field("text", text);
  write_attachments_field(w, attachments);
  w.field("messageIdHeader", message_id_header);
  w.field("references", references);
  w.key("inlineParts");
  w.begin_array();
  for (const auto& p : inline_parts) p.serialize(w);
  w.end_array();
  w.end_object();
}

// ---------------------------------------------------------------------------------------------
// SyncState, MessagePage, Entry

void SyncState::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("uidValidity", uid_validity);
  w.field("uidNext", uid_next);
  w.end_object();
}

Read<SyncState> SyncState::deserialize(const Value& v) {
  static constexpr std::array<std::string_view, 2> members{"uidValidity", "uidNext"};
  auto slots = json::read_record(v, "struct SyncState", members);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  SyncState st;
  // The two values are read independently, so one may be present without the other, and a stored 0
  // stays distinct from none.
  LP_TAKE(st.uid_validity, json::optional_field(s[0], json::read_u32));
  LP_TAKE(st.uid_next, json::optional_field(s[1], json::read_u32));
  return st;
}

// The cache leaves a file alone when a page's JSON equals the bytes it was loaded from, so the
// same page must always give the same text. A change of order or form here makes unchanged pages
// look changed.
void MessagePage::serialize(json::Writer& w) const {
  w.begin_object();
  MessageSummary::write_list_field(w, "messages", messages);
  w.field("total", total);
  w.field("hasMore", has_more);
  // The key is written inside the condition, unlike the null members elsewhere, so a page without
  // a marker has three members.
  if (sync) {
    w.key("sync");
    sync->serialize(w);
  }
  w.end_object();
}

Read<MessagePage> MessagePage::deserialize(const Value& v) {
  static constexpr std::array<std::string_view, 4> members{"messages", "total", "hasMore", "sync"};
  // Three elements are enough in array form, because `sync` in slot 3 is the member the writer may
  // leave out.
  auto slots = json::read_record(v, "struct MessagePage", members, 3);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  MessagePage p;
  LP_TAKE(p.messages, json::required_field(s[0], "messages", MessageSummary::deserialize_list));
  LP_TAKE(p.total, json::required_field(s[1], "total", json::read_u32));
  LP_TAKE(p.has_more, json::required_field(s[2], "hasMore", json::read_bool));
  LP_TAKE(p.sync, json::optional_field(s[3], SyncState::deserialize));
  return p;
}

void Entry::serialize(json::Writer& w) const {
  w.begin_object();
  w.field("name", name);
  w.field("email", email);
  w.field("last", last);
  w.end_object();
}

Read<Entry> Entry::deserialize(const Value& v) {
  static constexpr std::array<std::string_view, 3> members{"name", "email", "last"};
  auto slots = json::read_record(v, "struct Entry", members);
  if (!slots) return std::unexpected(std::move(slots.error()));
  const auto& s = *slots;
  Entry e;
  // Required like the other two members: an unknown name is stored as an empty string, not as null
  // or by omission.
  LP_TAKE(e.name, json::required_field(s[0], "name", json::read_string));
  LP_TAKE(e.email, json::required_field(s[1], "email", json::read_string));
  // Read as a signed 64-bit number to match the field, so seconds beyond the 32-bit limit of
  // 2147483647 still fit.
  LP_TAKE(e.last, json::required_field(s[2], "last", json::read_i64));
  return e;
}

}  // namespace cache
