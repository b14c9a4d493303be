// GMime behind a small value interface. GMime objects never leave this file except through
// Message::gmime(), and every GLib allocation is released here.
#include <gmime/gmime.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/mime/mime.hpp"
#include "platform/mime/text.hpp"

namespace platform::mime {
namespace {

void ensure_init() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

std::string to_string(const char* s) { return s == nullptr ? std::string() : std::string(s); }

// GMime works on C strings: a NUL would silently cut a value short, so it becomes a space.
std::string c_text(std::string_view raw) {
  std::string text = unfold(raw);
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

Mailbox to_mailbox(InternetAddress* address) {
  Mailbox box;
  box.name = utf8_lossy(to_string(internet_address_get_name(address)));
  if (INTERNET_ADDRESS_IS_MAILBOX(address))
    box.address = to_string(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address)));
  return box;
}

}  // namespace

Message::Message(GMimeMessage* message) : message_(message) {
  auto collect = [this](GMimeObject* object) {
    GMimeHeaderList* list = object == nullptr ? nullptr : g_mime_object_get_header_list(object);
    int count = list == nullptr ? 0 : g_mime_header_list_get_count(list);
    for (int i = 0; i < count; ++i) {
      GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
      if (header == nullptr) continue;
      headers_.push_back(HeaderField{to_string(g_mime_header_get_name(header)),
                                     to_string(g_mime_header_get_raw_value(header)),
                                     g_mime_header_get_offset(header)});
    }
  };
  // GMime files the top-level Content-* fields under the message's MIME part; the top-level
  // block is both lists put back in source order.
  collect(GMIME_OBJECT(message));
  std::size_t own = headers_.size();
  collect(g_mime_message_get_mime_part(message));
  if (headers_.size() > own) {
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    order.reserve(headers_.size());
    for (std::size_t i = 0; i < headers_.size(); ++i) order.emplace_back(headers_[i].offset, i);
    std::sort(order.begin(), order.end());
    std::vector<HeaderField> sorted;
    sorted.reserve(headers_.size());
    for (const auto& entry : order) sorted.push_back(std::move(headers_[entry.second]));
    headers_ = std::move(sorted);
  }
}

Message::Message(Message&& other) noexcept
    : message_(std::exchange(other.message_, nullptr)), headers_(std::move(other.headers_)) {}

Message& Message::operator=(Message&& other) noexcept {
  if (this != &other) {
    if (message_ != nullptr) g_object_unref(message_);
    message_ = std::exchange(other.message_, nullptr);
    headers_ = std::move(other.headers_);
  }
  return *this;
}

Message::~Message() {
  if (message_ != nullptr) g_object_unref(message_);
}

std::optional<Message> Message::parse(std::string_view bytes) {
  ensure_init();
  if (bytes.empty()) return std::nullopt;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr) return std::nullopt;
  return Message(message);
}

const HeaderField* Message::last(std::string_view name) const {
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it)
    if (iequals_ascii(it->name, name)) return &*it;
  return nullptr;
}

std::vector<AddressEntry> parse_address_list(std::string_view raw) {
  ensure_init();
  std::vector<AddressEntry> entries;
  std::string text = c_text(raw);
  InternetAddressList* list = internet_address_list_parse(nullptr, text.c_str());
  if (list == nullptr) return entries;
  int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    AddressEntry entry;
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      entry.is_group = true;
      entry.group_name = utf8_lossy(to_string(internet_address_get_name(address)));
      InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address));
      int n = members == nullptr ? 0 : internet_address_list_length(members);
      for (int k = 0; k < n; ++k) {
        InternetAddress* member = internet_address_list_get_address(members, k);
        // Groups inside groups are not valid mail syntax; their members are kept in order.
        if (INTERNET_ADDRESS_IS_MAILBOX(member)) entry.members.push_back(to_mailbox(member));
      }
    } else {
      entry.mailbox = to_mailbox(address);
    }
    entries.push_back(std::move(entry));
  }
  g_object_unref(list);
  return entries;
}

std::optional<DateTime> parse_date(std::string_view raw) {
  ensure_init();
  std::string text = c_text(raw);
  GDateTime* date = g_mime_utils_header_decode_date(text.c_str());
  if (date == nullptr) return std::nullopt;
  DateTime out;
  g_date_time_get_ymd(date, &out.year, &out.month, &out.day);
  out.hour = g_date_time_get_hour(date);
  out.minute = g_date_time_get_minute(date);
  out.second = g_date_time_get_second(date);
  out.offset_minutes = static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE);
  g_date_time_unref(date);
  return out;
}

std::vector<std::string> parse_message_ids(std::string_view raw) {
  ensure_init();
  std::vector<std::string> ids;
  std::string text = c_text(raw);
  GMimeReferences* refs = g_mime_references_parse(nullptr, text.c_str());
  if (refs == nullptr) return ids;
  int count = g_mime_references_length(refs);
  for (int i = 0; i < count; ++i) ids.push_back(utf8_lossy(to_string(g_mime_references_get_message_id(refs, i))));
  g_mime_references_free(refs);
  return ids;
}

std::string decode_message_id(std::string_view raw) {
  ensure_init();
  std::string text = c_text(raw);
  char* id = g_mime_utils_decode_message_id(text.c_str());
  if (id == nullptr) return utf8_lossy(trim_ascii(text));
  std::string out = utf8_lossy(id);
  g_free(id);
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  for (char& c : valid)
    if (c == '\0') c = ' ';
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered == nullptr ? valid : std::string(lowered);
  g_free(lowered);
  return out;
}

}  // namespace platform::mime
