// Invitations come from strangers: huge, unbalanced, absurd or broken files each give an answer
// or none, never a crash. (How long they take is measured by bench/invite, not asserted here.)
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "invite/invite.hpp"
#include "invite/tz.hpp"

namespace {

using invite_test::ScopedTz;
using namespace std::string_literals;

// Feeds the invitation parser generated texts of extreme size or odd shape and compares the
// compact JSON of its answer. Each row of the table holds a function that builds its text when the
// test runs, as some texts take many megabytes. A row with an empty expected JSON asks just for an
// answer that can be written out. Two more tests cover sheer length: a title folded over a million
// lines, and one huge line.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  // Reserving once avoids repeated copying: a million BEGIN:X-DEEP lines of 14 bytes make 14 MB.
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// An event in which nothing could be read; this differs from no event at all, which is written as
// null.
constexpr const char* kEmpty =
    R"({"title":null,"start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})";

struct HostileCase {
  const char* name;
  std::function<std::string()> build;
  std::string json;
};

// The title goes in unescaped, so it must not contain quotes or backslashes.
std::string titled(const char* title) {
  return std::string(R"({"title":")") + title +
         R"(","start":null,"end":null,"allDay":false,"location":null,"method":null,"cancelled":false})";
}

// Two rules about repeated events meet here: once an event has been closed, later ones are
// ignored, but a BEGIN:VEVENT inside an open event starts over. So first wins in one row and last
// in the other.
const HostileCase kCases[] = {
    {"deep_nesting_inside_the_event",
     [] {
       // A reader that called itself for each level would run out of stack here. The inner summary
       // sits a million levels down and doesn't count; the top one is back at the level of the
       // event.
       return "BEGIN:VEVENT\r\n" + repeat("BEGIN:X-DEEP\r\n", 1000000) + "SUMMARY:inner\r\n" +
              repeat("END:X-DEEP\r\n", 1000000) + "SUMMARY:top\r\nEND:VEVENT\r\n";
     },
     titled("top")},

    {"begin_without_end_then_the_event_ends",
     [] { return "BEGIN:VEVENT\nSUMMARY:kept\n" + repeat("BEGIN:VALARM\n", 100000) + "LOCATION:lost\nEND:VEVENT\n"; },
     titled("kept")},

    {"ends_without_begins",
     [] {
       // An END that matches nothing open is skipped, so the stray END:VALARM lines don't close
       // the event before its summary.
       return repeat("END:VEVENT\nEND:VCALENDAR\nEND:STANDARD\nEND:VTIMEZONE\n", 100000) + "BEGIN:VEVENT\n" +
              repeat("END:VALARM\n", 100000) + "SUMMARY:still read\nEND:VEVENT\n";
     },
     titled("still read")},

    {"many_events_only_the_first_counts",
     [] {
       return "BEGIN:VEVENT\nSUMMARY:first\nEND:VEVENT\n" + repeat("BEGIN:VEVENT\nSUMMARY:later\nEND:VEVENT\n", 200000);
     },
     titled("first")},

    {"many_unclosed_events_the_last_counts",
     [] { return repeat("BEGIN:VEVENT\nSUMMARY:early\n", 200000) + "BEGIN:VEVENT\nSUMMARY:last\n"; }, titled("last")},

    {"many_timezones_the_first_of_the_name_counts",
     [] {
       // 12:00 in a zone one hour ahead of UTC is 11:00Z.
       return repeat(
                  "BEGIN:VTIMEZONE\nTZID:Z\nBEGIN:STANDARD\nDTSTART:19700101T000000\nTZOFFSETFROM:+0100\n"
                  "TZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n",
                  50000) +
              "BEGIN:VEVENT\nDTSTART;TZID=Z:20240101T120000\nEND:VEVENT\n";
     },
     R"({"title":null,"start":"2024-01-01T11:00:00Z","end":null,"allDay":false,"location":null,"method":null,)"
     R"("cancelled":false})"},

    {"observance_left_open_swallows_what_follows",
     [] {
       // END:VTIMEZONE doesn't close the open STANDARD, so the summary goes unread. The answer is
       // still an event with empty members, not null.
       return std::string("BEGIN:VTIMEZONE\nTZID:Z\nBEGIN:STANDARD\nEND:VTIMEZONE\n") +
              "BEGIN:VEVENT\nSUMMARY:unread\nEND:VEVENT\n";
     },
     kEmpty},

    {"absurd_offsets_and_rules",
     [] {
       // 99 h 99 min is 4 days, 4 h 39 min. Taken from 9999-12-31T23:59:59 it leaves
       // 9999-12-27T19:20:59; taken from the first day of year 0 it leads before that year, so the
       // start is null.
       return std::string(
           "BEGIN:VTIMEZONE\nTZID:Odd\nBEGIN:DAYLIGHT\nDTSTART:00000101T000000\nTZOFFSETFROM:+100:00\n"
           "TZOFFSETTO:-100:00\nRRULE:BYMONTH=4294967295;BYDAY=-2147483648SU\nEND:DAYLIGHT\n"
           "BEGIN:STANDARD\nDTSTART:99999101T000000\nTZOFFSETTO:+9999\nRRULE:BYMONTH=12;BYDAY=2147483647MO\n"
           "END:STANDARD\nEND:VTIMEZONE\n"
           "BEGIN:VEVENT\nDTSTART;TZID=Odd:00000101T000000\nDTEND;TZID=Odd:99991231T235959\nEND:VEVENT\n");
     },
     // Neither observance has both an offset and a start, so the second's TZOFFSETTO (99 h 99 min
     // east) is the fallback: it takes the start out of the years 0-9999 and the end just inside.
     R"({"title":null,"start":null,"end":"9999-12-27T19:20:59Z","allDay":false,"location":null,"method":null,)"
     R"("cancelled":false})"},

    {"absurd_dates",
     [] { return std::string("BEGIN:VEVENT\nDTSTART:999990101T000000Z\nDTEND:00000000T000000Z\nEND:VEVENT\n"); },
     kEmpty},

    {"bytes_that_are_not_text",
     [] {
       std::string s = "BEGIN:VEVENT\r\nSUMMARY:a";
       // The s suffix keeps the leading NUL; as a plain literal this would append nothing.
       s += "\0\xFF\xFE\r\r\n\r\n\t\x80:;\"\\"s;
       s += "\nLOCATION;X=\"\xC3:\";\":\\\nEND:VEVENT";
       return s;
     },
     ""},  // any answer will do, as long as it is one
};

class Hostile : public testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, AnswersOrNone) {
  ScopedTz tz("UTC0");
  const HostileCase& c = GetParam();
  const auto result = invite::parse(c.build());
  if (!c.json.empty()) {
    EXPECT_EQ(invite::to_json(result).dump(), c.json);
  } else {
    // By default dump() throws on bytes that aren't valid UTF-8, so the call below asks for
    // replacement characters instead.
    ASSERT_TRUE(result);
    (void)invite::to_json(result).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Files, Hostile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

TEST(HostileFiles, AMillionFoldedLinesJoinIntoOneTitle) {
  // A fold is a line break plus one space, and both vanish. Each repeat adds one y, so the title
  // is x and a million y, 1000001 bytes.
  const std::string text = "BEGIN:VEVENT\r\nSUMMARY:x" + repeat("\r\n y", 1000000) + "\r\nEND:VEVENT\r\n";
  const auto result = invite::parse(text);
  ASSERT_TRUE(result && result->title);
  EXPECT_EQ(result->title->size(), 1000001u);
  EXPECT_EQ(result->title->find_first_not_of('y', 1), std::string::npos);
}

TEST(HostileFiles, OneHugeLineIsReadWhole) {
  // 20u << 20 is 20971520 bytes. Neither a line break nor an END follows, so the end of the text
  // has to finish both the line and the event.
  const auto result = invite::parse("BEGIN:VEVENT\nSUMMARY:" + std::string(20u << 20, 'x'));
  ASSERT_TRUE(result && result->title);
  EXPECT_EQ(result->title->size(), 20u << 20);
}

}  // namespace
