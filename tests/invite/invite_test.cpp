// Whole invitations, as calendar programs send them, and the answer the interface receives.
#include <gtest/gtest.h>

#include <string>

#include "invite/invite.hpp"
#include "invite/tz.hpp"

namespace {

using invite_test::ics;
using invite_test::kNewYorkRules;
using invite_test::ScopedTz;

// Parses whole calendar texts under a chosen local time zone and compares the compact JSON of the
// answer, character for character. The two zone blocks at the top are spliced into rows of the
// table, before or after the event, so that a TZID can be resolved from the text itself. A single
// parameterised test sets the zone, parses the row's text and turns the result into JSON, with
// times given in UTC. The last test checks the JSON on its own, without parsing.
const std::string kOutlookZone = ics({
    "BEGIN:VTIMEZONE",
    "TZID:W. Europe Standard Time",
    "BEGIN:STANDARD",
    "DTSTART:16010101T030000",
    "TZOFFSETFROM:+0200",
    "TZOFFSETTO:+0100",
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10",
    "END:STANDARD",
    "BEGIN:DAYLIGHT",
    "DTSTART:16010101T020000",
    "TZOFFSETFROM:+0100",
    "TZOFFSETTO:+0200",
    "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3",
    "END:DAYLIGHT",
    "END:VTIMEZONE",
});

// The offsets stand before DTSTART here and after it in the block above, so their order must not
// matter. In 2024 the changes fall on 10 March and 3 November. Start and end are resolved
// separately: 31 October 16:00 at -0400 is 20:00Z, 5 November 09:00 at -0500 is 14:00Z. One row
// puts this block after the event, so a TZID can't be settled until the later text has been read.
// A TZID that the text doesn't define, like Europe/Berlin in its row, gives a null start.
const std::string kGoogleZone = ics({
    "BEGIN:VTIMEZONE",
    "TZID:America/New_York",
    "X-LIC-LOCATION:America/New_York",
    "BEGIN:DAYLIGHT",
    "TZOFFSETFROM:-0500",
    "TZOFFSETTO:-0400",
    "TZNAME:EDT",
    "DTSTART:19700308T020000",
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU",
    "END:DAYLIGHT",
    "BEGIN:STANDARD",
    "TZOFFSETFROM:-0400",
    "TZOFFSETTO:-0500",
    "TZNAME:EST",
    "DTSTART:19701101T020000",
    "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU",
    "END:STANDARD",
    "END:VTIMEZONE",
});

// A date without a time makes the event all-day and comes out as midnight UTC whatever the local
// zone: 20240310 under JST-9 stays 10 March. A time with neither Z nor TZID is read in the local
// zone. A start that can't be resolved doesn't cost the end: 02:30 on 10 March 2024 is skipped by
// the clocks in New York and gives null, while 03:30 at -0400 still gives 07:30Z.
struct InviteCase {
  const char* name;
  // In this POSIX notation the sign counts westward, so JST-9 is nine hours ahead of UTC. A row
  // with UTC times or its own zone would be nine hours off if the local zone slipped into it.
  const char* tz;  // the machine's local zone during the case
  // When a line is folded, the first space after the break belongs to the fold and a second one to
  // the text, so Room, break, two spaces and 7 give Room 7. An escaped \n in the summary becomes a
  // real line break, which the fold after it doesn't touch.
  std::string text;
  // In the raw strings \n stays as two characters, which is how JSON writes a line break. The row
  // with accents uses ordinary literals because \x escapes mean nothing in a raw string. Its title
  // ends and its location starts with a wide Unicode space, and both are trimmed without harm to
  // the accented letters beside them.
  const char* json;  // the compact answer, or "null"
};

// The table must stay below the two zone constants: it copies them while static objects are being
// initialised, which goes in order of definition within a file. On cancelling, METHOD:CANCEL or a
// cancelled STATUS is enough, and a confirmed status doesn't undo the method. The first STATUS
// counts, so CONFIRMED followed by CANCELLED is not cancelled. For METHOD it is the first one that
// isn't blank, trimmed and put in upper case: a blank, reply and CANCEL give REPLY.
const InviteCase kCases[] = {
    {"utc_request", "JST-9",
     ics({"BEGIN:VCALENDAR", "VERSION:2.0", "METHOD:REQUEST", "BEGIN:VEVENT", "UID:1@example.org",
          "SUMMARY:Quarterly review", "LOCATION:Room 4: east wing", "DTSTART:20240310T140000Z",
          "DTEND:20240310T150000Z", "STATUS:CONFIRMED", "END:VEVENT", "END:VCALENDAR"}),
     R"({"title":"Quarterly review","start":"2024-03-10T14:00:00Z","end":"2024-03-10T15:00:00Z","allDay":false,)"
     R"("location":"Room 4: east wing","method":"REQUEST","cancelled":false})"},

    {"windows_zone_summer", "JST-9",
     "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\n" + kOutlookZone +
         ics({"BEGIN:VEVENT", "SUMMARY;LANGUAGE=en-US:Planning", "DTSTART;TZID=W. Europe Standard Time:20240610T100000",
              "DTEND;TZID=W. Europe Standard Time:20240610T113000", "LOCATION;LANGUAGE=en-US:Teams", "END:VEVENT",
              "END:VCALENDAR"}),
     R"({"title":"Planning","start":"2024-06-10T08:00:00Z","end":"2024-06-10T09:30:00Z","allDay":false,)"
     R"("location":"Teams","method":"REQUEST","cancelled":false})"},

    {"windows_zone_winter_uses_last_years_onset", "UTC0",
     "BEGIN:VCALENDAR\r\n" + kOutlookZone +
         ics({"BEGIN:VEVENT", "SUMMARY:Kick-off", "DTSTART;TZID=W. Europe Standard Time:20240115T100000", "END:VEVENT",
              "END:VCALENDAR"}),
     R"({"title":"Kick-off","start":"2024-01-15T09:00:00Z","end":null,"allDay":false,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"olson_zone_across_the_change", "JST-9",
     ics({"BEGIN:VCALENDAR", "PRODID:-//Google Inc//Google Calendar 70.9054//EN", "METHOD:REQUEST"}) + kGoogleZone +
         ics({"BEGIN:VEVENT", "DTSTART;TZID=America/New_York:20241031T160000",
              "DTEND;TZID=America/New_York:20241105T090000", "SUMMARY:Offsite", "END:VEVENT", "END:VCALENDAR"}),
     R"({"title":"Offsite","start":"2024-10-31T20:00:00Z","end":"2024-11-05T14:00:00Z","allDay":false,)"
     R"("location":null,"method":"REQUEST","cancelled":false})"},

    {"zone_defined_after_the_event", "UTC0",
     ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTART;TZID=America/New_York:20240704T090000", "SUMMARY:Parade",
          "END:VEVENT"}) +
         kGoogleZone + "END:VCALENDAR\r\n",
     R"({"title":"Parade","start":"2024-07-04T13:00:00Z","end":null,"allDay":false,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"all_day", "JST-9",
     ics({"BEGIN:VCALENDAR", "METHOD:PUBLISH", "BEGIN:VEVENT", "SUMMARY:Offsite day", "DTSTART;VALUE=DATE:20240310",
          "DTEND;VALUE=DATE:20240311", "END:VEVENT", "END:VCALENDAR"}),
     R"({"title":"Offsite day","start":"2024-03-10T00:00:00Z","end":"2024-03-11T00:00:00Z","allDay":true,)"
     R"("location":null,"method":"PUBLISH","cancelled":false})"},

    {"all_day_without_value_parameter", "JST-9",
     ics({"BEGIN:VEVENT", "DTSTART:20240310", "DTEND:20240312", "END:VEVENT"}),
     R"({"title":null,"start":"2024-03-10T00:00:00Z","end":"2024-03-12T00:00:00Z","allDay":true,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"floating_in_the_machine_zone", kNewYorkRules,
     ics({"BEGIN:VEVENT", "SUMMARY:Dentist", "DTSTART:20240715T090000", "DTEND:20241220T090000", "END:VEVENT"}),
     R"({"title":"Dentist","start":"2024-07-15T13:00:00Z","end":"2024-12-20T14:00:00Z","allDay":false,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"floating_twice_takes_the_earlier", kNewYorkRules, ics({"BEGIN:VEVENT", "DTSTART:20241103T013000", "END:VEVENT"}),
     R"({"title":null,"start":"2024-11-03T05:30:00Z","end":null,"allDay":false,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"floating_in_the_gap_has_no_start", kNewYorkRules,
     ics({"BEGIN:VEVENT", "DTSTART:20240310T023000", "DTEND:20240310T033000", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":"2024-03-10T07:30:00Z","allDay":false,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"cancel_method_wins_over_status", "UTC0",
     ics({"BEGIN:VCALENDAR", "METHOD:CANCEL", "BEGIN:VEVENT", "SUMMARY:Standup", "STATUS:CONFIRMED",
          "DTSTART:20240310T140000Z", "END:VEVENT", "END:VCALENDAR"}),
     R"({"title":"Standup","start":"2024-03-10T14:00:00Z","end":null,"allDay":false,)"
     R"("location":null,"method":"CANCEL","cancelled":true})"},

    {"cancelled_status_any_case", "UTC0",
     ics({"BEGIN:VCALENDAR", "METHOD:REQUEST", "BEGIN:VEVENT", "STATUS: Cancelled ", "END:VEVENT", "END:VCALENDAR"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":"REQUEST","cancelled":true})"},

    {"only_the_first_status_counts", "UTC0",
     ics({"BEGIN:VEVENT", "STATUS:CONFIRMED", "STATUS:CANCELLED", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})"},

    {"method_is_upper_cased_and_trimmed", "UTC0",
     ics({"BEGIN:VCALENDAR", "METHOD:  cancel ", "BEGIN:VEVENT", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":"CANCEL","cancelled":true})"},

    {"first_non_blank_method_wins", "UTC0",
     ics({"METHOD: ", "METHOD:reply", "METHOD:CANCEL", "BEGIN:VEVENT", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":"REPLY","cancelled":false})"},

    {"first_of_several_events", "UTC0",
     ics({"BEGIN:VCALENDAR", "BEGIN:VEVENT", "DTSTART:20240310T140000Z", "BEGIN:VALARM", "ACTION:DISPLAY",
          "SUMMARY:Reminder", "END:VALARM", "SUMMARY:First", "END:VEVENT", "BEGIN:VEVENT", "SUMMARY:Second",
          "LOCATION:Elsewhere", "DTSTART:20250101T000000Z", "END:VEVENT", "END:VCALENDAR"}),
     R"({"title":"First","start":"2024-03-10T14:00:00Z","end":null,"allDay":false,)"
     R"("location":null,"method":null,"cancelled":false})"},

    {"event_reopened_before_its_end_starts_afresh", "UTC0",
     ics({"BEGIN:VEVENT", "SUMMARY:Abandoned", "LOCATION:Nowhere", "BEGIN:VEVENT", "SUMMARY:Second", "END:VEVENT"}),
     R"({"title":"Second","start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})"},

    {"event_never_closed_still_counts", "UTC0", "BEGIN:VEVENT\nSUMMARY:Open ended\n",
     R"({"title":"Open ended","start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})"},

    {"folded_escaped_lf_only", "UTC0",
     "BEGIN:VEVENT\nSUMMARY:Budget\\, Q3\\n\n Review\nLOCATION:Room\n  7\nEND:VEVENT\n",
     R"({"title":"Budget, Q3\nReview","start":null,"end":null,"allDay":false,"location":"Room 7","method":null,)"
     R"("cancelled":false})"},

    {"accented_text_stays_whole", "UTC0",
     ics({"BEGIN:VEVENT", "SUMMARY:R\xC3\xA9union\\, caf\xC3\xA9\xE2\x80\x83", "LOCATION:\xE3\x80\x80M\xC3\xBCnchen",
          "END:VEVENT"}),
     "{\"title\":\"R\xC3\xA9union, caf\xC3\xA9\",\"start\":null,\"end\":null,\"allDay\":false,"
     "\"location\":\"M\xC3\xBCnchen\",\"method\":null,\"cancelled\":false}"},

    {"blank_summary_and_location", "UTC0", ics({"BEGIN:VEVENT", "SUMMARY:   ", "LOCATION:\\n", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})"},

    {"duration_gives_no_end", "UTC0", ics({"BEGIN:VEVENT", "DTSTART:20240310T140000Z", "DURATION:PT1H", "END:VEVENT"}),
     R"({"title":null,"start":"2024-03-10T14:00:00Z","end":null,"allDay":false,"location":null,"method":null,)"
     R"("cancelled":false})"},

    {"unknown_tzid_gives_no_start", "UTC0",
     ics({"BEGIN:VEVENT", "DTSTART;TZID=Europe/Berlin:20240610T100000", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})"},

    {"quoted_tzid_with_colon", "UTC0",
     ics({"BEGIN:VTIMEZONE", "TZID:GMT+01:00", "BEGIN:STANDARD", "DTSTART:16010101T000000", "TZOFFSETFROM:+0100",
          "TZOFFSETTO:+0100", "END:STANDARD", "END:VTIMEZONE", "BEGIN:VEVENT",
          "DTSTART;TZID=\"GMT+01:00\":20240101T100000", "END:VEVENT"}),
     R"({"title":null,"start":"2024-01-01T09:00:00Z","end":null,"allDay":false,"location":null,"method":null,)"
     R"("cancelled":false})"},

    {"single_observance_gives_its_offset", "UTC0",
     ics({"BEGIN:VTIMEZONE", "TZID:China Standard Time", "BEGIN:STANDARD", "DTSTART:19700101T000000",
          "TZOFFSETFROM:+0800", "TZOFFSETTO:+0800", "END:STANDARD", "END:VTIMEZONE", "BEGIN:VEVENT",
          "DTSTART;TZID=China Standard Time:20240610T100000", "END:VEVENT"}),
     R"({"title":null,"start":"2024-06-10T02:00:00Z","end":null,"allDay":false,"location":null,"method":null,)"
     R"("cancelled":false})"},

    {"date_value_with_a_time_gives_no_start", "UTC0",
     ics({"BEGIN:VEVENT", "DTSTART;VALUE=DATE:20240310T100000", "END:VEVENT"}),
     R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})"},

    {"no_event", "UTC0",
     ics({"BEGIN:VCALENDAR", "METHOD:REQUEST", "BEGIN:VTODO", "SUMMARY:Chores", "END:VTODO", "END:VCALENDAR"}), "null"},

    {"not_a_calendar", "UTC0", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\n", "null"},

    {"empty", "UTC0", "", "null"},
};

// Holds no state; it gives the parameterised test a type to which the table is bound.
class InviteTable : public testing::TestWithParam<InviteCase> {};

// Which text belongs to the event: the summary of a VALARM inside it doesn't, and reading goes on
// after the alarm, so First is the title. A second BEGIN:VEVENT before the END drops what was
// gathered, so neither Abandoned nor Nowhere appears. An event left open at the end of the text
// still counts, whereas a VTODO is no event and gives null.
TEST_P(InviteTable, AnswersTheFirstEvent) {
  const InviteCase& c = GetParam();
  // Has to be in place before the parse, which looks up floating times in the local zone. Under
  // the New York rules 01:30 on 3 November 2024 happens twice; the earlier, at -0400, is expected,
  // hence 05:30Z and not 06:30Z.
  ScopedTz tz(c.tz);
  // Comparing text and not parsed JSON makes the order of the members part of the check. A null
  // end can also mean that the event states its length in another way: DURATION:PT1H is not added
  // to the start.
  EXPECT_EQ(invite::to_json(invite::parse(c.text)).dump(), c.json);
}

INSTANTIATE_TEST_SUITE_P(Invitations, InviteTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<InviteCase>& info) { return std::string(info.param.name); });

// An untouched invite still writes its seven members, five as null and the two flags as false, so
// a reader of the JSON finds each key present.
TEST(InviteJson, MembersInOrderAndAllPresent) {
  invite::CalendarInvite none;
  EXPECT_EQ(invite::to_json(none).dump(),
            R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})");
  // An absent invite is a bare null, not an object full of nulls; this is how no event is told
  // from an empty one.
  EXPECT_TRUE(invite::to_json(std::optional<invite::CalendarInvite>{}).is_null());
}

}  // namespace
