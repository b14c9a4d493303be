// The reader's parts, each a table of cases: unfolding, content lines, TEXT values, offsets,
// date-times, yearly rules, VTIMEZONE offsets and DTSTART/DTEND resolution.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "invite/invite.hpp"
#include "invite/tz.hpp"

namespace {

using invite::ByDay;
using invite::ContentLine;
using invite::LocalDateTime;
using invite::Observance;
using invite::TimeZoneDef;
using invite_test::kNewYorkRules;
using invite_test::ScopedTz;

// "" for none, so expectations read as texts.
std::string show(const std::optional<invite::ResolvedTime>& t) {
  // An absent time reads as the empty string, so one text comparison covers both a refusal and a
  // result.
  if (!t) return "";
  // The all-day flag is appended because the written instant alone does not show it: a date and a
  // UTC midnight both end in T00:00:00Z.
  return invite::write_time_field(*t) + (t->allDay ? " all-day" : "");
}

// A text that does not parse makes value() throw, so a mistyped date in a table fails its test
// instead of quietly comparing something else.
LocalDateTime at(const char* text) { return invite::parse_local_datetime(text).value(); }

// Builds one observance from texts. The offsets are in seconds east of UTC, before and after the
// onset, and either may be absent to exercise the fallback.
Observance observance(const char* dtstart, std::optional<std::int32_t> from, std::optional<std::int32_t> to,
                      const char* rrule = "") {
  Observance o;
  // An empty text leaves dtStart as a default Observance has it, which is how the fallback cases
  // get an observance with no start of its own.
  if (*dtstart) o.dtStart = at(dtstart);
  o.offsetFrom = from;
  o.offsetTo = to;
  // The rule is read into the same object, adding its month and weekday to what is already set.
  invite::parse_rrule(rrule, o);
  return o;
}

// Central Europe as Outlook writes it: the rules reach back to 1601.
TimeZoneDef outlook_europe() {
  // The order matters: before 1601 no onset exists and the fallback takes the first observance's
  // offsetFrom, so autumn standing first gives 7200. Onset times are wall clock under the old
  // offset, so 03:00 at 7200 and 02:00 at 3600 are both 01:00 UTC.
  return {"W. Europe Standard Time",
          {observance("16010101T030000", 7200, 3600, "FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10"),
           observance("16010101T020000", 3600, 7200, "FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3")}};
}

// --- unfolding ---

struct UnfoldCase {
  // The raw text, with its line breaks and folds still in it.
  const char* text;
  std::vector<std::string> lines;
};

// A line feed, with at most one carriage return before it, ends a line. A space or tab after the
// break joins the next line on and is itself dropped, so two spaces leave one. A leading space on
// the very first line stays, having nothing to join. One final break adds no line, but a second
// one does: "A\n\n" gives "A" and an empty line, and empty text gives one empty line.
TEST(Unfold, Table) {
  const UnfoldCase cases[] = {
      {"A\r\nB\r\n", {"A", "B"}},
      {"A\nB", {"A", "B"}},
      {"A\r\r\nB", {"A\r", "B"}},
      {"SUMMARY:Quarterly\r\n review\r\n", {"SUMMARY:Quarterlyreview"}},
      {"SUMMARY:Quarterly\r\n  review\r\n", {"SUMMARY:Quarterly review"}},
      {"SUMMARY:a\n\tb\n \tc", {"SUMMARY:ab\tc"}},
      {" lead\nX\n\tY", {" lead", "XY"}},
      {"A\n\nB", {"A", "", "B"}},
      {"A\n \n", {"A"}},
      {"A\n", {"A"}},
      {"A\n\n", {"A", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(invite::unfold(c.text), c.lines) << '"' << c.text << '"';
}

// --- content lines ---

struct LineCase {
  const char* line;
  // Empty when the line has to be refused as a whole.
  std::optional<ContentLine> expected;
};

// The first colon outside quotes splits header from value, so a quoted GMT+01:00 survives and an
// unclosed quote hides the colon and refuses the line. Property and parameter names are trimmed
// and upper-cased; the value keeps its spaces and later colons. Only the outermost quotes of a
// parameter go, which turns "a","b" into a","b. A parameter without an equals sign is dropped, one
// with an empty name is kept, and an empty property name refuses the line.
TEST(ContentLines, Table) {
  const LineCase cases[] = {
      {"summary;language=en:Lunch", ContentLine{"SUMMARY", {{"LANGUAGE", "en"}}, "Lunch"}},
      {"LOCATION:Room 4: east wing", ContentLine{"LOCATION", {}, "Room 4: east wing"}},
      {"DTSTART;TZID=\"GMT+01:00\":20240101T100000",
       ContentLine{"DTSTART", {{"TZID", "GMT+01:00"}}, "20240101T100000"}},
      {"X-A;P=\"x;y\";NOEQUALS;Q=1:v", ContentLine{"X-A", {{"P", "x;y"}, {"Q", "1"}}, "v"}},
      {" dtend ; Value = \"DATE\" :20240101", ContentLine{"DTEND", {{"VALUE", "DATE"}}, "20240101"}},
      {"ATTENDEE;MEMBER=\"a\",\"b\":v", ContentLine{"ATTENDEE", {{"MEMBER", "a\",\"b"}}, "v"}},
      {"X;=bare:v", ContentLine{"X", {{"", "bare"}}, "v"}},
      {"SUMMARY: padded ", ContentLine{"SUMMARY", {}, " padded "}},
      {"SUMMARY:", ContentLine{"SUMMARY", {}, ""}},
      {"no colon here", std::nullopt},
      {":value", std::nullopt},
      {"  ;A=1:v", std::nullopt},
      {"X;P=\"unterminated:quote", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(invite::parse_content_line(c.line), c.expected) << c.line;
}

TEST(ContentLines, FindParamIsCaseInsensitiveAndTakesTheFirst) {
  // Parameters are an ordered list that may repeat a name, so the order of the two TZID entries
  // decides the answer.
  const invite::Params params = {{"VALUE", "DATE"}, {"TZID", "a"}, {"TZID", "b"}};
  EXPECT_EQ(invite::find_param(params, "tzid"), "a");
  EXPECT_EQ(invite::find_param(params, "Value"), "DATE");
  EXPECT_EQ(invite::find_param(params, "RANGE"), std::nullopt);
}

// --- TEXT values ---

TEST(TextValues, Unescape) {
  const std::pair<const char*, const char*> cases[] = {
      {"Budget\\, Q3\\nReview", "Budget, Q3\nReview"},
      {"a\\\\b\\;c\\Nd", "a\\b;c\nd"},
      {"\\x\\\"", "x\""},
      {"caf\\\xC3\xA9", "caf\xC3\xA9"},
      {"ends in\\", "ends in"},
      {"plain", "plain"},
  };
  // Both \n and \N become a line feed. Any other escaped character just loses its backslash,
  // including one of several bytes, and a backslash at the very end is dropped.
  for (const auto& [in, out] : cases) EXPECT_EQ(invite::unescape_text(in), out) << in;
}

// Trimming works on whole UTF-8 characters from both ends and leaves inner spaces alone. A text
// with nothing left becomes absent rather than empty, so callers need not test for both.
TEST(TextValues, TrimmedOrNull) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"  x  ", "x"},
      {"\t\r\n\v\fx y\r\n", "x y"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                // no-break space, ideographic space
      {"\xE2\x80\x83 x \xE2\x81\x9F\xC2\x85", "x"},  // em space, math space, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},            // zero-width space is not white space
      {"\xC2", "\xC2"},                              // a broken byte is kept
      {"   ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(invite::trimmed_or_null(in), out) << in;
}

// --- UTC offsets ---

TEST(UtcOffsets, Table) {
  // After an optional sign come two bytes of hours, two of minutes and optionally two of seconds:
  // +0530 is 5 * 3600 + 30 * 60 = 19800. Neither hours nor minutes are range checked, so -9999 is
  // -(99 * 3600 + 99 * 60) = -362340. Fewer than four characters, or a pair that is no number such
  // as ":0" or "0-", gives none.
  const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
      {"+0530", 19800},
      {"-0800", -28800},
      {"+010030", 3630},
      {"0100", 3600},
      {" +0100 ", 3600},
      {"+01000", 3600},    // a fifth character alone is ignored
      {"+0100301", 3630},  // and so is anything after the seconds
      {"+9959", 359940},   // hours are not limited to a day
      {"-9999", -362340},
      {"+-500", -18000},  // "-5" hours
      {"+010", std::nullopt},
      {"+01:00", std::nullopt},
      {"+ab00", std::nullopt},
      {"+0-30", std::nullopt},
      {"+01\xC3\xA9", std::nullopt},
      {"Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(invite::parse_utc_offset(in), out) << in;
}

// --- date-times ---

TEST(LocalDateTimes, Table) {
  // The form is exactly fifteen characters, digits around a capital T, once outer spaces and
  // trailing z or Z are removed. The Z leaves no trace in the result, so whoever needs to know
  // about UTC must look at the text itself. The date must exist: 29 February passes in 2024 and
  // fails in 2023. Hour 24 and minute 60 are refused, as is a sign in place of a digit.
  const std::pair<const char*, std::optional<LocalDateTime>> cases[] = {
      {"20240310T140000", LocalDateTime{2024, 3, 10, 14, 0, 0}},
      {"20240310T140509Z", LocalDateTime{2024, 3, 10, 14, 5, 9}},
      {" 20240310T140000zZ ", LocalDateTime{2024, 3, 10, 14, 0, 0}},
      {"20240229T235959", LocalDateTime{2024, 2, 29, 23, 59, 59}},
      {"00000101T000000", LocalDateTime{0, 1, 1, 0, 0, 0}},
      {"99991231T235959", LocalDateTime{9999, 12, 31, 23, 59, 59}},
      {"20230229T000000", std::nullopt},
      {"20241301T000000", std::nullopt},
      {"20240310T240000", std::nullopt},
      {"20240310T126000", std::nullopt},
      {"20240310t140000", std::nullopt},
      {"20240310 140000", std::nullopt},
      {"999991231T000000", std::nullopt},
      {"+2024031T140000", std::nullopt},
      {"20240310", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(invite::parse_local_datetime(in), out) << in;
}

// --- yearly rules ---

struct RruleCase {
  const char* rule;
  // The two expectations are the observance's fields after the rule was read, not only what the
  // rule itself says.
  std::optional<std::uint32_t> byMonth;
  std::optional<ByDay> byDay;
};

TEST(Rrules, Table) {
  const std::optional<std::uint32_t> kept = 5;  // what the observance held before the rule
  // Neither month 5 nor week 9 occurs in a rule below, so finding them afterwards proves that the
  // field was left alone. Weekdays count from Monday as 0 to Sunday as 6.
  const ByDay kept_day{9, 2};
  // A part that is missing keeps the old value, but one that is present and unreadable clears it.
  // Parts apply in order, so in BYMONTH=3;BYMONTH=x the second wins and leaves none. Part names
  // and weekday codes must match in case and spacing, and only the first entry of a list counts.
  // One leading plus is removed before the number is read, which lets +-1WE through as -1 but not
  // -+1SU.
  const RruleCase cases[] = {
      {"FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10", 10, ByDay{-1, 6}},
      {"FREQ=YEARLY;BYMONTH=3;BYDAY=2SU", 3, ByDay{2, 6}},
      {"BYDAY=+1MO", kept, ByDay{1, 0}},
      {"BYDAY=++1TU", kept, ByDay{1, 1}},
      {"BYDAY=+-1WE", kept, ByDay{-1, 2}},
      {"BYDAY=1SU,3SU;BYMONTH=3,4", 3, ByDay{1, 6}},
      {"BYMONTH=+3", 3, kept_day},
      {"BYMONTH=4294967295", 4294967295u, kept_day},
      {"BYDAY=-2147483648SA", kept, ByDay{INT32_MIN, 5}},
      {"BYDAY=SU", kept, std::nullopt},
      {"BYDAY=1su", kept, std::nullopt},
      {"BYDAY=1XX", kept, std::nullopt},
      {"BYDAY=U", kept, std::nullopt},
      {"BYDAY=-+1SU", kept, std::nullopt},
      {"BYDAY=2147483648SU", kept, std::nullopt},
      {"BYMONTH=-3", std::nullopt, kept_day},
      {"BYMONTH=", std::nullopt, kept_day},
      {"BYMONTH=4294967296", std::nullopt, kept_day},
      {"BYMONTH=3;BYMONTH=x", std::nullopt, kept_day},
      {"BYMONTH=x;BYMONTH=3", 3, kept_day},
      {"bymonth=3;BYMONTH =4;BYMONTH;FREQ=YEARLY", kept, kept_day},
  };
  for (const auto& c : cases) {
    Observance o;
    // Both fields are filled before the call; starting from empty ones, "kept" and "cleared" could
    // not be told apart.
    o.byMonth = kept;
    o.byDay = kept_day;
    invite::parse_rrule(c.rule, o);
    EXPECT_EQ(o.byMonth, c.byMonth) << c.rule;
    EXPECT_EQ(o.byDay, c.byDay) << c.rule;
  }
}

// --- offsets of a VTIMEZONE ---

struct OffsetCase {
  const char* name;
  TimeZoneDef zone;
  const char* local;
  // Seconds east of UTC, or empty when the zone has no offset to give.
  std::optional<std::int32_t> offset;
};

// Two observances whose onsets compete: A says 100, B says 200.
TimeZoneDef rivals(const char* rule_a, const char* rule_b) {
  // The starts are equal and both offsetFrom values are 0, so the answer names the winner: the
  // observance with the latest onset at or before the local time.
  return {"Z", {observance("19700101T000000", 0, 100, rule_a), observance("19700101T000000", 0, 200, rule_b)}};
}

// One observance: 3600 when its rule gives an onset at or before the time, else 0 by the fallback.
TimeZoneDef single(const char* rule, const char* dtstart = "19700101T000000") {
  // The start supplies more than the first year: its time of day is also the time of each onset
  // that the rule produces.
  return {"Z", {observance(dtstart, 0, 3600, rule)}};
}

// The onsets of the local time's own year and of the year before compete. On 15 January 2024 the
// latest is that of October 2023, hence winter. Looking no further back matters too: on 30 March
// 2024 the fifth Sunday is a day away and March 2023 had none, so the fallback answers, although
// March 2020 had one.
TEST(ObservanceOffsets, Table) {
  // Weeks count back from the last one: in October 2024, -1SU is the 27th, -2SU the 20th and 0SU 3
  // November. A rule needs both month and weekday; otherwise the start itself is the only onset. A
  // rule's start is a limit on the year it is applied to: -5000SU of January 2024 lands in April
  // 1928, before the 1970 start, and still counts.
  const OffsetCase cases[] = {
      {"summer", outlook_europe(), "20240610T100000", 7200},
      {"winter_onset_of_last_year", outlook_europe(), "20240115T100000", 3600},
      {"just_before_spring_change", outlook_europe(), "20240331T015959", 3600},
      {"at_spring_change", outlook_europe(), "20240331T020000", 7200},
      {"inside_spring_gap", outlook_europe(), "20240331T023000", 7200},
      {"inside_autumn_overlap_is_still_summer", outlook_europe(), "20241027T023000", 7200},
      {"at_autumn_change", outlook_europe(), "20241027T030000", 3600},
      {"first_year_of_the_rules", outlook_europe(), "16010601T000000", 7200},
      {"before_the_rules_begin_falls_back", outlook_europe(), "16000601T000000", 7200},
      {"fifth_sunday_that_february_lacks", single("BYMONTH=2;BYDAY=5SU"), "20241231T000000", 0},
      {"fifth_sunday_of_march", single("BYMONTH=3;BYDAY=5SU"), "20240331T000000", 3600},
      {"before_fifth_sunday_of_march", single("BYMONTH=3;BYDAY=5SU"), "20240330T235959", 0},
      {"week_zero_is_a_week_after_the_last", rivals("BYMONTH=10;BYDAY=-1SU", "BYMONTH=10;BYDAY=0SU"), "20241103T000000",
       200},
      {"week_zero_not_reached", rivals("BYMONTH=10;BYDAY=-1SU", "BYMONTH=10;BYDAY=0SU"), "20241102T235959", 100},
      {"second_to_last", rivals("BYMONTH=10;BYDAY=-1SU", "BYMONTH=10;BYDAY=-2SU"), "20241021T000000", 200},
      {"december_looks_at_next_january", single("BYMONTH=12;BYDAY=-1SU"), "20241229T000000", 3600},
      {"onset_time_is_that_of_dtstart", single("BYMONTH=12;BYDAY=-1SU", "20241229T000001"), "20241229T000000", 0},
      {"onset_time_reached", single("BYMONTH=12;BYDAY=-1SU", "20241229T000001"), "20241229T000001", 3600},
      {"equal_onsets_keep_the_first", rivals("BYMONTH=3;BYDAY=-1SU", "BYMONTH=3;BYDAY=5SU"), "20240601T000000", 100},
      {"month_13", single("BYMONTH=13;BYDAY=1SU"), "20240601T000000", 0},
      {"month_0", single("BYMONTH=0;BYDAY=1SU"), "20240601T000000", 0},
      {"week_255_does_not_exist", single("BYMONTH=1;BYDAY=255SU"), "20240601T000000", 0},
      {"week_256", single("BYMONTH=1;BYDAY=256SU"), "20240601T000000", 0},
      {"far_back_but_representable", single("BYMONTH=1;BYDAY=-5000SU"), "20240601T000000", 3600},
      {"beyond_the_date_range", single("BYMONTH=1;BYDAY=-2147483648SU"), "20240601T000000", 0},
      {"rule_starts_later", single("BYMONTH=1;BYDAY=1SU", "20300101T000000"), "20240601T000000", 0},
      {"no_rule_onset_only_in_its_own_year", single("", "20240301T000000"), "20240601T000000", 3600},
      {"no_rule_onset_not_yet", single("", "20240701T000000"), "20240601T000000", 0},
      {"no_rule_onset_last_year_counts", single("", "20230701T000000"), "20240601T000000", 3600},
      {"no_rule_onset_two_years_ago_does_not", single("", "20220701T000000"), "20240601T000000", 0},
      {"only_one_rule_part_is_no_rule", single("BYMONTH=3", "19700101T000000"), "20240601T000000", 0},
      {"fallback_prefers_offset_from",
       TimeZoneDef{"Z",
                   {observance("", std::nullopt, std::nullopt), observance("", 111, 222), observance("", 333, 444)}},
       "20240601T000000", 111},
      {"fallback_takes_offset_to_without_from", TimeZoneDef{"Z", {observance("", std::nullopt, 222)}},
       "20240601T000000", 222},
      {"no_offsets_at_all", TimeZoneDef{"Z", {observance("20240101T000000", std::nullopt, std::nullopt)}},
       "20240601T000000", std::nullopt},
      {"no_observances", TimeZoneDef{"Z", {}}, "20240601T000000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(invite::observance_offset(c.zone, at(c.local)), c.offset) << c.name;
}

TEST(ObservanceOffsets, ExtremeYearsOfTheLocalTime) {
  TimeZoneDef zone = single("BYMONTH=12;BYDAY=-1SU");
  // The rule must already run in year -1 for the year 0 check below, so its start is moved back to
  // year -5.
  zone.observances[0].dtStart = LocalDateTime{-5, 1, 1};
  // The lowest year has no predecessor in 32 bits, so looking at the year before must not
  // overflow; the fallback's 0 is expected.
  EXPECT_EQ(invite::observance_offset(zone, LocalDateTime{INT32_MIN, 1, 1}), 0);
  EXPECT_EQ(invite::observance_offset(zone, LocalDateTime{INT32_MAX, 12, 31}), 0);
  EXPECT_EQ(invite::observance_offset(zone, LocalDateTime{0, 1, 1}), 3600);  // last Sunday of December, year -1
  // This is the largest year std::chrono::year can hold. Its December onset must be found even
  // though the following January cannot be expressed.
  EXPECT_EQ(invite::observance_offset(zone, LocalDateTime{32767, 12, 31}), 3600);
}

// --- resolving DTSTART and DTEND ---

struct ResolveCase {
  // POSIX signs run against the usual ones: JST-9 is nine hours ahead of UTC. The zone affects
  // only values with neither a Z nor a TZID that are not plain dates.
  const char* tz;
  const char* line;
  const char* expected;  // "" for none
};

std::vector<TimeZoneDef> zones() {
  // The last four zones have no rule and start in 1970, so for the dates used here they answer
  // through the fallback. Equal offsets before and after make the result the same by either way.
  return {
      outlook_europe(),
      {"Broken", {observance("20240101T000000", std::nullopt, std::nullopt)}},
      {"Plus one", {observance("19700101T000000", 3600, 3600)}},
      {"Minus two", {observance("19700101T000000", -7200, -7200)}},
      {"Far east", {observance("19700101T000000", 359940, 359940)}},
      {"Far west", {observance("19700101T000000", -359940, -359940)}},
  };
}

// A date, by VALUE or by its eight bytes, becomes midnight UTC whatever the local zone. Otherwise
// a Z wins over a TZID, a TZID needs an exact match in the list, and only a value with neither
// uses the local zone. An unknown or offsetless zone gives none instead of falling back to local
// time.
TEST(ResolveDatetime, Table) {
  // UTC is local time minus the offset: 10 June 10:00 less 99:59 is 6 June 06:01. In the local
  // zone a repeated hour takes its first pass, so 01:30 on 3 November is 05:30Z, and a skipped one
  // gives none, whereas a VTIMEZONE answers inside its gap. The year is checked after conversion:
  // midnight of year 0 at plus one hour falls into year -1 and is refused.
  const ResolveCase cases[] = {
      {"UTC0", "DTSTART:20240310T140000Z", "2024-03-10T14:00:00Z"},
      {"JST-9", "DTSTART:20240310T140000z", "2024-03-10T14:00:00Z"},
      {"JST-9", "DTSTART:20240310", "2024-03-10T00:00:00Z all-day"},
      {"JST-9", "DTSTART;VALUE=date:20240310", "2024-03-10T00:00:00Z all-day"},
      {"JST-9", "DTEND: 20240311 ", "2024-03-11T00:00:00Z all-day"},
      {"UTC0", "DTSTART;VALUE=DATE:20240310T100000", ""},
      {"UTC0", "DTSTART:2024031Z", ""},  // eight bytes: read as a date only
      {"UTC0", "DTSTART;TZID=W. Europe Standard Time:20240610T100000", "2024-06-10T08:00:00Z"},
      {"UTC0", "DTSTART;TZID=W. Europe Standard Time:20241027T023000", "2024-10-27T00:30:00Z"},
      {"UTC0", "DTSTART;TZID=W. Europe Standard Time:20240610T100000Z", "2024-06-10T10:00:00Z"},
      {"UTC0", "DTSTART;TZID=w. europe standard time:20240610T100000", ""},
      {"UTC0", "DTSTART;TZID=Nowhere:20240610T100000", ""},
      {"UTC0", "DTSTART;TZID=Broken:20240610T100000", ""},
      {"UTC0", "DTSTART;TZID=Far east:20240610T100000", "2024-06-06T06:01:00Z"},
      {"UTC0", "DTSTART;TZID=Far west:20240610T100000", "2024-06-14T13:59:00Z"},
      {kNewYorkRules, "DTSTART:20240715T090000", "2024-07-15T13:00:00Z"},
      {kNewYorkRules, "DTSTART:20241103T013000", "2024-11-03T05:30:00Z"},
      {kNewYorkRules, "DTSTART:20241103T020000", "2024-11-03T07:00:00Z"},
      {kNewYorkRules, "DTSTART:20240310T015959", "2024-03-10T06:59:59Z"},
      {kNewYorkRules, "DTSTART:20240310T023000", ""},
      {kNewYorkRules, "DTSTART:20240310T030000", "2024-03-10T07:00:00Z"},
      {"UTC0", "DTSTART:garbage", ""},
      {"UTC0", "DTSTART:", ""},
      // The edges of what an RFC 3339 year can carry.
      {"UTC0", "DTSTART:00000101T000000Z", "0000-01-01T00:00:00Z"},
      {"UTC0", "DTSTART:00000101", "0000-01-01T00:00:00Z all-day"},
      {"UTC0", "DTSTART:99991231T235959Z", "9999-12-31T23:59:59Z"},
      {"UTC0", "DTSTART;TZID=Plus one:00000101T000000", ""},
      {"UTC0", "DTSTART;TZID=Minus two:99991231T230000", ""},
      {"UTC0", "DTSTART:00000101T000000", "0000-01-01T00:00:00Z"},
      {"JST-9", "DTSTART:00000101T000000", ""},
      {"UTC0", "DTSTART:999991231T000000Z", ""},
  };
  const std::vector<TimeZoneDef> timezones = zones();
  for (const auto& c : cases) {
    // Must be set before resolving and live until the case is done. It changes the environment of
    // the whole process, so cases cannot run side by side in threads.
    ScopedTz tz(c.tz);
    const auto line = invite::parse_content_line(c.line);
    // Stops the test here, since the next line dereferences the parsed line.
    ASSERT_TRUE(line) << c.line;
    EXPECT_EQ(show(invite::resolve_datetime(*line, timezones)), c.expected) << c.line << " in " << c.tz;
  }
}

TEST(ResolveDatetime, TheFirstZoneOfTheNameCounts) {
  const std::vector<TimeZoneDef> timezones = {{"Same", {observance("19700101T000000", 3600, 3600)}},
                                              {"Same", {observance("19700101T000000", 7200, 7200)}}};
  const auto line = invite::parse_content_line("DTSTART;TZID=Same:20240101T120000");
  // Noon less one hour is 11:00; the second zone of that name would have given 10:00.
  EXPECT_EQ(show(invite::resolve_datetime(*line, timezones)), "2024-01-01T11:00:00Z");
}

TEST(WriteTimeField, Table) {
  using std::chrono::seconds;
  using std::chrono::sys_seconds;
  // One second before the epoch must round down to the previous day, not towards zero. The last
  // two values are the first second of year 0 and the last of year 9999, the limits of a
  // four-digit year.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {1710079200, "2024-03-10T14:00:00Z"},
      {1709164800, "2024-02-29T00:00:00Z"},
      {-62167219200, "0000-01-01T00:00:00Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [s, text] : cases) {
    EXPECT_EQ(invite::write_time_field({sys_seconds{seconds{s}}, false}), text);
  }
}

}  // namespace
