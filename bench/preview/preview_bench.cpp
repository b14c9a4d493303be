// Message-list summaries over the fixture corpus repeated to 10,000 messages, beside GMime doing the
// same work: ours builds each row from what the listing has in hand (the FETCH attributes and the
// first bytes of the preview part); GMime parses the whole source, reads the row's header fields,
// walks the MIME structure for the first text part that is not an attachment (plain before HTML,
// nothing inside an attached message) and for the attachments' names, and takes the beginning of
// the part's text as it decodes it. A third kind, GMime parsing the header block alone, is the
// parser's floor. Every kind goes over all messages of the set in every round, and the kinds take
// turns round by round, each round starting with another one. A message a side fails on is
// counted and said; the time per message is divided by the messages that side processed.
// Printed, never asserted.
//
//   preview_bench [fixtures folder] [rounds]
#include <gmime/gmime.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fetch_from_source.hpp"
#include "platform/mime/mime.hpp"
#include "preview/fetch.hpp"

namespace {

constexpr int kMessages = 10000;
constexpr std::size_t kPreviewChars = 240;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

GMimeMessage* gmime_message(const std::string& bytes) {
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  return message;
}

bool gmime_parse(const std::string& bytes) {
  GMimeMessage* message = gmime_message(bytes);
  if (message == nullptr) return false;
  g_object_unref(message);
  return true;
}

// What a row needs, as GMime gives it.
struct Row {
  std::string subject, from, to, date, message_id, preview;
  std::vector<std::string> attachments;
  const char* preview_type = nullptr;
};

struct Walk {
  GMimeTextPart* plain = nullptr;
  GMimeTextPart* html = nullptr;
  Row* row = nullptr;
};

void walk(GMimeObject* part, Walk& w) {
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multi = GMIME_MULTIPART(part);
    const int n = g_mime_multipart_get_count(multi);
    for (int i = 0; i < n; ++i) walk(g_mime_multipart_get_part(multi, i), w);
    return;
  }
  if (GMIME_IS_MESSAGE_PART(part)) return;  // an attached message keeps its own text
  if (!GMIME_IS_PART(part)) return;
  GMimePart* leaf = GMIME_PART(part);
  if (g_mime_part_is_attachment(leaf)) {
    const char* name = g_mime_part_get_filename(leaf);
    w.row->attachments.emplace_back(name ? name : "");
    return;
  }
  if (!GMIME_IS_TEXT_PART(part)) return;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (!w.plain && g_mime_content_type_is_type(type, "text", "plain"))
    w.plain = GMIME_TEXT_PART(part);
  else if (!w.html && g_mime_content_type_is_type(type, "text", "html"))
    w.html = GMIME_TEXT_PART(part);
}

std::string owned(char* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string list_text(InternetAddressList* list) {
  return list ? owned(internet_address_list_to_string(list, nullptr, FALSE)) : std::string();
}

// The beginning of the text as single-spaced characters, cut at kPreviewChars code points.
std::string cut_text(const char* text) {
  std::string out;
  std::size_t chars = 0;
  bool space = false;
  for (const char* p = text; *p && chars < kPreviewChars; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      space = !out.empty();
      continue;
    }
    if (space) {
      out += ' ';
      ++chars;
      space = false;
    }
    out += static_cast<char>(c);
    if ((c & 0xC0) != 0x80) ++chars;
  }
  return out;
}

bool gmime_summary(const std::string& bytes, Row& row) {
  GMimeMessage* message = gmime_message(bytes);
  if (message == nullptr) return false;
  if (const char* s = g_mime_message_get_subject(message)) row.subject = s;
  row.from = list_text(g_mime_message_get_from(message));
  row.to = list_text(g_mime_message_get_to(message));
  if (GDateTime* date = g_mime_message_get_date(message)) row.date = owned(g_date_time_format_iso8601(date));
  if (const char* id = g_mime_message_get_message_id(message)) row.message_id = id;
  Walk w;
  w.row = &row;
  if (GMimeObject* body = g_mime_message_get_mime_part(message)) walk(body, w);
  if (GMimeTextPart* chosen = w.plain ? w.plain : w.html) {
    row.preview_type = w.plain ? "plain" : "html";
    char* text = g_mime_text_part_get_text(chosen);
    if (text) row.preview = cut_text(text);
    g_free(text);
  }
  g_object_unref(message);
  return true;
}

struct Kind {
  const char* name;
  std::vector<double> per_message;        // seconds, one per round
  std::size_t processed = 0, failed = 0;  // of the last round
};

std::vector<double> sorted(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v;
}

void print_kind(const Kind& k) {
  auto v = sorted(k.per_message);
  const double median = v[v.size() / 2];
  std::printf(
      "%-54s %zu rounds, median %6.2f us per message (%.0f per second; min %.2f, max %.2f us); "
      "%zu processed, %zu failed per round\n",
      k.name, v.size(), median * 1e6, 1 / median, v.front() * 1e6, v.back() * 1e6, k.processed, k.failed);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = argc > 1 ? argv[1] : LARKPOST_FIXTURES;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  std::vector<std::string> corpus, names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".eml") continue;
    names.push_back(entry.path().filename().string());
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
  std::vector<const std::string*> sources, headers;
  listings.reserve(kMessages);
  for (int i = 0; i < kMessages; ++i) {
    const std::string& source = corpus[static_cast<std::size_t>(i) % corpus.size()];
    sources.push_back(&source);
    listings.push_back(preview_testing::listing_from_source(source, static_cast<std::uint32_t>(i + 1), {"\\Seen"},
                                                            "21-Mar-2025 16:00:00 +0000"));
  }
  for (const auto& l : listings) headers.push_back(l.fetch.header());

  Kind ours{"ours: summaries from FETCH data"};
  Kind gmime{"GMime: whole source, headers, MIME walk, preview text"};
  Kind floor{"GMime: parse of the same header blocks only"};
  std::size_t sink = 0;  // keeps the results observable
  auto run_ours = [&] {
    std::size_t done = 0;
    auto start = std::chrono::steady_clock::now();
    for (const auto& l : listings) {
      auto s = preview::summary_from_fetch(l.fetch, l.parts, l.bodies, "INBOX");
      if (s) {
        ++done;
        sink += s->preview.size();
      }
    }
    const double took = seconds_since(start);
    ours.processed = done;
    ours.failed = listings.size() - done;
    if (done > 0) ours.per_message.push_back(took / static_cast<double>(done));
  };
  auto run_gmime = [&] {
    std::size_t done = 0;
    auto start = std::chrono::steady_clock::now();
    for (const auto* source : sources) {
      Row row;
      if (gmime_summary(*source, row)) {
        ++done;
        sink += row.preview.size() + row.attachments.size();
      }
    }
    const double took = seconds_since(start);
    gmime.processed = done;
    gmime.failed = sources.size() - done;
    if (done > 0) gmime.per_message.push_back(took / static_cast<double>(done));
  };
  auto run_floor = [&] {
    std::size_t done = 0;
    auto start = std::chrono::steady_clock::now();
    for (const auto* h : headers)
      if (h != nullptr && gmime_parse(*h)) ++done;
    const double took = seconds_since(start);
    floor.processed = done;
    floor.failed = headers.size() - done;
    if (done > 0) floor.per_message.push_back(took / static_cast<double>(done));
  };
  // One round of each kind before the figures: the first pass over the set pays for cold caches.
  run_ours();
  run_gmime();
  run_floor();
  ours.per_message.clear();
  gmime.per_message.clear();
  floor.per_message.clear();
  const std::vector<std::function<void()>> kinds = {run_ours, run_gmime, run_floor};
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < kinds.size(); ++k) kinds[(static_cast<std::size_t>(r) + k) % kinds.size()]();

  std::printf("corpus: %zu messages repeated to %d; %d rounds, the kinds alternated\n", corpus.size(), kMessages,
              rounds);
  print_kind(ours);
  print_kind(gmime);
  print_kind(floor);
  for (const Kind* k : {&ours, &gmime, &floor})
    if (k->failed > 0)
      std::printf("note: %s failed on %zu of %d messages; its time per message is divided by the %zu it processed\n",
                  k->name, k->failed, kMessages, k->processed);
  std::string refused;
  for (std::size_t i = 0; i < corpus.size(); ++i)
    if (!gmime_parse(corpus[i])) refused += " " + names[i];
  if (!refused.empty()) std::printf("GMime refuses these sources of the corpus:%s\n", refused.c_str());
  if (ours.per_message.empty() || gmime.per_message.empty() || floor.per_message.empty()) return 1;
  const double o = sorted(ours.per_message)[ours.per_message.size() / 2];
  const double g = sorted(gmime.per_message)[gmime.per_message.size() / 2];
  const double f = sorted(floor.per_message)[floor.per_message.size() / 2];
  std::printf("ours / GMime doing the same work (medians per message): %.2f\n", o / g);
  std::printf("ours / GMime parsing the header block alone (medians per message): %.2f\n", o / f);
  std::printf("(checksum %zu)\n", sink % 997);
  return 0;
}
