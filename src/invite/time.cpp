// The reader's time side: DATE and DATE-TIME values, UTC offsets, the offsets of a VTIMEZONE and
// the resolution of DTSTART/DTEND into UTC instants.
//
// Calendar arithmetic is done here on 64-bit day counts, so no year or week number a stranger
// writes can overflow it; dates outside kMinYear..kMaxYear count as unrepresentable.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "invite/invite.hpp"
#include "invite/text.hpp"

namespace invite {

namespace {

using i64 = std::int64_t;

// Both bounds are whole years: representable accepts days from 1 January of the first to 31
// December of the last.
constexpr i64 kMinYear = -32767;
constexpr i64 kMaxYear = 32767;

// C++ division rounds toward zero, so a negative quotient with a remainder is lowered by one:
// floor_div(-1, 86400) is -1 and floor_mod gives 86399. Days and times before 1970 depend on this;
// b must not be zero.
i64 floor_div(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
i64 floor_mod(i64 a, i64 b) { return a - floor_div(a, b) * b; }

bool leap_year(i64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month is used as an index without a check, so it must be 1..12; valid_date tests it before
// it calls this.
i64 days_in_month(i64 y, i64 m) {
  static constexpr std::array<i64, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[static_cast<std::size_t>(m - 1)];
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
i64 days_from_civil(i64 y, i64 m, i64 d) {
  // The year is counted from March, so the leap day falls at its end and January and February
  // belong to the year before. For 1970-01-01 this gives year 1969, era 4, yoe 369, doy 306 and
  // doe 135080; 4 * 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const i64 era = floor_div(y, 400);
  const i64 yoe = y - era * 400;
  const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Civil {
  i64 year;
  i64 month;
  i64 day;
};

Civil civil_from_days(i64 z) {
  z += 719468;
  const i64 era = floor_div(z, 146097);
  const i64 doe = z - era * 146097;
  // The divisions take out the leap days before the split into years. On the last day of an era,
  // doe 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400,
  // a year past the era.
  const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const i64 mp = (5 * doy + 2) / 153;
  const i64 d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which the return line
  // moves into the next year.
  const i64 m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), m, d};
}

// 0 = Monday ... 6 = Sunday; 1970-01-01 was a Thursday.
i64 weekday_of(i64 days) { return floor_mod(days + 3, 7); }

bool representable(i64 days) {
  return days >= days_from_civil(kMinYear, 1, 1) && days <= days_from_civil(kMaxYear, 12, 31);
}

bool valid_date(i64 y, i64 m, i64 d) { return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m); }

bool valid_time(i64 h, i64 mi, i64 s) { return h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59; }

// Seconds since the epoch of a local date-time read as if it were UTC.
i64 seconds_of(const LocalDateTime& t) {
  return days_from_civil(t.year, t.month, t.day) * 86400 + i64{t.hour} * 3600 + i64{t.minute} * 60 + t.second;
}

// Instants must stay where a four-digit RFC 3339 year can name them.
std::optional<ResolvedTime> instant(i64 seconds, bool all_day) {
  static const i64 first = days_from_civil(0, 1, 1) * 86400;
  static const i64 last = days_from_civil(10000, 1, 1) * 86400 - 1;
  // A written date can leave the range once its offset is applied: 0000-01-01T00:00:00 at +01:00
  // falls an hour before the first instant and gives none.
  if (seconds < first || seconds > last) return std::nullopt;
  return ResolvedTime{std::chrono::sys_seconds{std::chrono::seconds{seconds}}, all_day};
}

std::optional<i64> digits(std::string_view s) {
  // Empty text gives 0, and the length is not limited here: callers pass pieces of at most four
  // characters, which cannot overflow.
  i64 v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Exactly eight digits, YYYYMMDD.
std::optional<LocalDateTime> parse_date(std::string_view s) {
  if (s.size() != 8) return std::nullopt;
  const auto y = digits(s.substr(0, 4)), m = digits(s.substr(4, 2)), d = digits(s.substr(6, 2));
  if (!y || !m || !d || !valid_date(*y, *m, *d)) return std::nullopt;
  return LocalDateTime{static_cast<std::int32_t>(*y), static_cast<std::int32_t>(*m), static_cast<std::int32_t>(*d)};
}

// Two characters as a signed decimal: "05", "+5", "-5".
std::optional<std::int32_t> two_char_number(std::string_view s) {
  std::int32_t sign = 1;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    sign = s.front() == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  // A lone sign leaves nothing, which digits would read as 0.
  if (s.empty()) return std::nullopt;
  const auto v = digits(s);
  if (!v) return std::nullopt;
  return sign * static_cast<std::int32_t>(*v);
}

// The onset of an observance in one year, as a local date-time, or none.
std::optional<LocalDateTime> onset_in(const Observance& o, i64 year) {
  if (!o.dtStart) return std::nullopt;
  const LocalDateTime& start = *o.dtStart;
  // Without both a month and a weekday the observance has a single onset, its own start.
  if (!(o.byMonth && o.byDay)) {
    if (start.year != year) return std::nullopt;
    return start;
  }
  if (start.year > year) return std::nullopt;
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  const i64 month = *o.byMonth;
  const i64 week = o.byDay->week;
  const i64 weekday = o.byDay->weekday;
  if (month < 1 || month > 12 || weekday < 0 || weekday > 6) return std::nullopt;

  i64 date = 0;
  if (week >= 1) {
    if (week >= 256) return std::nullopt;
    const i64 first = days_from_civil(year, month, 1);
    // The first matching weekday of the month, then whole weeks on. For the second Sunday of March
    // 2024, the 1st is a Friday (4), so 1 + (6 - 4) + 7 gives the 10th. A fifth week the month
    // does not have gives no onset.
    const i64 day = 1 + floor_mod(weekday - weekday_of(first), 7) + 7 * (week - 1);
    if (day > days_in_month(year, month)) return std::nullopt;
    date = first + day - 1;
  } else {
    const i64 next_year = month == 12 ? year + 1 : year;
    const i64 next_month = month == 12 ? 1 : month + 1;
    if (next_year > kMaxYear) return std::nullopt;
    // Negative weeks count back from the month's last day. For the last Sunday of March 2024 (week
    // -1), the day before 1 April is the 31st, itself a Sunday, so both subtractions are 0.
    date = days_from_civil(next_year, next_month, 1) - 1;
    date -= floor_mod(weekday_of(date) - weekday, 7);
    date -= 7 * (-week - 1);  // week 0 moves one week forward
  }
  if (!representable(date)) return std::nullopt;

  const Civil c = civil_from_days(date);
  return LocalDateTime{static_cast<std::int32_t>(c.year),
                       static_cast<std::int32_t>(c.month),
                       static_cast<std::int32_t>(c.day),
                       start.hour,
                       start.minute,
                       start.second};
}

// A wall-clock time of the system's zone: the earlier instant when it occurs twice, none when the
// clocks skip it. Every offset in force within two days either side is tried, so a solution is
// missed only by a zone that changes its offset twice within three hours.
std::optional<ResolvedTime> system_local(const LocalDateTime& local) {
  // The wall time is read as UTC, so taking an offset away from it gives a candidate instant.
  // tzset comes first because localtime_r is not required to read the zone settings itself.
  const i64 wall = seconds_of(local);
  ::tzset();

  std::vector<long> offsets;
  constexpr i64 kDay = 86400;
  constexpr i64 kStep = i64{3} * 3600;
  for (i64 probe = wall - 2 * kDay; probe <= wall + 2 * kDay; probe += kStep) {
    const auto t = static_cast<std::time_t>(probe);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) continue;
    if (std::find(offsets.begin(), offsets.end(), tm.tm_gmtoff) == offsets.end()) offsets.push_back(tm.tm_gmtoff);
  }

  std::optional<i64> earliest;
  for (long offset : offsets) {
    // With offsets of 7200 and 3600 around an autumn change, 02:30 gives the candidates 00:30 and
    // 01:30 UTC; both read back as 02:30 and the earlier is kept.
    const i64 candidate = wall - offset;
    const auto t = static_cast<std::time_t>(candidate);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) continue;
    // A candidate counts only if the zone turns it back into the same wall time, which fails for
    // an offset not in force at that moment.
    const bool same = i64{tm.tm_year} + 1900 == local.year && tm.tm_mon + 1 == local.month && tm.tm_mday == local.day &&
                      tm.tm_hour == local.hour && tm.tm_min == local.minute && tm.tm_sec == local.second;
    if (same && (!earliest || candidate < *earliest)) earliest = candidate;
  }
  if (!earliest) return std::nullopt;
  return instant(*earliest, false);
}

}  // namespace

std::optional<std::int32_t> parse_utc_offset(std::string_view value) {
  std::string_view v = text::trim(value);
  std::int32_t sign = 1;
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
  } else if (!v.empty() && v.front() == '-') {
    sign = -1;
    v.remove_prefix(1);
  }
  if (v.size() < 4) return std::nullopt;
  for (char c : v) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  const auto hours = two_char_number(v.substr(0, 2));
  const auto minutes = two_char_number(v.substr(2, 2));
  const auto seconds = v.size() >= 6 ? two_char_number(v.substr(4, 2)) : std::optional<std::int32_t>(0);
  if (!hours || !minutes || !seconds) return std::nullopt;
  // At most 99 hours, 99 minutes and 99 seconds: far inside 32 bits.
  return sign * (*hours * 3600 + *minutes * 60 + *seconds);
}

std::optional<LocalDateTime> parse_local_datetime(std::string_view value) {
  std::string_view v = text::trim(value);
  while (!v.empty() && (v.back() == 'Z' || v.back() == 'z')) v.remove_suffix(1);
  // The Z is already gone here, so a caller has to look at its own text to learn whether the value
  // was UTC.
  if (v.size() != 15 || v[8] != 'T') return std::nullopt;
  auto date = parse_date(v.substr(0, 8));
  const auto h = digits(v.substr(9, 2)), mi = digits(v.substr(11, 2)), s = digits(v.substr(13, 2));
  if (!date || !h || !mi || !s || !valid_time(*h, *mi, *s)) return std::nullopt;
  date->hour = static_cast<std::int32_t>(*h);
  date->minute = static_cast<std::int32_t>(*mi);
  date->second = static_cast<std::int32_t>(*s);
  return date;
}

std::optional<std::int32_t> observance_offset(const TimeZoneDef& zone, const LocalDateTime& local) {
  std::optional<LocalDateTime> best;
  std::int32_t best_offset = 0;
  for (const Observance& o : zone.observances) {
    if (!o.offsetTo || !o.dtStart) continue;
    // Last year is tried as well because early in a year the onset still in force can be last
    // year's. An onset equal to local has begun, and of two equal onsets the observance listed
    // first wins.
    for (const i64 year : {i64{local.year} - 1, i64{local.year}}) {
      const auto onset = onset_in(o, year);
      if (!onset || *onset > local) continue;
      if (!best || *onset > *best) {
        best = onset;
        best_offset = *o.offsetTo;
      }
    }
  }
  if (best) return best_offset;

  // No onset at or before local was found: the first observance that names an offset decides, and
  // its offset before the change is preferred.
  for (const Observance& o : zone.observances) {
    if (o.offsetFrom) return o.offsetFrom;
    if (o.offsetTo) return o.offsetTo;
  }
  return std::nullopt;
}

std::optional<ResolvedTime> resolve_datetime(const ContentLine& line, const std::vector<TimeZoneDef>& timezones) {
  const std::string_view v = text::trim(line.value);

  const auto value_type = find_param(line.params, "VALUE");
  if ((value_type && text::iequals(*value_type, "DATE")) || v.size() == 8) {
    const auto date = parse_date(v);
    if (!date) return std::nullopt;
    return instant(seconds_of(*date), true);
  }

  const auto local = parse_local_datetime(v);
  if (!local) return std::nullopt;

  // UTC is tested before TZID, so a trailing Z wins over a zone parameter. v cannot be empty once
  // it has parsed.
  if (v.back() == 'Z' || v.back() == 'z') return instant(seconds_of(*local), false);

  if (const auto tzid = find_param(line.params, "TZID")) {
    const auto zone =
        std::find_if(timezones.begin(), timezones.end(), [&](const TimeZoneDef& z) { return z.tzid == *tzid; });
    if (zone == timezones.end()) return std::nullopt;
    const auto offset = observance_offset(*zone, *local);
    if (!offset) return std::nullopt;
    return instant(seconds_of(*local) - *offset, false);
  }

  return system_local(*local);
}

std::string write_time_field(const ResolvedTime& time) {
  const i64 seconds = time.instant.time_since_epoch().count();
  // Floored days keep of_day in 0..86399 before 1970 too: -1 second gives day -1 and 86399,
  // written 1969-12-31T23:59:59Z.
  const i64 days = floor_div(seconds, 86400);
  const i64 of_day = seconds - days * 86400;
  const Civil c = civil_from_days(days);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(c.year),
                static_cast<long long>(c.month), static_cast<long long>(c.day), static_cast<long long>(of_day / 3600),
                static_cast<long long>(of_day / 60 % 60), static_cast<long long>(of_day % 60));
  return buf;
}

}  // namespace invite
