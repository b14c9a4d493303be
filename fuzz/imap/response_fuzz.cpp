// Feeds arbitrary server bytes to the response framing and parser, as the session would: frame
// one response at a time (the buffer growing in uneven steps), then parse it. Also the mailbox-name
// and message-set readers. Nothing may crash, hang or leak, and positions stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/imap/encoding.hpp"
#include "platform/imap/parser.hpp"
#include "platform/imap/session.hpp"

namespace parse = platform::imap::parse;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);

  // whole-input parse, and every response the framer finds
  auto whole = parse::response(all);
  if (whole && whole->pos > all.size()) std::abort();
  std::size_t start = 0;
  std::size_t step = 1 + (size % 7);
  std::size_t have = std::min(size, step);
  parse::FrameState st;
  while (start < size) {
    std::string_view view = all.substr(start, have - start);
    auto f = parse::frame_response(view, st);
    if (f) {
      if (*f > view.size()) std::abort();
      auto r = parse::response(view.substr(0, *f));
      if (r && r->pos > *f) std::abort();
      if (r) {
        if (auto* u = std::get_if<platform::imap::Untagged>(&r->value)) (void)platform::imap::held_bytes(*u);
      }
      // the same response in a small room, as a command near its bound reads it
      auto bounded = parse::response(view.substr(0, *f), 0, 4096);
      if (bounded && bounded->pos > *f) std::abort();
      if (r) {
        if (auto* t = std::get_if<platform::imap::Tagged>(&r->value)) {
          (void)platform::imap::parse_append_uid(t->status.text);
          (void)platform::imap::parse_copy_uid(t->status.text);
        }
      }
      start += *f;
      if (have < start) have = start;
      continue;
    }
    if (!f.error().need_more) break;
    if (have == size) break;
    have = std::min(size, have + step);
  }

  (void)platform::imap::decode_mailbox_name(all);
  if (auto enc = platform::imap::encode_mailbox_name(all)) {
    auto back = platform::imap::decode_mailbox_name(*enc);
    if (!back || *back != all) std::abort();
  }
  (void)platform::imap::SequenceSet::parse(all);
  (void)platform::imap::base64_decode(all);
  return 0;
}
