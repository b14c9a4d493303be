// Summaries per second over the fixture corpus repeated to 10,000 messages, beside GMime parsing
// the same bytes and doing nothing else. The ratio of the two is our overhead over the parser.
#include <gmime/gmime.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fetch_from_source.hpp"
#include "platform/mime/mime.hpp"
#include "preview/fetch.hpp"

namespace {

constexpr int kMessages = 10000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::size_t gmime_parse(const std::string& bytes) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  std::size_t ok = message != nullptr;
  if (message != nullptr) g_object_unref(message);
  g_object_unref(parser);
  g_object_unref(stream);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : LARKPOST_FIXTURES;
  std::vector<std::string> corpus;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".eml") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    corpus.push_back(s.str());
  }
  if (corpus.empty()) {
    std::fprintf(stderr, "no .eml files in %s\n", dir.c_str());
    return 1;
  }
  (void)platform::mime::Message::parse("Subject: warm-up\r\n\r\n");

  // What the listing has in hand per message: FETCH attributes and the preview bytes.
  std::vector<preview_testing::Listing> listings;
  std::vector<const std::string*> headers;
  listings.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i)
    listings.push_back(preview_testing::listing_from_source(corpus[i % corpus.size()], static_cast<std::uint32_t>(i + 1),
                                                            {"\\Seen"}, "21-Mar-2025 16:00:00 +0000"));
  for (const auto& l : listings) headers.push_back(l.fetch.header());

  auto start = std::chrono::steady_clock::now();
  std::size_t built = 0;
  for (const auto& l : listings) built += preview::summary_from_fetch(l.fetch, l.parts, l.bodies, "INBOX").has_value();
  double ours = seconds_since(start);

  start = std::chrono::steady_clock::now();
  std::size_t parsed = 0;
  for (const auto* h : headers) parsed += gmime_parse(*h);
  double gmime_headers = seconds_since(start);

  start = std::chrono::steady_clock::now();
  std::size_t parsed_full = 0;
  for (int i = 0; i < kMessages; ++i) parsed_full += gmime_parse(corpus[i % corpus.size()]);
  double gmime_full = seconds_since(start);

  std::printf("corpus: %zu messages repeated to %d\n", corpus.size(), kMessages);
  std::printf("summaries from FETCH data: %zu in %.3f s, %.0f per second\n", built, ours, kMessages / ours);
  std::printf("GMime parse of the same header blocks: %zu in %.3f s, %.0f per second\n", parsed, gmime_headers,
              kMessages / gmime_headers);
  std::printf("GMime parse of the whole sources: %zu in %.3f s, %.0f per second\n", parsed_full, gmime_full,
              kMessages / gmime_full);
  std::printf("overhead over the parser alone (same header blocks): %.2fx\n", ours / gmime_headers);
  return 0;
}
