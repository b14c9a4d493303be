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

}  // namespace

BENCHMARK(BM_UnclosedWords)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_UnclosedWordsWithBlanks)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_WordsClosedAtTheEnd)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_LongCharsetRuns)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_JsonMembersOfOneObject)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();
BENCHMARK(BM_DateWithDeepComments)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity();
BENCHMARK(BM_PunycodeAddressList)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity();

BENCHMARK_MAIN();
