#pragma once
// Parsed messages and what a message list needs of their top-level headers: the header readers
// every summary builder shares, the automated-mail classifier and the header-derived part of a
// MessageSummary. Where a header occurs more than once the last one counts, except
// Authentication-Results, which is read in full, top to bottom.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "platform/mime/mime.hpp"

namespace preview {

using ParsedMessage = platform::mime::Message;

// The one way the core hands a message source, or a header block alone, to the MIME parser.
std::optional<ParsedMessage> parse_message(std::string_view bytes);

// The raw value of the last header of that name (ASCII case-insensitive), untrimmed and
// undecoded; none when absent or not valid UTF-8.
std::optional<std::string> header_text(const ParsedMessage& message, std::string_view name);
// header_text gives a value that is not empty after trimming.
bool has_header(const ParsedMessage& message, std::string_view name);

// Groups flattened in order, entries without an address skipped, empty names as none.
std::vector<cache::EmailAddress> address_list(const std::vector<platform::mime::AddressEntry>& entries);
std::vector<cache::EmailAddress> address_list(const std::optional<std::string>& raw_value);
std::optional<cache::EmailAddress> address_from_entry(const platform::mime::Mailbox& mailbox);
// The addresses of the last header of that name, read from its raw value whatever its bytes:
// 8-bit display names are decoded by the MIME parser's charset fallback, so an unlabelled Latin-1
// name never costs the address. Every address header a reply or forward uses is read this way.
std::vector<cache::EmailAddress> header_addresses(const ParsedMessage& message, std::string_view name);

// Every Authentication-Results value of the top-level block, top to bottom, as UTF-8.
std::vector<std::string> authentication_results(const ParsedMessage& message);

struct Classification {
  cache::MailKind kind;
  std::string reason;
  bool operator==(const Classification&) const = default;
};

using HeaderLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Newsletter, notification or personal mail (none), with the sentence the interface shows.
// lookup maps a header name to its raw value; subject and sender_address may be empty.
std::optional<Classification> classify(const HeaderLookup& lookup, std::string_view subject,
                                       std::string_view sender_address);

// The header-derived members of a summary; attachment_names is left for the caller.
cache::MessageSummary summary_from_message(const ParsedMessage& message, std::string id, std::string folder_id,
                                           bool unread, std::optional<cache::FlagColor> color,
                                           std::optional<std::string> fallback_date, std::string preview,
                                           bool has_attachments);

// RFC 2047 encoded words decoded; a text without "=?" is returned unchanged.
std::string decode_subject(std::string_view text);

}  // namespace preview
