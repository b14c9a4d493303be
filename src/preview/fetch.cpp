/*
 * Builds one message-list row from an IMAP FETCH response. Flags, date, preview and attachment
 * facts are gathered first, each by its own helper, and are then joined with the parsed header, or
 * with a placeholder subject when the header cannot be parsed. Attachment facts come from one walk
 * over the body structure, and their names from a parameter decoder that handles plain,
 * encoded-word and segmented forms. The functions keep no state between calls.
 */
#include "preview/fetch.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/encoding/text.hpp"
#include "platform/mime/text.hpp"
#include "preview/message.hpp"

namespace preview {
namespace mime = platform::mime;
using platform::imap::BodyPart;
using Kind = platform::imap::BodyPart::Kind;

namespace {

bool is_related(const BodyPart& node) {
  return node.kind == Kind::Multipart && mime::iequals_ascii(node.subtype, "related");
}

// Whether a node counts as an attachment by itself; parent_related applies the inline-picture rule.
bool counts(const BodyPart& node, bool parent_related) {
  // A PDF without a disposition counts under multipart/mixed but not directly under
  // multipart/related. An image without one counts in neither place, and text counts only when
  // marked as an attachment.
  switch (node.kind) {
    case Kind::Basic:
      if (is_attachment_disposition(node)) return true;
      if (parent_related) return false;
      return !mime::iequals_ascii(node.type, "image");
    case Kind::Text: return is_attachment_disposition(node);
    case Kind::Message: return true;
    case Kind::Multipart: return false;
  }
  return false;
}

// Tries the disposition's filename, then the type's name, then the subject; only the subject gets
// the ending, so "Hello" becomes "Hello.eml".
std::string message_part_name(const BodyPart& node) {
  if (node.disposition)
    if (auto name = part_param(node.disposition->params, "filename")) return *name;
  if (auto name = part_param(node.params, "name")) return *name;
  if (node.envelope)
    if (const auto& subject = node.envelope->subject; subject && !subject->empty())
      return decode_subject(mime::utf8_lossy(*subject)) + ".eml";
  return "message.eml";
}

// Depth first in part order over an explicit stack; visit(node, parent_related) sees every node
// except the insides of message/rfc822 parts. Returning true stops the walk.
template <typename Visit>
void walk(const BodyPart& root, Visit visit) {
  // Points into the caller's tree, which must stay unchanged during the walk.
  struct Frame {
    const BodyPart* node;
    bool parent_related;
    std::size_t next_child;
  };
  std::vector<Frame> stack{{&root, false, 0}};
  if (visit(root, false)) return;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const BodyPart& node = *frame.node;
    if (node.kind == Kind::Multipart && frame.next_child < node.children.size()) {
      // The child index moves on before the push below, since push_back may move the frames and
      // leave the frame reference dangling.
      const BodyPart& child = node.children[frame.next_child++];
      // Looks at the direct parent only: an image in a multipart/mixed that itself sits in a
      // multipart/related gets false.
      bool related = is_related(node);
      if (visit(child, related)) return;
      // Leaves are pushed as well; the next turn finds nothing to descend into and pops them.
      stack.push_back({&child, related, 0});
      continue;
    }
    stack.pop_back();
  }
}

}  // namespace

bool is_attachment_disposition(const BodyPart& leaf) {
  return leaf.disposition && mime::iequals_ascii(leaf.disposition->type, "attachment");
}

bool has_attachments(const BodyPart& body) {
  bool found = false;
  walk(body, [&](const BodyPart& node, bool parent_related) {
    // Ends up right without an "or", because the first true stops the walk and so is the last
    // value stored.
    found = counts(node, parent_related);
    return found;
  });
  return found;
}

std::vector<std::string> attachment_names(const BodyPart& body) {
  std::vector<std::string> names;
  // Uses the same test as has_attachments, so the list is empty exactly when that answers false.
  // Names follow part order and duplicates stay.
  walk(body, [&](const BodyPart& node, bool parent_related) {
    if (counts(node, parent_related))
      names.push_back(node.kind == Kind::Message ? message_part_name(node) : part_file_name(node));
    return false;
  });
  return names;
}

std::string part_file_name(const BodyPart& leaf) {
  std::optional<std::string> name;
  if (leaf.disposition) name = part_param(leaf.disposition->params, "filename");
  // Asked only when there is no filename at all; a blank filename does not fall back to name but
  // ends as "Attachment".
  if (!name) name = part_param(leaf.params, "name");
  // A name that comes out empty is no name, as in the reader.
  if (!name || mime::trim_unicode(*name).empty()) return "Attachment";
  return std::move(*name);
}

// For the name "filename": "filename*0*" gives index 0, extended; "filename*1" gives index 1, not
// extended; "filename*" gives index 0, extended; plain "filename" is no segment.
std::optional<ParamSegment> param_segment(std::string_view name, const std::pair<std::string, std::string>& parameter) {
  std::string param_name = mime::ascii_lower(parameter.first);
  std::string prefix = mime::ascii_lower(name) + "*";
  if (!param_name.starts_with(prefix)) return std::nullopt;
  std::string_view rest = std::string_view(param_name).substr(prefix.size());
  ParamSegment segment;
  // Has to be read before the stars are stripped, which would remove the mark.
  segment.extended = rest.empty() || rest.ends_with('*');
  while (rest.ends_with('*')) rest.remove_suffix(1);
  std::uint64_t index = 0;
  bool ok = !rest.empty();
  for (char c : rest) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    index = index * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 64-bit value cannot overflow however long the number is.
    if (index > 0xFFFFFFFFu) {
      ok = false;
      break;
    }
  }
  // An index that is missing, not a number or beyond 32 bits becomes 0; the segment is kept.
  segment.index = ok ? static_cast<std::uint32_t>(index) : 0;
  segment.value = parameter.second;
  return segment;
}

std::optional<std::string> part_param(const platform::imap::Params& params, std::string_view name) {
  // All parameters are searched for the plain name before segments are considered, so "filename"
  // wins even when it follows "filename*0". Of several plain ones the first is taken.
  for (const auto& [key, value] : params) {
    if (!mime::iequals_ascii(key, name)) continue;
    // Raw 8-bit bytes, as old mailers write their local charset unlabelled, are read as raw
    // header text is, so a name is never invalid UTF-8.
    if (value.find("=?") != std::string::npos) return decode_subject(value);
    return mime::raw_header_text(value);
  }

  std::vector<ParamSegment> segments;
  for (const auto& param : params)
    if (auto segment = param_segment(name, param)) segments.push_back(std::move(*segment));
  if (segments.empty()) return std::nullopt;
  // Segments with equal index keep their parameter order.
  std::vector<std::size_t> order(segments.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // std::sort is not stable, so the original position breaks ties. Gaps are not noticed: indexes 0
  // and 2 are joined as neighbours.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return segments[a].index != segments[b].index ? segments[a].index < segments[b].index : a < b;
  });
  std::vector<ParamSegment> sorted;
  sorted.reserve(segments.size());
  for (std::size_t i : order) sorted.push_back(std::move(segments[i]));
  segments = std::move(sorted);
  // charset'language'value in the first segment. A charset of the WHATWG table other than UTF-8
  // decodes the percent-encoded bytes of every extended segment; UTF-8, none or an unknown label
  // leaves them to be read as UTF-8.
  std::optional<std::string_view> encoding;
  // pending collects the raw bytes of neighbouring extended segments, so a character split between
  // them is decoded whole: "%C3" followed by "%A9" yields one "é" in UTF-8.
  std::string joined, pending;
  auto flush = [&] {
    joined += encoding ? mime::decode_encoding(pending, *encoding) : pending;
    pending.clear();
  };
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::string_view value = segments[i].value;
    if (i == 0 && segments[i].extended) {
      std::size_t first = value.find('\'');
      // In "iso-8859-1'en'%A3" the quotes are at 10 and 13, so the label is the first 10
      // characters and the value starts at 14. Without two quotes the whole value is data.
      std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
      if (second != std::string_view::npos) {
        encoding = mime::encoding_for_label(value.substr(0, first));
        if (encoding == "UTF-8") encoding.reset();
        value.remove_prefix(second + 1);
      }
    }
    if (segments[i].extended) {
      pending += platform::encoding::percent_decode(value, platform::encoding::PlusSign::ZeroDigit);
    } else {
      // Plain text must not overtake the extended bytes before it, so those are decoded and
      // appended first.
      flush();
      joined += value;
    }
  }
  flush();
  return mime::utf8_lossy(joined);
}

// Reads left to right with one cursor, pos, which the small helpers share and advance.
// "17-Jul-1996 02:44:25 -0700" becomes "1996-07-17T02:44:25-07:00"; a field that does not fit
// gives none.
std::optional<std::string> internal_date_rfc3339(std::string_view s) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  };
  // Skips blanks first, so a day padded as " 7" is read. The digit limit, at most 4 here, also
  // keeps v from overflowing.
  auto number = [&](std::size_t max_digits) -> std::optional<int> {
    skip_space();
    std::size_t start = pos;
    int v = 0;
    while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9') v = v * 10 + (s[pos++] - '0');
    if (pos == start) return std::nullopt;
    return v;
  };
  auto literal = [&](char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  };
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  auto day = number(2);
  if (!day || !literal('-')) return std::nullopt;
  int month = 0;
  for (int m = 0; m < 12; ++m)
    if (pos + 3 <= s.size() && mime::iequals_ascii(s.substr(pos, 3), kMonths[m])) month = m + 1;
  if (month == 0) return std::nullopt;
  pos += 3;
  if (!literal('-')) return std::nullopt;
  auto year = number(4);
  if (!year) return std::nullopt;
  skip_space();
  auto hour = number(2);
  if (!hour || !literal(':')) return std::nullopt;
  auto minute = number(2);
  if (!minute || !literal(':')) return std::nullopt;
  auto second = number(2);
  if (!second) return std::nullopt;
  skip_space();
  if (pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
  char sign = s[pos++];
  std::size_t start = pos;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
  // Exactly four digits are needed, as the next lines read them by position: "0700" gives 7 hours
  // and 0 minutes.
  if (pos - start != 4) return std::nullopt;
  int zone_hours = (s[start] - '0') * 10 + (s[start + 1] - '0');
  int zone_minutes = (s[start + 2] - '0') * 10 + (s[start + 3] - '0');
  // A second of 60 is let through for leap seconds.
  if (*day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60 || zone_minutes > 59) return std::nullopt;
  // Ample: the year has at most 4 digits and the other numbers 2, which makes 25 characters.
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", *year, month, *day, *hour, *minute,
                *second, sign, zone_hours, zone_minutes);
  return std::string(buf);
}

std::optional<cache::MessageSummary> summary_from_fetch(const platform::imap::MessageData& fetch,
                                                        const std::map<std::uint32_t, PreviewPart>& parts,
                                                        const std::map<std::uint32_t, std::string>& bodies,
                                                        std::string_view folder_id) {
  if (!fetch.uid) return std::nullopt;
  const std::uint32_t uid = *fetch.uid;
  FlagState flags = parse_flags(fetch);

  std::optional<std::string> fallback_date;
  if (fetch.internal_date) fallback_date = internal_date_rfc3339(*fetch.internal_date);

  std::string preview;
  auto part = parts.find(uid);
  auto body = bodies.find(uid);
  // Needs both the part's description and its fetched text for this UID; with either absent the
  // preview stays empty.
  if (part != parts.end() && body != bodies.end()) preview = preview_text(body->second, part->second);

  // Without a body structure the row shows no attachments and an empty name list.
  bool attachments = fetch.body_structure && has_attachments(*fetch.body_structure);
  std::vector<std::string> names;
  if (fetch.body_structure) names = attachment_names(*fetch.body_structure);

  std::string id = std::to_string(uid);
  const std::string* header = fetch.header();
  std::optional<ParsedMessage> parsed;
  if (header != nullptr) parsed = parse_message(*header);
  // The moves in this branch are harmless to the code after it, because the branch returns; the
  // fallback row below still finds id, date and preview filled.
  if (parsed) {
    cache::MessageSummary s =
        summary_from_message(*parsed, std::move(id), std::string(folder_id), flags.unread, flags.color,
                             std::move(fallback_date), std::move(preview), attachments);
    s.attachment_names = std::move(names);
    return s;
  }
  // A header that is absent or cannot be parsed still yields a row, so the message stays in the
  // list. Its date can then come only from INTERNALDATE.
  cache::MessageSummary s;
  s.id = std::move(id);
  s.folder_id = std::string(folder_id);
  s.subject = "(unreadable message)";
  s.preview = std::move(preview);
  s.date = std::move(fallback_date);
  s.unread = flags.unread;
  s.flagged = flags.color.has_value();
  s.flag_color = flags.color;
  s.has_attachments = attachments;
  s.attachment_names = std::move(names);
  return s;
}

FlagState parse_flags(const platform::imap::MessageData& fetch) {
  FlagState state;
  // A response without FLAGS leaves the defaults: unread and no colour.
  if (!fetch.flags) return state;
  const auto& flags = *fetch.flags;
  auto has = [&](std::string_view wanted) {
    return std::any_of(flags.begin(), flags.end(),
                       [&](const std::string& f) { return platform::mime::iequals_ascii(f, wanted); });
  };
  state.unread = !has("\\Seen");
  // Colour keywords left on a message that is not flagged are ignored.
  if (!has("\\Flagged")) return state;
  // The three keywords form a binary number: bits 0 and 2 together give 1 + 4 = 5.
  unsigned bits = 0;
  if (has("$MailFlagBit0")) bits |= 1;
  if (has("$MailFlagBit1")) bits |= 2;
  if (has("$MailFlagBit2")) bits |= 4;
  // Seven is folded to 0, so from_index is given 0 to 6 and a flagged message with all three
  // keywords is treated like one with none.
  if (bits == 7) bits = 0;
  state.color = cache::FlagColor::from_index(static_cast<std::uint8_t>(bits));
  return state;
}

}  // namespace preview
