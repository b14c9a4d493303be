// The reader's text side: unfolding, content lines, TEXT values, yearly rules and the one pass
// over a file that finds its first event.
#include "invite/invite.hpp"

#include <charconv>
#include <cstddef>

#include "invite/text.hpp"

namespace invite {

namespace {

// Calls emit(line) for every unfolded line, in order. Lines that were not folded are handed out
// as views into the text, so a file of many short lines costs no copies.
template <typename Emit>
void for_each_unfolded(std::string_view text, Emit&& emit) {
  // pending stays a view until the first continuation; from then on joined holds the line, and
  // owned says which of the two to emit. joined is reused, so a receiver must copy what it wants
  // to keep beyond the call.
  std::string_view pending;
  std::string joined;  // the pending line once a continuation has been appended to it
  bool has_pending = false;
  bool owned = false;
  auto flush = [&] {
    if (has_pending) emit(owned ? std::string_view(joined) : pending);
  };

  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view raw = nl == std::string_view::npos ? text.substr(pos) : text.substr(pos, nl - pos);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    // A line that starts with a space or tab but has nothing before it to continue is kept as a
    // line of its own.
    const bool continuation = !raw.empty() && (raw.front() == ' ' || raw.front() == '\t');
    if (continuation && has_pending) {
      if (!owned) {
        joined.assign(pending);
        owned = true;
      }
      // Only the one folding character goes; further blanks belong to the value. "SUMMARY:Te"
      // followed by " am" gives "SUMMARY:Team".
      joined.append(raw.substr(1));
    } else {
      flush();
      pending = raw;
      has_pending = true;
      owned = false;
    }

    if (nl == std::string_view::npos) break;
    pos = nl + 1;
    if (pos == text.size()) break;  // a final LF ends the last line, it opens no empty one
  }
  // A line is emitted only once the next one shows that it is complete, so the last one needs this
  // flush. Empty text yields one empty line.
  flush();
}

// Splits at every separator that is not inside double quotes (each quote toggles).
std::vector<std::string_view> split_unquoted(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  bool quoted = false;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      quoted = !quoted;
    } else if (s[i] == separator && !quoted) {
      parts.push_back(s.substr(begin, i - begin));
      begin = i + 1;
    }
  }
  // The tail is added even when empty, so the result has at least one part and parse_content_line
  // can take front() without a check.
  parts.push_back(s.substr(begin));
  return parts;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// An optional "+", then decimal digits only.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  // std::from_chars takes no plus sign, so it is removed here. A value past 32 bits, such as
  // 4294967296, sets ec and comes back as none.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (!all_digits(s)) return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// An optional "-", then decimal digits only.
std::optional<std::int32_t> parse_i32(std::string_view s) {
  // Only this copy loses its minus, for the digit check; from_chars then reads the sign itself
  // from s. A lone "-" leaves no digits and gives none.
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  std::int32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The last two characters are the weekday and what precedes them is the week: "-1SU" gives week
// -1, weekday 6. A bare "SU" has no number and gives none, as does a lower-case code.
std::optional<ByDay> parse_byday_item(std::string_view item) {
  static constexpr std::string_view kCodes[] = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
  if (item.size() < 2) return std::nullopt;
  const std::string_view code = item.substr(item.size() - 2);
  std::int32_t weekday = -1;
  for (std::int32_t i = 0; i < 7; ++i) {
    if (code == kCodes[i]) weekday = i;
  }
  if (weekday < 0) return std::nullopt;
  std::string_view number = item.substr(0, item.size() - 2);
  while (!number.empty() && number.front() == '+') number.remove_prefix(1);
  const auto week = parse_i32(number);
  if (!week) return std::nullopt;
  return ByDay{*week, weekday};
}

// The only event lines the result reads; the first of each name counts, so the rest of an event
// (which may be millions of lines) is never kept.
struct EventLines {
  std::optional<ContentLine> summary, location, dtstart, dtend, status;

  void collect(ContentLine&& line) {
    std::optional<ContentLine>* slot = nullptr;
    if (line.name == "SUMMARY")
      slot = &summary;
    else if (line.name == "LOCATION")
      slot = &location;
    else if (line.name == "DTSTART")
      slot = &dtstart;
    else if (line.name == "DTEND")
      slot = &dtend;
    else if (line.name == "STATUS")
      slot = &status;
    if (slot && !*slot) *slot = std::move(line);
  }
};

// State of the pass over the content lines: parse feeds them to read in file order and calls
// result after the last one. The last entry of timezones is the one being filled. event holds the
// lines of the event and outlives its END, while eventDone keeps later events out.
struct Reader {
  std::vector<TimeZoneDef> timezones;
  bool inTimezone = false;
  std::optional<Observance> observance;
  std::optional<EventLines> event;
  bool eventDone = false;
  // Nesting level of components opened inside the event, such as VALARM, whose SUMMARY must not
  // pass for the event's own.
  std::size_t depth = 0;
  std::optional<std::string> method;

  bool event_open() const { return event.has_value() && !eventDone; }

  void read(ContentLine&& line) {
    if (line.name == "END") {
      const std::string component = text::ascii_upper(text::trim(line.value));
      if (component == "VEVENT" && event_open()) {
        eventDone = true;
        return;
      }
      if ((component == "STANDARD" || component == "DAYLIGHT") && inTimezone) {
        if (observance && !timezones.empty()) timezones.back().observances.push_back(*observance);
        observance.reset();
        return;
      }
      if (component == "VTIMEZONE") {
        inTimezone = false;
        return;
      }
      if (depth > 0 && event_open()) {
        --depth;
        return;
      }
    } else if (line.name == "BEGIN") {
      const std::string component = text::ascii_upper(text::trim(line.value));
      if (component == "VEVENT" && !eventDone) {
        // A BEGIN:VEVENT that comes before the previous event was ended discards the lines
        // collected so far.
        event.emplace();
        return;
      }
      if ((component == "STANDARD" || component == "DAYLIGHT") && inTimezone) {
        observance.emplace();
        return;
      }
      if (component == "VTIMEZONE") {
        timezones.emplace_back();
        inTimezone = true;
        return;
      }
      if (event_open()) {
        ++depth;
        return;
      }
    }

    // An open observance is asked first because inTimezone is true as well at that point. It takes
    // every line, known or not, so its DTSTART cannot reach the event.
    if (observance) {
      if (line.name == "TZOFFSETFROM")
        observance->offsetFrom = parse_utc_offset(line.value);
      else if (line.name == "TZOFFSETTO")
        observance->offsetTo = parse_utc_offset(line.value);
      else if (line.name == "RRULE")
        parse_rrule(line.value, *observance);
      else if (line.name == "DTSTART")
        observance->dtStart = parse_local_datetime(line.value);
      return;
    }
    if (inTimezone) {
      if (line.name == "TZID" && !timezones.empty()) timezones.back().tzid = text::trim(line.value);
      return;
    }
    if (event_open() && depth == 0) {
      // NOLINTNEXTLINE(bugprone-unchecked-optional-access): event_open checks it
      event->collect(std::move(line));
      return;
    }
    if (line.name == "METHOD" && !method) {
      // A blank METHOD leaves method empty, so a later one can still fill it. Upper case lets
      // result compare with "CANCEL" directly.
      method = trimmed_or_null(text::ascii_upper(line.value));
    }
  }

  // Dates are resolved only now because a VTIMEZONE may come after the event that names it. An
  // event whose END never came still gives an invitation; a text with a METHOD but no event gives
  // none.
  std::optional<CalendarInvite> result() const {
    if (!event) return std::nullopt;
    CalendarInvite out;
    if (event->summary) out.title = trimmed_or_null(unescape_text(event->summary->value));
    if (event->location) out.location = trimmed_or_null(unescape_text(event->location->value));
    if (event->dtstart) out.start = resolve_datetime(*event->dtstart, timezones);
    if (event->dtend) out.end = resolve_datetime(*event->dtend, timezones);
    // Follows the start alone: an unresolved start gives false even when the end is an all-day
    // value.
    out.allDay = out.start && out.start->allDay;
    out.method = method;
    out.cancelled = (method && *method == "CANCEL") ||
                    (event->status && text::iequals(text::trim(event->status->value), "CANCELLED"));
    return out;
  }
};

}  // namespace

// Copies each line, as the views handed to the callback may point into a buffer that is
// overwritten later.
std::vector<std::string> unfold(std::string_view text) {
  std::vector<std::string> lines;
  for_each_unfolded(text, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

// The first colon outside double quotes ends the head; later ones stay in the value. For
// X;P="a:b":c:d the name is X, the parameter P is a:b and the value is c:d, neither trimmed nor
// unescaped.
std::optional<ContentLine> parse_content_line(std::string_view line) {
  std::size_t colon = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (line[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;

  std::vector<std::string_view> segments = split_unquoted(line.substr(0, colon), ';');
  ContentLine out;
  out.name = text::ascii_upper(text::trim(segments.front()));
  if (out.name.empty()) return std::nullopt;
  segments.erase(segments.begin());
  out.params = split_params(segments);
  out.value = line.substr(colon + 1);
  return out;
}

// Segments without "=" are skipped. Blanks around a value go before its quotes, which they would
// otherwise shield. tzid="Europe/Berlin" becomes TZID with Europe/Berlin: the name is upper-cased,
// the value keeps its case.
Params split_params(const std::vector<std::string_view>& segments) {
  Params params;
  for (std::string_view segment : segments) {
    const std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view value = text::trim(segment.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    params.emplace_back(text::ascii_upper(text::trim(segment.substr(0, eq))), std::string(value));
  }
  return params;
}

std::optional<std::string> find_param(const Params& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (text::iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::string unescape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out.push_back(text[i]);
      continue;
    }
    // The increment steps onto the escaped character and consumes it, so in \\n the second
    // backslash is plain output and the n stays a letter.
    if (++i == text.size()) break;
    // Dropping the backslash and copying what follows byte by byte keeps multi-byte characters
    // whole: their remaining bytes are copied by the next turns of the loop.
    out.push_back(text[i] == 'n' || text[i] == 'N' ? '\n' : text[i]);
  }
  return out;
}

std::optional<std::string> trimmed_or_null(std::string_view value) {
  const std::string_view t = text::trim(value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU sets byMonth to 3 and byDay to week -1, weekday 6. Keys must be
// in upper case. A repeated key overwrites the earlier value, with none if the new one can't be
// read.
void parse_rrule(std::string_view rule, Observance& observance) {
  std::size_t begin = 0;
  while (begin <= rule.size()) {
    std::size_t end = rule.find(';', begin);
    // For the last part, end becomes rule.size() and begin then one more, which ends the loop.
    if (end == std::string_view::npos) end = rule.size();
    const std::string_view part = rule.substr(begin, end - begin);
    begin = end + 1;

    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = part.substr(0, eq);
    std::string_view item = part.substr(eq + 1);
    // Of a list only the first item counts, so BYMONTH=3,10 is read as 3. Without a comma, find
    // returns npos and substr keeps the whole item.
    item = item.substr(0, item.find(','));
    if (key == "BYMONTH")
      observance.byMonth = parse_u32(item);
    else if (key == "BYDAY")
      observance.byDay = parse_byday_item(item);
  }
}

// Lines that parse_content_line rejects are skipped and the pass goes on. A ContentLine owns its
// strings, so the reader may keep one after the view it came from is gone.
std::optional<CalendarInvite> parse(std::string_view text) {
  Reader reader;
  for_each_unfolded(text, [&](std::string_view line) {
    if (auto content = parse_content_line(line)) reader.read(std::move(*content));
  });
  return reader.result();
}

platform::json::Value to_json(const CalendarInvite& invite) {
  using platform::json::Value;
  // Both branches are spelled as Value because the conditional operator needs one common type.
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? Value(*s) : Value(nullptr); };
  auto time_or_null = [](const std::optional<ResolvedTime>& t) {
    return t ? Value(write_time_field(*t)) : Value(nullptr);
  };
  Value out = Value::object();
  out["title"] = text_or_null(invite.title);
  out["start"] = time_or_null(invite.start);
  out["end"] = time_or_null(invite.end);
  out["allDay"] = invite.allDay;
  out["location"] = text_or_null(invite.location);
  out["method"] = text_or_null(invite.method);
  out["cancelled"] = invite.cancelled;
  return out;
}

platform::json::Value to_json(const std::optional<CalendarInvite>& invite) {
  // *invite is a plain CalendarInvite, so this calls the overload above and not itself.
  return invite ? to_json(*invite) : platform::json::Value(nullptr);
}

}  // namespace invite
