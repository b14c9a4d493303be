// Writing and reading back a cached first page of 1,000 summaries of realistic size, the work of
// every inbox refresh and of every list at offset 0. Prints the time per page and the bytes per
// summary; asserts nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "cache/files.hpp"

namespace {

using namespace cache;

// Appends whole pool entries until the text holds at least `chars` bytes, so it usually runs a
// little over and never cuts a UTF-8 sequence. Length is counted in bytes: "Привет" counts as 12.
// Zero gives an empty string.
std::string words(std::mt19937& rng, std::size_t chars) {
  static const char* pool[] = {"meeting", "invoice", "Привет", "update", "schedule", "über",  "project", "the",
                               "weekly",  "report",  "🎉",      "review", "and",      "draft", "notes",   "quarter"};
  std::string out;
  while (out.size() < chars) {
    if (!out.empty()) out += ' ';
    out += pool[rng() % std::size(pool)];
  }
  return out;
}

// The fixed seed gives the same page on each call, so separate benchmarks work on equal data. The
// generator is shared by all messages: adding, removing or reordering draws changes the text that
// follows.
MessagePage realistic_page(std::size_t n) {
  std::mt19937 rng(42);
  MessagePage page;
  page.total = 12873;
  page.has_more = true;
  page.sync = SyncState{1700000000, 54321};
  for (std::size_t i = 0; i < n; ++i) {
    MessageSummary m;
    // Ids fall from 54320, one below the second sync value. The subtraction is unsigned, so n must
    // not exceed 54321.
    m.id = std::to_string(54320 - i);
    m.folder_id = "INBOX";
    m.from = EmailAddress{"Sender " + std::to_string(i % 97), "sender" + std::to_string(i % 97) + "@example.com"};
    m.to = {EmailAddress{"Me Myself", "me@example.org"}};
    if (i % 5 == 0) m.to.push_back(EmailAddress{std::nullopt, "team@example.org"});
    m.subject = words(rng, 30 + rng() % 50);
    m.preview = words(rng, 240);
    // Minutes stay within 10 to 59, which keeps them two digits without padding. They repeat every
    // 50 messages: i = 50 gives 10 again.
    m.date = "2024-05-01T10:" + std::to_string(10 + i % 50) + ":00+02:00";
    m.unread = i % 3 == 0;
    m.flagged = i % 17 == 0;
    if (m.flagged) m.flag_color = FlagColor::Orange;
    m.has_attachments = i % 7 == 0;
    if (m.has_attachments) m.attachment_names = {"report-" + std::to_string(i) + ".pdf"};
    if (i % 4 == 0) {
      m.mail_kind = MailKind::Newsletter;
      m.mail_kind_reason = "It has a List-Unsubscribe header";
    }
    // Integer division puts three neighbours in one thread: messages 3, 4 and 5 all get thread-1.
    m.thread_key = "<thread-" + std::to_string(i / 3) + "@mail.example.com>";
    if (i % 2 == 0) m.logo_domain = "example.com";
    page.messages.push_back(std::move(m));
  }
  return page;
}

struct Dir {
  std::filesystem::path path;
  Dir() {
    // mkdtemp overwrites the X's in place, so this has to be a writable array.
    char tmpl[] = "/tmp/lp-cache-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~Dir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_WritePage(benchmark::State& state) {
  Dir dir;
  auto page = realistic_page(static_cast<std::size_t>(state.range(0)));
  const std::string key = message_page_key("INBOX");
  for (auto _ : state) write_message_page(dir.path, "acc", key, page);
  // Measured after the loop, because the file exists only once an iteration has written it.
  auto size = std::filesystem::file_size(*file_path(dir.path, "acc", key));
  state.counters["bytes_per_summary"] = static_cast<double>(size) / static_cast<double>(page.messages.size());
  state.counters["file_bytes"] = static_cast<double>(size);
}

void BM_ReadPage(benchmark::State& state) {
  Dir dir;
  auto page = realistic_page(static_cast<std::size_t>(state.range(0)));
  const std::string key = message_page_key("INBOX");
  write_message_page(dir.path, "acc", key, page);
  for (auto _ : state) {
    auto p = load_message_page(dir.path, "acc", key);
    // Comparing the count keeps a miss or a short page from being timed as a successful read.
    if (!p || p->messages.size() != page.messages.size()) state.SkipWithError("page did not read back");
    benchmark::DoNotOptimize(p);
  }
}

void BM_SerializeOnly(benchmark::State& state) {
  auto page = realistic_page(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(platform::json::to_compact(page));
}

void BM_ParseOnly(benchmark::State& state) {
  // Serialized once, outside the loop, so only parsing is timed.
  auto text = platform::json::to_compact(realistic_page(static_cast<std::size_t>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(platform::json::parse_as(text, MessagePage::deserialize));
}

BENCHMARK(BM_WritePage)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPage)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SerializeOnly)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseOnly)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
