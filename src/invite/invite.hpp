#pragma once
// Calendar invitations: reads the text of an iCalendar attachment far enough to show the first
// event of an invitation (title, start, end, all-day, location, method, cancellation).
//
// This is a small reader of our own, not a calendar library. It knows content lines with
// parameters, VEVENT, VTIMEZONE with its STANDARD/DAYLIGHT observances and their yearly
// BYMONTH/BYDAY rules, TEXT escapes, DATE and DATE-TIME values and UTC offsets. A TZID is
// understood only through a VTIMEZONE of the same file, never through the system's zone database;
// floating times are read in the system's local zone. Everything else is skipped.
//
// Invitations come from strangers, so nothing here fails, throws or recurses: what cannot be read
// is left out, and the work is one pass, linear in the text.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/json.hpp"

namespace invite {

using Params = std::vector<std::pair<std::string, std::string>>;

// One content line after unfolding. name and parameter names are ASCII upper case; value is
// exactly what followed the separating colon.
struct ContentLine {
  std::string name;
  Params params;
  std::string value;

  bool operator==(const ContentLine&) const = default;
};

// A date and time of day without a zone. Members compare in declaration order, so the defaulted
// ordering is date first, then time.
struct LocalDateTime {
  std::int32_t year = 0;
  std::int32_t month = 1;
  std::int32_t day = 1;
  std::int32_t hour = 0;
  std::int32_t minute = 0;
  std::int32_t second = 0;

  auto operator<=>(const LocalDateTime&) const = default;
};

// The BYDAY part of a yearly rule: the n-th (from the end when n < 0) weekday of a month.
// weekday: 0 = Monday ... 6 = Sunday.
struct ByDay {
  std::int32_t week = 0;
  std::int32_t weekday = 0;

  bool operator==(const ByDay&) const = default;
};

// One STANDARD or DAYLIGHT part of a VTIMEZONE. Offsets are seconds east of UTC.
struct Observance {
  std::optional<std::int32_t> offsetFrom;
  std::optional<std::int32_t> offsetTo;
  std::optional<std::uint32_t> byMonth;
  std::optional<ByDay> byDay;
  std::optional<LocalDateTime> dtStart;

  bool operator==(const Observance&) const = default;
};

struct TimeZoneDef {
  std::string tzid;
  std::vector<Observance> observances;
};

// An instant in UTC to the second, and whether it came from an all-day (DATE) value. Instants
// are always within the years 0000 to 9999, the range an RFC 3339 date-time text can carry.
struct ResolvedTime {
  std::chrono::sys_seconds instant{};
  bool allDay = false;

  bool operator==(const ResolvedTime&) const = default;
};

struct CalendarInvite {
  std::optional<std::string> title;
  std::optional<ResolvedTime> start;
  std::optional<ResolvedTime> end;
  bool allDay = false;
  std::optional<std::string> location;
  std::optional<std::string> method;
  bool cancelled = false;

  bool operator==(const CalendarInvite&) const = default;
};

// The first event of the text, or none when the text opens no VEVENT.
std::optional<CalendarInvite> parse(std::string_view text);

// Lines split at LF (one trailing CR dropped) with continuation lines joined.
std::vector<std::string> unfold(std::string_view text);

// none for a line without an unquoted colon or without a name.
std::optional<ContentLine> parse_content_line(std::string_view line);
// The parameter segments after the name ("TZID=Europe/Berlin", "VALUE=DATE").
Params split_params(const std::vector<std::string_view>& segments);
// The value of the first parameter of that name, compared ASCII case-insensitively.
std::optional<std::string> find_param(const Params& params, std::string_view name);

// TEXT escapes: \n and \N become a line feed, \x becomes x, a lone final backslash is dropped.
std::string unescape_text(std::string_view text);
// Trims Unicode white space from both ends; none when nothing is left.
std::optional<std::string> trimmed_or_null(std::string_view text);

// "+0530" -> 19800, "-0800" -> -28800, "+010030" -> 3630.
std::optional<std::int32_t> parse_utc_offset(std::string_view text);
// "20240310T140000", trailing Z or z allowed.
std::optional<LocalDateTime> parse_local_datetime(std::string_view text);
// Reads BYMONTH and BYDAY of a yearly rule into the observance; other parts are ignored.
void parse_rrule(std::string_view text, Observance& observance);

// A DTSTART or DTEND line as a UTC instant: DATE, UTC, zoned through one of the file's
// VTIMEZONEs, or floating in the system's local zone. none when it cannot be resolved.
std::optional<ResolvedTime> resolve_datetime(const ContentLine& line, const std::vector<TimeZoneDef>& timezones);
// The zone's offset from UTC at a local date-time, in seconds.
std::optional<std::int32_t> observance_offset(const TimeZoneDef& zone, const LocalDateTime& local);

// "2024-03-10T14:00:00Z".
std::string write_time_field(const ResolvedTime& time);
// The interface's form of an invitation: every member present, null where absent; a missing
// invitation is the JSON null.
platform::json::Value to_json(const CalendarInvite& invite);
platform::json::Value to_json(const std::optional<CalendarInvite>& invite);

}  // namespace invite
