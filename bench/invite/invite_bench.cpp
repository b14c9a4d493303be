// How the invitation reader's time grows with hostile files: each shape at several sizes, so a
// time per line that stays flat shows linear growth. Printed, never asserted.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "invite/invite.hpp"

namespace {

// n must not be negative: the cast below would turn it into a huge size.
std::string repeat(const std::string& s, std::int64_t n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += s;
  return out;
}

// The zone is set process-wide before the timed loop, so local times resolve alike on every
// machine. The text arrives already built, so only parsing is timed.
void run(benchmark::State& state, const std::string& text) {
  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  ::tzset();
  for (auto _ : state) benchmark::DoNotOptimize(invite::parse(text));
  // An item is one content line: range(0) counts the repeated lines, not the few fixed ones around
  // them.
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void FoldedLines(benchmark::State& state) {
  // Each repeat is a continuation of SUMMARY, so unfolding joins them all into one value: 10,000
  // lines give x plus 60,000 characters.
  run(state, "BEGIN:VEVENT\r\nSUMMARY:x" + repeat("\r\n folded", state.range(0)) + "\r\nEND:VEVENT\r\n");
}

void DeepNesting(benchmark::State& state) {
  // Half the lines open and half close: 10,000 lines nest 5,000 deep inside the event.
  const std::int64_t n = state.range(0) / 2;
  run(state, "BEGIN:VEVENT\r\n" + repeat("BEGIN:X\r\n", n) + repeat("END:X\r\n", n) + "SUMMARY:s\r\nEND:VEVENT\r\n");
}

void ManyTimezones(benchmark::State& state) {
  // Eight lines per zone, so 10,000 lines make 1,250 definitions, all with the TZID that the event
  // names after them.
  run(state, repeat("BEGIN:VTIMEZONE\r\nTZID:Z\r\nBEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETTO:+0100\r\n"
                    "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n",
                    state.range(0) / 8) +
                 "BEGIN:VEVENT\r\nDTSTART;TZID=Z:20240610T100000\r\nEND:VEVENT\r\n");
}

void ManyObservances(benchmark::State& state) {
  // One zone holds all the observances, five lines each, and both event times refer to it.
  run(state, "BEGIN:VTIMEZONE\r\nTZID:Z\r\n" +
                 repeat("BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETTO:+0200\r\n"
                        "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\n",
                        state.range(0) / 5) +
                 "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nDTSTART;TZID=Z:20240610T100000\r\n"
                 "DTEND;TZID=Z:20240610T110000\r\nEND:VEVENT\r\n");
}

void EventLines(benchmark::State& state) {
  // The quoted CN holds a colon, so the first colon on the line does not start the value.
  run(state, "BEGIN:VEVENT\r\n" +
                 repeat("ATTENDEE;CN=\"Someone: else\";ROLE=REQ-PARTICIPANT:mailto:a@example.org\r\n", state.range(0)) +
                 "END:VEVENT\r\n");
}

void FloatingTimes(benchmark::State& state) {
  // Neither time names a zone. Under the rule set in run, 01:30 on 3 November 2024 occurs twice
  // and 02:30 on 10 March is skipped. Three lines per repeat: 10,000 gives 3,333 repeats, 9,999
  // lines.
  run(state, repeat("BEGIN:VEVENT\r\nDTSTART:20241103T013000\r\nDTEND:20240310T023000\r\n", state.range(0) / 3));
}

}  // namespace

// Sizes are 10,000, 100,000 and 1,000,000 lines, the same for each shape.
BENCHMARK(FoldedLines)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(DeepNesting)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyTimezones)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(ManyObservances)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(EventLines)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(FloatingTimes)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
