/*
 * Builds a list row's summary from a message's top-level headers and decides whether the mail
 * looks automated. summary_from_message drives the work: it reads addresses, subject and date,
 * then gives classify a header lookup, the decoded subject and the first From address. classify
 * runs its tests in a fixed order and the first match supplies both kind and reason, so moving a
 * test changes results. The address, date and id parsers take raw header values whatever their
 * bytes, while header_text, which feeds the classifier, yields nothing for a value that is not
 * valid UTF-8.
 */
#include "preview/message.hpp"

#include <array>
#include <cstdio>

#include "logos/trust.hpp"
#include "platform/mime/text.hpp"

namespace preview {
namespace mime = platform::mime;
namespace {

// Matched as substrings of the lowercased subject, so entries must be lowercase. Array order
// decides which one the reason quotes: "Your order has shipped" reports "your order". Keep the
// array size equal to the number of entries: a surplus slot would be an empty view, which is found
// in every subject.
constexpr std::array<std::string_view, 32> kSubjectKeywords{"receipt",
                                                            "invoice",
                                                            "your order",
                                                            "order confirm",
                                                            "order #",
                                                            "has shipped",
                                                            "shipped",
                                                            "out for delivery",
                                                            "delivered",
                                                            "tracking",
                                                            "verification code",
                                                            "verify your",
                                                            "security code",
                                                            "one-time",
                                                            "passcode",
                                                            "password reset",
                                                            "reset your password",
                                                            "sign-in",
                                                            "sign in attempt",
                                                            "new login",
                                                            "security alert",
                                                            "payment",
                                                            "statement",
                                                            "bill is ready",
                                                            "booking confirmation",
                                                            "reservation",
                                                            "itinerary",
                                                            "your trip",
                                                            "confirm your",
                                                            "subscription renew",
                                                            "appointment",
                                                            "reminder:"};

constexpr std::array<std::string_view, 7> kMarketingHeaders{"X-Mailchimp-Campaign", "X-MC-User",     "X-Campaign",
                                                            "X-CampaignID",         "X-Campaign-Id", "X-Mailgun-Tag",
                                                            "X-Marketo-Campaign"};

// Compared for equality with a lowercased local part or its head, so entries must be lowercase and
// a longer name such as "orderstatus" does not match "orders".
constexpr std::array<std::string_view, 24> kMachineSenders{
    "noreply",      "no-reply",      "no_reply",         "donotreply",      "do-not-reply",
    "do_not_reply", "notification",  "notifications",    "notify",          "alerts",
    "alert",        "mailer-daemon", "postmaster",       "bounce",          "bounces",
    "automated",    "auto-confirm",  "receipts",         "orders",          "order-update",
    "shipping",     "billing",       "account-security", "security-noreply"};

// A header holding only white space counts as absent. The value is kept in a local because the
// trimmed view points into it.
bool lookup_present(const HeaderLookup& lookup, std::string_view name) {
  auto value = lookup(name);
  return value && !mime::trim_unicode(*value).empty();
}

bool is_machine_name(std::string_view local) {
  for (auto name : kMachineSenders)
    if (local == name) return true;
  return false;
}

// Negative input becomes "00" and larger numbers keep their last two digits, so the result is two
// digits for any int: 5 gives "05".
std::string two(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v < 0 ? 0 : v % 100);
  return buf;
}

// Writes the local time of the header with its offset appended; nothing is converted to UTC. Only
// a zero offset is written as "Z".
std::string format_date(const mime::DateTime& d) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
  std::string out = buf;
  if (d.offset_minutes == 0) return out + "Z";
  int offset = d.offset_minutes;
  // The sign is written first and the offset made positive before it is split. For -330 that gives
  // "-05:30"; dividing the negative number would pass -5 and -30 to two, which turns both into
  // "00".
  out.push_back(offset < 0 ? '-' : '+');
  if (offset < 0) offset = -offset;
  return out + two(offset / 60) + ":" + two(offset % 60);
}

// Whitespace first, then every angle bracket at either end.
std::optional<std::string> clean_id(std::string_view id) {
  std::string_view s = mime::trim_unicode(id);
  while (!s.empty() && (s.front() == '<' || s.front() == '>')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '<' || s.back() == '>')) s.remove_suffix(1);
  // "<>" ends here. An empty key would be shared by unrelated messages, so none is returned
  // instead.
  if (s.empty()) return std::nullopt;
  return mime::utf8_lossy(s);
}

// The first id in References names the start of the conversation, so replies that list "<one>
// <two>" get the key "one", the same key the opening message gets from its own Message-ID.
// In-Reply-To is used only when References is absent or holds no ids.
std::optional<std::string> thread_key(const ParsedMessage& message) {
  for (std::string_view name : {"References", "In-Reply-To"}) {
    if (const auto* field = message.last(name)) {
      auto ids = mime::parse_message_ids(field->raw_value);
      // The first id found settles the result, even when clean_id reduces it to none; the later
      // headers are then not tried.
      if (!ids.empty()) return clean_id(ids.front());
    }
  }
  if (const auto* field = message.last("Message-ID")) return clean_id(mime::decode_message_id(field->raw_value));
  return std::nullopt;
}

}  // namespace

std::optional<ParsedMessage> parse_message(std::string_view bytes) { return ParsedMessage::parse(bytes); }

std::optional<std::string> header_text(const ParsedMessage& message, std::string_view name) {
  const auto* field = message.last(name);
  // One bad byte hides the whole value, so classify treats such a header as absent.
  // header_addresses does not go through here and still reads it.
  if (field == nullptr || !mime::is_valid_utf8(field->raw_value)) return std::nullopt;
  return field->raw_value;
}

bool has_header(const ParsedMessage& message, std::string_view name) {
  auto value = header_text(message, name);
  return value && !mime::trim_unicode(*value).empty();
}

std::optional<cache::EmailAddress> address_from_entry(const mime::Mailbox& mailbox) {
  if (mailbox.address.empty()) return std::nullopt;
  cache::EmailAddress address;
  address.email = mime::utf8_lossy(mailbox.address);
  // An empty display name stays unset, so callers can tell "no name" by the optional alone.
  if (!mailbox.name.empty()) address.name = mailbox.name;
  return address;
}

std::vector<cache::EmailAddress> address_list(const std::vector<mime::AddressEntry>& entries) {
  std::vector<cache::EmailAddress> out;
  for (const auto& entry : entries) {
    // A group contributes its members but not its own name; an empty one, such as
    // "undisclosed-recipients:;", adds nothing.
    if (entry.is_group) {
      for (const auto& member : entry.members)
        if (auto a = address_from_entry(member)) out.push_back(std::move(*a));
    } else if (auto a = address_from_entry(entry.mailbox)) {
      out.push_back(std::move(*a));
    }
  }
  return out;
}

std::vector<cache::EmailAddress> address_list(const std::optional<std::string>& raw_value) {
  if (!raw_value) return {};
  return address_list(mime::parse_address_list(*raw_value));
}

std::vector<cache::EmailAddress> header_addresses(const ParsedMessage& message, std::string_view name) {
  const auto* field = message.last(name);
  if (field == nullptr) return {};
  return address_list(mime::parse_address_list(field->raw_value));
}

std::vector<std::string> authentication_results(const ParsedMessage& message) {
  std::vector<std::string> values;
  // Invalid bytes are replaced rather than the value being skipped, so the result keeps one entry
  // per header, in header order.
  for (const auto& field : message.headers())
    if (mime::iequals_ascii(field.name, "Authentication-Results")) values.push_back(mime::utf8_lossy(field.raw_value));
  return values;
}

std::optional<Classification> classify(const HeaderLookup& lookup, std::string_view subject,
                                       std::string_view sender_address) {
  using cache::MailKind;
  // Any value but "no" counts as automatic, a blank one included, because this test does not use
  // lookup_present. "no" does not settle the matter as personal; the remaining tests still run.
  if (auto value = lookup("Auto-Submitted")) {
    if (!mime::iequals_ascii(mime::trim_unicode(*value), "no"))
      return Classification{MailKind::Notification, "Sent automatically (Auto-Submitted)"};
  }

  // The subject test comes before the list headers, so a mailing with List-Unsubscribe and "Your
  // invoice" in its subject is a notification, not a newsletter.
  const std::string lowered = mime::unicode_lower(subject);
  for (std::string_view keyword : kSubjectKeywords) {
    // keyword is a copy of the view, so cutting the colon for display leaves the table intact:
    // "reminder:" must match with its colon but is quoted as "reminder".
    if (lowered.find(keyword) == std::string::npos) continue;
    while (keyword.ends_with(':')) keyword.remove_suffix(1);
    return Classification{MailKind::Notification, "A receipt, alert or account message (\u201C" + std::string(keyword) +
                                                      "\u201D in the subject)"};
  }

  // A discussion list (people write to it) is personal mail, unless it offers one-click unsubscribe.
  if (lookup_present(lookup, "List-Post") && !lookup_present(lookup, "List-Unsubscribe-Post")) return std::nullopt;

  // A list with List-Post gets this far only if it also has List-Unsubscribe-Post.
  if (lookup_present(lookup, "List-Unsubscribe") || lookup_present(lookup, "List-Id"))
    return Classification{MailKind::Newsletter, "Sent to a mailing list (has an unsubscribe link)"};

  if (auto value = lookup("Precedence")) {
    // The whole trimmed value must equal one of the three words, and all three share one reason
    // text.
    std::string p = mime::ascii_lower(mime::trim_unicode(*value));
    if (p == "bulk" || p == "list" || p == "junk")
      return Classification{MailKind::Newsletter, "Sent in bulk (Precedence: bulk)"};
  }

  for (std::string_view name : kMarketingHeaders)
    if (lookup_present(lookup, name)) return Classification{MailKind::Newsletter, "Sent by a mail-marketing service"};

  // The last "@" splits the address, since a quoted local part may contain one itself. Without any
  // "@" the whole string is taken as the local part.
  std::size_t at = sender_address.rfind('@');
  std::string local = mime::ascii_lower(at == std::string_view::npos ? sender_address : sender_address.substr(0, at));
  // Cuts tags and suffixes: "no-reply+42" gives "no-reply" and "orders.eu" gives "orders". With
  // neither character present, npos makes the head the whole local part. The view points into
  // local, which must stay unchanged while it is used.
  std::string_view head = std::string_view(local).substr(0, local.find_first_of("+."));
  if (!local.empty() && (is_machine_name(local) || is_machine_name(head)))
    return Classification{MailKind::Notification,
                          "From an address that only sends automatically (" + local + "@\u2026)"};
  return std::nullopt;
}

cache::MessageSummary summary_from_message(const ParsedMessage& message, std::string id, std::string folder_id,
                                           bool unread, std::optional<cache::FlagColor> color,
                                           std::optional<std::string> fallback_date, std::string preview,
                                           bool has_attachments) {
  cache::MessageSummary s;
  s.id = std::move(id);
  s.folder_id = std::move(folder_id);
  s.unread = unread;
  s.flagged = color.has_value();
  s.flag_color = color;
  s.preview = std::move(preview);
  s.has_attachments = has_attachments;

  // Only the first From address is kept. Without one, classify gets an empty sender and no logo
  // domain is looked up.
  if (auto from = header_addresses(message, "From"); !from.empty()) s.from = std::move(from.front());
  s.to = header_addresses(message, "To");
  // Decoded before classify runs, because an encoded word would hide the keywords from its
  // substring search.
  if (const auto* subject = message.last("Subject")) s.subject = mime::decode_header_text(subject->raw_value);

  std::optional<mime::DateTime> date;
  if (const auto* field = message.last("Date")) date = mime::parse_date(field->raw_value);
  // A missing or unreadable Date falls back to the caller's string, which is stored as given and
  // not reformatted.
  s.date = date ? std::optional<std::string>(format_date(*date)) : std::move(fallback_date);

  s.thread_key = thread_key(message);

  const std::string sender = s.from ? s.from->email : std::string();
  // Captures message by reference, so the lookup must not outlive this call.
  auto lookup = [&message](std::string_view name) { return header_text(message, name); };
  if (auto c = classify(lookup, s.subject, sender)) {
    s.mail_kind = c->kind;
    s.mail_kind_reason = std::move(c->reason);
  }
  if (s.from) s.logo_domain = logos::trusted_logo_domain(s.from->email, authentication_results(message), false);
  return s;
}

std::string decode_subject(std::string_view text) {
  if (text.find("=?") == std::string_view::npos) return std::string(text);
  return mime::decode_header_text(text);
}

}  // namespace preview
