/*
 * Reads Graph collection pages and turns each raw message into a MessageSummary. Page::deserialize
 * checks the outer record and leaves the elements as raw JSON; to_summary then picks each message
 * apart. The two layers treat bad input differently: a malformed page fails the call, a malformed
 * message member just takes its default, so one odd message cannot lose the listing. The address
 * and colour helpers are shared with code that reads messages in other ways. list_messages ties
 * them together: build the URL, GET, convert.
 */
#include "graph/listing.hpp"

#include <array>

#include "logos/trust.hpp"
#include "platform/encoding/text.hpp"
#include "preview/message.hpp"

namespace graph {

namespace json = platform::json;
using cache::EmailAddress;
using cache::MessageSummary;
using core::AppError;
using core::fail;

namespace {

using platform::json::member;
using platform::json::text_member;

// The position is the colour index, 0 for red to 6 for gray, in both directions of the conversion.
// Reordering the names would change the colour that existing categories stand for.
constexpr std::array<std::string_view, 7> kCategories{"Red category",   "Orange category", "Yellow category",
                                                      "Green category", "Blue category",   "Purple category",
                                                      "Gray category"};

using platform::encoding::iequals_ascii;

// A missing or non-boolean member matches neither true nor false, so callers pick the default by
// the value they ask for.
bool is_bool(const json::Value* m, bool value) { return m && m->is_boolean() && m->get<bool>() == value; }

// The length of the Unicode white-space character at `s`, or 0 (invalid UTF-8 is no white space).
std::size_t white_space_at(std::string_view s) {
  auto [code_point, length] = platform::encoding::utf8_char_at(s, 0);
  return length > 0 && platform::encoding::is_unicode_space(code_point) ? length : 0;
}

// Words split at Unicode white space, joined with single spaces.
std::string collapse_white_space(std::string_view s) {
  // A gap is remembered rather than written, and becomes one space once another character follows.
  // So leading and trailing white space vanish: "  a \n b " becomes "a b".
  std::string out;
  out.reserve(s.size());
  bool gap = false;
  while (!s.empty()) {
    if (auto n = white_space_at(s)) {
      gap = true;
      s.remove_prefix(n);
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    // Copies one byte, not one character. The remaining bytes of a multi-byte character come
    // through here in the following rounds, as they are not white space on their own.
    out += s.front();
    s.remove_prefix(1);
  }
  return out;
}

}  // namespace

// `value` must be present and an array. The next link and the count may be absent, but one of the
// wrong type fails the page.
json::Read<Page> Page::deserialize(const json::Value& v) {
  static constexpr std::array<std::string_view, 3> members{"value", "@odata.nextLink", "@odata.count"};
  if (!v.is_object() && !v.is_array()) return std::unexpected(json::invalid_type(v, "struct Page"));
  auto slots = json::read_record(v, "struct Page", members);
  if (!slots) return std::unexpected(slots.error());
  const auto& s = *slots;
  Page page;
  if (!s[0]) return std::unexpected(json::missing_field("value"));
  if (!s[0]->is_array()) return std::unexpected(json::invalid_type(*s[0], "a sequence"));
  // The elements are copied, so the page does not depend on the answer it was read from.
  page.value.assign(s[0]->begin(), s[0]->end());
  auto next = json::optional_field(s[1], json::read_string);
  if (!next) return std::unexpected(next.error());
  page.next_link = std::move(*next);
  auto count = json::optional_field(s[2], json::read_u32);
  if (!count) return std::unexpected(count.error());
  page.count = *count;
  return page;
}

// A limit of 50 at offset 100 asks for $top=50 and $skip=100. $count=true makes Graph send the
// total that message_page reads, and the expanded attachments carry just the two members
// to_summary looks at.
std::string messages_url(const Link& link, std::string_view folder_id, std::uint32_t offset, std::uint32_t limit) {
  return url(link, "/me/mailFolders/" + encode_segment(folder_id) + "/messages?$select=" + std::string(SUMMARY_FIELDS) +
                       "&$expand=attachments($select=name,isInline)&$orderby=receivedDateTime desc&$top=" +
                       std::to_string(limit) + "&$skip=" + std::to_string(offset) + "&$count=true");
}

// Without a count in the answer, the total is what is known so far: 20 messages at offset 100 give
// 120.
core::Result<cache::MessagePage> message_page(const json::Value& answer, std::string_view folder_id,
                                              std::uint32_t offset) {
  auto page = Page::deserialize(answer);
  if (!page) return fail(AppError::json(page.error()));
  cache::MessagePage out;
  out.messages.reserve(page->value.size());
  for (const auto& m : page->value) out.messages.push_back(to_summary(m, folder_id));
  // 32-bit arithmetic, as the count itself.
  out.total = page->count.value_or(offset + static_cast<std::uint32_t>(out.messages.size()));
  out.has_more = page->next_link.has_value();
  return out;
}

Task<core::Result<cache::MessagePage>> list_messages(const Link& link, std::string folder_id, std::uint32_t offset,
                                                     std::uint32_t limit) {
  auto answer = co_await get_json(link, messages_url(link, folder_id, offset, limit));
  if (!answer) co_return fail(answer.error());
  co_return message_page(*answer, folder_id, offset);
}

std::optional<EmailAddress> parse_mail_address(const json::Value& v) {
  auto inner = member(v, "emailAddress");
  if (!inner) return std::nullopt;
  auto address = text_member(*inner, "address");
  if (!address) return std::nullopt;
  EmailAddress out;
  out.email = std::move(*address);
  // An empty display name is left unset, as if none had been sent.
  if (auto name = text_member(*inner, "name"); name && !name->empty()) out.name = std::move(*name);
  return out;
}

std::vector<EmailAddress> parse_recipients(const json::Value& v) {
  std::vector<EmailAddress> out;
  if (!v.is_array()) return out;
  for (const auto& e : v)
    if (auto a = parse_mail_address(e)) out.push_back(std::move(*a));
  return out;
}

// The whole name must match: "BLUE category" gives 4, "Blue" gives none.
std::optional<std::uint8_t> color_category_index(std::string_view name) {
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (iequals_ascii(name, kCategories[i])) return static_cast<std::uint8_t>(i);
  return std::nullopt;
}

std::string_view color_category_name(std::uint8_t index) {
  return kCategories[std::min<std::size_t>(index, kCategories.size() - 1)];
}

MessageSummary to_summary(const json::Value& m, std::string_view folder_id) {
  // Stands for an absent member so that `get` can return a reference; it is static so that the
  // reference stays valid. The readers below treat null like any other mistyped value and find
  // nothing in it.
  static const json::Value kNull;
  auto get = [&](std::string_view name) -> const json::Value& {
    auto p = member(m, name);
    return p ? *p : kNull;
  };
  MessageSummary s;
  s.id = text_member(m, "id").value_or("");
  // The message's own parent folder wins over the folder that was asked for.
  s.folder_id = text_member(m, "parentFolderId").value_or(std::string(folder_id));
  s.from = parse_mail_address(get("from"));
  s.to = parse_recipients(get("toRecipients"));
  s.subject = text_member(m, "subject").value_or("");
  s.preview = collapse_white_space(text_member(m, "bodyPreview").value_or(""));
  s.date = text_member(m, "receivedDateTime");
  // Unread needs an explicit false; a message without isRead counts as read.
  s.unread = is_bool(member(m, "isRead"), false);
  // Comparing optionals makes a missing flag or status unequal to "flagged", just like any other
  // status text.
  s.flagged = text_member(get("flag"), "flagStatus") == std::optional<std::string>("flagged");
  if (s.flagged) {
    // A flagged message without a colour category shows as red. Otherwise the first category that
    // maps to a colour decides: with "Work", "Blue category" and "Red category", the first has no
    // index and is skipped, and index 4 is taken from the second.
    cache::FlagColor color = cache::FlagColor::Red;
    const auto& cats = get("categories");
    if (cats.is_array()) {
      for (const auto& c : cats) {
        if (!c.is_string()) continue;
        auto i = color_category_index(c.get_ref<const std::string&>());
        if (auto named = i ? cache::FlagColor::from_index(*i) : std::nullopt) {
          color = *named;
          break;
        }
      }
    }
    s.flag_color = color;
  }
  s.has_attachments = is_bool(member(m, "hasAttachments"), true);
  if (const auto& atts = get("attachments"); atts.is_array()) {
    for (const auto& a : atts) {
      auto name = text_member(a, "name");
      // An attachment without isInline counts as a regular one; one without a text name is left
      // out.
      if (name && !is_bool(member(a, "isInline"), true)) s.attachment_names.push_back(std::move(*name));
    }
  }
  s.thread_key = text_member(m, "conversationId");

  const auto& headers = get("internetMessageHeaders");
  std::optional<std::string> sender_address;
  if (auto inner = member(get("from"), "emailAddress")) sender_address = text_member(*inner, "address");

  // The first header of a name counts here (a parsed message reads the last one).
  preview::HeaderLookup lookup = [&headers](std::string_view name) -> std::optional<std::string> {
    if (!headers.is_array()) return std::nullopt;
    for (const auto& h : headers) {
      auto n = text_member(h, "name");
      // A header without a text value is reported as an empty string, so it still counts as
      // present, unlike the nullopt for a header that is not there.
      if (n && iequals_ascii(*n, name)) return text_member(h, "value").value_or("");
    }
    return std::nullopt;
  };
  // A sender without an address is passed as empty text, so the headers and the subject can still
  // decide the kind.
  if (auto c = preview::classify(lookup, s.subject, sender_address.value_or(""))) {
    s.mail_kind = c->kind;
    s.mail_kind_reason = std::move(c->reason);
  }

  // Unlike the look-up above, this collects every Authentication-Results header, in message order,
  // because a message can carry several. Without a sender address or a header array the logo
  // domain stays unset.
  if (sender_address && headers.is_array()) {
    std::vector<std::string> results;
    for (const auto& h : headers) {
      auto n = text_member(h, "name");
      if (!n || !iequals_ascii(*n, "Authentication-Results")) continue;
      if (auto value = text_member(h, "value")) results.push_back(std::move(*value));
    }
    s.logo_domain = logos::trusted_logo_domain(*sender_address, results, true);
  }
  return s;
}

}  // namespace graph
