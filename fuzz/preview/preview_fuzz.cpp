// Any bytes as a message source: parsed, listed as an IMAP server would list it, summarised and
// opened for the reader, each written as JSON; and the same bytes through every preview decoding,
// the HTML-to-text conversion, the header decoders and the logo trust check.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fetch_from_source.hpp"
#include "logos/trust.hpp"
#include "mime/view.hpp"
#include "platform/mime/mime.hpp"
#include "platform/mime/text.hpp"
#include "preview/fetch.hpp"
#include "preview/message.hpp"

// Nothing is compared with an expected result: the values are thrown away, and a run fails only by
// crashing or tripping a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // First route: the bytes become a listing, whose three parts feed the summary. Getting no
  // summary is a normal outcome.
  auto listing =
      preview_testing::listing_from_source(bytes, 7, {"\\Flagged", "$MailFlagBit1"}, "01-Jan-2026 00:00:00 +0000");
  if (auto summary = preview::summary_from_fetch(listing.fetch, listing.parts, listing.bodies, "INBOX")) {
    std::string json;
    platform::json::Writer writer(json);
    summary->serialize(writer);
  }
  // Second route: the same bytes are parsed directly as a whole message, so both ways of making a
  // summary see each input.
  if (auto message = preview::parse_message(bytes)) {
    auto summary = preview::summary_from_message(*message, "1", "INBOX", false, std::nullopt, std::nullopt, "", false);
    auto detail = mime::inline_parts(*message, mime::message_view(*message, "1", "INBOX", false, std::nullopt));
    std::string json;
    platform::json::Writer writer(json);
    detail.serialize(writer);
    // Every field goes through all three parsers whatever its name, so a subject is also tried as
    // a date and as an address list.
    for (const auto& field : message->headers()) {
      (void)platform::mime::parse_address_list(field.raw_value);
      (void)platform::mime::parse_date(field.raw_value);
      (void)platform::mime::parse_message_ids(field.raw_value);
    }
  }

  static constexpr const char* kLabels[] = {"utf-8",    "latin1",  "shift_jis",      "iso-2022-jp",
                                            "utf-16be", "gb18030", "x-user-defined", "koi8-r"};
  preview::PreviewPart part;
  part.section = {1};
  // The input's length picks the charset: 10 bytes give 10 % 8 = 2, "shift_jis". The 8 must match
  // the number of labels, or some are never reached or the index runs past the end.
  part.charset = kLabels[size % 8];
  // Three encodings, each as plain text and as HTML, make six decodings of the same bytes; `part`
  // is reused and only these two members change.
  for (auto encoding : {preview::TransferEncoding::Identity, preview::TransferEncoding::QuotedPrintable,
                        preview::TransferEncoding::Base64}) {
    part.encoding = encoding;
    part.is_html = false;
    (void)preview::preview_text(bytes, part);
    part.is_html = true;
    (void)preview::preview_text(bytes, part);
  }
  (void)platform::mime::html_to_text(bytes);
  (void)platform::mime::decode_header_text(bytes);
  (void)preview::part_param({{"filename*0*", std::string(bytes)}, {"filename*1", "x"}}, "filename");
  (void)logos::trusted_logo_domain(bytes, {std::string(bytes)}, size % 2 == 0);
  return 0;
}
