/*
 * Turns the first bytes of a mail text part into one line of preview. find_preview_part walks the
 * body structure and records the first plain and first HTML part; preview_text then undoes the
 * transfer encoding, decodes the charset, strips HTML and cleans the line. The order matters:
 * charsets apply to the decoded bytes, and tags go before references are resolved, or "&lt;b&gt;"
 * would become a tag and vanish. Because the input may be cut anywhere, the steps drop or pass on
 * an unfinished tail instead of reporting an error.
 */
#include "preview/text.hpp"

#include <algorithm>
#include <array>

#include "platform/encoding/encoding.hpp"
#include "platform/mime/text.hpp"

namespace preview {
namespace mime = platform::mime;
namespace {

bool is_b64_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Accepts one leading "+", then needs at least one digit; a stray character or a value above 32
// bits gives none. hex_value serves both bases, and the comparison with base rejects "a" in a
// decimal number.
std::optional<std::uint32_t> parse_u32(std::string_view digits, int base) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    int d = mime::hex_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // Checked after every digit, so value stays below 2^32 and the next multiplication by 16
    // cannot overflow 64 bits.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Names are case-sensitive. Curly quotes become straight ones and the special spaces and joiners a
// plain space, which clean_line can then merge.
std::optional<std::string_view> named_reference(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
      {"lt", "<"},         {"gt", ">"},         {"amp", "&"},         {"quot", "\""},     {"rdquo", "\""},
      {"ldquo", "\""},     {"apos", "'"},       {"rsquo", "'"},       {"lsquo", "'"},     {"nbsp", " "},
      {"ensp", " "},       {"emsp", " "},       {"thinsp", " "},      {"zwnj", " "},      {"zwj", " "},
      {"mdash", "\u2014"}, {"ndash", "\u2013"}, {"hellip", "\u2026"}, {"copy", "\u00A9"}, {"reg", "\u00AE"},
      {"trade", "\u2122"},
  };
  for (const auto& [n, v] : kNames)
    if (n == name) return v;
  return std::nullopt;
}

// Includes U+FFFD, so characters the decoder could not read disappear from the preview. clean_line
// drops all of these without leaving a space, which lets a word split by a soft hyphen join up.
bool is_invisible(char32_t cp) {
  return (cp >= 0x200B && cp <= 0x200F) || cp == 0x00AD || cp == 0x034F || cp == 0x2060 || cp == 0xFEFF || cp == 0xFFFD;
}

// Whether the bytes are UTF-8 but perhaps for a last character that a partial fetch cut short.
// A cut is believed only of text that shows UTF-8 before it: a lone 8-bit byte at the end of
// ASCII text is more likely a windows-1252 letter.
bool utf8_but_for_a_cut_end(std::string_view bytes) {
  if (mime::is_valid_utf8(bytes)) return true;
  std::size_t lead = bytes.size();
  std::size_t continuation = 0;
  // Steps back over at most three continuation bytes to reach the byte that should start the last
  // character.
  while (lead > 0 && continuation < 3 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) {
    --lead;
    ++continuation;
  }
  if (lead == 0) return false;
  const auto first = static_cast<unsigned char>(bytes[lead - 1]);
  if (first < 0xC2 || first > 0xF4) return false;
  const std::size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
  // The character must really be unfinished. A tail of E2 80 has one continuation byte where a
  // three-byte character needs two, so it passes; E2 80 94 is complete, which puts the invalid
  // byte elsewhere.
  if (length <= continuation + 1) return false;
  const std::string_view before = bytes.substr(0, lead - 1);
  // Example: "caf" followed by E9 looks like the start of a three-byte character, but only ASCII
  // precedes it, so the answer is false.
  const bool eight_bit = std::any_of(before.begin(), before.end(), [](char c) { return (c & 0x80) != 0; });
  return eight_bit && mime::is_valid_utf8(before);
}

}  // namespace

TransferEncoding transfer_encoding(std::string_view name) {
  if (mime::iequals_ascii(name, "BASE64")) return TransferEncoding::Base64;
  if (mime::iequals_ascii(name, "QUOTED-PRINTABLE")) return TransferEncoding::QuotedPrintable;
  return TransferEncoding::Identity;
}

// Slots already filled are left alone, and path is returned as it was received.
void find_preview_part(const platform::imap::BodyPart& root, std::vector<std::uint32_t>& path,
                       std::optional<PreviewPart>& plain, std::optional<PreviewPart>& html) {
  using Kind = platform::imap::BodyPart::Kind;
  // An explicit stack: a hostile BODYSTRUCTURE may nest deeper than the call stack allows.
  struct Frame {
    const platform::imap::BodyPart* node;
    std::size_t next_child;
  };
  // The root adds no number to path, so the caller's prefix of this length must survive the pops
  // below.
  const std::size_t base = path.size();
  std::vector<Frame> stack{{&root, 0}};
  while (!stack.empty()) {
    // This reference dies when push_back reallocates the stack, so next_child is advanced before
    // the push and frame is not touched after it.
    Frame& frame = stack.back();
    const auto& node = *frame.node;
    if (node.kind == Kind::Multipart) {
      if (frame.next_child < node.children.size()) {
        const auto* child = &node.children[frame.next_child++];
        // next_child has already been incremented, so it is the 1-based number that IMAP sections
        // use: the child at index 0 adds 1.
        path.push_back(static_cast<std::uint32_t>(frame.next_child));
        stack.push_back({child, 0});
        continue;
      }
    } else if (node.kind == Kind::Text) {
      bool attachment = node.disposition && mime::iequals_ascii(node.disposition->type, "attachment");
      std::string subtype = mime::ascii_lower(node.subtype);
      std::optional<PreviewPart>* slot = nullptr;
      if (!attachment && subtype == "plain")
        slot = &plain;
      else if (!attachment && subtype == "html")
        slot = &html;
      // The first match wins, so later parts of the same subtype do not replace it.
      if (slot != nullptr && !slot->has_value()) {
        PreviewPart part;
        part.section = path.empty() ? std::vector<std::uint32_t>{1} : path;
        for (const auto& [name, value] : node.params)
          if (mime::iequals_ascii(name, "charset")) {
            part.charset = value;
            break;
          }
        part.is_html = subtype == "html";
        part.encoding = transfer_encoding(node.encoding);
        *slot = std::move(part);
      }
    }
    stack.pop_back();
    if (!stack.empty() && path.size() > base) path.pop_back();
  }
}

// Soft line breaks vanish, "=3D" becomes "=", and a malformed escape is kept as text.
std::string decode_quoted_printable(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    char c = in[i];
    if (c != '=') {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t left = in.size() - i - 1;
    // An "=" with nothing after it, or with a single character that is not a newline, is an escape
    // cut short; it is dropped. Past these two checks, reading i + 2 stays in bounds.
    if (left == 0) break;
    if (left == 1) {
      if (in[i + 1] == '\n') {
        i += 2;
        continue;
      }
      break;
    }
    if (in[i + 1] == '\n') {
      i += 2;
    } else if (in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 3;
    } else if (mime::hex_value(in[i + 1]) >= 0 && mime::hex_value(in[i + 2]) >= 0) {
      out.push_back(static_cast<char>(mime::hex_value(in[i + 1]) * 16 + mime::hex_value(in[i + 2])));
      i += 3;
    } else {
      // Only the "=" is copied, and scanning resumes right behind it so that a following escape
      // still counts: "==41" gives "=A".
      out.push_back('=');
      ++i;
    }
  }
  return out;
}

std::string decode_base64(std::string_view in) {
  std::string chars;
  chars.reserve(in.size());
  for (char c : in)
    if (!is_b64_space(c)) chars.push_back(c);
  // Drops a last group cut short by the partial fetch: 10 characters leave 8. White space must be
  // gone first, or line breaks would shift the groups of four.
  chars.resize(chars.size() - chars.size() % 4);
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  for (std::size_t g = 0; g < chars.size(); g += 4) {
    const bool last = g + 4 == chars.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = chars[g + k];
      if (c == '=') {
        // Padding belongs only at the end of the last group, and never in its first two places.
        if (!last || k < 2) return {};
        ++pad;
        v[k] = 0;
      } else {
        // A symbol after padding, as in "QQ=Q", invalidates the whole input, not just this group.
        if (pad > 0) return {};
        v[k] = mime::base64_value(c);
        if (v[k] < 0) return {};
      }
    }
    // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5, 46 and yields "Man". Each padding
    // character withholds one byte, so "TWE=" yields "Ma".
    std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                      (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

std::string decode_part_text(std::string_view bytes, const std::optional<std::string>& charset) {
  // A byte order mark overrides the declared charset and is removed: three bytes for UTF-8, two
  // for the other encodings.
  if (auto mark = mime::bom_encoding(bytes))
    return mime::decode_encoding(bytes.substr(*mark == "UTF-8" ? 3 : 2), *mark);
  // A server describes a text part that names no charset as "us-ascii" (dovecot does), which the
  // reader, given the part itself, reads as UTF-8. ASCII reads alike either way; other bytes are
  // read as UTF-8 when they are that, as the windows-1252 of the label otherwise.
  if (charset && mime::iequals_ascii(mime::trim_ascii(*charset), "us-ascii") && utf8_but_for_a_cut_end(bytes))
    return mime::decode_encoding(bytes, "UTF-8");
  return mime::decode_charset(bytes, charset ? std::optional<std::string_view>(*charset) : std::nullopt);
}

std::string strip_html(std::string_view text) {
  // Lowering only ASCII letters keeps the length, so positions found in this copy are valid in
  // text.
  const std::string lower = mime::ascii_lower(text);
  std::string out;
  out.reserve(text.size() / 2);
  std::size_t pos = lower.find("<body");
  if (pos == std::string::npos) pos = 0;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kDropped{
      {{"<style", "</style>"}, {"<script", "</script>"}, {"<head", "</head>"}, {"<title", "</title>"}}};
  while (pos < text.size()) {
    if (text[pos] != '<') {
      std::size_t next = lower.find('<', pos);
      if (next == std::string::npos) next = text.size();
      out.append(text.substr(pos, next - pos));
      pos = next;
      continue;
    }
    std::string_view here = std::string_view(lower).substr(pos);
    std::optional<std::string_view> closing;
    if (here.starts_with("<!--")) {
      closing = "-->";
    } else {
      for (const auto& [open, close] : kDropped)
        if (here.starts_with(open)) {
          closing = close;
          break;
        }
    }
    if (closing) {
      std::size_t end = lower.find(*closing, pos);
      // Without its closing mark, a comment or dropped element runs to the end of the input, and
      // only the text before it is kept.
      if (end == std::string::npos) break;
      pos = end + closing->size();
      continue;
    }
    std::size_t end = lower.find('>', pos);
    if (end == std::string::npos) break;
    // A tag becomes a space so that the words of neighbouring cells or lines do not run together;
    // clean_line merges the extras.
    out.push_back(' ');
    pos = end + 1;
  }
  return out;
}

std::optional<std::uint32_t> entity_number(std::string_view name) {
  // Tested before the decimal form, since "#x41" also starts with "#". The result may lie outside
  // Unicode; replace_references checks the range.
  if (name.starts_with("#x") || name.starts_with("#X")) return parse_u32(name.substr(2), 16);
  if (name.starts_with("#")) return parse_u32(name.substr(1), 10);
  return std::nullopt;
}

// A single pass that does not rescan its output, so "&amp;lt;" becomes the text "&lt;" and not
// "<".
std::string replace_references(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, amp - pos));
    // Looks for the semicolon within 12 bytes of the ampersand, which limits names to 10
    // characters. semi counts from amp: in "&lt;" it is 3, and the name has length 2.
    std::size_t semi = text.substr(amp, 12).find(';');
    if (semi != std::string_view::npos) {
      std::string_view name = text.substr(amp + 1, semi - 1);
      if (auto named = named_reference(name)) {
        out.append(*named);
        pos = amp + semi + 1;
        continue;
      }
      // Surrogates and values above 0x10FFFF are not characters UTF-8 can carry, so such
      // references stay as written.
      if (auto cp = entity_number(name); cp && *cp <= 0x10FFFF && (*cp < 0xD800 || *cp > 0xDFFF)) {
        platform::encoding::append_utf8(out, static_cast<char32_t>(*cp));
        pos = amp + semi + 1;
        continue;
      }
    }
    // Only the ampersand is copied, so a reference starting right after it is still found: "&&lt;"
    // gives "&<".
    out.push_back('&');
    pos = amp + 1;
  }
  return out;
}

std::string clean_line(std::string_view text, std::size_t max_chars) {
  std::string out;
  out.reserve(std::min(text.size(), max_chars * 4));
  std::size_t count = 0;
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size() && count < max_chars) {
    char32_t cp = mime::next_code_point(text, pos);
    // Skipped before the space test and without clearing pending_space, so white space on both
    // sides of an invisible character still gives one space.
    if (is_invisible(cp)) continue;
    if (cp == 0xA0 || mime::is_unicode_space(cp)) {
      pending_space = true;
      continue;
    }
    // A space is written only once a visible character follows, which drops leading and trailing
    // white space of the input. It counts towards max_chars and may itself take the last place.
    if (pending_space && !out.empty()) {
      out.push_back(' ');
      if (++count == max_chars) break;
    }
    pending_space = false;
    platform::encoding::append_utf8(out, cp);
    ++count;
  }
  return out;
}

std::string preview_text(std::string_view bytes, const PreviewPart& part) {
  std::string decoded;
  switch (part.encoding) {
    case TransferEncoding::Identity: decoded.assign(bytes); break;
    case TransferEncoding::QuotedPrintable: decoded = decode_quoted_printable(bytes); break;
    case TransferEncoding::Base64: decoded = decode_base64(bytes); break;
  }
  std::string text = decode_part_text(decoded, part.charset);
  if (part.is_html) text = replace_references(strip_html(text));
  return clean_line(text);
}

}  // namespace preview
