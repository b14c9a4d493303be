#pragma once
// A message-list row from one IMAP FETCH response (UID, FLAGS, INTERNALDATE, BODYSTRUCTURE and
// the header block) plus the fetched beginning of its preview part. Attachment facts come from
// BODYSTRUCTURE alone; nothing is downloaded for them.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "platform/imap/response.hpp"
#include "preview/text.hpp"

namespace preview {

// None only when the response carries no UID.
std::optional<cache::MessageSummary> summary_from_fetch(const platform::imap::MessageData& fetch,
                                                        const std::map<std::uint32_t, PreviewPart>& parts,
                                                        const std::map<std::uint32_t, std::string>& bodies,
                                                        std::string_view folder_id);

// INTERNALDATE ("17-Jul-1996 02:44:25 -0700") as RFC 3339 in its own offset, "+00:00" for zero.
std::optional<std::string> internal_date_rfc3339(std::string_view internal_date);

bool has_attachments(const platform::imap::BodyPart& body);
std::vector<std::string> attachment_names(const platform::imap::BodyPart& body);
std::string part_file_name(const platform::imap::BodyPart& leaf);
bool is_attachment_disposition(const platform::imap::BodyPart& leaf);

// One MIME parameter by name: a plain parameter (RFC 2047 words decoded, raw 8-bit bytes read as
// windows-1252 unless they are UTF-8) wins; otherwise the RFC 2231 segments of that name joined
// in index order.
std::optional<std::string> part_param(const platform::imap::Params& params, std::string_view name);

struct ParamSegment {
  std::uint32_t index = 0;
  bool extended = false;
  std::string value;
  bool operator==(const ParamSegment&) const = default;
};
std::optional<ParamSegment> param_segment(std::string_view name, const std::pair<std::string, std::string>& parameter);

struct FlagState {
  bool unread = true;
  std::optional<cache::FlagColor> color;  // present exactly when \Flagged is set
  bool operator==(const FlagState&) const = default;
};

// \Seen decides the read state; \Flagged with the $MailFlagBit0..2 keywords the colour.
FlagState parse_flags(const platform::imap::MessageData& fetch);

}  // namespace preview
