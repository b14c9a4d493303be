// Hostile input shapes against the readers of outside bytes, at growing sizes. Each reports its
// complexity: the times must grow linearly (oN), never with the square of the input. Asserts
// nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/json/json.hpp"
#include "platform/mime/mime.hpp"
#include "platform/mime/text.hpp"

namespace {

std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Encoded-word starts that never close, with and without blanks between them, and ones that
// close only at the very end.
void header_words(benchmark::State& state, std::string_view piece, std::string_view tail) {
  std::string text = repeat(piece, static_cast<std::size_t>(state.range(0))) + std::string(tail);
  for (auto _ : state) benchmark::DoNotOptimize(platform::mime::decode_header_text(text));
  state.SetComplexityN(state.range(0));
}

void BM_UnclosedWords(benchmark::State& s) { header_words(s, "=?cs?Q?a", ""); }
void BM_UnclosedWordsWithBlanks(benchmark::State& s) { header_words(s, "=?cs?Q?x ", ""); }
void BM_WordsClosedAtTheEnd(benchmark::State& s) { header_words(s, "=?cs?Q?x ", "?="); }
void BM_LongCharsetRuns(benchmark::State& s) { header_words(s, "=?aaaaaaaaaaaaaaaa", "?"); }

void BM_JsonMembersOfOneObject(benchmark::State& state) {
  std::string text = "{";
  for (int64_t i = 0; i < state.range(0); ++i) text += "\"k" + std::to_string(i) + "\":0,";
  text += "\"end\":0}";
  for (auto _ : state) benchmark::DoNotOptimize(platform::json::parse(text));
  state.SetComplexityN(state.range(0));
}

void BM_DateWithDeepComments(benchmark::State& state) {
  std::string text = "1 Jan 1960 00:00:00 +0000 " + repeat("(", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(platform::mime::parse_date(text));
  state.SetComplexityN(state.range(0));
}

void BM_PunycodeAddressList(benchmark::State& state) {
  std::string text = repeat("a@xn--bcher-kva.example, ", static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(platform::mime::parse_address_list(text));
  state.SetComplexityN(state.range(0));
}

// Whole messages whose header values hold encoded-word starts that never close: the top-level
// Subject and Date, a part's Content-Type parameter, a nested message's Subject, and display
// names of an address list; long fields of plain words in a part and in an attached message;
// then a long Subject of well-formed words, which keeps the lenient reading of the MIME parser.
void message_with(benchmark::State& state, std::string_view head, std::string_view piece, std::string_view tail) {
  std::string text = std::string(head) + repeat(piece, static_cast<std::size_t>(state.range(0))) + std::string(tail);
  for (auto _ : state) benchmark::DoNotOptimize(platform::mime::Message::parse(text));
  state.SetComplexityN(state.range(0));
}

void BM_MessageUnclosedSubject(benchmark::State& s) { message_with(s, "Subject: ", "=?utf-8?Q?a ", "\r\n\r\nx\r\n"); }
void BM_MessageUnclosedDate(benchmark::State& s) { message_with(s, "Date: ", "=?utf-8?Q?a ", "\r\n\r\nx\r\n"); }
void BM_MessageUnclosedPartName(benchmark::State& s) {
  message_with(s, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: application/pdf; name=\"",
               "=?utf-8?Q?a ", "\"\r\n\r\nx\r\n--b--\r\n");
}
void BM_MessageUnclosedNestedSubject(benchmark::State& s) {
  message_with(s, "Content-Type: message/rfc822\r\n\r\nSubject: ", "=?utf-8?Q?a ", "\r\n\r\nx\r\n");
}
// Long fields of plain words deeper in: in the block of a part, and in an attached message's.
void BM_MessageLongPartField(benchmark::State& s) {
  message_with(s, "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nX-Long: ", "aaaaaaaaa ",
               "\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n");
}
void BM_MessageLongAttachedSubject(benchmark::State& s) {
  message_with(s,
               "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: ",
               "aaaaaaaaa ", "\r\n\r\nx\r\n--b--\r\n");
}
void BM_MessageClosedWordsSubject(benchmark::State& s) {
  message_with(s, "Subject: ", "=?utf-8?Q?caf=C3=A9?= ", "\r\n\r\nx\r\n");
}

void BM_AddressListUnclosedNames(benchmark::State& state) {
  std::string text = repeat("=?utf-8?Q?a ", static_cast<std::size_t>(state.range(0))) + "<a@example.org>";
  for (auto _ : state) benchmark::DoNotOptimize(platform::mime::parse_address_list(text));
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_MessageUnclosedSubject)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageUnclosedDate)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageUnclosedPartName)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageUnclosedNestedSubject)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageLongPartField)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 22)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageLongAttachedSubject)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 22)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageClosedWordsSubject)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddressListUnclosedNames)
    ->RangeMultiplier(2)
    ->Range(1 << 16, 1 << 20)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedWords)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_UnclosedWordsWithBlanks)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_WordsClosedAtTheEnd)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_LongCharsetRuns)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_JsonMembersOfOneObject)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK(BM_DateWithDeepComments)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_PunycodeAddressList)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

BENCHMARK_MAIN();
