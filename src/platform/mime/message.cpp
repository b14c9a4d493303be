// GMime behind a small value interface. GMime objects never leave this file except through
// Message::gmime(), and every GLib allocation is released here.
#include <gmime/gmime.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <ranges>
#include <unordered_map>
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

// GMime decodes RFC 2047 words in the header values it reads (the Subject, Date and Message-ID of
// every message and nested message, the Content-* values and parameters of every part, display
// names). Its lenient reading, the default, looks from every "=?" that could open an encoded word
// up to the end of the value for the "?=" that closes it, so a value of many unclosed openings
// costs time in the square of its length: a 512 KB Subject of "=?utf-8?Q?a " repeated took
// seconds. Its strict reading takes encoded words only between white space and is linear, but
// loses the words that careless mailers write against other text or with spaces inside. So the
// lenient reading is kept wherever its work stays within a fixed multiple of the input, and input
// beyond that is read strictly.
//
// The work of the lenient reading, counted from above: for each "=?", the bytes scanned to the
// "?" that ends its charset and, when an encoding letter follows, on to the closing "?=". A scan
// never passes the end of the header field, the first line break not followed by white space (a
// header value never runs past one, and in a body no scan happens at all, so counting there only
// overstates). One pass: every search position only moves forward.
std::size_t lenient_rfc2047_work(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t field_end = 0, question = 0, close = 0;  // the next of each at or after a position
  auto field_end_from = [&](std::size_t from) {
    if (field_end < from) field_end = from;
    while (field_end < n && !(text[field_end] == '\n' &&
                              (field_end + 1 >= n || (text[field_end + 1] != ' ' && text[field_end + 1] != '\t'))))
      ++field_end;
    return field_end;
  };
  auto question_from = [&](std::size_t from) {
    if (question < from) question = from;
    while (question < n && text[question] != '?') ++question;
    return question;
  };
  auto close_from = [&](std::size_t from) {
    if (close < from) close = from;
    while (close + 1 < n && !(text[close] == '?' && text[close + 1] == '=')) ++close;
    return close + 1 < n ? close : n;
  };
  std::size_t work = 0;
  for (std::size_t i = text.find("=?"); i != std::string_view::npos; i = text.find("=?", i + 1)) {
    const std::size_t end = field_end_from(i);
    const std::size_t charset_end = question_from(i + 2);
    if (charset_end >= end) {
      work += end - i;
      continue;
    }
    const bool encoding = charset_end + 2 < end &&
                          std::string_view("BbQq").find(text[charset_end + 1]) != std::string_view::npos &&
                          text[charset_end + 2] == '?';
    if (!encoding) {
      work += charset_end - i;
      continue;
    }
    work += std::min(close_from(charset_end + 3), end) - i;
  }
  return work;
}

// GMime's parser gathers each header field in a buffer that grows a few KiB at a time, so a field
// of a megabyte is copied hundreds of times over (with a sanitizer's allocator, which moves the
// block on every growth, a 1 MB Subject took seconds to parse), and it reads the values it knows
// (a part's Content-* parameters, an attached message's Subject) in more than linear time. The
// top-level fields are read from their raw values here anyway, and GMime needs only the Content-*
// ones for the structure; so a field longer than this, in the top-level block or in the block of
// any part or attached message, reaches GMime cut short (a Content-* field to this many bytes, any
// other to its bare name). The raw values of the top-level ones are put back from the source
// afterwards.
constexpr std::size_t kMaxFieldForParser = 64u << 10;

// The source as GMime gets it when some field is over the bound, with the raw values of the
// top-level fields it got cut short: each by its name and its place among the fields of that name.
struct BoundedSource {
  std::string bytes;
  std::vector<std::pair<std::string, std::size_t>> cut;  // name, occurrence (0 = first)
  std::vector<std::string> raw_values;
};

struct Field {
  std::size_t start, end, colon;  // colon: npos when the first line has none
};

std::string_view field_name(std::string_view source, const Field& f) {
  if (f.colon == std::string_view::npos) return {};
  std::string_view name = source.substr(f.start, f.colon - f.start);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  return name;
}

// What the structure of a part depends on in its Content-Type value: the media type, and the
// boundary of a multipart.
struct MediaType {
  std::string type, subtype, boundary;
};

MediaType media_type(std::string_view value) {
  MediaType out;
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == '\r' || value[i] == '\n')) ++i;
  };
  auto token = [&](std::string_view stops) {
    std::size_t from = i;
    while (i < value.size() && stops.find(value[i]) == std::string_view::npos) ++i;
    return ascii_lower(trim_ascii(value.substr(from, i - from)));
  };
  skip_blanks();
  out.type = token("/;");
  if (i < value.size() && value[i] == '/') {
    ++i;
    out.subtype = token("; \t\r\n(");
  }
  while (i < value.size()) {
    while (i < value.size() && value[i] != ';') ++i;
    if (i >= value.size()) break;
    ++i;
    skip_blanks();
    std::string name = token("=;");
    if (i >= value.size() || value[i] != '=') continue;
    ++i;
    skip_blanks();
    std::string text;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        if (value[i] != '\r' && value[i] != '\n') text += value[i];
      }
    } else {
      std::size_t from = i;
      while (i < value.size() && value[i] != ';' && value[i] != ' ' && value[i] != '\t' && value[i] != '\r' &&
             value[i] != '\n')
        ++i;
      text = std::string(value.substr(from, i - from));
    }
    if (name == "boundary" && out.boundary.empty()) out.boundary = std::move(text);
  }
  return out;
}

// One pass over the source that finds the header block of the message, of every part and of every
// attached message the way GMime's parser meets them: a multipart's parts begin after its boundary
// lines ("--" and the boundary, or the closing one with "--" after it, then only blanks), which
// end whatever part, nested or not, is open inside it; a part of type message/rfc822 (or of no type
// inside a multipart/digest) holds a message whose header block follows its own. Each line is
// looked at once, and a line that may be a boundary is looked up, not compared with every
// boundary open.
class FieldBounds {
public:
  explicit FieldBounds(std::string_view source) : s_(source) {}

  std::optional<BoundedSource> run() {
    Next at{0, true, false};
    bool top = true;
    while (at.pos < s_.size()) {
      if (at.headers) {
        at = block(at.pos, top, at.digest_part);
        top = false;
        continue;
      }
      const std::size_t next = line_end(at.pos);
      if (auto hit = boundary(at.pos, next))
        at = Next{next, !hit->closing, !hit->closing && hit->digest};
      else
        at.pos = next;
    }
    if (cuts_.empty()) return std::nullopt;
    return bounded();
  }

private:
  struct Open {
    std::string boundary;
    bool digest;
  };
  struct Hit {
    bool closing;
    bool digest;
  };
  struct Cut {
    std::size_t start, end, keep;
  };

  std::size_t line_end(std::size_t pos) const {
    std::size_t eol = s_.find('\n', pos);
    return eol == std::string_view::npos ? s_.size() : eol + 1;
  }

  // When the line [pos, next) is a boundary line of an open multipart: closes what it ends.
  std::optional<Hit> boundary(std::size_t pos, std::size_t next) {
    if (open_.empty() || next - pos < 2 || s_[pos] != '-' || s_[pos + 1] != '-') return std::nullopt;
    std::string_view rest = s_.substr(pos + 2, next - pos - 2);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r' || rest.back() == '\n'))
      rest.remove_suffix(1);
    bool closing = false;
    auto at = depth_.find(std::string(rest));
    if (at == depth_.end() && rest.ends_with("--")) {
      at = depth_.find(std::string(rest.substr(0, rest.size() - 2)));
      closing = true;
    }
    if (at == depth_.end()) return std::nullopt;
    const std::size_t depth = at->second.back();
    const bool digest = open_[depth].digest;
    while (open_.size() > depth + (closing ? 0 : 1)) pop();
    return Hit{closing, digest};
  }

  void pop() {
    auto at = depth_.find(open_.back().boundary);
    at->second.pop_back();
    if (at->second.empty()) depth_.erase(at);
    open_.pop_back();
  }

  // Where the walk goes on: at pos, in a header block (of a part of a multipart/digest, whose
  // type is message/rfc822 unless it says otherwise) or in a body.
  struct Next {
    std::size_t pos;
    bool headers;
    bool digest_part;
  };

  // Reads the header block at pos, bounds its long fields, and opens what its type opens.
  Next block(std::size_t pos, bool top, bool digest_part) {
    std::vector<Field> fields;
    while (pos < s_.size()) {
      const std::size_t next = line_end(pos);
      std::string_view line = s_.substr(pos, next - pos);
      if (line == "\n" || line == "\r\n") {
        pos = next;
        break;
      }
      // A boundary line ends the block and its part.
      if (auto hit = boundary(pos, next)) {
        finish(fields, top);
        return Next{next, !hit->closing, !hit->closing && hit->digest};
      }
      if ((line[0] == ' ' || line[0] == '\t') && !fields.empty()) {
        fields.back().end = next;
      } else {
        std::size_t colon = line.find(':');
        fields.push_back(Field{pos, next, colon == std::string_view::npos ? colon : pos + colon});
      }
      pos = next;
    }
    finish(fields, top);

    const Field* type = nullptr;  // the last Content-Type counts
    for (const Field& f : fields)
      if (iequals_ascii(field_name(s_, f), "Content-Type")) type = &f;
    MediaType media;
    if (type != nullptr) {
      std::size_t end = std::min(type->end, type->colon + 1 + kMaxFieldForParser);
      media = media_type(s_.substr(type->colon + 1, end - type->colon - 1));
    } else if (digest_part) {
      media = {"message", "rfc822", ""};
    }
    if (media.type == "multipart" && !media.boundary.empty()) {
      depth_[media.boundary].push_back(open_.size());
      open_.push_back(Open{std::move(media.boundary), media.subtype == "digest"});
    } else if (media.type == "message" &&
               (media.subtype == "rfc822" || media.subtype == "news" || media.subtype == "global")) {
      return Next{pos, true, false};
    }
    return Next{pos, false, false};
  }

  void finish(const std::vector<Field>& fields, bool top) {
    for (const Field& f : fields) {
      if (f.end - f.start <= kMaxFieldForParser) continue;
      std::string_view name = field_name(s_, f);
      const bool content = ascii_lower(name).starts_with("content-");
      const std::size_t keep =
          f.colon != std::string_view::npos && !content ? f.colon + 1 - f.start : kMaxFieldForParser;
      cuts_.push_back(Cut{f.start, f.end, keep});
      if (top && f.colon != std::string_view::npos) top_fields_.push_back(f);
    }
    if (top) top_all_ = fields;
  }

  BoundedSource bounded() {
    BoundedSource out;
    std::size_t kept = 0;
    for (const Cut& c : cuts_) kept += c.keep + 2;
    out.bytes.reserve(s_.size() - std::min(s_.size(), kept) + kept);
    std::size_t from = 0;
    for (const Cut& c : cuts_) {
      out.bytes.append(s_.substr(from, c.start - from));
      out.bytes.append(s_.substr(c.start, c.keep));
      while (!out.bytes.empty() && (out.bytes.back() == '\r' || out.bytes.back() == '\n')) out.bytes.pop_back();
      out.bytes.append("\r\n");
      from = c.end;
    }
    out.bytes.append(s_.substr(from));

    // Each cut top-level field by its name and its place among the fields of that name.
    std::unordered_map<std::string, std::size_t> seen;
    std::size_t next_cut = 0;
    for (const Field& f : top_all_) {
      if (f.colon == std::string_view::npos) continue;
      std::string name(field_name(s_, f));
      const std::size_t occurrence = seen[ascii_lower(name)]++;
      if (next_cut < top_fields_.size() && top_fields_[next_cut].start == f.start) {
        ++next_cut;
        out.cut.emplace_back(std::move(name), occurrence);
        out.raw_values.emplace_back(s_.substr(f.colon + 1, f.end - f.colon - 1));
      }
    }
    return out;
  }

  std::string_view s_;
  std::vector<Open> open_;
  std::unordered_map<std::string, std::vector<std::size_t>> depth_;  // boundary: its places in open_
  std::vector<Cut> cuts_;
  std::vector<Field> top_all_, top_fields_;
};

std::optional<BoundedSource> bound_long_fields(std::string_view source) { return FieldBounds(source).run(); }

GMimeParserOptions* strict_options() {
  static GMimeParserOptions* options = [] {
    GMimeParserOptions* o = g_mime_parser_options_new();
    g_mime_parser_options_set_rfc2047_compliance_mode(o, GMIME_RFC_COMPLIANCE_STRICT);
    return o;
  }();
  return options;
}

// The options GMime reads `text` with: its defaults (null), or the strict RFC 2047 reading when
// the lenient one would cost more than a fixed multiple of the input.
GMimeParserOptions* options_for(std::string_view text) {
  constexpr std::size_t kPerByte = 16, kFloor = 1u << 16;
  return lenient_rfc2047_work(text) > kPerByte * text.size() + kFloor ? strict_options() : nullptr;
}

// GMime works on C strings: a NUL would silently cut a value short, so it becomes a space.
std::string c_text(std::string_view raw) {
  std::string text = unfold(raw);
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

bool has_ace_or_utf8(std::string_view domain) {
  for (std::size_t i = 0; i < domain.size(); ++i) {
    if (static_cast<unsigned char>(domain[i]) >= 0x80) return true;
    if (i + 4 <= domain.size() && (domain[i] | 0x20) == 'x' && (domain[i + 1] | 0x20) == 'n' && domain[i + 2] == '-' &&
        domain[i + 3] == '-')
      return true;
  }
  return false;
}

// GMime hands out addresses with their domains decoded from punycode ("xn--bcher-kva.example"
// becomes "bücher.example"). We show, compare and answer with to the address as the header
// writes it, so each decoded domain is traced back to the domain text it came from: the domains
// of the header that GMime would decode, in header order, queued by what they decode to.
class RawDomains {
public:
  explicit RawDomains(std::string_view text) {
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
      std::size_t end = at + 1;
      while (end < text.size() && !ends_domain(text[end])) ++end;
      std::string_view domain = text.substr(at + 1, end - at - 1);
      if (domain.empty() || !has_ace_or_utf8(domain)) continue;
      queues_[decoded(domain)].emplace_back(domain);
    }
  }

  // The address with its domain as written, when GMime changed it.
  std::string restore(std::string address) {
    auto at = address.rfind('@');
    if (at == std::string::npos) return address;
    auto it = queues_.find(address.substr(at + 1));
    if (it == queues_.end() || it->second.empty()) return address;
    std::string raw = std::move(it->second.front());
    it->second.pop_front();
    return address.substr(0, at + 1) + raw;
  }

private:
  static bool ends_domain(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F || std::string_view("<>,;:()\"[]\\@").find(c) != std::string_view::npos;
  }
  // What GMime makes of the domain: the same parser, so the two always agree.
  static std::string decoded(std::string_view domain) {
    std::string text = "x@" + std::string(domain);
    std::string out(domain);
    InternetAddressList* list = internet_address_list_parse(options_for(text), text.c_str());
    if (list != nullptr && internet_address_list_length(list) == 1) {
      InternetAddress* a = internet_address_list_get_address(list, 0);
      if (INTERNET_ADDRESS_IS_MAILBOX(a)) {
        std::string addr = to_string(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
        if (addr.starts_with("x@")) out = addr.substr(2);
      }
    }
    if (list != nullptr) g_object_unref(list);
    return out;
  }

  std::unordered_map<std::string, std::deque<std::string>> queues_;
};

Mailbox to_mailbox(InternetAddress* address, RawDomains& raw) {
  Mailbox box;
  box.name = utf8_lossy(to_string(internet_address_get_name(address)));
  if (INTERNET_ADDRESS_IS_MAILBOX(address))
    box.address = raw.restore(to_string(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address))));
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
                                     to_string(g_mime_header_get_raw_value(header)), g_mime_header_get_offset(header)});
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
  std::optional<BoundedSource> bounded = bound_long_fields(bytes);
  std::string_view given = bounded ? std::string_view(bounded->bytes) : bytes;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(given.data(), given.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_mime_parser_set_format(parser, GMIME_FORMAT_MESSAGE);
  GMimeMessage* message = g_mime_parser_construct_message(parser, options_for(given));
  g_object_unref(parser);
  g_object_unref(stream);
  if (message == nullptr) return std::nullopt;
  Message parsed(message);
  if (bounded) {
    for (std::size_t i = 0; i < bounded->cut.size(); ++i) {
      const auto& [name, occurrence] = bounded->cut[i];
      std::size_t k = 0;
      for (auto& field : parsed.headers_) {
        if (!iequals_ascii(field.name, name)) continue;
        if (k++ == occurrence) {
          field.raw_value = std::move(bounded->raw_values[i]);
          break;
        }
      }
    }
  }
  return parsed;
}

const HeaderField* Message::last(std::string_view name) const {
  for (const auto& field : std::views::reverse(headers_))
    if (iequals_ascii(field.name, name)) return &field;
  return nullptr;
}

std::vector<AddressEntry> parse_address_list(std::string_view raw) {
  ensure_init();
  std::vector<AddressEntry> entries;
  std::string text = c_text(raw);
  InternetAddressList* list = internet_address_list_parse(options_for(text), text.c_str());
  if (list == nullptr) return entries;
  RawDomains domains(text);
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
        if (INTERNET_ADDRESS_IS_MAILBOX(member)) entry.members.push_back(to_mailbox(member, domains));
      }
    } else {
      entry.mailbox = to_mailbox(address, domains);
    }
    entries.push_back(std::move(entry));
  }
  g_object_unref(list);
  return entries;
}

namespace {

// RFC 5322 date-time, obsolete forms included, read by hand: GMime's reader gives nothing for
// years before about 1969. One pass, no backtracking; comments nest but are only counted.
class DateReader {
public:
  explicit DateReader(std::string_view s) : s_(s) {}

  std::optional<DateTime> read() {
    DateTime d;
    skip_cfws();
    // Optional day of week: letters and a comma.
    if (pos_ < s_.size() && is_alpha(s_[pos_])) {
      std::size_t start = pos_;
      while (pos_ < s_.size() && is_alpha(s_[pos_])) ++pos_;
      if (!day_name(s_.substr(start, pos_ - start))) return std::nullopt;
      skip_cfws();
      if (!literal(',')) return std::nullopt;
      skip_cfws();
    }
    auto day = digits(1, 2);
    if (!day) return std::nullopt;
    skip_cfws();
    auto month = month_name();
    if (!month) return std::nullopt;
    skip_cfws();
    std::size_t year_start = pos_;
    auto year = digits(2, 9);
    if (!year) return std::nullopt;
    std::size_t year_digits = pos_ - year_start;
    // Two-digit years count from 1950, three-digit ones from 1900 (RFC 5322 obs-year).
    if (year_digits == 2)
      *year += *year < 50 ? 2000 : 1900;
    else if (year_digits == 3)
      *year += 1900;
    if (*year < 1900 || *year > 9999) return std::nullopt;
    skip_cfws();
    auto hour = digits(1, 2);
    if (!hour) return std::nullopt;
    skip_cfws();
    if (!literal(':')) return std::nullopt;
    skip_cfws();
    auto minute = digits(1, 2);
    if (!minute) return std::nullopt;
    skip_cfws();
    int second = 0;
    if (literal(':')) {
      skip_cfws();
      auto sec = digits(1, 2);
      if (!sec) return std::nullopt;
      second = *sec;
      skip_cfws();
    }
    auto offset = zone();
    if (!offset) return std::nullopt;
    skip_cfws();
    if (pos_ != s_.size() || unclosed_) return std::nullopt;
    if (*month < 1 || *day < 1 || *day > days_in(*month, *year) || *hour > 23 || *minute > 59 || second > 60)
      return std::nullopt;
    d.year = *year;
    d.month = *month;
    d.day = *day;
    d.hour = *hour;
    d.minute = *minute;
    d.second = second == 60 ? 59 : second;  // a leap second shows as the second before it
    d.offset_minutes = *offset;
    return d;
  }

private:
  static bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  static bool day_name(std::string_view w) {
    static constexpr std::string_view names[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
    for (auto n : names)
      if (iequals_ascii(w, n)) return true;
    return false;
  }

  static int days_in(int month, int year) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
  }

  void skip_cfws() {
    int depth = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (depth > 0 && c == '\\') {
        pos_ += 2;
        continue;
      }
      if (c == '(')
        ++depth;
      else if (c == ')' && depth > 0)
        --depth;
      else if (depth == 0 && c != ' ' && c != '\t' && c != '\r' && c != '\n')
        return;
      ++pos_;
    }
    if (pos_ > s_.size()) pos_ = s_.size();
    if (depth > 0) unclosed_ = true;
  }

  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::optional<int> digits(std::size_t least, std::size_t most) {
    std::size_t start = pos_;
    int v = 0;
    while (pos_ < s_.size() && is_digit(s_[pos_])) {
      if (pos_ - start == most) return std::nullopt;
      v = v * 10 + (s_[pos_++] - '0');
    }
    if (pos_ - start < least) return std::nullopt;
    return v;
  }

  std::optional<int> month_name() {
    static constexpr std::string_view names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
    if (pos_ + 3 > s_.size() || (pos_ + 3 < s_.size() && is_alpha(s_[pos_ + 3]))) return std::nullopt;
    for (int m = 0; m < 12; ++m) {
      if (iequals_ascii(s_.substr(pos_, 3), names[m])) {
        pos_ += 3;
        return m + 1;
      }
    }
    return std::nullopt;
  }

  // "+hhmm" / "-hhmm", the obsolete names, or nothing at all (read as UTC, as GMime does).
  std::optional<int> zone() {
    if (pos_ >= s_.size()) return 0;
    char sign = s_[pos_];
    if (sign == '+' || sign == '-') {
      ++pos_;
      std::size_t start = pos_;
      auto hhmm = digits(4, 4);
      if (!hhmm || pos_ - start != 4) return std::nullopt;
      int hours = *hhmm / 100, minutes = *hhmm % 100;
      if (minutes > 59) return std::nullopt;
      int offset = hours * 60 + minutes;
      return sign == '-' ? -offset : offset;
    }
    std::size_t start = pos_;
    while (pos_ < s_.size() && is_alpha(s_[pos_])) ++pos_;
    std::string_view name = s_.substr(start, pos_ - start);
    static constexpr std::pair<std::string_view, int> names[] = {
        {"ut", 0},        {"gmt", 0},       {"z", 0},         {"est", -5 * 60}, {"edt", -4 * 60}, {"cst", -6 * 60},
        {"cdt", -5 * 60}, {"mst", -7 * 60}, {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60},
    };
    for (const auto& [n, offset] : names)
      if (iequals_ascii(name, n)) return offset;
    // Military letters carry no dependable meaning (RFC 5322 4.3): read as -0000.
    if (name.size() == 1 && name[0] != 'j' && name[0] != 'J') return 0;
    return std::nullopt;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool unclosed_ = false;
};

}  // namespace

std::optional<DateTime> parse_date(std::string_view raw) {
  if (auto own = DateReader(raw).read()) return own;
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
